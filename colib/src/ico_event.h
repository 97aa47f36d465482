/* Deferred-event internals. */
#ifndef ICO_EVENT_H
#define ICO_EVENT_H

#include "co_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Append an event to the pending list and wake the task (RET_OK). A pending record stays
 * where it is. */
RET_T icoEventStart(CO_DEFER_EVENT_T *pEvent, CO_EVENT_FCT_T fct, void *pData);
BOOL_T icoEventIsActive(const CO_DEFER_EVENT_T *pEvent);
/* Run the events pending at the start of the call. */
void icoEventCheck(void);
/* Drop all pending events. */
void icoEventInit(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_EVENT_H */
