/* LSS slave (CiA 305): the node-id and the bit timing set over the bus by an LSS master, on
 * 0x7E5 (master to slave) and 0x7E4 (slave to master). The LSS address is the identity
 * object 0x1018 sub 1..4 (vendor, product, revision, serial), read when a command needs it.
 *
 * A build option of the device: its gen_define.h switches the service on with
 * CO_LSS_SLAVE 1u (two COBs more in CO_COB_CNT) and its coCanOpenStackInit() calls
 * coLssInit() before coNmtInit(). A device without it has none of its code.
 *
 * A device whose node-id is not configured (CO_LSS_NODE_ID_NONE, from its gen_define.h or
 * from the store) waits in LSS: no NMT command, no boot-up, heartbeat, SDO or EMCY. Once an
 * LSS master has configured a valid node-id and switches the state back to waiting, the node
 * runs reset communication with it and boots. A node that has a node-id keeps it until its
 * next reset communication: a newly configured one takes effect then. The stored node-id and
 * bit timing take effect at the next start. LSS is served in every NMT state. */
#ifndef CO_LSS_H
#define CO_LSS_H

#include "co_datatype.h"
#include "gen_define.h"

/* Absent from a device's gen_define.h means not built. */
#ifndef CO_LSS_SLAVE
#define CO_LSS_SLAVE 0u
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The node-id of a node that is not configured. */
#define CO_LSS_NODE_ID_NONE 0xFFu
/* No bit timing configured: the rate the application gave codrvCanInit() stays. */
#define CO_LSS_BIT_TIMING_NONE 0xFFu

typedef enum { CO_LSS_STATE_WAITING = 0, CO_LSS_STATE_CONFIGURATION = 1 } CO_LSS_STATE_T;

/* What store configuration keeps: the node-id the next reset communication uses (1..127 or
 * CO_LSS_NODE_ID_NONE) and the index of the bit timing in CiA 305's table 0 (0 = 1000 kbit/s
 * ... 8 = 10 kbit/s) or CO_LSS_BIT_TIMING_NONE. */
typedef struct {
    UNSIGNED8 nodeId;
    UNSIGNED8 bitTiming;
} CO_LSS_CONFIG_T;

/* Where the configuration is kept, given by the application.
 * load: fill *pConfig with the stored configuration and return RET_OK; RET_VALUE_NOT_AVAILABLE
 *   when nothing is stored; any other result is a failure. Either way but RET_OK the build's
 *   node-id and the application's bit rate are used.
 * store: keep *pConfig durably; RET_OK, or a failure (the master is told of a storage media
 *   access error). May block for the duration of the write.
 * Both on the main thread, from inside coCanOpenStackInit() (load) and coCommTask() (store). */
typedef struct {
    RET_T (*load)(CO_LSS_CONFIG_T *pConfig);
    RET_T (*store)(const CO_LSS_CONFIG_T *pConfig);
} CO_LSS_STORE_T;

/* Give the LSS slave its store (NULL: none, store configuration is answered "not
 * supported"); the record must outlive the stack. Called by the application before
 * coCanOpenStackInit(), which loads from it; a stack re-initialisation keeps it. */
void coLssSetStore(const CO_LSS_STORE_T *pStore);

/* Create the LSS COBs (armed by every reset communication, also without a node-id) and load
 * the stored configuration: a stored node-id replaces the build's, a stored bit timing is set
 * in the CAN driver (codrvCanSetBitRate; the controller is still stopped then). RET_OK or
 * RET_NO_COB_AVAILABLE. Start-up only, from the device's coCanOpenStackInit(), before
 * coNmtInit(). */
RET_T coLssInit(void);

/* The LSS state: waiting (after start-up) or configuration. */
CO_LSS_STATE_T coLssGetState(void);

#ifdef __cplusplus
}
#endif

#endif /* CO_LSS_H */
