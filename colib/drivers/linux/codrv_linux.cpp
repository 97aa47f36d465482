/* The steps of the Linux drivers that need no device: record and frame coding, status and
 * error-frame decoding, link messages and the time arithmetic. */
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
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

bool interfaceName(const char *deviceName, char (&ifname)[IF_NAMESIZE]) {
    static const char prefix[] = "/dev/";
    const char *name = deviceName;
    if (strncmp(name, prefix, sizeof prefix - 1) == 0) name += sizeof prefix - 1;
    const size_t len = strlen(name);
    if (len == 0 || len >= IF_NAMESIZE || strchr(name, '/') != NULL) return false;
    /* "." and ".." name directories, never an interface */
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    memcpy(ifname, name, len + 1);
    return true;
}

void encodeCanFrame(const CO_CAN_FRAME_T &frame, struct can_frame &out) {
    memset(&out, 0, sizeof out);
    if (frame.extended) {
        out.can_id = (frame.canId & CAN_EFF_MASK) | CAN_EFF_FLAG;
    } else {
        out.can_id = frame.canId & CAN_SFF_MASK;
    }
    const UNSIGNED8 len = frame.len > 8 ? 8 : frame.len;
    out.can_dlc = len;
    if (frame.rtr) {
        out.can_id |= CAN_RTR_FLAG;
    } else {
        memcpy(out.data, frame.data, len);
    }
}

void decodeCanFrame(const struct can_frame &in, CO_CAN_FRAME_T &frame) {
    const bool extended = (in.can_id & CAN_EFF_FLAG) != 0;
    frame.canId = in.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    frame.extended = extended ? CO_TRUE : CO_FALSE;
    frame.rtr = (in.can_id & CAN_RTR_FLAG) ? CO_TRUE : CO_FALSE;
    /* a classical frame's length code may say up to 15; it carries 8 bytes at most */
    const UNSIGNED8 len = in.can_dlc > 8 ? 8 : in.can_dlc;
    frame.len = len;
    memset(frame.data, 0, sizeof frame.data);
    if (!frame.rtr) memcpy(frame.data, in.data, len);
}

StatusActions decodeErrorFrame(const struct can_frame &err) {
    StatusActions act = {CO_COMM_STATE_EVENT_NONE, false, 0};
    const canid_t cls = err.can_id & CAN_ERR_MASK;
    /* the controller byte counts only where the frame carries it */
    const UNSIGNED8 crtl = (cls & CAN_ERR_CRTL) && err.can_dlc > 1 ? err.data[1] : 0;
    if (cls & CAN_ERR_BUSOFF) {
        act.stateEvent = CO_COMM_STATE_EVENT_BUS_OFF;
        act.recover = true;
    } else if (crtl & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) {
        act.stateEvent = CO_COMM_STATE_EVENT_PASSIVE;
    } else if ((cls & CAN_ERR_RESTARTED) ||
               (crtl & (CAN_ERR_CRTL_ACTIVE | CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING))) {
        /* warning is still error active: the node takes part in the bus as before */
        act.stateEvent = CO_COMM_STATE_EVENT_BUS_ON;
    }
    if (crtl & CAN_ERR_CRTL_RX_OVERFLOW) act.overruns++;
    if (crtl & CAN_ERR_CRTL_TX_OVERFLOW) act.overruns++;
    return act;
}

namespace {

/* Attributes of a netlink attribute area, walked with the kernel's alignment rules. */
template <typename F>
void eachAttribute(const void *area, size_t len, F f) {
    const UNSIGNED8 *p = static_cast<const UNSIGNED8 *>(area);
    while (len >= sizeof(struct rtattr)) {
        struct rtattr a;
        memcpy(&a, p, sizeof a);
        if (a.rta_len < sizeof a || a.rta_len > len) return;
        f(a.rta_type, p + RTA_LENGTH(0), static_cast<size_t>(a.rta_len - RTA_LENGTH(0)));
        const size_t step = RTA_ALIGN(a.rta_len);
        if (step >= len) return;
        p += step;
        len -= step;
    }
}

UNSIGNED32 u32Of(const UNSIGNED8 *p) {
    UNSIGNED32 v;
    memcpy(&v, p, sizeof v);
    return v;
}

} /* namespace */

bool parseLinkMessage(const void *msg, size_t len, LinkInfo &info) {
    memset(&info, 0, sizeof info);
    struct nlmsghdr h;
    if (len < NLMSG_LENGTH(sizeof(struct ifinfomsg))) return false;
    memcpy(&h, msg, sizeof h);
    if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len > len ||
        h.nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
        return false;
    }
    const UNSIGNED8 *body = static_cast<const UNSIGNED8 *>(msg) + NLMSG_LENGTH(0);
    struct ifinfomsg ifi;
    memcpy(&ifi, body, sizeof ifi);
    info.index = ifi.ifi_index;
    info.up = (ifi.ifi_flags & IFF_UP) != 0;
    const size_t attrOffset = NLMSG_LENGTH(0) + NLMSG_ALIGN(sizeof ifi);
    if (h.nlmsg_len < attrOffset) return true;
    eachAttribute(
        static_cast<const UNSIGNED8 *>(msg) + attrOffset, h.nlmsg_len - attrOffset,
        [&](unsigned short type, const UNSIGNED8 *p, size_t n) {
            if (type != IFLA_LINKINFO) return;
            eachAttribute(p, n, [&](unsigned short t, const UNSIGNED8 *q, size_t m) {
                if (t == IFLA_INFO_KIND) {
                    const size_t k = m < sizeof info.kind - 1 ? m : sizeof info.kind - 1;
                    memcpy(info.kind, q, k);
                    info.kind[k] = '\0';
                } else if (t == IFLA_INFO_DATA) {
                    eachAttribute(q, m, [&](unsigned short c, const UNSIGNED8 *r, size_t l) {
                        if (c == IFLA_CAN_BITTIMING && l >= sizeof(UNSIGNED32)) {
                            info.bitRate = u32Of(r); /* the first field of struct can_bittiming */
                        } else if (c == IFLA_CAN_RESTART_MS && l >= sizeof(UNSIGNED32)) {
                            info.hasRestartMs = true;
                            info.restartMs = u32Of(r);
                        }
                    });
                }
            });
        });
    return true;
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

int64_t ticksAt(int64_t baseNs, int64_t nowNs, UNSIGNED32 intervalUs) {
    if (nowNs <= baseNs || intervalUs == 0u) return 0;
    return (nowNs - baseNs) / (static_cast<int64_t>(intervalUs) * 1000);
}

int64_t tickInstantNs(int64_t baseNs, int64_t tick, UNSIGNED32 intervalUs) {
    return baseNs + tick * static_cast<int64_t>(intervalUs) * 1000;
}

UNSIGNED32 ticksToCount(UNSIGNED32 given, UNSIGNED32 elapsed) {
    const UNSIGNED32 ahead = elapsed - given;
    /* More than half the range ahead is a read from before the last count, not 124 days. */
    return ahead < 0x80000000uL ? ahead : 0u;
}

UNSIGNED32 claimTicks(std::atomic<UNSIGNED32> &given, UNSIGNED32 elapsed) {
    UNSIGNED32 seen = given.load(std::memory_order_acquire);
    for (;;) {
        const UNSIGNED32 fresh = ticksToCount(seen, elapsed);
        if (fresh == 0u) return 0u;
        /* On failure seen holds the newer count and the claim is made again from it. */
        if (given.compare_exchange_weak(seen, elapsed, std::memory_order_acq_rel)) return fresh;
    }
}

int64_t toNs(const struct timespec &ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct timespec fromNs(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} /* namespace codrv */
