/* The steps of the Linux drivers that need no device: record coding, status decoding and
 * the time arithmetic. */
#include <string.h>

#include "codrv_linux.h"
#include "ico_cia301.h"

namespace codrv {

void encodeRecord(const CO_CAN_FRAME_T &frame, CanRecord &record) {
    memset(&record, 0, sizeof record);
    if (frame.extended) record.flags |= FLAG_EXTENDED;
    /* A remote request must leave as one, or the peer gets a data frame instead. */
    if (frame.rtr) record.flags |= FLAG_RTR;
    record.id = frame.canId;
    const UNSIGNED8 len = frame.len > CO_FRAME_LEN ? CO_FRAME_LEN : frame.len;
    record.length = len;
    if (!frame.rtr) memcpy(record.data, frame.data, len);
}

RecordKind decodeRecord(const CanRecord &record, CO_CAN_FRAME_T &frame) {
    if (record.id == RECORD_STATUS_ID) return RecordKind::STATUS;
    if (record.length < 0 || record.length > RECORD_MAX_LENGTH) return RecordKind::INVALID;
    /* Classical CAN carries at most 8 bytes whatever the length code says. */
    const INTEGER16 frameLen = CO_FRAME_LEN;
    const UNSIGNED8 len =
        record.length > frameLen ? CO_FRAME_LEN : static_cast<UNSIGNED8>(record.length);
    frame.canId = record.id;
    frame.extended = (record.flags & FLAG_EXTENDED) ? CO_TRUE : CO_FALSE;
    frame.rtr = (record.flags & FLAG_RTR) ? CO_TRUE : CO_FALSE;
    frame.len = len;
    memset(frame.data, 0, sizeof frame.data);
    memcpy(frame.data, record.data, len);
    return RecordKind::DATA;
}

StatusActions decodeStatus(UNSIGNED32 flags) {
    StatusActions act = {CO_COMM_STATE_EVENT_BUS_ON, false, 0};
    if (flags & STATUS_BUS_OFF) {
        act.stateEvent = CO_COMM_STATE_EVENT_BUS_OFF;
        act.recover = true;
    } else if (flags & (STATUS_PASSIVE | STATUS_PASSIVE_2)) {
        act.stateEvent = CO_COMM_STATE_EVENT_PASSIVE;
    }
    if (flags & STATUS_OVERRUN) act.overruns++;
    if (flags & STATUS_OVERRUN_2) act.overruns++;
    return act;
}

struct timeval waitTimeout(UNSIGNED32 timeoutMs) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000u);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000u) * 1000u);
    return tv;
}

struct timespec tickInterval(UNSIGNED32 intervalUs) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(intervalUs / 1000000u);
    ts.tv_nsec = static_cast<long>((intervalUs % 1000000u) * 1000u);
    return ts;
}

} /* namespace codrv */
