/* Transport: a SocketCAN network interface (can0, vcan0) through a CAN_RAW socket, its bit
 * rate and restart through rtnetlink.
 *
 * The node does not receive its own frames; other sockets on the host do (the kernel's
 * loopback stays on), so candump beside the node sees what it sends. A stopped controller is
 * a socket whose filters take nothing: the interface itself may serve others and is never
 * taken down. After bus off the controller is restarted through rtnetlink, unless it restarts
 * itself (restart-ms). A full transmit queue of the interface (ENOBUFS) or socket buffer (EAGAIN)
 * is a refused write: the frame stays queued and is offered again. An interface that goes down or
 * away is reported once as bus off, the socket closed, and the interface looked for once a second
 * until it is up again. */
#include <errno.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codrv_transport.h"

namespace codrv {
namespace {

enum class LineState { CLOSED, OPEN, LOST, GONE };
/* LOST: the interface went down or away and that is not yet reported. GONE: reported, the
 * socket closed until the interface is up again. */
LineState lineState = LineState::CLOSED;
int canFd = -1;
char ifName[IF_NAMESIZE];
int ifIndex = 0;
UNSIGNED32 lastDrops = 0; /* the socket's count of frames dropped for want of room */
long long lostAtMs = 0;
LinkInfo link; /* as last read by the bit-rate request */

constexpr int NETLINK_ANSWER_MS = 1000;

/* ---- rtnetlink ---- */

struct LinkRequest {
    struct nlmsghdr header;
    struct ifinfomsg info;
    UNSIGNED8 attrs[128];
};

void requestFor(LinkRequest &req, UNSIGNED16 type, UNSIGNED16 flags) {
    memset(&req, 0, sizeof req);
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof req.info);
    req.header.nlmsg_type = type;
    req.header.nlmsg_flags = static_cast<UNSIGNED16>(NLM_F_REQUEST | flags);
    req.info.ifi_family = AF_UNSPEC;
    req.info.ifi_index = ifIndex;
}

/* Append an attribute; returns its offset in the message, for nesting. */
size_t addAttr(LinkRequest &req, UNSIGNED16 type, const void *data, size_t len) {
    const size_t at = NLMSG_ALIGN(req.header.nlmsg_len);
    struct rtattr a;
    a.rta_type = type;
    a.rta_len = static_cast<UNSIGNED16>(RTA_LENGTH(len));
    UNSIGNED8 *base = reinterpret_cast<UNSIGNED8 *>(&req);
    memcpy(base + at, &a, sizeof a);
    if (len > 0) memcpy(base + at + RTA_LENGTH(0), data, len);
    req.header.nlmsg_len = static_cast<UNSIGNED32>(at + RTA_ALIGN(a.rta_len));
    return at;
}

/* Close a nested attribute opened by addAttr(req, type, NULL, 0). */
void endNest(LinkRequest &req, size_t at) {
    UNSIGNED8 *base = reinterpret_cast<UNSIGNED8 *>(&req);
    const UNSIGNED16 len = static_cast<UNSIGNED16>(req.header.nlmsg_len - at);
    memcpy(base + at + offsetof(struct rtattr, rta_len), &len, sizeof len);
}

/* Send the request; wait (bounded) for its answer: 0, or -1 with errno set. With info, the
 * answer is the link message, parsed into it. */
int rtnl(LinkRequest &req, LinkInfo *info) {
    static UNSIGNED32 seq = 0;
    req.header.nlmsg_seq = ++seq;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    int result = -1;
    int e = ETIMEDOUT;
    if (sendto(fd, &req, req.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel),
               sizeof kernel) < 0) {
        e = errno;
    } else {
        static UNSIGNED8 buf[16384];
        const long long deadline = monotonicMs() + NETLINK_ANSWER_MS;
        bool done = false;
        while (!done) {
            const long long left = deadline - monotonicMs();
            if (!waitReadable(fd, left > 0 ? static_cast<int>(left) : 0)) break;
            const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                e = errno;
                break;
            }
            size_t left8 = static_cast<size_t>(got);
            for (struct nlmsghdr *h = reinterpret_cast<struct nlmsghdr *>(buf); NLMSG_OK(h, left8);
                 h = NLMSG_NEXT(h, left8)) {
                if (h->nlmsg_seq != req.header.nlmsg_seq) continue;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    struct nlmsgerr err;
                    memcpy(&err, NLMSG_DATA(h), sizeof err);
                    e = -err.error;
                    result = err.error == 0 ? 0 : -1;
                    done = true;
                    break;
                }
                if (info != NULL && parseLinkMessage(h, h->nlmsg_len, *info)) {
                    result = 0;
                    done = true;
                    break;
                }
            }
        }
    }
    close(fd);
    if (result != 0) errno = e;
    return result;
}

int linkQuery(LinkInfo &info) {
    LinkRequest req;
    requestFor(req, RTM_GETLINK, 0);
    return rtnl(req, &info);
}

