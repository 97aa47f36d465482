/* CAN driver: the driver contract on top of one transport, chosen by the device name. A Unix
 * socket is the cansim virtual bus; any other existing path is a CAN character device; a
 * name that does not exist but, without its "/dev/" prefix, names a network interface is a
 * SocketCAN interface. */
#include <errno.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_queue.h"
#include "codrv_linux.h"
#include "codrv_transport.h"

extern "C" {
char can_device_name[100];
}

namespace codrv {

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Input recordInput(const CanRecord &record, CO_CAN_FRAME_T &frame, StatusActions &status) {
    switch (decodeRecord(record, frame)) {
        case RecordKind::STATUS:
            status = decodeStatus(record.flags);
            return Input::STATUS;
        case RecordKind::DATA:
            return Input::FRAME;
        case RecordKind::INVALID:
            break;
    }
    return Input::SKIP;
}

unsigned long requestWords(Control request, UNSIGNED32 value, UNSIGNED32 (&words)[REQUEST_WORDS]) {
    memset(words, 0, sizeof words);
    switch (request) {
        case Control::START:
            words[0] = CMD_START;
            break;
        case Control::STOP:
            words[0] = CMD_STOP;
            break;
        case Control::RESET:
            words[0] = CMD_RESET;
            break;
        case Control::CLEAR:
            words[0] = CMD_CLEAR;
            break;
        case Control::BIT_RATE:
            words[1] = CONFIG_BIT_TIMING;
            words[2] = value;
            return REQUEST_CONFIG;
    }
    return REQUEST_COMMAND;
}

int closeFailed(int fd) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
}

bool waitReadable(int fd, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    const long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const long long left = deadline - monotonicMs();
        const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

} /* namespace codrv */

namespace {

using codrv::Control;

/* Until codrvCanInit, a character device that is not open: every request fails. */
const codrv::Transport *transport = &codrv::charDevice;
UNSIGNED32 canEnabled = 0;
UNSIGNED16 canBitRate = 0; /* the controller's rate, given again to a line that returns */

int control(Control request, UNSIGNED32 value = 0) {
    return transport->control(request, value);
}

/* What was tried for a name that exists nowhere, for the error message. */
enum class Tried { PATH, PATH_AND_INTERFACE, INTERFACE };

int openLine(const char *name, Tried &tried, char (&ifname)[IF_NAMESIZE]) {
    tried = Tried::PATH;
    struct stat st;
    if (stat(name, &st) == 0) {
        transport = S_ISSOCK(st.st_mode) ? &codrv::virtualBus : &codrv::charDevice;
        return transport->open(name);
    }
    if (codrv::interfaceName(name, ifname)) {
        tried = Tried::PATH_AND_INTERFACE;
        if (if_nametoindex(ifname) != 0) {
            tried = Tried::INTERFACE;
            transport = &codrv::socketCan;
            return transport->open(ifname);
        }
    }
    /* fails as the device always did, with the system's reason */
    transport = &codrv::charDevice;
    return transport->open(name);
}

void handleStatus(const codrv::StatusActions &act) {
    if (act.stateEvent != CO_COMM_STATE_EVENT_NONE) coCommStateEvent(act.stateEvent);
    if (act.recover) {
        (void)control(Control::RESET);
        (void)control(Control::CLEAR);
        (void)control(Control::START);
    }
    for (unsigned i = 0; i < act.overruns; i++) coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
}

/* A line that came back is set up as ours was: our bit rate, and started when the node was
 * enabled (otherwise codrvCanEnable starts it and reports bus on, as at start-up). */
void resumeLine() {
    if (!transport->resume()) return;
    if (control(Control::BIT_RATE, canBitRate) < 0 || canEnabled != 1) return;
    if (control(Control::START) == 0) coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
}

} /* namespace */

namespace codrv {

void canClose() {
    transport->close();
    transport = &charDevice;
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
    Tried tried = Tried::PATH;
    char ifname[IF_NAMESIZE] = "";
    if (openLine(name, tried, ifname) != 0) {
        const int e = errno;
        fprintf(stderr, "Error opening CAN device %s\n", name);
        errno = e;
        perror("open");
        if (tried == Tried::PATH_AND_INTERFACE) {
            fprintf(stderr,
                    "tried the device node %s and the network interface %s: neither "
                    "exists\n",
                    name, ifname);
        } else if (tried == Tried::INTERFACE) {
            fprintf(stderr, "tried the network interface %s, as there is no device node %s\n",
                    ifname, name);
        }
        exit(1);
    }
    const RET_T ret = codrvCanSetBitRate(bitRate);
    canEnabled = 0;
    return ret;
}

RET_T codrvCanSetBitRate(UNSIGNED16 bitRate) {
    (void)control(Control::STOP);
    canEnabled = 0;
    if (control(Control::BIT_RATE, bitRate) < 0) {
        perror("set_bitrate");
        return RET_DRV_WRONG_BITRATE;
    }
    canBitRate = bitRate;
    return RET_OK;
}

RET_T codrvCanEnable(void) {
    const RET_T ret = control(Control::START) < 0 ? RET_DRV_ERROR : RET_OK;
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
    if (transport->write(*pFrame) < 0) {
        /* Busy line: the frame waits at its place and is offered again next pass. */
        coQueueMsgRefused(pFrame);
        return RET_DRV_ERROR;
    }
    coQueueMsgTransmitted(pFrame);
    return RET_OK;
}

void codrvCanDriverHandler(void) {
    resumeLine();
    for (;;) {
        CO_CAN_FRAME_T *pFrame = coQueueGetReceiveBuffer();
        if (pFrame == NULL) return; /* the rest stays in the device */
        codrv::StatusActions status;
        switch (transport->read(*pFrame, status)) {
            case codrv::Input::NONE:
                return;
            case codrv::Input::STATUS:
                handleStatus(status);
                break; /* the slot is used for the next record */
            case codrv::Input::FRAME:
                for (unsigned i = 0; i < status.overruns; i++) {
                    coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
                }
                coQueueReceiveBufferIsFilled();
                coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
                break;
            case codrv::Input::SKIP:
                break;
        }
    }
}

void codrvWaitForEvent(UNSIGNED32 timeoutMs) {
    const struct timeval tv = codrv::waitTimeout(timeoutMs);
    const struct timespec ts = {tv.tv_sec, tv.tv_usec * 1000L};
    codrv::canWait(&ts, NULL);
}

} /* extern "C" */

namespace codrv {

void canWait(const struct timespec *pTimeout, const sigset_t *pMask) {
    /* Standard input stays out of the set: nothing reads it, and at end of file it would
     * end every wait at once and spin the main loop. */
    resumeLine();
    const int fd = transport->waitFd();
    fd_set readSet;
    FD_ZERO(&readSet);
    const bool watched = fd >= 0 && fd < FD_SETSIZE;
    if (watched) FD_SET(fd, &readSet);
    /* A line that is away is looked for again within its retry time, even by a wait that has
     * no end of its own. */
    const struct timespec retry = {RETRY_MS / 1000, (RETRY_MS % 1000) * 1000000L};
    if (fd < 0 && (pTimeout == NULL || toNs(*pTimeout) > toNs(retry))) pTimeout = &retry;
    (void)pselect(watched ? fd + 1 : 0, &readSet, NULL, NULL, pTimeout, pMask);
    if (watched && FD_ISSET(fd, &readSet)) codrvCanDriverHandler();
}

} /* namespace codrv */
