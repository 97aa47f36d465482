/* Capacities and service counts of the store test device: a small device with the store
 * service switched on, parameters in all three areas and process data beside them. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID 32u

/* object dictionary */
#define CO_OD_ASSIGN_CNT 24u
#define CO_OD_DESC_CNT 56u

/* COB table and message queues */
#define CO_COB_CNT 7u
#define CO_REC_BUFFER_CNT 5u /* one slot stays empty: 4 frames */
#define CO_TR_BUFFER_CNT 5u

/* services */
#define CO_SDO_SERVER_CNT 1u
#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT 1u
#define CO_REC_PDO_CNT 1u
#define CO_TR_MAP_TABLE_CNT 1u
#define CO_PDO_MAP_ENTRY_CNT 2u /* entries per mapping table */
#define CO_ERR_CTRL_CNT 0u
#define CO_EMCY_ERRHIST_CNT 2u
#define CO_EMCY_CONS_CNT 0u

/* store and restore parameters (0x1010, 0x1011) and the bytes of all stored records */
#define CO_STORE_SERVICE 1u
#define CO_STORE_BUFFER_SIZE 256u

/* indication registries: slots per table */
#define CO_EVENT_CAN_STATE_CNT 1u
#define CO_EVENT_COMM_EVENT_CNT 1u
#define CO_EVENT_NMT_CNT 1u
#define CO_EVENT_ERRCTRL_CNT 1u
#define CO_EVENT_SDO_SERVER_READ_CNT 1u
#define CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT 1u
#define CO_EVENT_SDO_SERVER_WRITE_CNT 1u
#define CO_EVENT_PDO_CNT 1u
#define CO_EVENT_PDO_REC_EVENT_CNT 1u
#define CO_EVENT_EMCY_CNT 1u
#define CO_EVENT_LED_GREEN_CNT 1u
#define CO_EVENT_LED_RED_CNT 1u

/* timer tick in microseconds */
#define CO_TIMER_INTERVAL 5000u

#endif /* GEN_DEFINE_H */
