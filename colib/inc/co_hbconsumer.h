/* Heartbeat consumer: supervision of other nodes by their heartbeats (object 0x1016).
 *
 * A build option of the device: its gen_define.h switches the service on with
 * CO_HB_CONSUMER 1u, gives the number of 0x1016 entries in CO_ERR_CTRL_CNT (at least 1) and
 * the indication slots in CO_EVENT_HBC_CNT. A device without it needs none of these and has
 * none of the service's code.
 *
 * Each entry names a node and a time in ms (0x1016 sub n = node-id << 16 | time). Supervision
 * of an entry starts with the first heartbeat received from its node; a node that then stays
 * silent for longer than the time is reported once: EMCY 0x8130 (first manufacturer byte =
 * the node-id), the indication with CO_ERRCTRL_HB_FAILED, then the communication error
 * behaviour of 0x1029 sub 1 (as on bus-off). The entry then waits for the node's next
 * heartbeat. The time-out is seen at the first timer tick at which at least the time has
 * passed since the last heartbeat: never earlier, at most one tick after the time rounded up
 * to whole ticks. Supervision runs in Pre-operational, Operational and Stopped; every reset
 * communication reloads the entries from their defaults and waits for first heartbeats. */
#ifndef CO_HBCONSUMER_H
#define CO_HBCONSUMER_H

#include "co_datatype.h"
#include "gen_define.h"

/* Absent from a device's gen_define.h means not built. */
#ifndef CO_HB_CONSUMER
#define CO_HB_CONSUMER 0u
#endif
#if CO_HB_CONSUMER != 0u
#if !defined(CO_EVENT_HBC_CNT)
#error "gen_define.h must define CO_EVENT_HBC_CNT"
#endif
#if !defined(CO_ERR_CTRL_CNT) || CO_ERR_CTRL_CNT < 1
#error "gen_define.h must define CO_ERR_CTRL_CNT, the entries of 0x1016 (at least 1)"
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What happened to a supervised node (event) and the state it reported:
 * - CO_ERRCTRL_HB_STARTED: its first heartbeat, after start-up, a boot-up or a time-out;
 * - CO_ERRCTRL_NEW_STATE: a heartbeat with another state than the one before;
 * - CO_ERRCTRL_BOOTUP: its boot-up message (nmtState CO_NMT_STATE_PREOP); supervision waits
 *   for its next heartbeat;
 * - CO_ERRCTRL_HB_FAILED: no heartbeat within its time (nmtState CO_NMT_STATE_UNKNOWN).
 * Called inside the communication task. */
typedef void (*CO_EVENT_HBC_T)(UNSIGNED8 nodeId, CO_ERRCTRL_T event, CO_NMT_STATE_T nmtState);

/* Register a heartbeat consumer indication (CO_EVENT_HBC_CNT slots): RET_OK or
 * RET_EVENT_NO_RESSOURCE. Main thread, after coCanOpenStackInit(). */
RET_T coEventRegister_HBC(CO_EVENT_HBC_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_HBCONSUMER_H */
