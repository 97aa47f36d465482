/* Names of the heartbeat consumer's events, as the test device's program prints them and the
 * unit tests record them. */
#ifndef HBC_EVENTS_H
#define HBC_EVENTS_H

#include "co_canopen.h"

inline const char *hbcEventName(CO_ERRCTRL_T event) {
    switch (event) {
        case CO_ERRCTRL_HB_STARTED:
            return "started";
        case CO_ERRCTRL_NEW_STATE:
            return "new state";
        case CO_ERRCTRL_BOOTUP:
            return "boot-up";
        case CO_ERRCTRL_HB_FAILED:
            return "timed out";
        default:
            return "other";
    }
}

#endif /* HBC_EVENTS_H */
