// The communication task with the demo device's dictionary: dispatch of received frames,
// one frame per pass, the error behaviour on bus off and the refused load function.
#include "demo_stack.h"

#include <cstring>

extern "C" {
#include "ico_queue.h"
}

namespace {

using Frames = std::vector<std::string>;

const char *const uploadDeviceType = "620#4000100000000000";  // SDO upload 0x1000 sub 0

class CommTaskDemo : public DemoStackTest {};

TEST_F(CommTaskDemo, OneReceivedFramePerPass) {
    sent();
    for (int i = 0; i < 3; i++) fakedrv::offer(frames::parse(uploadDeviceType));
    coCommTask();  // the driver moves the three frames in at the end of the pass
    EXPECT_TRUE(sent().empty());
    for (int pass = 0; pass < 3; pass++) {
        coCommTask();
        const Frames out = sent();
        ASSERT_EQ(out.size(), 1u) << "pass " << pass;
        EXPECT_EQ(out[0].substr(0, 6), "5A0#43");
    }
    coCommTask();  // finds none: the message flag is cleared
    EXPECT_TRUE(sent().empty());

    // a frame stored without waking the task waits until the flag is set again
    CO_CAN_FRAME_T *slot = coQueueGetReceiveBuffer();
    ASSERT_NE(slot, nullptr);
    *slot = frames::parse(uploadDeviceType);
    coQueueReceiveBufferIsFilled();
    run(3);
    EXPECT_TRUE(sent().empty());
    coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
    coCommTask();
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CommTaskDemo, FramesReachTheHandlerOfTheirService) {
    sent();
    receive(uploadDeviceType);  // SDO server
    EXPECT_EQ(sent().size(), 1u);
    receive("000#0120");  // NMT: start this node
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    sent();
    receive("720#R1");  // error control: node guarding request
    const Frames guard = sent();
    ASSERT_EQ(guard.size(), 1u);
    EXPECT_EQ(guard[0].substr(0, 4), "720#");
}

TEST_F(CommTaskDemo, BusOffAppliesTheErrorBehaviourOncePerChange) {
    receive("000#0120");
    ASSERT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);

    receive("000#0120");
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL) << "still bus off: no new change";

    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

int loadCalls = 0;
RET_T loadParameters(UNSIGNED8) {
    loadCalls++;
    return RET_OK;
}

TEST(CommTaskStartUp, LoadFunctionIsRefusedAndNoBootUpIsSent) {
    fakedrv::reset();
    loadCalls = 0;
    EXPECT_EQ(coCanOpenStackInit(loadParameters), RET_INVALID_PARAMETER);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    for (int i = 0; i < 400; i++) {  // two heartbeat periods
        coTimerTick();
        coCommTask();
    }
    EXPECT_TRUE(fakedrv::takeSent().empty());
    EXPECT_EQ(loadCalls, 0);

    // the same device started without a load function boots
    fakedrv::reset();
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    for (int i = 0; i < 4; i++) coCommTask();
    const Frames out = fakedrv::takeSent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "720#00");
    fakedrv::reset();
}

}  // namespace
