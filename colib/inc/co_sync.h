/* SYNC: the SYNC consumer (objects 0x1005, 0x1006, 0x1007, 0x1019), the synchronous PDOs it
 * drives and, as an option, the SYNC producer.
 *
 * A build option of the device: its gen_define.h switches the service on with
 * CO_SYNC_CONSUMER 1u (and the producer with CO_SYNC_PRODUCER 1u). A device without it has
 * none of its code, and its PDOs keep refusing the synchronous transmission types. */
#ifndef CO_SYNC_H
#define CO_SYNC_H

#include "co_datatype.h"
#include "gen_define.h"

/* Absent from a device's gen_define.h means not built. */
#ifndef CO_SYNC_CONSUMER
#define CO_SYNC_CONSUMER 0u
#endif
#ifndef CO_SYNC_PRODUCER
#define CO_SYNC_PRODUCER 0u
#endif
#ifndef CO_EVENT_SYNC_CNT
#if CO_SYNC_CONSUMER
#error "gen_define.h must define CO_EVENT_SYNC_CNT"
#endif
#define CO_EVENT_SYNC_CNT 1u /* no SYNC: never used */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called after every SYNC the node received or produced (Pre-operational and Operational),
 * once its synchronous PDOs were handled; counter is the SYNC counter, 0 for a SYNC
 * without one. */
typedef void (*CO_EVENT_SYNC_T)(UNSIGNED8 counter);

/* Create the SYNC COBs (disabled until reset communication). RET_OK or
 * RET_NO_COB_AVAILABLE. Start-up only, from the device's coCanOpenStackInit(). */
RET_T coSyncInit(void);

/* Register a SYNC indication (CO_EVENT_SYNC_CNT slots): RET_OK or RET_EVENT_NO_RESSOURCE.
 * Main thread, after coCanOpenStackInit(). */
RET_T coEventRegister_SYNC(CO_EVENT_SYNC_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_SYNC_H */
