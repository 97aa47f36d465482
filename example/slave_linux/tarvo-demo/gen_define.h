/* Capacities and service counts of the tarvo-demo I/O device.
 * The stack is compiled against this file: every static table is sized from it, and none
 * has a size of its own to fall back on (a value left out here stops the build). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID 32u

/* object dictionary */
#define CO_OD_ASSIGN_CNT 22u
#define CO_OD_DESC_CNT 54u

/* COB table and message queues */
#define CO_COB_CNT 7u
#define CO_REC_BUFFER_CNT 5u /* one slot stays empty: 4 frames */
#define CO_TR_BUFFER_CNT 5u

/* services */
#define CO_SDO_SERVER_CNT 1u
/* An open segmented transfer that has seen no request for this long (ms; a tenth more at
 * most) is aborted. Masters wait about a second for an answer and send their next request at
 * once. */
#define CO_SDO_SERVER_TIMEOUT_MS 1000u
/* A segmented download is collected here and written only when complete: the largest
 * writable object of the dictionary (0x2100, the notification text). */
#define CO_SDO_SERVER_STAGE_SIZE 100u
#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT 1u
#define CO_REC_PDO_CNT 1u
#define CO_TR_MAP_TABLE_CNT 1u
#define CO_PDO_MAP_ENTRY_CNT 3u /* entries per mapping table */
#define CO_ERR_CTRL_CNT 0u
#define CO_EMCY_ERRHIST_CNT 1u
#define CO_EMCY_CONS_CNT 0u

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
