/* CiA 303-3 status LEDs: green run LED and red error LED. */
#ifndef CO_LED_H
#define CO_LED_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_LED_GREEN_CNT)
#error "gen_define.h must define CO_EVENT_LED_GREEN_CNT"
#endif
#if !defined(CO_EVENT_LED_RED_CNT)
#error "gen_define.h must define CO_EVENT_LED_RED_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CO_LED_STATE_OFF = 0,
    CO_LED_STATE_FLICKERING = 1,
    CO_LED_STATE_FLASH_1 = 2,
    CO_LED_STATE_FLASH_2 = 3,
    CO_LED_STATE_FLASH_3 = 4,
    CO_LED_STATE_BLINKING = 5,
    CO_LED_STATE_ON = 6
} CO_LED_STATE_T;

typedef void (*CO_EVENT_LED_T)(BOOL_T on);

/* Both LEDs off. Called by the start-up after the timers are initialised. */
void coLedInit(void);
/* Set the state of the green LED (the NMT slave does). */
void coLedSetGreen(CO_LED_STATE_T state);
/* Set the state of the red LED directly. */
void coLedSetRed(CO_LED_STATE_T state);
/* Switch one red error condition on or off; the highest-priority active one is shown. */
void coLedSetState(CO_LED_STATE_T state, BOOL_T on);

/* Register a lamp function (CO_EVENT_LED_GREEN_CNT and CO_EVENT_LED_RED_CNT slots); it is
 * called at once with the current output. RET_OK or RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_LED_GREEN(CO_EVENT_LED_T fct);
RET_T coEventRegister_LED_RED(CO_EVENT_LED_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_LED_H */
