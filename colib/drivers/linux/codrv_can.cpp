/* CAN driver for a controller behind a Linux CAN character device, or behind the cansim
 * virtual bus when the device path names a Unix-domain socket. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_queue.h"
#include "codrv_linux.h"

extern "C" {
char can_device_name[100];
}

namespace {

int canFd = -1;
UNSIGNED32 canEnabled = 0;

/* ---- Transport: the kernel device, or the virtual bus over a socket. ----
 * Everything above devOpen/devRead/devWrite/devControl is the same for both. */

/* The bus's wire protocol: codrv_wire.h (tools/cansim/README.md). */
using namespace codrv;
constexpr int BUS_ANSWER_MS = 1000;
/* A lost bus is looked for again this often: a restarted bus is found soon, and a bus that
 * stays away costs one refused connect a second. */
constexpr long long BUS_RETRY_MS = 1000;

enum class BusState { NONE, UP, LOST, GONE };
/* NONE: a kernel device. LOST: the bus went away and that is not yet reported; it is
 * reported once as a bus-off status record, then the connections are closed (GONE) until
 * a bus on the same path takes the node again. */
BusState busState = BusState::NONE;
int busRequestFd = -1; /* canFd carries the bus's records, this one requests and answers */
UNSIGNED32 busSeq = 0;
char busPath[sizeof can_device_name];
long long busLostAtMs = 0; /* time of the loss or of the last attempt to attach again */
UNSIGNED16 canBitRate = 0; /* the controller's rate, given again to a new bus */

void busLost() {
    if (busState == BusState::UP) busState = BusState::LOST;
}

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Wait for one message on a socket, bounded; the tick signals do not prolong the wait. */
ssize_t busReceive(int fd, void *buf, size_t size, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    const long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const long long left = deadline - monotonicMs();
        const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        return recv(fd, buf, size, MSG_DONTWAIT);
    }
}

