// Fixture binding the test dictionary with every value slot at a known pattern.
#pragma once

#include <gtest/gtest.h>

#include "test_dictionary.h"

// GoogleTest runs SetUp before each test, so a test may rebind other tables or overwrite slots
// without restoring them.
class TestDictionary : public ::testing::Test {
protected:
    void SetUp() override {
        // Filling must come first, since binding writes default values that a later fill would
        // wipe out.
        testod::fillStorage(0x40);
        testod::bind();
    }

    static const CO_OBJECT_DESC_T *descOf(UNSIGNED16 index, UNSIGNED8 subIndex = 0) {
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        // A failed lookup is recorded without ending the test.
        EXPECT_EQ(coOdGetObjDescPtr(index, subIndex, &pDesc), RET_OK)
            << std::hex << index << " sub " << int(subIndex);
        return pDesc;
    }
    static const CO_OBJECT_DESC_T *perType(int t, UNSIGNED16 base = testod::kPerType) {
        return descOf(static_cast<UNSIGNED16>(base + t));
    }
};
