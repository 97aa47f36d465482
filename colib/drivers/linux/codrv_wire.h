/* What crosses a wire to the CAN controller: the CAN character device's frame record and
 * control requests, and the messages of the cansim virtual bus, which carries the same
 * records over a Unix-domain socket (tools/cansim/README.md). The one definition for the
 * Linux driver, the bus, its client library and their tests; C and C++.
 *
 * Every field is little-endian and used in host order, so this holds on little-endian hosts
 * only. C++ code uses the names of namespace codrv at the end, C code the CODRV_ names. */
#ifndef CODRV_WIRE_H
#define CODRV_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The CAN device ---- */

/* The unit of every read and write of the device: a data frame, or a status report of the
 * controller (identifier CODRV_RECORD_STATUS_ID). */
typedef struct {
    uint32_t flags;  /* CODRV_FLAG_... in a data record, CODRV_STATUS_... in a status record */
    uint32_t object; /* written as 0, never read */
    uint32_t id;     /* CAN identifier, or CODRV_RECORD_STATUS_ID */
    uint32_t tsSec;  /* time stamp, written as 0, never read */
    uint32_t tsUsec;
    int16_t length; /* number of data bytes, signed */
    uint8_t data[64];
    uint8_t fill[2]; /* written as 0 */
} CODRV_RECORD_T;

#define CODRV_RECORD_SIZE 88u
#define CODRV_RECORD_DATA_OFFSET 22u
#define CODRV_RECORD_STATUS_ID 0xFFFFFFFFu
/* Longest length of a data record that is still taken (cut to 8 bytes); longer or negative
 * lengths mark a corrupt record. */
#define CODRV_RECORD_MAX_LENGTH 64

/* Flag bits of a data record. */
#define CODRV_FLAG_RTR 0x01u
#define CODRV_FLAG_EXTENDED 0x04u
/* Flag bits of a status record; 0 reports error active. */
#define CODRV_STATUS_OVERRUN 0x02u
#define CODRV_STATUS_PASSIVE 0x10u
#define CODRV_STATUS_BUS_OFF 0x20u
#define CODRV_STATUS_PASSIVE_2 0x40u
#define CODRV_STATUS_OVERRUN_2 0x80u

/* Control requests: the request number, with a record of six 32-bit words as argument.
 * Command: word 0 the command code. Configuration: word 1 the item, word 2 its value. */
#define CODRV_REQUEST_COMMAND 0u
#define CODRV_REQUEST_CONFIG 1u
#define CODRV_REQUEST_WORDS 6u
#define CODRV_CMD_START 1u
#define CODRV_CMD_STOP 2u
#define CODRV_CMD_RESET 3u /* stop and empty the buffers; the bit rate stays */
#define CODRV_CMD_CLEAR 4u
#define CODRV_CONFIG_BIT_TIMING 3u /* value: bit rate in kbit/s */

/* ---- The cansim virtual bus ----
 * A node holds two SOCK_SEQPACKET connections, one message each: an event connection on
 * which the bus sends it records, and a request connection for its writes and control
 * requests, each answered by a reply. Every connection starts with a hello and gets a
 * welcome; a control connection (fault injection) then carries text commands. */

#define CODRV_BUS_MAGIC 0x4D495343u /* "CSIM" */
#define CODRV_BUS_ROLE_EVENTS 1u
#define CODRV_BUS_ROLE_REQUESTS 2u /* node and cookie: from the event connection's welcome */
#define CODRV_BUS_ROLE_CONTROL 3u

typedef struct {
    uint32_t magic;
    uint32_t role;
    uint32_t node;
    uint32_t cookie;
} CODRV_BUS_HELLO_T;

typedef struct {
    uint32_t magic;
    int32_t result; /* 0 or errno */
    uint32_t node;
    uint32_t cookie;
    uint32_t txBufferSize; /* frames in the node's transmit buffer */
} CODRV_BUS_WELCOME_T;

/* Requests start with op and seq; the reply carries op | CODRV_BUS_REPLY_BIT and the seq. */
#define CODRV_BUS_OP_WRITE 1u
#define CODRV_BUS_OP_CONTROL 2u
#define CODRV_BUS_REPLY_BIT 0x80u
#define CODRV_BUS_SEQ_OFFSET 4u
/* Bytes of op and seq: a shorter request cannot be answered. */
#define CODRV_BUS_REQUEST_HEAD_SIZE 8u

typedef struct {
    uint32_t op;
    uint32_t seq;
    CODRV_RECORD_T record;
} CODRV_BUS_WRITE_T;

typedef struct {
    uint32_t op;
    uint32_t seq;
    uint32_t request; /* CODRV_REQUEST_COMMAND or CODRV_REQUEST_CONFIG */
    uint32_t words[CODRV_REQUEST_WORDS];
} CODRV_BUS_CONTROL_T;

typedef struct {
    uint32_t op;
    uint32_t seq;
    int32_t result; /* 0 or errno */
} CODRV_BUS_REPLY_T;

#define CODRV_BUS_HELLO_SIZE 16u
#define CODRV_BUS_WELCOME_SIZE 20u
#define CODRV_BUS_WRITE_SIZE 96u
#define CODRV_BUS_CONTROL_SIZE 36u
#define CODRV_BUS_REPLY_SIZE 12u

