/* Internals of the Linux drivers: the CAN device's frame record and requests, and the
 * steps of the drivers that need no device, so that tests can run them directly. */
#ifndef CODRV_LINUX_H
#define CODRV_LINUX_H

#include <signal.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#include "co_datatype.h"
#include "co_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SIGRTMIN handler installed by codrvTimerSetup(): counts the tick. */
void timerInt(int signal, siginfo_t *pInfo, void *pContext);

#ifdef __cplusplus
}

namespace codrv {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the device record is little-endian and is used in host order");

/* The unit of every read and write of the CAN device. */
struct CanRecord {
    UNSIGNED32 flags;
    UNSIGNED32 object; /* written as 0, never read */
    UNSIGNED32 id;     /* RECORD_STATUS_ID: a status report of the device */
    UNSIGNED32 tsSec;  /* time stamp, written as 0, never read */
    UNSIGNED32 tsUsec;
    INTEGER16 length;
    UNSIGNED8 data[64];
    UNSIGNED8 fill[2];
};
static_assert(offsetof(CanRecord, flags) == 0, "record layout");
static_assert(offsetof(CanRecord, object) == 4, "record layout");
static_assert(offsetof(CanRecord, id) == 8, "record layout");
static_assert(offsetof(CanRecord, tsSec) == 12, "record layout");
static_assert(offsetof(CanRecord, tsUsec) == 16, "record layout");
static_assert(offsetof(CanRecord, length) == 20, "record layout");
static_assert(offsetof(CanRecord, data) == 22, "record layout");
static_assert(offsetof(CanRecord, fill) == 86, "record layout");
static_assert(sizeof(CanRecord) == 88, "record size");

constexpr UNSIGNED32 RECORD_STATUS_ID = 0xFFFFFFFFu;

/* Flag bits of a data record. */
constexpr UNSIGNED32 FLAG_RTR = 0x01u;
constexpr UNSIGNED32 FLAG_EXTENDED = 0x04u;
/* Flag bits of a status record. */
constexpr UNSIGNED32 STATUS_OVERRUN = 0x02u;
constexpr UNSIGNED32 STATUS_PASSIVE = 0x10u;
constexpr UNSIGNED32 STATUS_BUS_OFF = 0x20u;
constexpr UNSIGNED32 STATUS_PASSIVE_2 = 0x40u;
constexpr UNSIGNED32 STATUS_OVERRUN_2 = 0x80u;

/* Control requests: ioctl request number and the six-word argument record. */
constexpr unsigned long REQUEST_COMMAND = 0;
constexpr unsigned long REQUEST_CONFIG = 1;
constexpr size_t REQUEST_WORDS = 6;
enum CanCommand : UNSIGNED32 { CMD_START = 1, CMD_STOP = 2, CMD_RESET = 3, CMD_CLEAR = 4 };
constexpr UNSIGNED32 CONFIG_BIT_TIMING = 3;

/* Longest length of a data record that is still taken (cut to 8 bytes); longer or
 * negative lengths mark a corrupt record, which is dropped. */
constexpr INTEGER16 RECORD_MAX_LENGTH = 64;

/* Fill a zeroed record for the frame; only the flags of the frame itself are set. */
void encodeRecord(const CO_CAN_FRAME_T &frame, CanRecord &record);

enum class RecordKind { DATA, STATUS, INVALID };
/* Kind of a record read from the device; a data record is decoded into frame (len at most
 * 8), for the other kinds frame is left alone. */
RecordKind decodeRecord(const CanRecord &record, CO_CAN_FRAME_T &frame);

/* What the driver does for a status record, in order: stateEvent, then the bus-off
 * recovery if recover is set, then overruns x CO_COMM_STATE_EVENT_CAN_OVERRUN. */
struct StatusActions {
    CO_COMM_STATE_EVENT_T stateEvent;
    bool recover;
    unsigned overruns;
};
StatusActions decodeStatus(UNSIGNED32 flags);

/* First expiry and period of the tick timer for an interval in microseconds. */
struct timespec tickInterval(UNSIGNED32 intervalUs);
/* select() time-out for a wait in milliseconds. */
struct timeval waitTimeout(UNSIGNED32 timeoutMs);

/* Close the device and forget the driver's state. Not used by the stack, whose device stays
 * open for the life of the process; tests start every case from a closed driver. */
void canClose();

} /* namespace codrv */

#endif /* __cplusplus */

#endif /* CODRV_LINUX_H */