/* Set the interface up; the bit rate of a controller first, if bitRate is not 0. */
int linkConfigure(UNSIGNED32 bitRate) {
    LinkRequest req;
    if (bitRate != 0) {
        requestFor(req, RTM_NEWLINK, NLM_F_ACK);
        const size_t linkinfo = addAttr(req, IFLA_LINKINFO, NULL, 0);
        addAttr(req, IFLA_INFO_KIND, "can", 3);
        const size_t data = addAttr(req, IFLA_INFO_DATA, NULL, 0);
        struct can_bittiming bt;
        memset(&bt, 0, sizeof bt);
        bt.bitrate = bitRate;
        addAttr(req, IFLA_CAN_BITTIMING, &bt, sizeof bt);
        endNest(req, data);
        endNest(req, linkinfo);
        if (rtnl(req, NULL) != 0) return -1;
    }
    requestFor(req, RTM_NEWLINK, NLM_F_ACK);
    req.info.ifi_flags = IFF_UP;
    req.info.ifi_change = IFF_UP;
    return rtnl(req, NULL);
}

/* The controller's restart after bus off, where it has no automatic one. */
void linkRestart() {
    if (strcmp(link.kind, "can") != 0 || (link.hasRestartMs && link.restartMs != 0)) return;
    LinkRequest req;
    requestFor(req, RTM_NEWLINK, NLM_F_ACK);
    const size_t linkinfo = addAttr(req, IFLA_LINKINFO, NULL, 0);
    addAttr(req, IFLA_INFO_KIND, "can", 3);
    const size_t data = addAttr(req, IFLA_INFO_DATA, NULL, 0);
    const UNSIGNED32 restart = 1;
    addAttr(req, IFLA_CAN_RESTART, &restart, sizeof restart);
    endNest(req, data);
    endNest(req, linkinfo);
    if (rtnl(req, NULL) == 0 || errno == EBUSY) return; /* EBUSY: no longer bus off */
    /* Not permitted, or a driver without the restart: the controller stays off the bus until
     * someone restarts it, which the user must know. */
    fprintf(stderr,
            "CAN interface %s stays bus off: its restart was refused (%s); restart it "
            "with ip link set %s type can restart, or set restart-ms\n",
            ifName, strerror(errno), ifName);
}

/* ---- the socket ---- */

int setFilters(bool take) {
    if (canFd < 0) {
        errno = ENETDOWN;
        return -1;
    }
    const struct can_filter all = {0, 0};
    const can_err_mask_t errors = take ? ERROR_CLASSES : 0;
    if (setsockopt(canFd, SOL_CAN_RAW, CAN_RAW_FILTER, &all, take ? sizeof all : 0) != 0 ||
        setsockopt(canFd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0) {
        return -1;
    }
    return 0;
}

/* A stopped socket on the interface: 0, or -1 with errno set and nothing open. */
int openSocket() {
    const int index = static_cast<int>(if_nametoindex(ifName));
    if (index == 0) {
        errno = ENODEV;
        return -1;
    }
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) return -1;
    const int on = 1, off = 0;
    struct sockaddr_can addr;
    memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = index;
    const can_err_mask_t noErrors = 0;
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, NULL, 0) != 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &noErrors, sizeof noErrors) != 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &off, sizeof off) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        return closeFailed(fd);
    }
    canFd = fd;
    ifIndex = index;
    lastDrops = 0;
    lineState = LineState::OPEN;
    return 0;
}

void closeSocket() {
    if (canFd >= 0) close(canFd);
    canFd = -1;
}

void lineLost() {
    if (lineState == LineState::OPEN) lineState = LineState::LOST;
}

bool lineError(int e) {
    return e == ENETDOWN || e == ENODEV || e == ENXIO || e == ENETUNREACH;
}

/* ---- the transport ---- */

int scOpen(const char *name) {
    snprintf(ifName, sizeof ifName, "%s", name);
    memset(&link, 0, sizeof link);
    if (openSocket() != 0) return -1;
    printf("CAN interface %s (SocketCAN)\n", ifName);
    return 0;
}

Input scRead(CO_CAN_FRAME_T &frame, StatusActions &status) {
    status = StatusActions{CO_COMM_STATE_EVENT_NONE, false, 0};
    if (lineState == LineState::LOST) {
        lineState = LineState::GONE;
        closeSocket();
        lostAtMs = monotonicMs();
        /* no recovery: there is no controller to restart until the interface is back */
        status.stateEvent = CO_COMM_STATE_EVENT_BUS_OFF;
        return Input::STATUS;
    }
    if (lineState != LineState::OPEN) return Input::NONE;

    struct can_frame cf;
    struct iovec iov = {&cf, sizeof cf};
    union {
        char buf[CMSG_SPACE(sizeof(UNSIGNED32))];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    const ssize_t n = recvmsg(canFd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        if (!lineError(errno)) return Input::NONE;
        lineLost();
        return scRead(frame, status);
    }
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            UNSIGNED32 drops;
            memcpy(&drops, CMSG_DATA(c), sizeof drops);
            /* frames were lost before this one because the node read too slowly */
            if (drops != lastDrops) status.overruns = 1;
            lastDrops = drops;
        }
    }
    if (n != static_cast<ssize_t>(sizeof cf)) return status.overruns ? Input::STATUS : Input::SKIP;
    if (cf.can_id & CAN_ERR_FLAG) {
        const unsigned lost = status.overruns;
        status = decodeErrorFrame(cf);
        status.overruns += lost;
        return Input::STATUS;
    }
    decodeCanFrame(cf, frame);
    return Input::FRAME;
}

