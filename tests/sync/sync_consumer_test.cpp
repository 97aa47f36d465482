// The SYNC test device built with the consumer only (CO_SYNC_PRODUCER 0u).
#include "sync_fixture.h"

using namespace synctest;

namespace {

TEST_F(SyncDevice, ConsumerOnlyRefusesToProduce) {
    runSteps({{0x1006, 0, 10000, 4, 0}, {0x1005, 0, 0x40000080u, 4, kAbortInvalid}});
    // a typed write skips the check: the node still does not produce, and keeps listening
    ASSERT_EQ(coOdPutObj_u32(0x1005, 0, 0x40000080u), RET_OK);
    tick(10);
    EXPECT_TRUE(withId(sent(), "080").empty());
    start();
    sync();
    EXPECT_EQ(withId(sent(), "191").size(), 1u);
}

}  // namespace
