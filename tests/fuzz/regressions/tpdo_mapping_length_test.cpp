// A TPDO mapping entry names an object and its length in bits. An entry whose length is not
// the object's (0x62000103: 3 bits of the 8-bit output 0x6200:1) must be refused: accepted,
// the PDO would carry the whole object while 0x1A00 tells every master another layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "demo_stack.h"

namespace {

std::string sdoWrite32(uint16_t index, uint8_t sub, uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "620#23%02X%02X%02X%02X%02X%02X%02X", index & 0xFF, index >> 8,
                  sub, value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24);
    return text;
}

class TpdoMappingLength : public DemoStackTest {};

TEST_F(TpdoMappingLength, EntryLengthMustBeTheObjectsLength) {
    sent();
    receive(sdoWrite32(0x1800, 1, 0x800001A0));  // PDO off, so that it may be remapped
    receive("620#2F001A0000000000");             // no entries while they change
    EXPECT_EQ(sent(), (std::vector<std::string>{"5A0#6000180100000000", "5A0#60001A0000000000"}));

    // 0x6200:1 has 8 bits, 0x3000:1 has 16 bits
    for (const uint32_t entry :
         {0x62000103u, 0x62000100u, 0x62000110u, 0x62000140u, 0x30000108u, 0x30000120u}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        receive(sdoWrite32(0x1A00, 1, entry));
        const std::vector<std::string> answer = sent();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].substr(0, 12), "5A0#80001A01") << "accepted: " << answer[0];
        receive("620#40001A0100000000");
        EXPECT_EQ(sent(), std::vector<std::string>{"5A0#43001A0110010030"}) << "entry changed";
    }
    receive(sdoWrite32(0x1A00, 1, 0x62000108u));  // the right length is taken
    EXPECT_EQ(sent(), std::vector<std::string>{"5A0#60001A0100000000"});
}

}  // namespace