int scWrite(const CO_CAN_FRAME_T &frame) {
    if (lineState != LineState::OPEN) {
        errno = ENETDOWN;
        return -1;
    }
    struct can_frame cf;
    encodeCanFrame(frame, cf);
    if (send(canFd, &cf, sizeof cf, MSG_DONTWAIT | MSG_NOSIGNAL) ==
        static_cast<ssize_t>(sizeof cf)) {
        return 0;
    }
    /* ENOBUFS, EAGAIN: the interface's queue or the socket's buffer is full */
    if (lineError(errno)) lineLost();
    return -1;
}

/* Bit rate: set on a controller that is down, then brought up; on one that is up, read and
 * compared. A virtual interface has none. Messages on standard output; what the user must
 * change on standard error. */
int scBitRate(UNSIGNED32 kbit) {
    if (linkQuery(link) != 0) return -1;
    const bool controller = strcmp(link.kind, "can") == 0;
    const UNSIGNED32 wanted = kbit * 1000u;
    if (!link.up) {
        if (linkConfigure(controller ? wanted : 0) != 0 || linkQuery(link) != 0) {
            const int e = errno;
            fprintf(stderr,
                    "CAN interface %s is down and cannot be set up by this process; as "
                    "root: ip link set %s up",
                    ifName, ifName);
            if (controller) fprintf(stderr, " type can bitrate %u", static_cast<unsigned>(wanted));
            fprintf(stderr, "\n");
            errno = e;
            return -1;
        }
        /* Binding to the interface while it was down left ENETDOWN pending on the socket;
         * it is stale now: read it away, or the first write would take the line for lost. */
        int stale = 0;
        socklen_t len = sizeof stale;
        (void)getsockopt(canFd, SOL_SOCKET, SO_ERROR, &stale, &len);
        printf("CAN interface %s was down: %s", ifName, controller ? "bit rate set, " : "");
        printf("brought up\n");
    }
    if (!controller) {
        printf("CAN interface %s is virtual (%s): it has no bit rate\n", ifName,
               link.kind[0] != '\0' ? link.kind : "no CAN controller");
        return 0;
    }
    if (link.bitRate != wanted) {
        fprintf(stderr,
                "CAN interface %s runs at %u kbit/s, not at the %u kbit/s asked for; "
                "to change it: ip link set %s down; ip link set %s up type can bitrate %u\n",
                ifName, static_cast<unsigned>(link.bitRate / 1000u), static_cast<unsigned>(kbit),
                ifName, ifName, static_cast<unsigned>(wanted));
    }
    if (link.hasRestartMs && link.restartMs != 0) {
        printf(
            "CAN interface %s at %u kbit/s; after bus off the controller restarts itself "
            "(restart-ms %u)\n",
            ifName, static_cast<unsigned>(link.bitRate / 1000u),
            static_cast<unsigned>(link.restartMs));
    } else {
        printf(
            "CAN interface %s at %u kbit/s; after bus off the node restarts the controller "
            "(netlink)\n",
            ifName, static_cast<unsigned>(link.bitRate / 1000u));
    }
    return 0;
}

int scControl(Control request, UNSIGNED32 value) {
    switch (request) {
        case Control::START:
            return setFilters(true);
        case Control::STOP:
            return setFilters(false);
        case Control::RESET:
            linkRestart();
            return 0;
        case Control::CLEAR:
            /* the socket holds only frames the controller received whole: they are kept */
            return 0;
        case Control::BIT_RATE:
            return scBitRate(value);
    }
    return 0;
}

int scWaitFd() {
    return lineState == LineState::OPEN ? canFd : -1;
}

bool scResume() {
    if (lineState != LineState::GONE || monotonicMs() - lostAtMs < RETRY_MS) return false;
    lostAtMs = monotonicMs();
    /* a new interface of the same name has a new index */
    ifIndex = static_cast<int>(if_nametoindex(ifName));
    LinkInfo now;
    if (ifIndex == 0 || linkQuery(now) != 0 || !now.up) return false;
    return openSocket() == 0;
}

void scClose() {
    closeSocket();
    lineState = LineState::CLOSED;
    ifIndex = 0;
}

} /* namespace */

const Transport socketCan = {scOpen, scRead, scWrite, scControl, scWaitFd, scResume, scClose};

} /* namespace codrv */
