// Software timers and deferred events, driven tick by tick.
#include "core_fixture.h"

#include <functional>
#include <string>

namespace {

using core::CoreTest;
using Calls = std::vector<std::string>;

Calls calls;

// A timer record with a name and an optional action run inside its function.
struct Named {
    CO_SW_TIMER_T timer{};
    std::string name;
    std::function<void(Named &)> action;
    int fired = 0;
    BOOL_T activeInside = CO_TRUE;
};

void onTimer(void *pData) {
    Named &n = *static_cast<Named *>(pData);
    n.fired++;
    n.activeInside = coTimerIsActive(&n.timer);
    calls.push_back(n.name);
    if (n.action) n.action(n);
}

RET_T start(Named &n, UNSIGNED32 us, CO_SW_TIMER_ATTR_T attr = CO_TIMER_SINGLE_CEIL) {
    return coTimerStart(&n.timer, us, onTimer, &n, attr);
}

constexpr UNSIGNED32 tickUs = 5000;

class Timer : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        calls.clear();
    }
    // The records live on the test's stack: none may stay linked once they are gone (the
    // next set-up walks the list when the services' variable initialisation stops timers).
    void TearDown() override {
        coTimerInit(tickUs);
        icoEventInit();
        CoreTest::TearDown();
    }
    // n ticks, each served by a timer check at once
    static void ticks(int n) {
        for (int i = 0; i < n; i++) {
            coTimerTick();
            icoTimerCheck();
        }
    }
    // the tick count at which each call happened, over n ticks
    static std::vector<int> fireTicks(const Named &n, int total) {
        std::vector<int> at;
        int before = n.fired;
        for (int t = 1; t <= total; t++) {
            ticks(1);
            if (n.fired != before) at.push_back(t);
            before = n.fired;
        }
        return at;
    }
};

std::string attrName(CO_SW_TIMER_ATTR_T attr) {
    switch (attr) {
        case CO_TIMER_SINGLE_CEIL:
            return "SingleCeil";
        case CO_TIMER_SINGLE_FLOOR:
            return "SingleFloor";
        case CO_TIMER_CYCLIC_CEIL:
            return "CyclicCeil";
        case CO_TIMER_CYCLIC_FLOOR:
            return "CyclicFloor";
    }
    return "Attr" + std::to_string(static_cast<int>(attr));
}

struct RoundCase {
    UNSIGNED32 us;
    CO_SW_TIMER_ATTR_T attr;
    int ticks;
};

class TimerRounding : public Timer, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(TimerRounding, ExpiresAfterTheRoundedNumberOfTicks) {
    const RoundCase &c = GetParam();
    Named t;
    t.name = "t";
    ASSERT_EQ(start(t, c.us, c.attr), RET_OK);
    const bool cyclic = c.attr == CO_TIMER_CYCLIC_CEIL || c.attr == CO_TIMER_CYCLIC_FLOOR;
    const std::vector<int> want =
        cyclic ? std::vector<int>{c.ticks, 2 * c.ticks, 3 * c.ticks} : std::vector<int>{c.ticks};
    EXPECT_EQ(fireTicks(t, 3 * c.ticks), want);
}

INSTANTIATE_TEST_SUITE_P(Times, TimerRounding,
                         ::testing::Values(RoundCase{tickUs - 1, CO_TIMER_SINGLE_CEIL, 1},
                                           RoundCase{tickUs - 1, CO_TIMER_SINGLE_FLOOR,
                                                     1},  // 0 becomes 1
                                           RoundCase{tickUs + 1, CO_TIMER_SINGLE_CEIL, 2},
                                           RoundCase{tickUs + 1, CO_TIMER_SINGLE_FLOOR, 1},
                                           RoundCase{100, CO_TIMER_SINGLE_CEIL, 1},
                                           RoundCase{100, CO_TIMER_SINGLE_FLOOR, 1},
                                           RoundCase{tickUs, CO_TIMER_SINGLE_CEIL, 1},
                                           RoundCase{3 * tickUs - 1, CO_TIMER_CYCLIC_CEIL, 3},
                                           RoundCase{3 * tickUs - 1, CO_TIMER_CYCLIC_FLOOR, 2},
                                           RoundCase{2 * tickUs, CO_TIMER_CYCLIC_FLOOR, 2},
                                           RoundCase{1, CO_TIMER_CYCLIC_FLOOR, 1}),
                         [](const auto &info) {
                             return std::to_string(info.param.us) + "us_" +
                                    attrName(info.param.attr);
                         });

