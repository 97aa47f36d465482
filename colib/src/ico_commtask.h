/* Communication task internals shared with other modules. */
#ifndef ICO_COMMTASK_H
#define ICO_COMMTASK_H

#include "co_commtask.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clear the three wake-up flags and both registry counts. */
void icoCommTaskVarInit(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_COMMTASK_H */
