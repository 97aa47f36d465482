/* Transport: a CAN controller behind a Linux CAN character device, one 88-byte record per
 * read and write, controlled by ioctl. */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "codrv_transport.h"

namespace codrv {
namespace {

int canFd = -1;

int devOpen(const char *name) {
    /* close-on-exec: the programs the application starts do not inherit the device */
    canFd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return canFd < 0 ? -1 : 0;
}

Input devRead(CO_CAN_FRAME_T &frame, StatusActions &status) {
    status = StatusActions{CO_COMM_STATE_EVENT_NONE, false, 0};
    CanRecord record;
    /* the device counts in records, not bytes */
    if (read(canFd, &record, 1) <= 0) return Input::NONE;
    return recordInput(record, frame, status);
}

int devWrite(const CO_CAN_FRAME_T &frame) {
    CanRecord record;
    encodeRecord(frame, record);
    return write(canFd, &record, 1) < 0 ? -1 : 0;
}

int devControl(Control request, UNSIGNED32 value) {
    UNSIGNED32 words[REQUEST_WORDS];
    const unsigned long number = requestWords(request, value, words);
    return ioctl(canFd, number, words) < 0 ? -1 : 0;
}

int devWaitFd() {
    return canFd;
}

bool devResume() {
    return false; /* the device stays open for the life of the process */
}

void devClose() {
    if (canFd >= 0) close(canFd);
    canFd = -1;
}

} /* namespace */

const Transport charDevice = {devOpen,   devRead,   devWrite, devControl,
                              devWaitFd, devResume, devClose};

} /* namespace codrv */
