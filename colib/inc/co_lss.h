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
 * next reset communication: a newly configured one takes effect then. Store configuration
 * keeps the node-id and the bit timing in the store driver (co_storedrv.h, linked with the
 * service); they take effect at the next start. LSS is served in every NMT state. */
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

typedef enum { CO_LSS_STATE_WAITING = 0, CO_LSS_STATE_CONFIGURATION = 1 } CO_LSS_STATE_T;

/* Create the LSS COBs (armed by every reset communication, also without a node-id) and load
 * the stored configuration (record CO_STORE_RECORD_LSS of the store driver, co_storedrv.h): a
 * stored node-id replaces the build's, a stored bit timing is set in the CAN driver
 * (codrvCanSetBitRate; the controller is still stopped then). Nothing stored, a record that
 * is not a configuration or a store that cannot be read: the build's node-id and the
 * application's bit rate. RET_OK or RET_NO_COB_AVAILABLE. Start-up only, from the device's
 * coCanOpenStackInit(), before coNmtInit(); on Linux after store_file_name is set. */
RET_T coLssInit(void);

/* The LSS state: waiting (after start-up) or configuration. */
CO_LSS_STATE_T coLssGetState(void);

#ifdef __cplusplus
}
#endif

#endif /* CO_LSS_H */