#ifdef __cplusplus
}
#define CODRV_WIRE_ASSERT(cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CODRV_WIRE_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#ifdef CODRV_WIRE_ASSERT
CODRV_WIRE_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the records are little-endian and used in host order");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, flags) == 0, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, object) == 4, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, id) == 8, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, tsSec) == 12, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, tsUsec) == 16, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, length) == 20, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, data) == CODRV_RECORD_DATA_OFFSET, "record layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_RECORD_T, fill) == 86, "record layout");
CODRV_WIRE_ASSERT(sizeof(CODRV_RECORD_T) == CODRV_RECORD_SIZE, "record size");
CODRV_WIRE_ASSERT(sizeof(CODRV_BUS_HELLO_T) == CODRV_BUS_HELLO_SIZE, "hello size");
CODRV_WIRE_ASSERT(sizeof(CODRV_BUS_WELCOME_T) == CODRV_BUS_WELCOME_SIZE, "welcome size");
CODRV_WIRE_ASSERT(sizeof(CODRV_BUS_WRITE_T) == CODRV_BUS_WRITE_SIZE, "write size");
CODRV_WIRE_ASSERT(sizeof(CODRV_BUS_CONTROL_T) == CODRV_BUS_CONTROL_SIZE, "control size");
CODRV_WIRE_ASSERT(sizeof(CODRV_BUS_REPLY_T) == CODRV_BUS_REPLY_SIZE, "reply size");
CODRV_WIRE_ASSERT(offsetof(CODRV_BUS_WRITE_T, seq) == CODRV_BUS_SEQ_OFFSET, "request layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_BUS_CONTROL_T, seq) == CODRV_BUS_SEQ_OFFSET, "request layout");
CODRV_WIRE_ASSERT(offsetof(CODRV_BUS_WRITE_T, record) == CODRV_BUS_REQUEST_HEAD_SIZE,
                  "request layout");
#undef CODRV_WIRE_ASSERT
#endif

#ifdef __cplusplus
/* The same definitions under the names the driver's C++ code uses. */
namespace codrv {

typedef CODRV_RECORD_T CanRecord;
constexpr uint32_t RECORD_STATUS_ID = CODRV_RECORD_STATUS_ID;
constexpr int16_t RECORD_MAX_LENGTH = CODRV_RECORD_MAX_LENGTH;

constexpr uint32_t FLAG_RTR = CODRV_FLAG_RTR;
constexpr uint32_t FLAG_EXTENDED = CODRV_FLAG_EXTENDED;
constexpr uint32_t STATUS_OVERRUN = CODRV_STATUS_OVERRUN;
constexpr uint32_t STATUS_PASSIVE = CODRV_STATUS_PASSIVE;
constexpr uint32_t STATUS_BUS_OFF = CODRV_STATUS_BUS_OFF;
constexpr uint32_t STATUS_PASSIVE_2 = CODRV_STATUS_PASSIVE_2;
constexpr uint32_t STATUS_OVERRUN_2 = CODRV_STATUS_OVERRUN_2;

/* The ioctl request numbers. */
constexpr unsigned long REQUEST_COMMAND = CODRV_REQUEST_COMMAND;
constexpr unsigned long REQUEST_CONFIG = CODRV_REQUEST_CONFIG;
constexpr size_t REQUEST_WORDS = CODRV_REQUEST_WORDS;
enum CanCommand : uint32_t {
    CMD_START = CODRV_CMD_START,
    CMD_STOP = CODRV_CMD_STOP,
    CMD_RESET = CODRV_CMD_RESET,
    CMD_CLEAR = CODRV_CMD_CLEAR
};
constexpr uint32_t CONFIG_BIT_TIMING = CODRV_CONFIG_BIT_TIMING;

constexpr uint32_t BUS_MAGIC = CODRV_BUS_MAGIC;
constexpr uint32_t BUS_ROLE_EVENTS = CODRV_BUS_ROLE_EVENTS;
constexpr uint32_t BUS_ROLE_REQUESTS = CODRV_BUS_ROLE_REQUESTS;
constexpr uint32_t BUS_ROLE_CONTROL = CODRV_BUS_ROLE_CONTROL;
constexpr uint32_t BUS_OP_WRITE = CODRV_BUS_OP_WRITE;
constexpr uint32_t BUS_OP_CONTROL = CODRV_BUS_OP_CONTROL;
constexpr uint32_t BUS_REPLY_BIT = CODRV_BUS_REPLY_BIT;
constexpr size_t BUS_SEQ_OFFSET = CODRV_BUS_SEQ_OFFSET;
constexpr size_t BUS_REQUEST_HEAD_SIZE = CODRV_BUS_REQUEST_HEAD_SIZE;
typedef CODRV_BUS_HELLO_T BusHello;
typedef CODRV_BUS_WELCOME_T BusWelcome;
typedef CODRV_BUS_WRITE_T BusWrite;
typedef CODRV_BUS_CONTROL_T BusControl;
typedef CODRV_BUS_REPLY_T BusReply;

} /* namespace codrv */
#endif /* __cplusplus */

#endif /* CODRV_WIRE_H */