int busConnect(const char *path, const BusHello &hello, BusWelcome &welcome) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int e = 0;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
        e = errno;
    } else {
        const ssize_t n = busReceive(fd, &welcome, sizeof welcome, BUS_ANSWER_MS);
        if (n < 0) {
            e = errno;
        } else if (n != static_cast<ssize_t>(sizeof welcome) || welcome.magic != BUS_MAGIC) {
            e = EPROTO;
        } else if (welcome.result != 0) {
            e = static_cast<int>(welcome.result);
        }
    }
    if (e != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int busOpen(const char *path) {
    BusWelcome welcome;
    memset(&welcome, 0, sizeof welcome);
    const BusHello events = {BUS_MAGIC, BUS_ROLE_EVENTS, 0, 0};
    const int fd = busConnect(path, events, welcome);
    if (fd < 0) return -1;
    const BusHello requests = {BUS_MAGIC, BUS_ROLE_REQUESTS, welcome.node, welcome.cookie};
    BusWelcome attached;
    memset(&attached, 0, sizeof attached);
    busRequestFd = busConnect(path, requests, attached);
    if (busRequestFd < 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    busState = BusState::UP;
    return fd;
}

/* One request to the bus and its answer: 0, or -1 with errno set. */
int busRequest(void *msg, size_t size) {
    if (busState != BusState::UP) {
        errno = ENETDOWN;
        return -1;
    }
    UNSIGNED32 seq = ++busSeq;
    memcpy(static_cast<UNSIGNED8 *>(msg) + BUS_SEQ_OFFSET, &seq, sizeof seq);
    if (send(busRequestFd, msg, size, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
        if (errno != EAGAIN) busLost();
        return -1;
    }
    for (;;) {
        BusReply reply;
        const ssize_t n = busReceive(busRequestFd, &reply, sizeof reply, BUS_ANSWER_MS);
        if (n == 0 || (n < 0 && errno != ETIMEDOUT && errno != EAGAIN)) {
            busLost();
            errno = ENETDOWN;
            return -1;
        }
        if (n < 0) return -1;
        /* Answers to earlier requests that timed out are skipped. */
        if (n != static_cast<ssize_t>(sizeof reply) || reply.seq != seq) continue;
        if (reply.result == 0) return 0;
        errno = static_cast<int>(reply.result);
        return -1;
    }
}

int devOpen(const char *name) {
    struct stat st;
    if (stat(name, &st) == 0 && S_ISSOCK(st.st_mode)) {
        snprintf(busPath, sizeof busPath, "%s", name);
        return busOpen(busPath);
    }
    busState = BusState::NONE;
    /* close-on-exec: the programs the application starts do not inherit the device */
    return open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

/* One record: 1, or 0 / -1 when there is none. */
ssize_t devRead(codrv::CanRecord &record) {
    if (busState == BusState::NONE) return read(canFd, &record, 1);
    if (busState == BusState::LOST) {
        memset(&record, 0, sizeof record);
        record.id = codrv::RECORD_STATUS_ID;
        record.flags = codrv::STATUS_BUS_OFF;
        busState = BusState::GONE;
        /* The new bus gives the node new connections; the dead ones would only wake select. */
        close(canFd);
        close(busRequestFd);
        canFd = -1;
        busRequestFd = -1;
        busLostAtMs = monotonicMs();
        return 1;
    }
    if (busState != BusState::UP) return 0;
    for (;;) {
        const ssize_t n = recv(canFd, &record, sizeof record, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof record)) return 1;
        if (n > 0) continue; /* not a record: skipped */
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            busLost();
            return devRead(record);
        }
        return -1;
    }
}

ssize_t devWrite(const codrv::CanRecord &record) {
    if (busState == BusState::NONE) return write(canFd, &record, 1);
    BusWrite msg;
    memset(&msg, 0, sizeof msg);
    msg.op = BUS_OP_WRITE;
    msg.record = record;
    return busRequest(&msg, sizeof msg) == 0 ? 1 : -1;
}

int devControl(unsigned long request, UNSIGNED32 (&words)[codrv::REQUEST_WORDS]) {
    if (busState == BusState::NONE) return ioctl(canFd, request, words);
    BusControl msg;
    memset(&msg, 0, sizeof msg);
    msg.op = BUS_OP_CONTROL;
    msg.request = static_cast<UNSIGNED32>(request);
    memcpy(msg.words, words, sizeof words);
    return busRequest(&msg, sizeof msg);
}

/* Whether select() should watch the device: not after the bus went away, so a dead
 * connection does not wake the main loop for ever. */
bool devWatched() {
    return canFd >= 0 && busState != BusState::GONE;
}

/* Called from every pass and every wait: once the retry time is up, attach to a bus on the
 * same path and set its controller up as ours was (a new node is stopped at the bus's rate).
 * A Unix socket refuses at once when nobody serves it, so a missing bus never blocks. */
void busReattach() {
    if (busState != BusState::GONE || monotonicMs() - busLostAtMs < BUS_RETRY_MS) return;
    busLostAtMs = monotonicMs();
    const int fd = busOpen(busPath);
    if (fd < 0) return;
    canFd = fd;
    UNSIGNED32 rate[codrv::REQUEST_WORDS] = {0, codrv::CONFIG_BIT_TIMING, canBitRate, 0, 0, 0};
    if (devControl(codrv::REQUEST_CONFIG, rate) < 0 || canEnabled != 1) return;
    /* Not enabled yet: codrvCanEnable starts it and reports bus on, as at start-up. */
    UNSIGNED32 start[codrv::REQUEST_WORDS] = {codrv::CMD_START, 0, 0, 0, 0, 0};
    if (devControl(codrv::REQUEST_COMMAND, start) == 0) {
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    }
}

/* ---- End of the transport. ---- */

int canCommand(UNSIGNED32 command) {
    UNSIGNED32 words[codrv::REQUEST_WORDS] = {command, 0, 0, 0, 0, 0};
    return devControl(codrv::REQUEST_COMMAND, words);
}

void handleStatus(UNSIGNED32 flags) {
    const codrv::StatusActions act = codrv::decodeStatus(flags);
    coCommStateEvent(act.stateEvent);
    if (act.recover) {
        (void)canCommand(codrv::CMD_RESET);
        (void)canCommand(codrv::CMD_CLEAR);
        (void)canCommand(codrv::CMD_START);
    }
    for (unsigned i = 0; i < act.overruns; i++) coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
}

} /* namespace */

namespace codrv {

void canClose() {
    if (canFd >= 0) close(canFd);
    if (busRequestFd >= 0) close(busRequestFd);
    canFd = -1;
    busRequestFd = -1;
    busState = BusState::NONE;
    canEnabled = 0;
    canBitRate = 0;
}

} /* namespace codrv */

extern "C" {

RET_T codrvCanInit(UNSIGNED16 bitRate) {
    /* The application fills the name; it is used unchanged, but always terminated. */
    char name[sizeof can_device_name];
    memcpy(name, can_device_name, sizeof name);
    name[sizeof name - 1] = '\0';
    canFd = devOpen(name);
    if (canFd < 0) {
        const int e = errno;
        fprintf(stderr, "Error opening CAN device %s\n", name);
        errno = e;
        perror("open");
        exit(1);
    }
    const RET_T ret = codrvCanSetBitRate(bitRate);
    canEnabled = 0;
    return ret;
}

RET_T codrvCanSetBitRate(UNSIGNED16 bitRate) {
    (void)canCommand(codrv::CMD_STOP);
    canEnabled = 0;
    UNSIGNED32 words[codrv::REQUEST_WORDS] = {0, codrv::CONFIG_BIT_TIMING, bitRate, 0, 0, 0};
    if (devControl(codrv::REQUEST_CONFIG, words) < 0) {
        perror("set_bitrate");
        return RET_DRV_WRONG_BITRATE;
    }
    canBitRate = bitRate;
    return RET_OK;
}

RET_T codrvCanEnable(void) {
    const RET_T ret = canCommand(codrv::CMD_START) < 0 ? RET_DRV_ERROR : RET_OK;
    canEnabled = 1;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return ret;
}

RET_T codrvCanDisable(void) {
    canEnabled = 0;
    return RET_OK;
}

RET_T codrvCanStartTransmission(void) {
    if (canEnabled != 1) return RET_OK;
    CO_CAN_FRAME_T *pFrame = coQueueGetNextTransmitMessage();
    if (pFrame == NULL) return RET_OK;
    codrv::CanRecord record;
    codrv::encodeRecord(*pFrame, record);
    if (devWrite(record) < 0) {
        /* Busy device: the frame waits at its place and is offered again next pass. */
        coQueueMsgRefused(pFrame);
        return RET_DRV_ERROR;
    }
    coQueueMsgTransmitted(pFrame);
    return RET_OK;
}

void codrvCanDriverHandler(void) {
    busReattach();
    for (;;) {
        CO_CAN_FRAME_T *pFrame = coQueueGetReceiveBuffer();
        if (pFrame == NULL) return; /* the rest stays in the device */
        codrv::CanRecord record;
        if (devRead(record) <= 0) return;
        switch (codrv::decodeRecord(record, *pFrame)) {
            case codrv::RecordKind::STATUS:
                handleStatus(record.flags);
                break;
            case codrv::RecordKind::DATA:
                coQueueReceiveBufferIsFilled();
                coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
                break;
            case codrv::RecordKind::INVALID:
                break; /* the slot is used for the next record */
        }
    }
}

void codrvWaitForEvent(UNSIGNED32 timeoutMs) {
    /* Standard input stays out of the set: nothing reads it, and at end of file it would
     * end every wait at once and spin the main loop. */
    busReattach();
    fd_set readSet;
    FD_ZERO(&readSet);
    const bool watched = devWatched() && canFd < FD_SETSIZE;
    if (watched) FD_SET(canFd, &readSet);
    struct timeval tv = codrv::waitTimeout(timeoutMs);
    (void)select(watched ? canFd + 1 : 0, &readSet, NULL, NULL, &tv);
    if (watched && FD_ISSET(canFd, &readSet)) codrvCanDriverHandler();
}

} /* extern "C" */
