// CAN state events, the indication registries and what survives a re-initialisation.
#include "core_fixture.h"

#include <cstdio>
#include <cstdlib>

namespace {

using core::commEvents;
using core::CoreTest;
using Events = std::vector<CO_COMM_STATE_EVENT_T>;
using States = std::vector<CO_CAN_STATE_T>;

States canStates;
void recordCanState(CO_CAN_STATE_T s) {
    canStates.push_back(s);
}

class CommTask : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        canStates.clear();
        ASSERT_EQ(coEventRegister_CAN_STATE(recordCanState), RET_OK);
    }
};

struct EventCase {
    const char *name;
    Events sequence;
    States canStates;
    Events commEvents;
};

class StateEvents : public CommTask, public ::testing::WithParamInterface<EventCase> {};

// Each case starts from bus on, receive queue FULL and transmit queue OVERFLOW.
TEST_P(StateEvents, AreFilteredAndRoutedByTheTable) {
    for (CO_COMM_STATE_EVENT_T e : GetParam().sequence) coCommStateEvent(e);
    EXPECT_EQ(canStates, GetParam().canStates);
    EXPECT_EQ(commEvents(), GetParam().commEvents);
}

constexpr auto NONE = CO_COMM_STATE_EVENT_NONE;
constexpr auto BUS_OFF = CO_COMM_STATE_EVENT_BUS_OFF;
constexpr auto RECOVERY = CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY;
constexpr auto BUS_ON = CO_COMM_STATE_EVENT_BUS_ON;
constexpr auto PASSIVE = CO_COMM_STATE_EVENT_PASSIVE;
constexpr auto ACTIVE = CO_COMM_STATE_EVENT_ACTIVE;
constexpr auto OVERRUN = CO_COMM_STATE_EVENT_CAN_OVERRUN;
constexpr auto REC_FULL = CO_COMM_STATE_EVENT_REC_QUEUE_FULL;
constexpr auto REC_OVF = CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW;
constexpr auto REC_EMPTY = CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY;
constexpr auto TR_FULL = CO_COMM_STATE_EVENT_TR_QUEUE_FULL;
constexpr auto TR_OVF = CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW;
constexpr auto TR_EMPTY = CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY;
constexpr auto S_OFF = CO_CAN_STATE_BUS_OFF;
constexpr auto S_ON = CO_CAN_STATE_BUS_ON;
constexpr auto S_PASSIVE = CO_CAN_STATE_PASSIVE;

