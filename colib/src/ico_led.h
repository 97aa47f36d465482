/* Status LED internals. */
#ifndef ICO_LED_H
#define ICO_LED_H

#include "co_led.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clear the registrations, the timer flag and the tick count. */
void icoLedVarInit(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_LED_H */
