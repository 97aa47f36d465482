/* Transport: the cansim virtual bus, reached over a Unix-domain socket. One connection carries
 * the bus's records to the node, the other the node's requests and their answers
 * (tools/cansim/README.md). */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "co_drv.h"
#include "codrv_transport.h"

namespace codrv {
namespace {

/* The bus's wire protocol: codrv_wire.h. */
constexpr int BUS_ANSWER_MS = 1000;

enum class BusState { NONE, UP, LOST, GONE };
/* LOST: the bus went away and that is not yet reported; it is reported once as a bus-off
 * status record, then the connections are closed (GONE) until a bus on the same path takes
 * the node again. */
BusState busState = BusState::NONE;
int busEventFd = -1;   /* the bus's records */
int busRequestFd = -1; /* requests and answers */
UNSIGNED32 busSeq = 0;
char busPath[sizeof can_device_name];
long long busLostAtMs = 0; /* time of the loss or of the last attempt to attach again */

void busLost() {
    if (busState == BusState::UP) busState = BusState::LOST;
}

/* One message on a socket within the time-out. */
ssize_t busReceive(int fd, void *buf, size_t size, int timeoutMs) {
    if (!waitReadable(fd, timeoutMs)) {
        errno = ETIMEDOUT;
        return -1;
    }
    return recv(fd, buf, size, MSG_DONTWAIT);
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

/* Both connections of a node: 0, or -1 with errno set and nothing open. */
int busAttach() {
    BusWelcome welcome;
    memset(&welcome, 0, sizeof welcome);
    const BusHello events = {BUS_MAGIC, BUS_ROLE_EVENTS, 0, 0};
    const int fd = busConnect(busPath, events, welcome);
    if (fd < 0) return -1;
    const BusHello requests = {BUS_MAGIC, BUS_ROLE_REQUESTS, welcome.node, welcome.cookie};
    BusWelcome attached;
    memset(&attached, 0, sizeof attached);
    const int requestFd = busConnect(busPath, requests, attached);
    if (requestFd < 0) return closeFailed(fd);
    busEventFd = fd;
    busRequestFd = requestFd;
    busState = BusState::UP;
    return 0;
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

void busCloseConnections() {
    if (busEventFd >= 0) close(busEventFd);
    if (busRequestFd >= 0) close(busRequestFd);
    busEventFd = -1;
    busRequestFd = -1;
}

int busOpen(const char *name) {
    snprintf(busPath, sizeof busPath, "%s", name);
    return busAttach();
}

Input busRead(CO_CAN_FRAME_T &frame, StatusActions &status) {
    status = StatusActions{CO_COMM_STATE_EVENT_NONE, false, 0};
    CanRecord record;
    if (busState == BusState::LOST) {
        /* The loss reads as one bus-off record; the new bus gives the node new connections,
         * and the dead ones would only wake select. */
        busState = BusState::GONE;
        busCloseConnections();
        busLostAtMs = monotonicMs();
        status = decodeStatus(STATUS_BUS_OFF);
        return Input::STATUS;
    }
    if (busState != BusState::UP) return Input::NONE;
    for (;;) {
        const ssize_t n = recv(busEventFd, &record, sizeof record, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof record)) break;
        if (n > 0) continue; /* not a record: skipped */
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            busLost();
            return busRead(frame, status);
        }
        return Input::NONE;
    }
    return recordInput(record, frame, status);
}

int busWrite(const CO_CAN_FRAME_T &frame) {
    BusWrite msg;
    memset(&msg, 0, sizeof msg);
    msg.op = BUS_OP_WRITE;
    encodeRecord(frame, msg.record);
    return busRequest(&msg, sizeof msg);
}

int busControl(Control request, UNSIGNED32 value) {
    BusControl msg;
    memset(&msg, 0, sizeof msg);
    msg.op = BUS_OP_CONTROL;
    msg.request = static_cast<UNSIGNED32>(requestWords(request, value, msg.words));
    return busRequest(&msg, sizeof msg);
}

/* Not watched after the bus went away, so a dead connection does not wake the main loop for
 * ever. */
int busWaitFd() {
    return busState == BusState::GONE ? -1 : busEventFd;
}

/* A Unix socket refuses at once when nobody serves it, so a missing bus never blocks. */
bool busResume() {
    if (busState != BusState::GONE || monotonicMs() - busLostAtMs < RETRY_MS) return false;
    busLostAtMs = monotonicMs();
    return busAttach() == 0;
}

void busClose() {
    busCloseConnections();
    busState = BusState::NONE;
}

} /* namespace */

const Transport virtualBus = {busOpen,   busRead,   busWrite, busControl,
                              busWaitFd, busResume, busClose};

} /* namespace codrv */
