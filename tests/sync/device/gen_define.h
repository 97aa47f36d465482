/* Capacities and services of the SYNC test device: three synchronous transmit PDOs, one
 * synchronous receive PDO, the SYNC consumer and producer. The stack the SYNC tests run on
 * is compiled against this file (costack_device_stack). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID 0x11u

/* object dictionary */
#define CO_OD_ASSIGN_CNT 22u
#define CO_OD_DESC_CNT 56u

/* COB table and message queues */
#define CO_COB_CNT 11u
#define CO_REC_BUFFER_CNT 9u /* one slot stays empty: 8 frames */
#define CO_TR_BUFFER_CNT 8u

/* services */
#define CO_SDO_SERVER_CNT 1u
#define CO_SDO_SERVER_STAGE_SIZE 4u /* the largest writable objects have 32 bits */
#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT 3u
#define CO_REC_PDO_CNT 1u
#define CO_TR_MAP_TABLE_CNT 3u
#define CO_PDO_MAP_ENTRY_CNT 2u /* entries per mapping table */
#define CO_ERR_CTRL_CNT 0u
#define CO_EMCY_ERRHIST_CNT 2u
#define CO_EMCY_CONS_CNT 0u

/* optional services */
#define CO_SYNC_CONSUMER 1u /* SYNC consumer and synchronous PDOs */
#define CO_SYNC_PRODUCER 1u /* and the SYNC producer (0x1005 bit 30) */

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
#define CO_EVENT_SYNC_CNT 2u

/* timer tick in microseconds */
#define CO_TIMER_INTERVAL 5000u

#endif /* GEN_DEFINE_H */
