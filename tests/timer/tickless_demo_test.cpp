// The demo device's stack driven as the tickless driver drives it, on simulated time: it
// sleeps until coTimerNextDue(), counts those ticks at once and runs a pass. On the bus and on
// the lamps it must do at each tick exactly what it does under the periodic tick, with far
// fewer passes.
#include <string>
#include <vector>

#include "demo_stack.h"

namespace {

void noSync() {}  // the simulation counts the ticks itself

std::vector<std::string> lamps;
int tickNow = 0;
void greenLamp(BOOL_T on) {
    lamps.push_back(std::to_string(tickNow) + (on ? " G" : " g"));
}
void redLamp(BOOL_T on) {
    lamps.push_back(std::to_string(tickNow) + (on ? " R" : " r"));
}

struct Trace {
    std::vector<std::string> frames;  // "tick ID#DATA"
    std::vector<std::string> lamps;
    int passes = 0;
};

class TicklessDemo : public DemoStackTest {
protected:
    void TearDown() override { coTimerSetTickless(nullptr); }

    // A fresh device, booted, for `ticks` ticks (three passes a tick when ticking); the frames
    // given are received at the tick given with them, taken in by the wait as the device becomes
    // readable, in either mode.
    static Trace run(bool tickless, int ticks, const std::vector<std::pair<int, std::string>> &rx) {
        fakedrv::reset();
        coTimerSetTickless(tickless ? noSync : nullptr);
        EXPECT_EQ(coCanOpenStackInit(nullptr), RET_OK);
        lamps.clear();
        tickNow = 0;
        EXPECT_EQ(coEventRegister_LED_GREEN(greenLamp), RET_OK);
        EXPECT_EQ(coEventRegister_LED_RED(redLamp), RET_OK);
        EXPECT_EQ(codrvCanEnable(), RET_OK);
        Trace r;
        size_t next = 0;
        auto pass = [&r] {
            coCommTask();
            r.passes++;
            for (const std::string &f : fakedrv::takeSent()) {
                r.frames.push_back(std::to_string(tickNow) + " " + f);
            }
        };
        // the ticking loop waits 2 ms at most: two or three passes a tick
        auto wake = [&pass, tickless] {
            pass();
            if (!tickless) {
                pass();
                pass();
            }
        };
        wake();
        while (tickNow < ticks) {
            UNSIGNED32 step = 1;
            if (tickless) {
                step = coTimerNextDue();
                if (step == 0u) {
                    pass();
                    continue;
                }
            }
            int until = ticks;
            if (next < rx.size()) until = rx[next].first;
            if (static_cast<UNSIGNED32>(until - tickNow) < step) step = until - tickNow;
            tickNow += static_cast<int>(step);
            coTimerAdvance(step);
            while (next < rx.size() && rx[next].first == tickNow) {
                fakedrv::offer(frames::parse(rx[next++].second));
                codrvCanDriverHandler();  // as the wait does when the device is readable
            }
            wake();
        }
        // what the last wake-up left to do
        while (tickless && coTimerNextDue() == 0u) pass();
        r.lamps = lamps;
        return r;
    }
};

// Pre-operational for 2 s, then started: boot-up, heartbeats, the TPDO's event timer, the
// green lamp blinking and then steady, an SDO answer and a new heartbeat time.
TEST_F(TicklessDemo, SameFramesAndLampsAtTheSameTicks) {
    const std::vector<std::pair<int, std::string>> rx = {
        {400, "000#0120"},               // start
        {1003, "620#4017100000000000"},  // read 0x1017
        {1500, "620#2B1710002C010000"},  // heartbeat 300 ms
        {2217, "620#4000180000000000"},  // read 0x1800 sub 0
    };
    const Trace ticking = run(false, 3000, rx);
    const Trace sleeping = run(true, 3000, rx);
    EXPECT_EQ(sleeping.frames, ticking.frames);
    EXPECT_EQ(sleeping.lamps, ticking.lamps);
    ASSERT_GE(ticking.frames.size(), 10u);
    EXPECT_EQ(ticking.frames[0], "0 720#00");
    EXPECT_EQ(ticking.frames[1], "0 720#7F");
    // the lamp's ticks while it blinks, the timers, two passes a received frame: not a
    // hundredth of the ticking loop's
    EXPECT_LT(sleeping.passes, ticking.passes / 100) << sleeping.passes;
}

// Operational with the defaults (1 s heartbeat, 1 s TPDO, started apart): one wake-up for
// each, and the steady green lamp costs none.
TEST_F(TicklessDemo, OperationalWakesForItsTwoTimersOnly) {
    const std::vector<std::pair<int, std::string>> start = {{250, "000#0120"}};
    const Trace sleeping = run(true, 400 + 2000, start);
    const Trace ticking = run(false, 400 + 2000, start);
    EXPECT_EQ(sleeping.frames, ticking.frames);
    EXPECT_EQ(sleeping.lamps, ticking.lamps);
    const int before = run(true, 400, start).passes;
    EXPECT_EQ(sleeping.passes - before, 2 * 10) << "ten seconds";
}

}  // namespace
