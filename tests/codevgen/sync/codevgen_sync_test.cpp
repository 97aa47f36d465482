// A SYNC device made from its EDS (sync-device.eds) by codevgen, on a stack built for the
// gen_define.h codevgen wrote: the SYNC service is there and drives its synchronous PDOs.
#include <gtest/gtest.h>

#include "demo_stack.h"
#include "gen_objdict.h"

namespace {

class GeneratedSyncDevice : public DemoStackTest {};

TEST_F(GeneratedSyncDevice, SyncDrivesItsSynchronousPdos) {
    UNSIGNED32 cobId = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1005, 0, &cobId), RET_OK);
    EXPECT_EQ(cobId, 0x80u);
    receive("000#0109");
    sent();
    receive("209#7856");  // RPDO 1, type 0: applied at the next SYNC
    UNSIGNED16 output = 0;
    ASSERT_EQ(coOdGetObj_u16(0x2000, 0, &output), RET_OK);
    EXPECT_EQ(output, 0u);
    std::vector<std::string> tpdo;
    for (int i = 0; i < 3; i++) {
        receive("080#");
        for (const auto &f : frames::withId(sent(), "189")) tpdo.push_back(std::to_string(i) + f);
    }
    ASSERT_EQ(coOdGetObj_u16(0x2000, 0, &output), RET_OK);
    EXPECT_EQ(output, 0x5678u);
    // TPDO 1, type 3: at the third SYNC, input then output
    EXPECT_EQ(tpdo, std::vector<std::string>{"2189#34127856"});
}

}  // namespace
