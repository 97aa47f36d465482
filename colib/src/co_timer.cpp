/* Software timers on one periodic tick.
 *
 * The running timers form one list sorted by due tick. actTick counts the ticks since the
 * list's base; it is the only datum shared with the signal handler that calls coTimerTick(),
 * so it is a lock-free atomic and the check reduces it with an atomic subtraction: a tick
 * that arrives while the check runs is never lost, it stays counted for the next check.
 *
 * In the tickless mode the driver sleeps until coTimerNextDue() and then counts all the
 * ticks its clock says have passed (coTimerAdvance()): the same count, fewer wake-ups. */

#include <atomic>

#include "gen_define.h"
#include "co_commtask.h"
#include "ico_commtask.h"
#include "ico_timer.h"

namespace {

/* The module's data in one record: every function reaches all of it from one address.
 *
 * actTick is shared with the signal handler, which only adds to it: every change is one
 * atomic read-modify-write, so a tick that arrives while the check reduces the count stays
 * counted. Relaxed: the handler runs on the main thread's own core.
 *
 * timerInterVal, microseconds per tick, starts at the device's tick so a start before
 * coTimerInit() cannot divide by zero.
 *
 * The due timers stay at the head of the list pCoTimer, with due tick 0, until the check
 * calls them; anything started meanwhile is due one tick later at the earliest, so it waits
 * for the next check. A timer function may start or stop any timer: a stopped one leaves the
 * list and is never called, and no record is ever linked twice. pCalling is the timer whose
 * function runs (it is in no list then) until that function stops or restarts it. */
struct TimerData {
    std::atomic<UNSIGNED32> actTick;
    UNSIGNED32 timerInterVal;
    CO_SW_TIMER_T *pCoTimer;
    CO_SW_TIMER_T *pCalling;
    bool checkRunning;
};
static_assert(std::atomic<UNSIGNED32>::is_always_lock_free,
              "the tick counter is shared with a signal handler");
static_assert(CO_TIMER_INTERVAL > 0u, "the tick must not be 0");
TimerData tm = {{0u}, CO_TIMER_INTERVAL, nullptr, nullptr, false};

bool isCyclic(CO_SW_TIMER_ATTR_T attr) {
    static_assert((CO_TIMER_CYCLIC_CEIL | 2u) == 3u && (CO_TIMER_CYCLIC_FLOOR | 2u) == 3u &&
                      (CO_TIMER_SINGLE_CEIL | 2u) != 3u && (CO_TIMER_SINGLE_FLOOR | 2u) != 3u,
                  "the cyclic modes are 1 and 3");
    return (static_cast<unsigned>(attr) | 2u) == 3u;
}

bool isCeil(CO_SW_TIMER_ATTR_T attr) {
    static_assert(CO_TIMER_SINGLE_CEIL <= 1u && CO_TIMER_CYCLIC_CEIL <= 1u, "ceil modes first");
    return static_cast<unsigned>(attr) <= 1u;
}

void insertTimer(CO_SW_TIMER_T *pTimer) {
    const UNSIGNED32 due = pTimer->ticks + tm.actTick.load(std::memory_order_relaxed);
    pTimer->dueTick = due;
    CO_SW_TIMER_T **pp = &tm.pCoTimer;
    while (*pp != nullptr && (*pp)->dueTick < due) pp = &(*pp)->pNext;
    /* equal due ticks: directly behind the first timer with the same due tick */
    if (*pp != nullptr && (*pp)->dueTick == due) pp = &(*pp)->pNext;
    pTimer->pNext = *pp;
    *pp = pTimer;
}

/* Membership is decided by walking the list, never by a record's own pNext: a record
 * left over from before coTimerInit() may carry a stale link. True when it was running. */
bool removeTimer(CO_SW_TIMER_T *pTimer) {
    if (pTimer == tm.pCalling) tm.pCalling = nullptr;
    for (CO_SW_TIMER_T **pp = &tm.pCoTimer; *pp != nullptr; pp = &(*pp)->pNext) {
        if (*pp == pTimer) {
            *pp = pTimer->pNext;
            pTimer->pNext = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

/* Tickless mode: the driver counts the elapsed ticks only when asked, so a started timer
 * brings the count up to date before it takes it as its start. NULL while ticking. */
CO_TIMER_SYNC_T pCoTimerSync = nullptr;

void coTimerInit(UNSIGNED32 interval) {
    if (interval != 0u) tm.timerInterVal = interval;
    tm.pCoTimer = nullptr;
    tm.pCalling = nullptr;
    tm.actTick.store(0u, std::memory_order_relaxed);
}

RET_T coTimerStart(CO_SW_TIMER_T *pTimer, UNSIGNED32 timeUs, CO_TIMER_FCT_T fct, void *pData,
                   CO_SW_TIMER_ATTR_T attr) {
    if (pTimer == nullptr || timeUs == 0u) return RET_INVALID_PARAMETER;
    /* A start counts from now. (A cyclic timer served by the check counts from the tick it
     * was due at, to which the tickless driver brought the count before the pass.) */
    if (pCoTimerSync != nullptr) pCoTimerSync();

    (void)removeTimer(pTimer);

    UNSIGNED32 ticks = timeUs / tm.timerInterVal;
    if (isCeil(attr) && ticks * tm.timerInterVal != timeUs) ticks++;
    if (ticks == 0u) ticks = 1u;

    pTimer->ticks = ticks;
    pTimer->fct = fct;
    pTimer->pData = pData;
    pTimer->attr = attr;
    insertTimer(pTimer);
    return RET_OK;
}

RET_T coTimerStop(CO_SW_TIMER_T *pTimer) {
    if (pTimer == nullptr) return RET_INVALID_PARAMETER;
    /* A cyclic timer stopping itself from its own function is running in effect: it
     * would be linked again after the function returns. */
    const bool selfCyclic = pTimer == tm.pCalling && isCyclic(pTimer->attr);
    return (removeTimer(pTimer) || selfCyclic) ? RET_OK : RET_INVALID_PARAMETER;
}

BOOL_T coTimerIsActive(const CO_SW_TIMER_T *pTimer) {
    for (const CO_SW_TIMER_T *p = tm.pCoTimer; p != nullptr; p = p->pNext) {
        if (p == pTimer) return CO_TRUE;
    }
    return CO_FALSE;
}

void coTimerAttrChange(CO_SW_TIMER_T *pTimer, CO_SW_TIMER_ATTR_T attr) {
    if (pTimer != nullptr) pTimer->attr = attr;
}

/* one copy for both entry points */
__attribute__((noinline)) void coTimerAdvance(UNSIGNED32 ticks) {
    if (ticks == 0u) return;
    coCommTaskSet(CO_COMMTASK_WAKE_TIMER);
    tm.actTick.fetch_add(ticks, std::memory_order_relaxed);
}

void coTimerTick(void) {
    coTimerAdvance(1u);
}

UNSIGNED32 coTimerNextDue(void) {
    const UNSIGNED32 due = icoCommTaskNextDue();
    if (due == 0u || tm.pCoTimer == nullptr) return due;
    /* The list is sorted: its head is the next expiry. No tick is left unserved (the
     * communication task said so), so a head that is due already waits for the next tick,
     * as it would under the periodic tick. */
    const UNSIGNED32 now = tm.actTick.load(std::memory_order_relaxed);
    const UNSIGNED32 head = tm.pCoTimer->dueTick;
    const UNSIGNED32 untilHead = head > now ? head - now : 1u;
    return untilHead < due ? untilHead : due;
}

void coTimerSetTickless(CO_TIMER_SYNC_T sync) {
    pCoTimerSync = sync;
}

void icoTimerCheck(void) {
    if (tm.checkRunning) return; /* not re-entrant: a timer function must not run the check */

    const UNSIGNED32 now = tm.actTick.load(std::memory_order_relaxed);
    CO_SW_TIMER_T *p = tm.pCoTimer;
    if (p != nullptr && p->dueTick > now) return;
    /* The count starts again from the list's new base (or, with no timer running, from
     * nothing); ticks that arrive meanwhile stay counted. */
    tm.actTick.fetch_sub(now, std::memory_order_relaxed);
    if (p == nullptr) return;

    const UNSIGNED32 base = p->dueTick;
    for (; p != nullptr; p = p->pNext) p->dueTick -= base;

    /* The list is sorted, so the due timers are its prefix with due tick 0. */
    tm.checkRunning = true;
    while ((p = tm.pCoTimer) != nullptr && p->dueTick == 0u) {
        tm.pCoTimer = p->pNext;
        p->pNext = nullptr;
        tm.pCalling = p;
        if (p->fct != nullptr) p->fct(p->pData);
        /* A function that stopped or restarted its own timer has decided for it. */
        if (tm.pCalling == p && isCyclic(p->attr)) insertTimer(p);
        tm.pCalling = nullptr;
    }
    tm.checkRunning = false;
}

}  // extern "C"
