#include <gtest/gtest.h>
TEST(Codevgen, Placeholder) {}