TEST_F(Timer, ZeroTimeIsRefusedAndARunningTimerKeepsItsExpiry) {
    Named t;
    t.name = "t";
    ASSERT_EQ(start(t, 3 * tickUs), RET_OK);
    ticks(1);
    EXPECT_EQ(start(t, 0), RET_INVALID_PARAMETER);
    EXPECT_TRUE(coTimerIsActive(&t.timer));
    EXPECT_EQ(fireTicks(t, 4), std::vector<int>{2});  // the third tick after its start
    EXPECT_EQ(coTimerStart(nullptr, tickUs, onTimer, nullptr, CO_TIMER_SINGLE_CEIL),
              RET_INVALID_PARAMETER);
}

TEST_F(Timer, EqualDueTicksRunBehindTheFirstOfThem) {
    Named a, b, c, d;
    a.name = "A";
    b.name = "B";
    c.name = "C";
    d.name = "D";
    ASSERT_EQ(start(d, 1 * tickUs), RET_OK);  // earlier, in front
    ASSERT_EQ(start(a, 2 * tickUs), RET_OK);
    ASSERT_EQ(start(b, 2 * tickUs), RET_OK);
    ASSERT_EQ(start(c, 2 * tickUs), RET_OK);
    ticks(1);
    EXPECT_EQ(calls, Calls{"D"});
    ticks(1);
    EXPECT_EQ(calls, (Calls{"D", "A", "C", "B"}));
}

TEST_F(Timer, RestartMovesTheTimerAndNeverLinksItTwice) {
    Named a, b;
    a.name = "A";
    b.name = "B";
    ASSERT_EQ(start(b, 2 * tickUs), RET_OK);
    ASSERT_EQ(start(a, 4 * tickUs), RET_OK);
    for (UNSIGNED32 n : {1u, 3u, 2u, 2u, 1u}) ASSERT_EQ(start(a, n * tickUs), RET_OK);
    ticks(10);
    EXPECT_EQ(calls, (Calls{"A", "B"}));
    EXPECT_FALSE(coTimerIsActive(&a.timer));
    EXPECT_FALSE(coTimerIsActive(&b.timer));
}