INSTANTIATE_TEST_SUITE_P(
    Table, StateEvents,
    ::testing::Values(
        EventCase{"none", {NONE}, {}, {}},
        EventCase{"unknown",
                  {static_cast<CO_COMM_STATE_EVENT_T>(13), static_cast<CO_COMM_STATE_EVENT_T>(15)},
                  {},
                  {}},
        EventCase{"busOnAgain", {BUS_ON}, {}, {}},
        EventCase{"busOffTwice", {BUS_OFF, BUS_OFF}, {S_OFF}, {}},
        EventCase{"recoveryAfterBusOff", {BUS_OFF, RECOVERY}, {S_OFF}, {}},
        EventCase{"recoveryIsBusOff", {RECOVERY, BUS_OFF}, {S_OFF}, {}},
        EventCase{"activeAfterBusOn", {ACTIVE}, {}, {}},
        EventCase{"activeAfterPassive", {PASSIVE, ACTIVE}, {S_PASSIVE, S_ON}, {}},
        EventCase{"passiveBusOffBusOn", {PASSIVE, BUS_OFF, BUS_ON}, {S_PASSIVE, S_OFF, S_ON}, {}},
        EventCase{"recOverflowRepeated",
                  {REC_OVF, REC_OVF, REC_EMPTY, REC_OVF},
                  {},
                  {REC_OVF, REC_EMPTY, REC_OVF}},
        EventCase{"overrunSharesTheReceiveState",
                  {OVERRUN, OVERRUN, REC_OVF, OVERRUN, REC_FULL},
                  {},
                  {OVERRUN, REC_OVF, OVERRUN, REC_FULL}},
        EventCase{"transmitQueue",
                  {TR_FULL, TR_FULL, TR_EMPTY, TR_EMPTY, TR_OVF},
                  {},
                  {TR_FULL, TR_EMPTY, TR_OVF}},
        EventCase{"queuesAreIndependent",
                  {TR_EMPTY, REC_EMPTY, TR_EMPTY, REC_EMPTY, TR_OVF},
                  {},
                  {TR_EMPTY, REC_EMPTY, TR_OVF}},
        EventCase{"canEventsLeaveTheQueuesAlone", {BUS_OFF, TR_OVF, REC_FULL}, {S_OFF}, {}}),
    [](const ::testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

// ---- red LED conditions

std::vector<BOOL_T> red;
void recordRed(BOOL_T on) {
    red.push_back(on);
}

class RedLed : public CommTask {
protected:
    void SetUp() override {
        CommTask::SetUp();
        coLedInit();  // as the stack's start-up does: from then on the red LED follows the bus
        red.clear();
        ASSERT_EQ(coEventRegister_LED_RED(recordRed), RET_OK);
        red.clear();
    }
    // Red outputs reported during n LED periods of 200 ms (40 ticks each).
    static std::vector<BOOL_T> runLedPeriods(int n) {
        const std::size_t before = red.size();
        for (int i = 0; i < 40 * n; i++) {
            coTimerTick();
            icoTimerCheck();
        }
        return std::vector<BOOL_T>(red.begin() + static_cast<long>(before), red.end());
    }
    // The output last reported, whenever that was.
    static BOOL_T redNow() { return red.empty() ? BOOL_T{CO_FALSE} : red.back(); }
    static int lit(const std::vector<BOOL_T> &outputs) {
        int n = 0;
        for (BOOL_T b : outputs) n += b ? 1 : 0;
        return n;
    }
};

TEST_F(RedLed, FollowsPassiveBusOffAndBusOn) {
    coCommStateEvent(PASSIVE);
    const auto flashing = runLedPeriods(12);  // a single flash every 6 periods
    EXPECT_EQ(lit(flashing), 2);
    EXPECT_EQ(flashing.size(), 4u);

    coCommStateEvent(BUS_OFF);
    runLedPeriods(2);
    EXPECT_EQ(redNow(), CO_TRUE);
    EXPECT_TRUE(runLedPeriods(12).empty()) << "steadily on";

    // bus on clears both conditions: off, not back to flashing
    coCommStateEvent(BUS_ON);
    runLedPeriods(2);
    EXPECT_EQ(redNow(), CO_FALSE);
    EXPECT_TRUE(runLedPeriods(12).empty()) << "steadily off";
}

TEST_F(RedLed, ActiveAfterPassiveClearsTheFlash) {
    coCommStateEvent(PASSIVE);
    runLedPeriods(1);
    coCommStateEvent(ACTIVE);
    runLedPeriods(2);
    EXPECT_EQ(lit(runLedPeriods(12)), 0);
}

// ---- registries

int order = 0;
int firstAt = 0, secondAt = 0, thirdCalls = 0;
void first(CO_CAN_STATE_T) {
    firstAt = ++order;
}
void second(CO_CAN_STATE_T) {
    secondAt = ++order;
}
void third(CO_CAN_STATE_T) {
    thirdCalls++;
}
int commCalls = 0;
void otherComm(CO_COMM_STATE_EVENT_T) {
    commCalls++;
}

TEST_F(CoreTest, RegistriesCallLastToFirstAndRefuseWhenFull) {
    order = firstAt = secondAt = thirdCalls = commCalls = 0;
    coCanOpenStackVarInit(&core::deviceInitVals());  // empty registries
    ASSERT_EQ(coEventRegister_CAN_STATE(first), RET_OK);
    ASSERT_EQ(coEventRegister_CAN_STATE(second), RET_OK);
    EXPECT_EQ(coEventRegister_CAN_STATE(third), RET_EVENT_NO_RESSOURCE);
    ASSERT_EQ(coEventRegister_COMM_EVENT(otherComm), RET_OK);
    EXPECT_EQ(coEventRegister_COMM_EVENT(core::recordCommEvent), RET_EVENT_NO_RESSOURCE);

    commEvents().clear();
    coCommStateEvent(PASSIVE);
    coCommStateEvent(TR_FULL);
    EXPECT_EQ(secondAt, 1);
    EXPECT_EQ(firstAt, 2);
    EXPECT_EQ(thirdCalls, 0);
    EXPECT_EQ(commCalls, 1);
    EXPECT_TRUE(commEvents().empty());

    // re-initialisation empties the tables again
    coCanOpenStackVarInit(&core::deviceInitVals());
    coCommStateEvent(BUS_ON);
    coCommStateEvent(TR_EMPTY);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(commCalls, 1);
}

TEST_F(CommTask, NullRegistrationIsAcceptedAndSkipped) {
    coCanOpenStackVarInit(&core::deviceInitVals());
    canStates.clear();
    ASSERT_EQ(coEventRegister_CAN_STATE(nullptr), RET_OK);
    ASSERT_EQ(coEventRegister_CAN_STATE(recordCanState), RET_OK);
    ASSERT_EQ(coEventRegister_COMM_EVENT(nullptr), RET_OK);
    coCommStateEvent(BUS_OFF);
    coCommStateEvent(TR_FULL);
    EXPECT_EQ(canStates, States{S_OFF});
}

TEST_F(CommTask, RememberedStatesSurviveReinitialisation) {
    coCommStateEvent(BUS_OFF);
    coCommStateEvent(TR_FULL);
    coCommStateEvent(REC_OVF);
    coCanOpenStackVarInit(&core::deviceInitVals());
    canStates.clear();
    commEvents().clear();
    ASSERT_EQ(coEventRegister_CAN_STATE(recordCanState), RET_OK);
    ASSERT_EQ(coEventRegister_COMM_EVENT(core::recordCommEvent), RET_OK);
    for (auto e : {BUS_OFF, TR_FULL, REC_OVF}) coCommStateEvent(e);
    EXPECT_TRUE(canStates.empty());
    EXPECT_TRUE(commEvents().empty());
    coCommStateEvent(BUS_ON);
    EXPECT_EQ(canStates, States{S_ON});
}

TEST_F(CommTask, UnknownWakeValuesAreIgnored) {
    // a frame in the ring is dispatched only once the message flag is set
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_SDO_CLIENT, 0x5A1, 8);  // no handler: dropped
    CO_CAN_FRAME_T *slot = coQueueGetReceiveBuffer();
    ASSERT_NE(slot, nullptr);
    *slot = frames::parse("5A1#00");
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(static_cast<CO_COMMTASK_WAKE_T>(3));
    coCommTask();
    EXPECT_TRUE(coQueueReceiveMessageAvailable()) << "no flag, not taken";
    coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
    coCommTask();
    EXPECT_FALSE(coQueueReceiveMessageAvailable());
}

// ---- values from program start: only a fresh process has them

void expectInChild(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
}

TEST(CommTaskProgramStart, FirstQueueAndCanEventsAfterProgramStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes: statics as at start
    EXPECT_EXIT(
        {
            coCanOpenStackVarInit(&core::deviceInitVals());
            coTimerInit(5000);
            canStates.clear();
            commEvents().clear();
            expectInChild(coEventRegister_CAN_STATE(recordCanState) == RET_OK, "register");
            expectInChild(coEventRegister_COMM_EVENT(core::recordCommEvent) == RET_OK, "register");
            coCommStateEvent(REC_EMPTY);
            expectInChild(commEvents().empty(), "first receive-queue empty was reported");
            coCommStateEvent(TR_EMPTY);
            expectInChild(commEvents() == Events{TR_EMPTY}, "first transmit-queue empty lost");
            coCommStateEvent(BUS_OFF);
            expectInChild(canStates.empty(), "bus off is the state at program start");
            coCommStateEvent(BUS_ON);
            expectInChild(canStates == States{S_ON}, "bus on not reported");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
