/* Deferred events: a call made later, from the next pass of the communication task. */
#ifndef CO_EVENT_H
#define CO_EVENT_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CO_EVENT_FCT_T)(void *pData);

/* Deferred-event record, owned by its user. */
typedef struct CO_DEFER_EVENT_S {
    struct CO_DEFER_EVENT_S *pNext;
    CO_EVENT_FCT_T fct;
    void *pData;
} CO_DEFER_EVENT_T;

#ifdef __cplusplus
}
#endif

#endif /* CO_EVENT_H */
