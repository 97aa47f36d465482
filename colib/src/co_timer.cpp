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

std::atomic<UNSIGNED32> actTick{0};
static_assert(std::atomic<UNSIGNED32>::is_always_lock_free,
              "the tick counter is shared with a signal handler");

/* Microseconds per tick; starts at the device's tick so a start before coTimerInit()
 * cannot divide by zero. */
UNSIGNED32 timerInterVal = CO_TIMER_INTERVAL;
static_assert(CO_TIMER_INTERVAL > 0u, "the tick must not be 0");

CO_SW_TIMER_T *pCoTimer = nullptr;

/* The check takes the due timers out of pCoTimer into pDueList before it calls the first
 * function. A timer function may then start or stop any timer, also one that is due in
 * the same check: stopping or restarting a timer removes it from whichever list holds it,
 * so a stopped timer is never called and no record is ever linked twice. pCalling is the
 * timer whose function runs; it is in no list while it runs. */
CO_SW_TIMER_T *pDueList = nullptr;
CO_SW_TIMER_T *pCalling = nullptr;
bool callingStopped = false; /* pCalling was stopped (or restarted) from inside a function */
bool checkRunning = false;

bool isCyclic(CO_SW_TIMER_ATTR_T attr) {
    return attr == CO_TIMER_CYCLIC_CEIL || attr == CO_TIMER_CYCLIC_FLOOR;
}

bool isCeil(CO_SW_TIMER_ATTR_T attr) {
    return attr == CO_TIMER_SINGLE_CEIL || attr == CO_TIMER_CYCLIC_CEIL;
}

/* Membership is decided by walking the list, never by a record's own pNext: a record
 * left over from before coTimerInit() may carry a stale link. */
bool unlinkFrom(CO_SW_TIMER_T **ppHead, CO_SW_TIMER_T *pTimer) {
    for (CO_SW_TIMER_T **pp = ppHead; *pp != nullptr; pp = &(*pp)->pNext) {
        if (*pp == pTimer) {
            *pp = pTimer->pNext;
            pTimer->pNext = nullptr;
            return true;
        }
    }
    return false;
}

bool isIn(const CO_SW_TIMER_T *pHead, const CO_SW_TIMER_T *pTimer) {
    for (const CO_SW_TIMER_T *p = pHead; p != nullptr; p = p->pNext) {
        if (p == pTimer) return true;
    }
    return false;
}

void insertTimer(CO_SW_TIMER_T *pTimer) {
    pTimer->dueTick = pTimer->ticks + actTick.load(std::memory_order_acquire);
    pTimer->pNext = nullptr;
    if (pCoTimer == nullptr) {
        pCoTimer = pTimer;
        return;
    }
    CO_SW_TIMER_T *pPrev = nullptr;
    CO_SW_TIMER_T *pCur = pCoTimer;
    while (pTimer->dueTick > pCur->dueTick && pCur->pNext != nullptr) {
        pPrev = pCur;
        pCur = pCur->pNext;
    }
    if (pTimer->dueTick < pCur->dueTick) {
        pTimer->pNext = pCur;
        if (pPrev == nullptr) {
            pCoTimer = pTimer;
        } else {
            pPrev->pNext = pTimer;
        }
    } else {
        /* equal due ticks: directly behind the first timer with the same due tick */
        pTimer->pNext = pCur->pNext;
        pCur->pNext = pTimer;
    }
}

/* Remove a timer from the running or the due list; true when it was in one. */
bool removeTimer(CO_SW_TIMER_T *pTimer) {
    if (pTimer == pCalling) callingStopped = true;
    if (unlinkFrom(&pCoTimer, pTimer)) return true;
    return unlinkFrom(&pDueList, pTimer);
}

}  // namespace

