/* Internals of the Linux drivers: the steps that need no device (record, SocketCAN frame and
 * link coding, status decoding, time arithmetic), so that tests can run them directly. The
 * device's frame record and requests are in codrv_wire.h. */
#ifndef CODRV_LINUX_H
#define CODRV_LINUX_H

#include <linux/can.h>
#include <linux/can/error.h>
#include <net/if.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "co_datatype.h"
#include "co_queue.h"
#include "codrv_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SIGRTMIN handler installed by codrvTimerSetup(): counts the tick. */
void timerInt(int signal, siginfo_t *pInfo, void *pContext);
/* SIGRTMIN handler installed by codrvTimerSetupTickless(): counts the ticks elapsed. */
void ticklessInt(int signal, siginfo_t *pInfo, void *pContext);

#ifdef __cplusplus
}

#include <atomic>

namespace codrv {

/* Fill a zeroed record for the frame; only the flags of the frame itself are set. */
void encodeRecord(const CO_CAN_FRAME_T &frame, CanRecord &record);

enum class RecordKind { DATA, STATUS, INVALID };
/* Kind of a record read from the device; a data record is decoded into frame (len at most
 * 8), for the other kinds frame is left alone. */
RecordKind decodeRecord(const CanRecord &record, CO_CAN_FRAME_T &frame);

/* What the driver does for a status record, in order: stateEvent (none for
 * CO_COMM_STATE_EVENT_NONE), then the bus-off recovery if recover is set, then overruns x
 * CO_COMM_STATE_EVENT_CAN_OVERRUN. */
struct StatusActions {
    CO_COMM_STATE_EVENT_T stateEvent;
    bool recover;
    unsigned overruns;
};
StatusActions decodeStatus(UNSIGNED32 flags);

/* ---- SocketCAN ---- */

/* The interface a device name stands for: the name without a leading "/dev/", when that is a
 * possible interface name (1 to IF_NAMESIZE - 1 characters, no '/'). false otherwise. */
bool interfaceName(const char *deviceName, char (&ifname)[IF_NAMESIZE]);

/* A classical CAN_RAW frame for the queue frame: 11- or 29-bit identifier, remote flag, at
 * most 8 data bytes (none for a remote frame, whose length is the length asked for). */
void encodeCanFrame(const CO_CAN_FRAME_T &frame, struct can_frame &out);
/* The queue frame for a received data or remote frame (not an error frame). */
void decodeCanFrame(const struct can_frame &in, CO_CAN_FRAME_T &frame);

/* The error frame classes the driver asks for: controller state changes and overflows, bus
 * off and restart. Bus errors and the like carry no state and would only wake the node. */
constexpr can_err_mask_t ERROR_CLASSES = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;
/* An error frame's meaning as a status record's: bus off (with recovery), else error passive,
 * else error active or warning or restarted = bus on, else no state event; each controller
 * overflow (receive, transmit) one overrun. */
StatusActions decodeErrorFrame(const struct can_frame &err);

/* What an rtnetlink link message (RTM_NEWLINK) says about a CAN interface. */
struct LinkInfo {
    int index;
    bool up;
    char kind[16];      /* "can" for a controller, "vcan", "vxcan", ... ; "" when not given */
    UNSIGNED32 bitRate; /* bit/s; 0 when the interface has none or none is set */
    bool hasRestartMs;
    UNSIGNED32 restartMs;
};
/* Parse one RTM_NEWLINK message (header included, len bytes): false when it is none or is
 * cut short. */
bool parseLinkMessage(const void *msg, size_t len, LinkInfo &info);

/* First expiry and period of the tick timer for an interval in microseconds. */
struct timespec tickInterval(UNSIGNED32 intervalUs);
/* select() time-out for a wait in milliseconds. */
struct timeval waitTimeout(UNSIGNED32 timeoutMs);

/* Tickless timing on CLOCK_MONOTONIC: tick n falls due at base + n intervals, so the count
 * depends only on the clock, never on how often or how late the process woke.
 * Whole ticks from base to now (nanoseconds on one clock); 0 before base. */
int64_t ticksAt(int64_t baseNs, int64_t nowNs, UNSIGNED32 intervalUs);
/* The instant at which tick n falls due; ticksAt() of it is n again. */
int64_t tickInstantNs(int64_t baseNs, int64_t tick, UNSIGNED32 intervalUs);
/* Ticks still to count when the clock says elapsed ticks have passed and given of them were
 * counted (both modulo 2^32): elapsed - given, or 0 when elapsed is not ahead of given (a
 * clock read older than the last count). */
UNSIGNED32 ticksToCount(UNSIGNED32 given, UNSIGNED32 elapsed);
/* Claim the ticks up to elapsed that given does not hold yet, with one compare-and-swap, and
 * return how many were claimed (0 when another caller was ahead). The main thread and the
 * signal handler both claim: whoever comes first counts a tick, nobody counts it twice. */
UNSIGNED32 claimTicks(std::atomic<UNSIGNED32> &given, UNSIGNED32 elapsed);
int64_t toNs(const struct timespec &ts);
struct timespec fromNs(int64_t ns);

/* The wait of both timer modes, in the CAN driver: until the device is readable, a signal
 * that pMask leaves unblocked arrives (NULL: the current mask) or pTimeout passes (NULL:
 * none); then the readable records are taken in. */
void canWait(const struct timespec *pTimeout, const sigset_t *pMask);

/* Close the device and forget the driver's state. Not used by the stack, whose device stays
 * open for the life of the process; tests start every case from a closed driver. */
void canClose();

} /* namespace codrv */

#endif /* __cplusplus */

#endif /* CODRV_LINUX_H */
