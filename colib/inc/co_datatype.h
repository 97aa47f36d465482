/* Basic types, results and state enumerations shared by every module of the stack. */
#ifndef CO_DATATYPE_H
#define CO_DATATYPE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UNSIGNED8;
typedef uint16_t UNSIGNED16;
typedef uint32_t UNSIGNED32;
typedef int8_t INTEGER8;
typedef int16_t INTEGER16;
typedef int32_t INTEGER32;
typedef float REAL32;
typedef char *VIS_STRING;
typedef char OCTET_STRING;
typedef UNSIGNED8 *CO_DOMAIN_PTR;

typedef UNSIGNED8 BOOL_T;
enum { CO_FALSE = 0, CO_TRUE = 1 };

/* Result of every stack call; callers pass anything but RET_OK on unchanged. */
typedef enum {
    RET_OK = 0,
    RET_INVALID_PARAMETER = 1,
    RET_PARAMETER_INCOMPATIBLE = 2,
    RET_NOT_INITIALIZED = 3,
    RET_IDX_NOT_FOUND = 4,
    RET_SUBIDX_NOT_FOUND = 5,
    RET_OD_ACCESS_ERROR = 6,
    RET_NO_READ_PERM = 7,
    RET_NO_WRITE_PERM = 8,
    RET_SDO_UNKNOWN_CCS = 9,
    RET_SDO_DATA_TYPE_NOT_MATCH = 10,
    RET_SDO_INVALID_VALUE = 11,
    RET_SDO_TRANSFER_NOT_SUPPORTED = 12,
    RET_OUT_OF_MEMORY = 13,
    RET_DATA_TYPE_MISMATCH = 14,
    RET_TOGGLE_MISMATCH = 15,
    RET_SDO_CRC_ERROR = 16,
    RET_SDO_WRONG_BLOCKSIZE = 17,
    RET_SDO_WRONG_SEQ_NR = 18,
    RET_SDO_TIMEOUT = 19,
    RET_NO_COB_AVAILABLE = 20,
    RET_COB_DISABLED = 21,
    RET_DRV_WRONG_BITRATE = 22,
    RET_DRV_ERROR = 23,
    RET_DRV_TRANS_BUFFER_FULL = 24,
    RET_DRV_BUSY = 25,
    RET_EVENT_NO_RESSOURCE = 26,
    RET_INVALID_NMT_STATE = 27,
    RET_MAP_ERROR = 28,
    RET_MAP_LEN_ERROR = 29,
    RET_SERVICE_BUSY = 30,
    RET_INHIBIT_ACTIVE = 31,
    RET_INTERNAL_ERROR = 32,
    RET_HARDWARE_ERROR = 33,
    RET_ERROR_PRESENT_DEVICE_STATE = 34,
    RET_VALUE_NOT_AVAILABLE = 35,
    RET_ERROR_STORE = 36,
    RET_INVALID_NODEID = 37,
    RET_SERVICE_ALREADY_INITIALIZED = 38,
    RET_SERVICE_NOT_INITIALIZED = 39,
    RET_CFG_CONVERT_ERROR = 40,
    RET_SDO_DATA_LEN_TOO_HIGH = 41, /* more data than the size indication announced */
    RET_SDO_DATA_LEN_TOO_LOW = 42   /* a transfer that ended short of its announced size */
} RET_T;

/* NMT states; 4, 5 and 127 are also the heartbeat state codes on the bus. */
typedef enum {
    CO_NMT_STATE_UNKNOWN = 0,
    CO_NMT_STATE_STOPPED = 4,
    CO_NMT_STATE_OPERATIONAL = 5,
    CO_NMT_STATE_PREOP = 127,
    CO_NMT_STATE_RESET_NODE = 128,
    CO_NMT_STATE_RESET_COMM = 129
} CO_NMT_STATE_T;

/* CAN controller state as reported to the application. */
typedef enum {
    CO_CAN_STATE_BUS_OFF = 0,
    CO_CAN_STATE_BUS_ON = 1,
    CO_CAN_STATE_PASSIVE = 2,
    CO_CAN_STATE_UNCHANGED = 3 /* only inside the event table, never reported */
} CO_CAN_STATE_T;

/* CAN and queue conditions reported through coCommStateEvent(). */
typedef enum {
    CO_COMM_STATE_EVENT_NONE = 0,
    CO_COMM_STATE_EVENT_BUS_OFF = 1,
    CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY = 2,
    CO_COMM_STATE_EVENT_BUS_ON = 3,
    CO_COMM_STATE_EVENT_PASSIVE = 4,
    CO_COMM_STATE_EVENT_ACTIVE = 5,
    CO_COMM_STATE_EVENT_CAN_OVERRUN = 6,
    CO_COMM_STATE_EVENT_REC_QUEUE_FULL = 7,
    CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW = 8,
    CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY = 9,
    CO_COMM_STATE_EVENT_TR_QUEUE_FULL = 10,
    CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW = 11,
    CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY = 12
} CO_COMM_STATE_EVENT_T;

/* Error control events reported to the application. */
typedef enum {
    CO_ERRCTRL_BOOTUP = 0,
    CO_ERRCTRL_NEW_STATE = 1,
    CO_ERRCTRL_HB_STARTED = 2,
    CO_ERRCTRL_HB_FAILED = 3,
    CO_ERRCTRL_GUARD_FAILED = 4,
    CO_ERRCTRL_BOOTUP_FAILURE = 5
} CO_ERRCTRL_T;

/* COB handle value for "no COB". */
#define CO_COB_NONE 0xFFFFu

/* Bits of a CiA 301 COB-ID word. */
#define CO_COB_INVALID 0x80000000uL
#define CO_COB_RTR_BIT 0x40000000uL
#define CO_COB_29BIT 0x20000000uL
#define CO_COB_ID_MASK 0x1FFFFFFFuL

#ifdef __cplusplus
}
#endif

#endif /* CO_DATATYPE_H */
