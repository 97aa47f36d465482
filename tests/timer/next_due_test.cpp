// The next-due query a tickless driver sleeps on, with time driven by hand: the earliest
// running timer, and "now" for every kind of work a pass would find waiting.
#include "core_fixture.h"

#include <functional>
#include <ostream>
#include <string>

namespace {

using core::CoreTest;

constexpr UNSIGNED32 tickUs = 5000;
CO_SW_TIMER_T timers[3];
CO_DEFER_EVENT_T event;
void nothing(void *) {}

// n ticks, each served by a pass of the communication task
void passTicks(int n) {
    for (int i = 0; i < n; i++) {
        coTimerTick();
        coCommTask();
    }
}

UNSIGNED16 cob(CO_COB_DIR_T dir, CO_COB_SERVICE_T service, UNSIGNED32 id) {
    const UNSIGNED16 c = icoCobCreate(dir, service, 0);
    EXPECT_EQ(icoCobSet(c, id, CO_FALSE, 1), RET_OK);
    return c;
}

UNSIGNED16 tpdoCob(UNSIGNED16 inhibit = 0) {
    const UNSIGNED16 c = cob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x1A0);
    EXPECT_EQ(icoCobSetInhibit(c, inhibit), RET_OK);
    return c;
}

void enableDriver() {
    EXPECT_EQ(codrvCanEnable(), RET_OK);
}

void send(UNSIGNED16 c, UNSIGNED8 value) {
    EXPECT_EQ(icoTransmitMessage(c, &value, 0), RET_OK);
}

struct DueCase {
    const char *name;
    std::function<void()> setup;
    UNSIGNED32 due;
};
void PrintTo(const DueCase &c, std::ostream *os) {
    *os << c.name;
}

const DueCase kCases[] = {
    {"NothingRuns", [] {}, CO_TIMER_NEVER},
    {"OneTimer",
     [] { coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL); }, 4},
    {"EarliestOfThree",
     [] {
         coTimerStart(&timers[0], 10 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         coTimerStart(&timers[1], 3 * tickUs, nothing, nullptr, CO_TIMER_CYCLIC_CEIL);
         coTimerStart(&timers[2], 20 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_FLOOR);
     },
     3},
    {"RoundedUp",
     [] { coTimerStart(&timers[0], tickUs + 1, nothing, nullptr, CO_TIMER_SINGLE_CEIL); }, 2},
    {"RoundedDown",
     [] { coTimerStart(&timers[0], 2 * tickUs - 1, nothing, nullptr, CO_TIMER_SINGLE_FLOOR); }, 1},
    {"PartWayThrough",
     [] {
         coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         passTicks(3);
     },
     1},
    {"CyclicAfterItFired",
     [] {
         coTimerStart(&timers[0], 3 * tickUs, nothing, nullptr, CO_TIMER_CYCLIC_FLOOR);
         passTicks(4);
     },
     2},
    {"SingleAfterItFired",
     [] {
         coTimerStart(&timers[0], 2 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_FLOOR);
         passTicks(2);
     },
     CO_TIMER_NEVER},
    {"StoppedTimer",
     [] {
         coTimerStart(&timers[0], 2 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_FLOOR);
         coTimerStop(&timers[0]);
     },
     CO_TIMER_NEVER},
    {"TickNotServed",
     [] {
         coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         coTimerTick();
     },
     0},
    {"AdvancedNotServed",
     [] {
         coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         coTimerAdvance(3);
     },
     0},
    {"AdvancedAndServedShortOfTheTimer",
     [] {
         coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         coTimerAdvance(3);
         coCommTask();
     },
     1},
    {"AdvancedByNothing",
     [] {
         coTimerStart(&timers[0], 4 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         coTimerAdvance(0);
     },
     4},
    {"DeferredEvent", [] { icoEventStart(&event, nothing, nullptr); }, 0},
    {"DeferredEventServed",
     [] {
         icoEventStart(&event, nothing, nullptr);
         coCommTask();
     },
     CO_TIMER_NEVER},
    {"FrameReceived",
     [] {
         cob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x220);
         fakedrv::offer(frames::parse("220#01"));
         codrvCanDriverHandler();
     },
     0},
    // the pass that finds the queue empty clears the message flag
    {"FrameReceivedAndServed",
     [] {
         cob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x220);
         fakedrv::offer(frames::parse("220#01"));
         codrvCanDriverHandler();
         coCommTask();
         coCommTask();
     },
     CO_TIMER_NEVER},
    // written after the pass's queue step: it is retired, and its inhibit time started, next pass
    {"FrameSentNotRetired",
     [] {
         enableDriver();
         send(tpdoCob(), 1);
     },
     0},
    {"FrameSentAndRetired",
     [] {
         enableDriver();
         send(tpdoCob(), 1);
         coCommTask();
     },
     CO_TIMER_NEVER},
    {"FrameRefusedByTheDriver",
     [] {
         enableDriver();
         fakedrv::refuseWrites(-1);
         send(tpdoCob(), 1);
         coCommTask();
     },
     1},
    {"FrameBeforeTheDriverIsEnabled", [] { send(tpdoCob(), 1); }, 1},
    // 30 x 100 us = 1 tick rounded up; the held frame waits for the inhibit timer alone
    {"FrameHeldByItsInhibitTime",
     [] {
         enableDriver();
         const UNSIGNED16 c = tpdoCob(30);
         send(c, 1);
         coCommTask();
         send(c, 2);
     },
     1},
    {"InhibitTimeBeatsALaterTimer",
     [] {
         enableDriver();
         coTimerStart(&timers[0], 50 * tickUs, nothing, nullptr, CO_TIMER_SINGLE_CEIL);
         const UNSIGNED16 c = tpdoCob(500);  // 50 ms: 10 ticks
         send(c, 1);
         coCommTask();
         send(c, 2);
     },
     10},
};

