/* Deferred events: calls made from the next pass of the communication task. */

#include "co_commtask.h"
#include "ico_event.h"

namespace {

/* Pending, in the order started. The running icoEventCheck() takes its events from the head
 * one by one, up to pRunLast, the last one pending when it began: a record started again from
 * an event function is then found where it is, and one started anew waits for the next pass.
 * pRunLast is NULL while no check runs (or once icoEventInit() dropped its events). */
struct EventData {
    CO_DEFER_EVENT_T *pCoEvent;
    CO_DEFER_EVENT_T *pRunLast;
};
EventData ev;

}  // namespace

extern "C" {

RET_T icoEventStart(CO_DEFER_EVENT_T *pEvent, CO_EVENT_FCT_T fct, void *pData) {
    if (pEvent == nullptr) return RET_INVALID_PARAMETER;

    pEvent->fct = fct;
    pEvent->pData = pData;
    CO_DEFER_EVENT_T **pp = &ev.pCoEvent;
    while (*pp != nullptr && *pp != pEvent) pp = &(*pp)->pNext;
    /* a record still pending keeps its place: relinking it would cut the list */
    if (*pp == nullptr) {
        pEvent->pNext = nullptr;
        *pp = pEvent;
    }
    coCommTaskSet(CO_COMMTASK_WAKE_EVENT);
    return RET_OK;
}

BOOL_T icoEventIsActive(const CO_DEFER_EVENT_T *pEvent) {
    for (const CO_DEFER_EVENT_T *p = ev.pCoEvent; p != nullptr; p = p->pNext) {
        if (p == pEvent) return CO_TRUE;
    }
    return CO_FALSE;
}

void icoEventCheck(void) {
    if (ev.pRunLast != nullptr || ev.pCoEvent == nullptr) return; /* not re-entrant */
    ev.pRunLast = ev.pCoEvent;
    while (ev.pRunLast->pNext != nullptr) ev.pRunLast = ev.pRunLast->pNext;

    /* ev.pRunLast stays in the list until it is taken, so the list is not empty here */
    while (ev.pRunLast != nullptr) {
        CO_DEFER_EVENT_T *pEvent = ev.pCoEvent;
        ev.pCoEvent = pEvent->pNext;
        pEvent->pNext = nullptr;
        const bool last = pEvent == ev.pRunLast;
        if (pEvent->fct != nullptr) pEvent->fct(pEvent->pData);
        if (last) ev.pRunLast = nullptr;
    }
}

void icoEventInit(void) {
    ev.pCoEvent = nullptr;
    ev.pRunLast = nullptr;
}

}  // extern "C"
