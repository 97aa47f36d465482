// The tick counter under a real periodic signal: the main thread starts, checks and stops
// timers while SIGRTMIN calls coTimerTick() at arbitrary points.
//
// Accounting: with the signal blocked (observe()), the test reads the ticks delivered (H)
// and the stack's tick count (A, read back from a probe timer's due tick). Ticks leave A
// only through a check that serves timers, which consumes the count it read (its "now").
// Every delivered tick must therefore be either still in A or consumed:
//     H_end - H_0 = (A_end - A_0) + sum over serving checks of now_k.
// For each serving check, now_k is at least A_k (observed before) plus the ticks delivered
// until the check is called, and exceeds that only by ticks that arrive between the call
// and the check's first timer function (its entry window, a few instructions, counted by
// the handler). So with
//     X = (H_end - H_0) - (A_end - A_0) - sum (A_k + ticks until the call)
// a correct counter gives 0 <= X <= ticks in the entry windows. A tick lost anywhere else
// (during starts, stops, checks that serve nothing, or the functions of a serving check)
// makes X exceed that bound; a tick counted twice makes X negative. (A tick lost inside an
// entry window cannot be told from one the check read: both leave the same state.)
#include "core_fixture.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace {

using core::CoreTest;

std::atomic<unsigned> delivered{0};
std::atomic<unsigned> windowTicks{0};
std::atomic<int> inWindow{0};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "shared with the signal handler");

void onSignal(int) {
    delivered.fetch_add(1);
    if (inWindow.load() != 0) windowTicks.fetch_add(1);
    coTimerTick();
}

unsigned windowAtServe = 0;
bool served = false;
uint32_t rng = 12345u;

uint32_t nextRandom() {
    rng = rng * 1103515245u + 12345u;
    return rng >> 8;
}

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A serving check runs right after the tick that made a timer due; its functions work for
// up to half a tick so later ticks also land inside the check, after the reduction.
void onTimer(void *) {
    if (!served) {
        inWindow.store(0);
        windowAtServe = windowTicks.load();
        served = true;
    }
    const double until = nowSeconds() + static_cast<double>(nextRandom() % 100u) * 1e-6;
    while (nowSeconds() < until) {
    }
}

void setBlocked(bool block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    ASSERT_EQ(pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr), 0);
}

struct Obs {
    int64_t delivered;
    int64_t count;
};

// Signal blocked by the caller.
Obs observe() {
    CO_SW_TIMER_T probe{};
    EXPECT_EQ(coTimerStart(&probe, 4000000000u, nullptr, nullptr, CO_TIMER_SINGLE_FLOOR), RET_OK);
    const UNSIGNED32 count = probe.dueTick - probe.ticks;
    EXPECT_EQ(coTimerStop(&probe), RET_OK);
    return {delivered.load(), count};
}

class TickSignal : public CoreTest {};

TEST_F(TickSignal, NoTickIsLostWhileTheMainThreadWorksOnTheTimers) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGRTMIN, &sa, nullptr), 0);

    // one cyclic 1-tick timer keeps the list from running empty; three more come and go
    CO_SW_TIMER_T keeper{};
    CO_SW_TIMER_T others[3]{};
    ASSERT_EQ(coTimerStart(&keeper, 5000, onTimer, nullptr, CO_TIMER_CYCLIC_CEIL), RET_OK);

    setBlocked(true);
    const Obs first = observe();
    setBlocked(false);

    timer_t tid;
    sigevent sev{};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &sev, &tid), 0);
    itimerspec its{};
    its.it_value.tv_nsec = 200000;
    its.it_interval.tv_nsec = 200000;
    ASSERT_EQ(timer_settime(tid, 0, &its, nullptr), 0);

    int64_t sumBefore = 0, sumWindow = 0;
    unsigned servingChecks = 0, racedChecks = 0, ops = 0;
    const double deadline = nowSeconds() + 2.0;
    while (delivered.load() < 3000u && nowSeconds() < deadline) {
        const uint32_t r = nextRandom();
        const unsigned pick = r % 8u;
        CO_SW_TIMER_T &t = others[(r >> 3) % 3u];
        ops++;
        if (pick == 0) {
            const CO_SW_TIMER_ATTR_T attr =
                (r & 0x20u) ? CO_TIMER_CYCLIC_FLOOR : CO_TIMER_SINGLE_CEIL;
            ASSERT_EQ(coTimerStart(&t, 5000u * (1u + (r >> 6) % 3u), onTimer, nullptr, attr),
                      RET_OK);
        } else if (pick == 1) {
            (void)coTimerStop(&t);
        } else {
            setBlocked(true);
            const Obs before = observe();
            windowTicks.store(0);
            served = false;
            setBlocked(false);  // ticks pending meanwhile arrive here, before the call
            inWindow.store(1);
            const int64_t atCall = delivered.load();
            icoTimerCheck();
            inWindow.store(0);
            if (served) {
                servingChecks++;
                sumBefore += before.count + (atCall - before.delivered);
                sumWindow += windowAtServe;
                if (windowAtServe != 0) racedChecks++;
            }
        }
    }

    ASSERT_EQ(timer_delete(tid), 0);
    setBlocked(true);
    const Obs last = observe();
    signal(SIGRTMIN, SIG_IGN);  // a signal still pending is discarded
    setBlocked(false);

    const int64_t x = (last.delivered - first.delivered) - (last.count - first.count) - sumBefore;
    RecordProperty("ticks", static_cast<int>(last.delivered - first.delivered));
    RecordProperty("operations", static_cast<int>(ops));
    RecordProperty("servingChecks", static_cast<int>(servingChecks));
    RecordProperty("ticksInCheckEntry", static_cast<int>(racedChecks));
    RecordProperty("x", static_cast<int>(x));
    EXPECT_GT(last.delivered - first.delivered, 0);
    EXPECT_GT(servingChecks, 0u);
    EXPECT_GE(x, 0) << "a tick was counted twice";
    EXPECT_LE(x, sumWindow) << "ticks were lost: delivered " << last.delivered - first.delivered
                            << ", serving checks " << servingChecks;
}

}  // namespace
