// The timer driver's tickless mode on the real clock and SIGRTMIN: its set-up, a wait that
// lasts until the next due timer, the ticks of a time the process did not run, and a wait
// that any signal ends. (Apart from the periodic tick's tests: one mode per process.)
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "codrv_linux.h"
#include "device_init.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr UNSIGNED32 kTickUs = 5000;

int fired = 0;
void onTimer(void *) {
    fired++;
}

void initStack() {
    coCanOpenStackVarInit(&core::deviceInitVals());
    coTimerInit(kTickUs);
}

// The stack's tick count: a timer takes it as its start (after the driver brought it up to
// date). Valid while another timer runs, so that no check restarts the count.
UNSIGNED32 tickCount() {
    CO_SW_TIMER_T probe{};
    EXPECT_EQ(coTimerStart(&probe, 4000000000u, nullptr, nullptr, CO_TIMER_SINGLE_FLOOR), RET_OK);
    const UNSIGNED32 count = probe.dueTick - probe.ticks;
    EXPECT_EQ(coTimerStop(&probe), RET_OK);
    return count;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class TicklessDriver : public ::testing::Test {
protected:
    void SetUp() override {
        initStack();
        alarm(20);  // a wait that never ends fails the test instead of hanging it
        testing::internal::CaptureStdout();
        ASSERT_EQ(codrvTimerSetupTickless(kTickUs), RET_OK);
        out = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        alarm(0);
        coTimerSetTickless(nullptr);
    }
    std::string out;
};

TEST_F(TicklessDriver, SetupPrintsAsThePeriodicOneAndInstallsItsHandler) {
    const std::string first =
        "Establishing handler for signal " + std::to_string(SIGRTMIN) + "\ntimer ID is 0x";
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    EXPECT_EQ(out.back(), '\n');
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGRTMIN, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_sigaction, &ticklessInt);
    EXPECT_TRUE(sa.sa_flags & SA_SIGINFO);
    EXPECT_FALSE(sa.sa_flags & SA_RESTART);
    EXPECT_EQ(codrvTimerSetupTickless(0), RET_INVALID_PARAMETER);
}

// A cyclic 100 ms timer fires ten times; the loop wakes about once for each, not every tick.
TEST_F(TicklessDriver, WaitLastsUntilTheNextDueTimer) {
    fired = 0;
    CO_SW_TIMER_T timer{};
    ASSERT_EQ(coTimerStart(&timer, 100000, onTimer, nullptr, CO_TIMER_CYCLIC_CEIL), RET_OK);
    const auto t0 = Clock::now();
    int wakeUps = 0;
    while (fired < 10 && msSince(t0) < 5000) {
        codrvWaitTickless();
        coCommTask();
        wakeUps++;
    }
    EXPECT_EQ(fired, 10);
    EXPECT_GE(msSince(t0), 1000.0 - 10.0) << "fired early";
    EXPECT_LE(wakeUps, 2 * 10) << "a periodic tick would wake 200 times";
}

// The process does nothing for 300 ms with the timer's signal blocked, as if stopped: the
// next count holds every tick of that time, once, as the clock gives them.
TEST_F(TicklessDriver, CountsTheTicksOfATimeItDidNotRun) {
    CO_SW_TIMER_T keeper{};
    ASSERT_EQ(coTimerStart(&keeper, 3600000000u, nullptr, nullptr, CO_TIMER_SINGLE_CEIL), RET_OK);
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, SIGRTMIN);

    const auto a0 = Clock::now();
    const UNSIGNED32 before = tickCount();
    const auto a1 = Clock::now();
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &timerSignal, nullptr), 0);
    usleep(300000);
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &timerSignal, nullptr), 0);
    codrvWaitTickless();  // the keeper is far off: ends at once only because of the count
    coCommTask();
    const auto b0 = Clock::now();
    const UNSIGNED32 after = tickCount();
    const auto b1 = Clock::now();

    const double tickMs = kTickUs / 1000.0;
    const auto between = [](Clock::time_point x, Clock::time_point y) {
        return std::chrono::duration<double, std::milli>(y - x).count();
    };
    const UNSIGNED32 counted = after - before;
    EXPECT_GE(counted, static_cast<UNSIGNED32>(std::floor(between(a1, b0) / tickMs)));
    EXPECT_LE(counted, static_cast<UNSIGNED32>(std::ceil(between(a0, b1) / tickMs)));
    EXPECT_GE(counted, 60u);
}

// With nothing due the wait has no end of its own; another signal ends it.
void onUsr1(int) {}

TEST_F(TicklessDriver, AnySignalEndsAWaitWithNothingDue) {
    ASSERT_EQ(coTimerNextDue(), CO_TIMER_NEVER);
    struct sigaction sa {};
    sa.sa_handler = onUsr1;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    timer_t tid;
    sigevent sev{};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGUSR1;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &sev, &tid), 0);
    itimerspec its{};
    its.it_value.tv_nsec = 50000000;
    ASSERT_EQ(timer_settime(tid, 0, &its, nullptr), 0);
    const auto t0 = Clock::now();
    codrvWaitTickless();
    EXPECT_GE(msSince(t0), 40.0);
    ASSERT_EQ(timer_delete(tid), 0);
}

}  // namespace