class NextDue : public CoreTest, public ::testing::WithParamInterface<DueCase> {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        for (CO_SW_TIMER_T &t : timers) t = CO_SW_TIMER_T{};
        event = CO_DEFER_EVENT_T{};
    }
};

TEST_P(NextDue, IsTheEarliestWork) {
    GetParam().setup();
    EXPECT_EQ(coTimerNextDue(), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextDue, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Driven as a tickless driver drives it (sleep for the next due ticks, count them at once,
// one pass), three timers fire at exactly the ticks at which the periodic tick fires them.
class SleepingDrive : public CoreTest {};

std::vector<std::string> firings;
void record(void *pName) {
    firings.push_back(static_cast<const char *>(pName));
}

std::vector<std::string> drive(bool tickless, int total) {
    static const char *names[] = {"a", "b", "c"};
    firings.clear();
    coTimerInit(tickUs);
    coTimerStart(&timers[0], 3 * tickUs, record, const_cast<char *>(names[0]),
                 CO_TIMER_CYCLIC_CEIL);
    coTimerStart(&timers[1], 7 * tickUs, record, const_cast<char *>(names[1]),
                 CO_TIMER_CYCLIC_FLOOR);
    coTimerStart(&timers[2], 10 * tickUs, record, const_cast<char *>(names[2]),
                 CO_TIMER_SINGLE_CEIL);
    std::vector<std::string> at;
    int now = 0;
    while (now < total) {
        UNSIGNED32 step = 1;
        if (tickless) {
            step = coTimerNextDue();
            if (step == 0u) {
                coCommTask();
                continue;
            }
            if (step > static_cast<UNSIGNED32>(total - now)) step = total - now;
        }
        now += static_cast<int>(step);
        coTimerAdvance(step);
        firings.clear();
        coCommTask();
        for (const std::string &f : firings) at.push_back(std::to_string(now) + f);
    }
    return at;
}

TEST_F(SleepingDrive, FiresAtTheSameTicksAsThePeriodicTick) {
    const std::vector<std::string> ticking = drive(false, 60);
    const std::vector<std::string> sleeping = drive(true, 60);
    EXPECT_EQ(sleeping, ticking);
    const std::vector<std::string> head = {"3a", "6a", "7b", "9a", "10c", "12a", "14b", "15a"};
    ASSERT_GE(ticking.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ticking.begin(), ticking.begin() + 8), head);
}

}  // namespace
