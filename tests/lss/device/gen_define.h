/* Capacities and services of the LSS test device: an SDO server, heartbeat, EMCY and the LSS
 * slave, built without a node-id. The stack the LSS tests run on is compiled against this
 * file (costack_device_stack). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID 0xFFu /* not configured: an LSS master gives it */

/* object dictionary */
#define CO_OD_ASSIGN_CNT 8u
#define CO_OD_DESC_CNT 16u

/* COB table and message queues */
#define CO_COB_CNT 7u
#define CO_REC_BUFFER_CNT 9u /* one slot stays empty: 8 frames */
#define CO_TR_BUFFER_CNT 8u

/* services */
#define CO_SDO_SERVER_CNT 1u
/* an open transfer idle this long (ms) is aborted */
#define CO_SDO_SERVER_TIMEOUT_MS 1000u
/* segmented downloads are staged whole: no writable entry is longer than 4 bytes */
#define CO_SDO_SERVER_STAGE_SIZE 4u
#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT 1u
#define CO_REC_PDO_CNT 1u
#define CO_TR_MAP_TABLE_CNT 1u
#define CO_PDO_MAP_ENTRY_CNT 1u /* entries per mapping table */
#define CO_ERR_CTRL_CNT 0u
#define CO_EMCY_ERRHIST_CNT 1u
#define CO_EMCY_CONS_CNT 0u

/* optional services */
#define CO_LSS_SLAVE 1u /* LSS slave */

/* indication registries: slots per table */
#define CO_EVENT_CAN_STATE_CNT 2u
#define CO_EVENT_COMM_EVENT_CNT 1u
#define CO_EVENT_NMT_CNT 2u
#define CO_EVENT_ERRCTRL_CNT 1u
#define CO_EVENT_SDO_SERVER_READ_CNT 1u
#define CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT 1u
#define CO_EVENT_SDO_SERVER_WRITE_CNT 2u
#define CO_EVENT_PDO_CNT 2u
#define CO_EVENT_PDO_REC_EVENT_CNT 2u
#define CO_EVENT_EMCY_CNT 1u
#define CO_EVENT_LED_GREEN_CNT 1u
#define CO_EVENT_LED_RED_CNT 1u

/* timer tick in microseconds */
#define CO_TIMER_INTERVAL 5000u

#endif /* GEN_DEFINE_H */
