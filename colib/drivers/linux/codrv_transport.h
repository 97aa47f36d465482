/* The CAN driver's transports: how frames reach one kind of line. The transport-neutral part
 * (codrv_can.cpp) implements the driver contract on top of exactly one of them, chosen by the
 * device name when the driver is initialised. Main thread only, like the whole driver. */
#ifndef CODRV_TRANSPORT_H
#define CODRV_TRANSPORT_H

#include "co_datatype.h"
#include "co_queue.h"
#include "codrv_linux.h"

namespace codrv {

/* Controller requests, the same for every transport. */
enum class Control { START, STOP, RESET, CLEAR, BIT_RATE };

/* What one read gave. */
enum class Input {
    NONE,   /* nothing readable now */
    FRAME,  /* a frame was stored; status.overruns frames were lost before it */
    STATUS, /* a controller report: status says what to do */
    SKIP    /* an unusable record, dropped */
};

struct Transport {
    /* Open the named device or line: 0, or -1 with errno set (nothing left open). */
    int (*open)(const char *name);
    /* Read one record. Always sets status (no event, no recovery, no overrun by default). */
    Input (*read)(CO_CAN_FRAME_T &frame, StatusActions &status);
    /* Hand one frame to the line: 0, or -1 with errno set; a refused frame stays queued. */
    int (*write)(const CO_CAN_FRAME_T &frame);
    /* A controller request (value: the bit rate in kbit/s for BIT_RATE): 0, or -1 with errno. */
    int (*control)(Control request, UNSIGNED32 value);
    /* The descriptor the wait watches, or -1 while the line is away. */
    int (*waitFd)(void);
    /* Called from every pass and every wait: true once a lost line is back (the neutral part
     * then sets it up again); looks for it at most once a second. */
    bool (*resume)(void);
    /* Close everything; the transport forgets its state. */
    void (*close)(void);
};

extern const Transport charDevice; /* the character device's records and requests */
extern const Transport virtualBus; /* the cansim virtual bus over a Unix socket */
extern const Transport socketCan;  /* a SocketCAN network interface (CAN_RAW) */

/* A lost line is looked for again this often: one that returns is found soon, and one that
 * stays away costs one attempt a second. */
constexpr long long RETRY_MS = 1000;
long long monotonicMs();

/* Shared by the transports. */
/* What a device record read from the character device or the bus gives. */
Input recordInput(const CanRecord &record, CO_CAN_FRAME_T &frame, StatusActions &status);
/* The request number and the six words that carry a controller request on the character device
 * and the bus. */
unsigned long requestWords(Control request, UNSIGNED32 value, UNSIGNED32 (&words)[REQUEST_WORDS]);
/* Wait until fd is readable, at most timeoutMs in all: the tick signals do not prolong it. */
bool waitReadable(int fd, int timeoutMs);
/* Close a descriptor whose set-up failed: -1, with errno as the failure left it. */
int closeFailed(int fd);

} /* namespace codrv */

#endif /* CODRV_TRANSPORT_H */
