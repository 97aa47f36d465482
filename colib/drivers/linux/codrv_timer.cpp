/* Timer and hardware driver: a POSIX per-process timer gives the stack its tick.
 *
 * Two modes, chosen by the application's set-up call. codrvTimerSetup() ticks periodically
 * and the main loop waits with codrvWaitForEvent(). codrvTimerSetupTickless() lets the main
 * loop sleep in codrvWaitTickless() until the stack next has something due: a one-shot
 * CLOCK_MONOTONIC timer is armed for that tick, and whoever wakes first (that timer's signal
 * handler, or the main thread after any other wake-up) hands the stack the ticks the clock
 * says have passed since the set-up, less those handed over before. Tick n always falls due
 * at base + n intervals, so every timer keeps its period and phase, and a stopped and
 * continued process counts the time it was stopped exactly once. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "co_drv.h"
#include "co_timer.h"
#include "codrv_linux.h"

namespace {

/* Tickless mode: set up once, before the handler can run. */
bool tickless = false;
timer_t ticklessTimer;
int64_t baseNs = 0;
UNSIGNED32 intervalUs = 0;
/* Tick whose instant the one-shot is armed for; -1 disarmed. Main thread only. */
int64_t armedTick = -1;

/* Ticks handed to the stack since the base, modulo 2^32. Shared by the main thread and the
 * handler, which may interrupt it anywhere: each hand-over claims its ticks with one
 * compare-and-swap, so a tick is counted once whoever claims it. */
std::atomic<UNSIGNED32> ticksGiven{0u};
static_assert(std::atomic<UNSIGNED32>::is_always_lock_free, "shared with a signal handler");

int64_t monotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return codrv::toNs(ts);
}

/* Hand the stack the ticks elapsed until now that nobody handed over yet; returns the tick
 * count the clock gave. Async-signal-safe: a clock read and atomics. */
int64_t countElapsed() {
    const int64_t elapsed = codrv::ticksAt(baseNs, monotonicNs(), intervalUs);
    coTimerAdvance(codrv::claimTicks(ticksGiven, static_cast<UNSIGNED32>(elapsed)));
    return elapsed;
}

/* Called by the stack before a timer takes the tick count as its start. */
void syncTicks() {
    (void)countElapsed();
}

/* Arm the one-shot for the instant of a tick (-1: disarm). A timer still armed for the
 * same tick has not fired (its tick lies ahead), so it is left alone. */
void armFor(int64_t tick) {
    if (tick == armedTick) return;
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    if (tick >= 0) its.it_value = codrv::fromNs(codrv::tickInstantNs(baseNs, tick, intervalUs));
    if (timer_settime(ticklessTimer, TIMER_ABSTIME, &its, NULL) == 0) armedTick = tick;
}

/* The steps both set-ups share: the messages, the handler for SIGRTMIN and a timer on the
 * given clock that sends it. */
RET_T installTimer(void (*handler)(int, siginfo_t *, void *), clockid_t clock, timer_t *pId) {
    printf("Establishing handler for signal %d\n", SIGRTMIN);
    fflush(stdout);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO; /* no SA_RESTART: the tick must end the main loop's wait */
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGRTMIN, &sa, NULL) == -1) return RET_INTERNAL_ERROR;

    struct sigevent sev;
    memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    if (timer_create(clock, &sev, pId) == -1) return RET_INTERNAL_ERROR;
    printf("timer ID is 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*pId)));
    fflush(stdout);
    return RET_OK;
}

} /* namespace */

extern "C" {

void timerInt(int signal, siginfo_t *pInfo, void *pContext) {
    (void)signal;
    (void)pInfo;
    (void)pContext;
    coTimerTick();
}

void ticklessInt(int signal, siginfo_t *pInfo, void *pContext) {
    (void)signal;
    (void)pInfo;
    (void)pContext;
    (void)countElapsed();
}

RET_T codrvTimerSetup(UNSIGNED32 interval) {
    /* An interval of 0 would leave the timer disarmed: the stack would never tick. */
    if (interval == 0) return RET_INVALID_PARAMETER;

    timer_t timerId;
    const RET_T ret = installTimer(timerInt, CLOCK_REALTIME, &timerId);
    if (ret != RET_OK) return ret;

    struct itimerspec its;
    its.it_value = codrv::tickInterval(interval);
    its.it_interval = its.it_value;
    if (timer_settime(timerId, 0, &its, NULL) == -1) return RET_INTERNAL_ERROR;
    return RET_OK;
}

RET_T codrvTimerSetupTickless(UNSIGNED32 interval) {
    if (interval == 0) return RET_INVALID_PARAMETER;
    /* The handler reads these: they are set before it is installed. */
    baseNs = monotonicNs();
    intervalUs = interval;
    ticksGiven.store(0u, std::memory_order_release);
    armedTick = -1;
    const RET_T ret = installTimer(ticklessInt, CLOCK_MONOTONIC, &ticklessTimer);
    if (ret != RET_OK) return ret;
    tickless = true;
    coTimerSetTickless(syncTicks);
    return RET_OK;
}

void codrvWaitTickless(void) {
    if (!tickless) {
        codrv::canWait(NULL, NULL); /* the periodic tick ends the wait */
        return;
    }
    /* Work waiting already (the pass after a frame, a frame to retire): no sleep at all. */
    (void)countElapsed();
    if (coTimerNextDue() == 0u) return;
    /* The timer's signal stays blocked from the count to the wait, so one that comes in
     * between is not lost: the wait unblocks it and it ends the wait at once. */
    sigset_t timerSignal, before;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, SIGRTMIN);
    (void)sigprocmask(SIG_BLOCK, &timerSignal, &before);
    const int64_t now = countElapsed();
    const UNSIGNED32 due = coTimerNextDue();
    if (due != 0u) {
        armFor(due == CO_TIMER_NEVER ? -1 : now + due);
        sigset_t waitMask = before;
        sigdelset(&waitMask, SIGRTMIN);
        codrv::canWait(NULL, &waitMask);
    }
    (void)sigprocmask(SIG_SETMASK, &before, NULL);
    /* The pass that follows starts its timers from the current count. */
    (void)countElapsed();
}

void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}

} /* extern "C" */