extern "C" {

/* Tickless mode: the driver counts the elapsed ticks only when asked, so a started timer
 * brings the count up to date before it takes it as its start. NULL while ticking. */
CO_TIMER_SYNC_T pCoTimerSync = nullptr;

void coTimerInit(UNSIGNED32 interval) {
    if (interval != 0u) timerInterVal = interval;
    pCoTimer = nullptr;
    pDueList = nullptr;
    if (pCalling != nullptr) callingStopped = true;
    actTick.store(0u, std::memory_order_release);
}

RET_T coTimerStart(CO_SW_TIMER_T *pTimer, UNSIGNED32 timeUs, CO_TIMER_FCT_T fct, void *pData,
                   CO_SW_TIMER_ATTR_T attr) {
    if (pTimer == nullptr || timeUs == 0u) return RET_INVALID_PARAMETER;
    /* A start counts from now. (A cyclic timer served by the check counts from the tick it
     * was due at, to which the tickless driver brought the count before the pass.) */
    if (pCoTimerSync != nullptr) pCoTimerSync();

    (void)removeTimer(pTimer);

    UNSIGNED32 ticks = timeUs / timerInterVal;
    if (isCeil(attr) && (timeUs % timerInterVal) != 0u) ticks++;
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
    const bool selfCyclic = pTimer == pCalling && !callingStopped && isCyclic(pTimer->attr);
    if (removeTimer(pTimer) || selfCyclic) return RET_OK;
    return RET_INVALID_PARAMETER;
}

BOOL_T coTimerIsActive(const CO_SW_TIMER_T *pTimer) {
    if (pTimer == nullptr) return CO_FALSE;
    return (isIn(pCoTimer, pTimer) || isIn(pDueList, pTimer)) ? CO_TRUE : CO_FALSE;
}

void coTimerAttrChange(CO_SW_TIMER_T *pTimer, CO_SW_TIMER_ATTR_T attr) {
    if (pTimer != nullptr) pTimer->attr = attr;
}

void coTimerTick(void) {
    coCommTaskSet(CO_COMMTASK_WAKE_TIMER);
    actTick.fetch_add(1u, std::memory_order_acq_rel);
}

void coTimerAdvance(UNSIGNED32 ticks) {
    if (ticks == 0u) return;
    coCommTaskSet(CO_COMMTASK_WAKE_TIMER);
    actTick.fetch_add(ticks, std::memory_order_acq_rel);
}

UNSIGNED32 coTimerNextDue(void) {
    const UNSIGNED32 due = icoCommTaskNextDue();
    if (due == 0u || pCoTimer == nullptr) return due;
    /* The list is sorted: its head is the next expiry. No tick is left unserved (the
     * communication task said so), so a head that is due already waits for the next tick,
     * as it would under the periodic tick. */
    const UNSIGNED32 now = actTick.load(std::memory_order_acquire);
    const UNSIGNED32 head = pCoTimer->dueTick;
    const UNSIGNED32 untilHead = head > now ? head - now : 1u;
    return untilHead < due ? untilHead : due;
}

void coTimerSetTickless(CO_TIMER_SYNC_T sync) {
    pCoTimerSync = sync;
}

void icoTimerCheck(void) {
    if (checkRunning) return; /* not re-entrant: a timer function must not run the check */

    if (pCoTimer == nullptr) {
        /* Nothing waits on the count: restart it, keeping ticks that arrive meanwhile. */
        actTick.fetch_sub(actTick.load(std::memory_order_acquire), std::memory_order_acq_rel);
        return;
    }

    const UNSIGNED32 now = actTick.load(std::memory_order_acquire);
    const UNSIGNED32 base = pCoTimer->dueTick;
    if (base > now) return;
    actTick.fetch_sub(now, std::memory_order_acq_rel);

    for (CO_SW_TIMER_T *p = pCoTimer; p != nullptr; p = p->pNext) p->dueTick -= base;

    /* The list is sorted, so the due timers are its prefix with due tick 0. */
    CO_SW_TIMER_T *pLastDue = pCoTimer;
    while (pLastDue->pNext != nullptr && pLastDue->pNext->dueTick == 0u) {
        pLastDue = pLastDue->pNext;
    }
    pDueList = pCoTimer;
    pCoTimer = pLastDue->pNext;
    pLastDue->pNext = nullptr;

    checkRunning = true;
    while (pDueList != nullptr) {
        CO_SW_TIMER_T *pTimer = pDueList;
        pDueList = pTimer->pNext;
        pTimer->pNext = nullptr;

        pCalling = pTimer;
        callingStopped = false;
        if (pTimer->fct != nullptr) pTimer->fct(pTimer->pData);
        pCalling = nullptr;

        /* A function that stopped or restarted its own timer has decided for it. */
        if (!callingStopped && isCyclic(pTimer->attr)) insertTimer(pTimer);
    }
    checkRunning = false;
}

}  // extern "C"
