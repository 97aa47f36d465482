/* Capacities and services of the heartbeat consumer test device: the demo's services and
 * the heartbeat consumer with three entries of 0x1016. The stack the heartbeat consumer tests
 * run on is compiled against this file (costack_device_stack). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID 0x30u

/* object dictionary */
#define CO_OD_ASSIGN_CNT 10u
#define CO_OD_DESC_CNT 18u

/* COB table and message queues */
#define CO_COB_CNT 5u
#define CO_REC_BUFFER_CNT 9u /* one slot stays empty: 8 frames */
#define CO_TR_BUFFER_CNT 8u

/* services */
#define CO_SDO_SERVER_CNT 1u
#define CO_SDO_SERVER_STAGE_SIZE 4u /* largest writable object: the 32-bit entries */
#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT 1u
#define CO_REC_PDO_CNT 1u
#define CO_TR_MAP_TABLE_CNT 1u
#define CO_PDO_MAP_ENTRY_CNT 1u /* entries per mapping table */
#define CO_ERR_CTRL_CNT 3u      /* entries of 0x1016 */
#define CO_EMCY_ERRHIST_CNT 1u
#define CO_EMCY_CONS_CNT 0u

/* optional services */
#define CO_HB_CONSUMER 1u /* heartbeat consumer */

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
#define CO_EVENT_HBC_CNT 2u

/* timer tick in microseconds */
#define CO_TIMER_INTERVAL 5000u

#endif /* GEN_DEFINE_H */
