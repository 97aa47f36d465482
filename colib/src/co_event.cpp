/* Deferred events: calls made from the next pass of the communication task. */

#include "co_commtask.h"
#include "ico_event.h"

namespace {

CO_DEFER_EVENT_T *pCoEvent = nullptr; /* pending, in the order started */
/* Events taken by the running icoEventCheck() and not yet called. Kept apart from the
 * pending list so a record started again from an event function is found where it is. */
CO_DEFER_EVENT_T *pRunList = nullptr;
bool checkRunning = false;

bool isIn(const CO_DEFER_EVENT_T *pHead, const CO_DEFER_EVENT_T *pEvent) {
    for (const CO_DEFER_EVENT_T *p = pHead; p != nullptr; p = p->pNext) {
        if (p == pEvent) return true;
    }
    return false;
}

}  // namespace

extern "C" {

RET_T icoEventStart(CO_DEFER_EVENT_T *pEvent, CO_EVENT_FCT_T fct, void *pData) {
    if (pEvent == nullptr) return RET_INVALID_PARAMETER;

    const bool pending = isIn(pCoEvent, pEvent) || isIn(pRunList, pEvent);
    pEvent->fct = fct;
    pEvent->pData = pData;
    if (!pending) {
        /* a record still pending keeps its place: relinking it would cut the list */
        pEvent->pNext = nullptr;
        CO_DEFER_EVENT_T **pp = &pCoEvent;
        while (*pp != nullptr) pp = &(*pp)->pNext;
        *pp = pEvent;
    }
    coCommTaskSet(CO_COMMTASK_WAKE_EVENT);
    return RET_OK;
}

BOOL_T icoEventIsActive(const CO_DEFER_EVENT_T *pEvent) {
    if (pEvent == nullptr) return CO_FALSE;
    return (isIn(pCoEvent, pEvent) || isIn(pRunList, pEvent)) ? CO_TRUE : CO_FALSE;
}

void icoEventCheck(void) {
    if (checkRunning) return; /* not re-entrant */
    checkRunning = true;

    /* Events started by the functions below go to the new pending list: next pass. */
    pRunList = pCoEvent;
    pCoEvent = nullptr;
    while (pRunList != nullptr) {
        CO_DEFER_EVENT_T *pEvent = pRunList;
        pRunList = pEvent->pNext;
        pEvent->pNext = nullptr;
        if (pEvent->fct != nullptr) pEvent->fct(pEvent->pData);
    }
    checkRunning = false;
}

void icoEventInit(void) {
    pCoEvent = nullptr;
    pRunList = nullptr;
}

}  // extern "C"