TEST_F(Timer, ActivityBeforeDuringAndAfterTheFunction) {
    Named single, cyclic;
    single.name = "S";
    cyclic.name = "C";
    ASSERT_EQ(start(single, tickUs), RET_OK);
    ASSERT_EQ(start(cyclic, 3 * tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    EXPECT_TRUE(coTimerIsActive(&single.timer));
    EXPECT_EQ(fireTicks(cyclic, 12), (std::vector<int>{3, 6, 9, 12}));
    EXPECT_EQ(single.fired, 1);
    EXPECT_FALSE(single.activeInside);
    EXPECT_FALSE(cyclic.activeInside);
    EXPECT_FALSE(coTimerIsActive(&single.timer));
    EXPECT_TRUE(coTimerIsActive(&cyclic.timer));
}

TEST_F(Timer, StopResultsAndAStoppedTimerNeverFires) {
    Named t;
    t.name = "t";
    EXPECT_EQ(coTimerStop(&t.timer), RET_INVALID_PARAMETER);
    ASSERT_EQ(start(t, tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    EXPECT_EQ(coTimerStop(&t.timer), RET_OK);
    EXPECT_EQ(coTimerStop(&t.timer), RET_INVALID_PARAMETER);
    EXPECT_EQ(coTimerStop(nullptr), RET_INVALID_PARAMETER);
    ticks(3);
    EXPECT_EQ(t.fired, 0);
}

TEST_F(Timer, AttrChangeDecidesAtTheNextExpiry) {
    Named t;
    t.name = "t";
    ASSERT_EQ(start(t, 2 * tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    ticks(1);
    coTimerAttrChange(&t.timer, CO_TIMER_SINGLE_CEIL);
    EXPECT_EQ(fireTicks(t, 6), std::vector<int>{1});
}

TEST_F(Timer, LateCheckServesTheEarliestAndShiftsTheRest) {
    Named a, b;
    a.name = "7";
    b.name = "9";
    ASSERT_EQ(start(a, 7 * tickUs), RET_OK);
    ASSERT_EQ(start(b, 9 * tickUs), RET_OK);
    for (int i = 0; i < 10; i++) coTimerTick();
    icoTimerCheck();
    EXPECT_EQ(calls, Calls{"7"});
    EXPECT_EQ(fireTicks(b, 3), std::vector<int>{2});
}

TEST_F(Timer, TicksArrivingDuringACheckStayCounted) {
    Named a, b;
    a.name = "A";
    b.name = "B";
    a.action = [](Named &) {  // as if the signal came while the check runs
        coTimerTick();
        coTimerTick();
    };
    ASSERT_EQ(start(a, tickUs), RET_OK);
    ASSERT_EQ(start(b, 3 * tickUs), RET_OK);
    ticks(1);
    EXPECT_EQ(calls, Calls{"A"});
    icoTimerCheck();  // no further tick needed: B's three ticks have all come
    EXPECT_EQ(calls, (Calls{"A", "B"}));
}

TEST_F(Timer, CheckWithoutTimersRestartsTheCount) {
    for (int i = 0; i < 5; i++) coTimerTick();
    icoTimerCheck();
    Named t;
    ASSERT_EQ(start(t, 2 * tickUs), RET_OK);
    EXPECT_EQ(t.timer.dueTick, 2u);
}

// ---- starting and stopping from inside a timer function

TEST_F(Timer, StoppingATimerDueInTheSameCheck) {
    Named a, b;
    a.name = "A";
    b.name = "B";
    RET_T stopResult = RET_INTERNAL_ERROR;
    a.action = [&](Named &) { stopResult = coTimerStop(&b.timer); };
    ASSERT_EQ(start(a, tickUs), RET_OK);
    ASSERT_EQ(start(b, tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    ticks(4);
    EXPECT_EQ(calls, Calls{"A"});
    EXPECT_EQ(stopResult, RET_OK);
    EXPECT_FALSE(coTimerIsActive(&b.timer));
}

TEST_F(Timer, RestartingATimerDueInTheSameCheck) {
    Named a, b;
    a.name = "A";
    b.name = "B";
    a.action = [&](Named &) {
        EXPECT_TRUE(coTimerIsActive(&b.timer)) << "due, not yet called";
        ASSERT_EQ(start(b, 2 * tickUs), RET_OK);
    };
    ASSERT_EQ(start(a, tickUs), RET_OK);
    ASSERT_EQ(start(b, tickUs), RET_OK);
    EXPECT_EQ(fireTicks(b, 6), std::vector<int>{3});
    EXPECT_EQ(calls, (Calls{"A", "B"}));
}

TEST_F(Timer, TimerStartedFromAFunctionWaitsForTheNextCheck) {
    Named a, c;
    a.name = "A";
    c.name = "C";
    a.action = [&](Named &) { ASSERT_EQ(start(c, 1), RET_OK); };
    ASSERT_EQ(start(a, tickUs), RET_OK);
    ticks(1);
    EXPECT_EQ(calls, Calls{"A"});
    ticks(1);
    EXPECT_EQ(calls, (Calls{"A", "C"}));
}

TEST_F(Timer, CyclicTimerStoppingItselfStaysStopped) {
    Named a;
    a.name = "A";
    RET_T first = RET_INTERNAL_ERROR, second = RET_INTERNAL_ERROR;
    a.action = [&](Named &self) {
        first = coTimerStop(&self.timer);
        second = coTimerStop(&self.timer);
    };
    ASSERT_EQ(start(a, tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    ticks(5);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(first, RET_OK);
    EXPECT_EQ(second, RET_INVALID_PARAMETER);
    EXPECT_FALSE(coTimerIsActive(&a.timer));
}

TEST_F(Timer, SingleTimerStoppingItselfIsAlreadyStopped) {
    Named a;
    RET_T result = RET_OK;
    a.action = [&](Named &self) { result = coTimerStop(&self.timer); };
    ASSERT_EQ(start(a, tickUs), RET_OK);
    ticks(1);
    EXPECT_EQ(result, RET_INVALID_PARAMETER);
}

struct SelfRestartCase {
    CO_SW_TIMER_ATTR_T attr;
    bool stopAfterRestart;
    std::vector<int> fireAt;
};

class TimerSelfRestart : public Timer, public ::testing::WithParamInterface<SelfRestartCase> {};

TEST_P(TimerSelfRestart, OwnRestartInsideTheFunctionWins) {
    const SelfRestartCase &c = GetParam();
    Named a;
    a.name = "A";
    a.action = [&](Named &self) {
        if (self.fired != 1) return;
        ASSERT_EQ(start(self, 3 * tickUs, c.attr), RET_OK);
        EXPECT_TRUE(coTimerIsActive(&self.timer));
        if (c.stopAfterRestart) {
            EXPECT_EQ(coTimerStop(&self.timer), RET_OK);
        }
    };
    ASSERT_EQ(start(a, tickUs, c.attr), RET_OK);
    EXPECT_EQ(fireTicks(a, 10), c.fireAt);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimerSelfRestart,
    ::testing::Values(SelfRestartCase{CO_TIMER_CYCLIC_CEIL, false, {1, 4, 7, 10}},
                      SelfRestartCase{CO_TIMER_SINGLE_CEIL, false, {1, 4}},
                      SelfRestartCase{CO_TIMER_CYCLIC_CEIL, true, {1}},
                      SelfRestartCase{CO_TIMER_SINGLE_CEIL, true, {1}}),
    [](const auto &info) {
        return attrName(info.param.attr) + (info.param.stopAfterRestart ? "_ThenStop" : "");
    });

TEST_F(Timer, TimerInitFromAFunctionDropsEverything) {
    Named a, b, c;
    a.name = "A";
    b.name = "B";
    c.name = "C";
    a.action = [](Named &) { coTimerInit(tickUs); };
    ASSERT_EQ(start(a, tickUs, CO_TIMER_CYCLIC_CEIL), RET_OK);
    ASSERT_EQ(start(b, tickUs), RET_OK);
    ASSERT_EQ(start(c, 2 * tickUs), RET_OK);
    ticks(4);
    EXPECT_EQ(calls, Calls{"A"});
    EXPECT_FALSE(coTimerIsActive(&a.timer));
    EXPECT_FALSE(coTimerIsActive(&b.timer));
    EXPECT_FALSE(coTimerIsActive(&c.timer));
}

TEST_F(Timer, TickWakesTheCommunicationTask) {
    Named t;
    t.name = "t";
    ASSERT_EQ(start(t, tickUs), RET_OK);
    for (int i = 0; i < 3; i++) coCommTask();
    EXPECT_EQ(t.fired, 0) << "no tick, no check";
    coTimerTick();
    coCommTask();
    EXPECT_EQ(t.fired, 1);
}

// ---------------------------------------------------------------- deferred events

struct Ev {
    CO_DEFER_EVENT_T rec{};
    std::string name;
    std::function<void(Ev &)> action;
    BOOL_T activeInside = CO_TRUE;
};

void onEvent(void *pData) {
    Ev &e = *static_cast<Ev *>(pData);
    e.activeInside = icoEventIsActive(&e.rec);
    calls.push_back(e.name);
    if (e.action) e.action(e);
}

RET_T startEv(Ev &e) {
    return icoEventStart(&e.rec, onEvent, &e);
}

using Events = Timer;

TEST_F(Events, RunInStartOrderAndNewOnesWaitForTheNextPass) {
    Ev e1, e2, e3;
    e1.name = "1";
    e2.name = "2";
    e3.name = "3";
    e1.action = [&](Ev &) { ASSERT_EQ(startEv(e3), RET_OK); };
    ASSERT_EQ(startEv(e1), RET_OK);
    ASSERT_EQ(startEv(e2), RET_OK);
    EXPECT_TRUE(icoEventIsActive(&e1.rec));
    coCommTask();
    EXPECT_EQ(calls, (Calls{"1", "2"}));
    EXPECT_FALSE(e1.activeInside);
    EXPECT_FALSE(icoEventIsActive(&e1.rec));
    EXPECT_TRUE(icoEventIsActive(&e3.rec));
    coCommTask();
    EXPECT_EQ(calls, (Calls{"1", "2", "3"}));
    coCommTask();
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Events, StartingAPendingEventKeepsItsPlace) {
    Ev e1, e2, e3;
    e1.name = "1";
    e2.name = "2";
    e3.name = "3";
    ASSERT_EQ(startEv(e1), RET_OK);
    ASSERT_EQ(startEv(e2), RET_OK);
    ASSERT_EQ(startEv(e1), RET_OK);
    ASSERT_EQ(startEv(e3), RET_OK);
    // e2 started again from e1 while it still waits in the same run
    e1.action = [&](Ev &) { ASSERT_EQ(startEv(e2), RET_OK); };
    icoEventCheck();
    EXPECT_EQ(calls, (Calls{"1", "2", "3"}));
    icoEventCheck();
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Events, InitFromAnEventFunctionDropsTheRestOfTheRun) {
    Ev e1, e2, e3;
    e1.name = "1";
    e2.name = "2";
    e3.name = "3";
    e1.action = [&](Ev &) {
        icoEventInit();
        ASSERT_EQ(startEv(e3), RET_OK);
    };
    ASSERT_EQ(startEv(e1), RET_OK);
    ASSERT_EQ(startEv(e2), RET_OK);
    icoEventCheck();
    EXPECT_EQ(calls, Calls{"1"});
    EXPECT_FALSE(icoEventIsActive(&e2.rec));
    EXPECT_TRUE(icoEventIsActive(&e3.rec)) << "started anew: waits for the next pass";
    icoEventCheck();
    EXPECT_EQ(calls, (Calls{"1", "3"}));
}

TEST_F(Events, InitDropsPendingEvents) {
    Ev e1;
    e1.name = "1";
    ASSERT_EQ(startEv(e1), RET_OK);
    icoEventInit();
    EXPECT_FALSE(icoEventIsActive(&e1.rec));
    coCommTask();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(icoEventStart(nullptr, onEvent, nullptr), RET_INVALID_PARAMETER);
}

}  // namespace
