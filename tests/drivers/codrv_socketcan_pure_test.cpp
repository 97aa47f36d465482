// The SocketCAN transport's steps that need no CAN socket: which names are interfaces, the
// CAN_RAW frame coding, error frames, and the rtnetlink link message.
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codrv_linux.h"

namespace {

TEST(SocketCanNameTest, InterfaceIsTheNameWithoutItsDevPrefix) {
    struct Case {
        const char *device;
        const char *ifname;  // nullptr: no interface name
    };
    const Case cases[] = {
        {"/dev/can0", "can0"},
        {"/dev/vcan0", "vcan0"},
        {"vcan1", "vcan1"},
        {"/dev/abcdefghijklmno", "abcdefghijklmno"},  // 15 characters: the longest
        {"/dev/abcdefghijklmnop", nullptr},
        {"/dev/", nullptr},
        {"", nullptr},
        {"./can0", nullptr},
        {"/tmp/bus/vcan0", nullptr},
        {"/dev/net/can0", nullptr},
        {"/dev/..", nullptr},
        {"/nonexistent/can0", nullptr},
    };
    for (const auto &c : cases) {
        char ifname[IF_NAMESIZE];
        std::memset(ifname, 'x', sizeof ifname);
        const bool got = codrv::interfaceName(c.device, ifname);
        ASSERT_EQ(got, c.ifname != nullptr) << c.device;
        if (got) {
            EXPECT_STREQ(ifname, c.ifname) << c.device;
        }
    }
}

CO_CAN_FRAME_T frame(UNSIGNED32 id, bool ext, bool rtr, std::vector<UNSIGNED8> data,
                     UNSIGNED8 len) {
    CO_CAN_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.canId = id;
    f.extended = ext ? CO_TRUE : CO_FALSE;
    f.rtr = rtr ? CO_TRUE : CO_FALSE;
    f.len = len;
    for (size_t i = 0; i < data.size() && i < 8; i++) f.data[i] = data[i];
    return f;
}

TEST(SocketCanFrameTest, QueueFramesBecomeClassicalRawFrames) {
    struct Case {
        CO_CAN_FRAME_T frame;
        canid_t id;
        UNSIGNED8 dlc;
        std::vector<UNSIGNED8> data;
    };
    const Case cases[] = {
        {frame(0x123, false, false, {0x11, 0x22}, 2), 0x123, 2, {0x11, 0x22}},
        {frame(0x1ABCDEF0, true, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8),
         0x1ABCDEF0 | CAN_EFF_FLAG,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {frame(0, true, false, {}, 0), CAN_EFF_FLAG, 0, {}},
        // Remote: the length asked for, no data bytes.
        {frame(0x720, false, true, {0xEE}, 1), 0x720 | CAN_RTR_FLAG, 1, {}},
        {frame(0x12345678, true, true, {}, 3), 0x12345678 | CAN_EFF_FLAG | CAN_RTR_FLAG, 3, {}},
        // Identifier bits beyond the frame's size never reach the flag bits.
        {frame(0xFFFFF800 | 0x7FF, false, false, {}, 0), 0x7FF, 0, {}},
        {frame(0xFFFFFFFF, true, false, {}, 0), CAN_EFF_MASK | CAN_EFF_FLAG, 0, {}},
        {frame(0x100, false, false, {9, 9, 9, 9, 9, 9, 9, 9}, 200),
         0x100,
         8,
         {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame.canId);
        can_frame out;
        std::memset(&out, 0xA5, sizeof out);
        codrv::encodeCanFrame(c.frame, out);
        EXPECT_EQ(out.can_id, c.id);
        EXPECT_EQ(out.can_dlc, c.dlc);
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(out.data[i], i < c.data.size() ? c.data[i] : 0) << i;
    }
}

TEST(SocketCanFrameTest, RawFramesBecomeQueueFrames) {
    struct Case {
        canid_t id;
        UNSIGNED8 dlc;
        UNSIGNED32 canId;
        bool ext, rtr;
        UNSIGNED8 len;
    };
    const Case cases[] = {
        {0x5A0, 8, 0x5A0, false, false, 8},
        {0x10203040 | CAN_EFF_FLAG, 4, 0x10203040, true, false, 4},
        {0x1A0 | CAN_RTR_FLAG, 0, 0x1A0, false, true, 0},
        {0x1ABCDEF0 | CAN_EFF_FLAG | CAN_RTR_FLAG, 3, 0x1ABCDEF0, true, true, 3},
        {0x123, 15, 0x123, false, false, 8},  // a length code above 8 still means 8 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        can_frame in;
        std::memset(&in, 0, sizeof in);
        in.can_id = c.id;
        in.can_dlc = c.dlc;
        for (UNSIGNED8 i = 0; i < 8; i++) in.data[i] = static_cast<UNSIGNED8>(i + 1);
        CO_CAN_FRAME_T f;
        std::memset(&f, 0x5A, sizeof f);
        codrv::decodeCanFrame(in, f);
        EXPECT_EQ(f.canId, c.canId);
        EXPECT_EQ(f.extended, c.ext ? CO_TRUE : CO_FALSE);
        EXPECT_EQ(f.rtr, c.rtr ? CO_TRUE : CO_FALSE);
        EXPECT_EQ(f.len, c.len);
        for (UNSIGNED8 i = 0; i < 8; i++)
            EXPECT_EQ(f.data[i], !c.rtr && i < c.len ? i + 1 : 0) << +i;
    }
}

TEST(SocketCanErrorTest, ErrorFramesMeanWhatStatusRecordsMean) {
    struct Case {
        canid_t cls;
        UNSIGNED8 dlc, crtl;
        CO_COMM_STATE_EVENT_T event;
        bool recover;
        unsigned overruns;
    };
    const Case cases[] = {
        {CAN_ERR_BUSOFF, 8, 0, CO_COMM_STATE_EVENT_BUS_OFF, true, 0},
        // bus off outranks what the controller byte says
        {CAN_ERR_BUSOFF | CAN_ERR_CRTL, 8, CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_RX_OVERFLOW,
         CO_COMM_STATE_EVENT_BUS_OFF, true, 1},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_RX_PASSIVE, CO_COMM_STATE_EVENT_PASSIVE, false, 0},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_TX_PASSIVE, CO_COMM_STATE_EVENT_PASSIVE, false, 0},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_TX_WARNING, CO_COMM_STATE_EVENT_BUS_ON, false, 0},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_ACTIVE, CO_COMM_STATE_EVENT_BUS_ON, false, 0},
        {CAN_ERR_RESTARTED, 8, 0, CO_COMM_STATE_EVENT_BUS_ON, false, 0},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_RX_OVERFLOW, CO_COMM_STATE_EVENT_NONE, false, 1},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW,
         CO_COMM_STATE_EVENT_NONE, false, 2},
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_RX_OVERFLOW,
         CO_COMM_STATE_EVENT_PASSIVE, false, 1},
        // Without a state in it, an error frame changes no state.
        {CAN_ERR_CRTL, 8, CAN_ERR_CRTL_UNSPEC, CO_COMM_STATE_EVENT_NONE, false, 0},
        {CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_ACK, 8, 0, CO_COMM_STATE_EVENT_NONE, false, 0},
        // The controller byte only where the class and the length say it is there.
        {CAN_ERR_PROT, 8, CAN_ERR_CRTL_RX_PASSIVE, CO_COMM_STATE_EVENT_NONE, false, 0},
        {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_PASSIVE, CO_COMM_STATE_EVENT_NONE, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cls << " " << +c.crtl);
        can_frame f;
        std::memset(&f, 0, sizeof f);
        f.can_id = CAN_ERR_FLAG | c.cls;
        f.can_dlc = c.dlc;
        f.data[1] = c.crtl;
        const codrv::StatusActions act = codrv::decodeErrorFrame(f);
        EXPECT_EQ(act.stateEvent, c.event);
        EXPECT_EQ(act.recover, c.recover);
        EXPECT_EQ(act.overruns, c.overruns);
    }
}

// An RTM_NEWLINK message as the kernel sends it, built attribute by attribute.
class LinkMessage {
public:
    LinkMessage(int index, unsigned flags) {
        nlmsghdr h{};
        h.nlmsg_type = RTM_NEWLINK;
        append(&h, sizeof h);
        ifinfomsg i{};
        i.ifi_index = index;
        i.ifi_flags = flags;
        append(&i, sizeof i);
    }
    size_t open(unsigned short type) {
        const size_t at = bytes_.size();
        attr(type, nullptr, 0);
        return at;
    }
    void close(size_t at) {
        const unsigned short len = static_cast<unsigned short>(bytes_.size() - at);
        std::memcpy(&bytes_[at], &len, sizeof len);
    }
    void attr(unsigned short type, const void *data, size_t len) {
        rtattr a{};
        a.rta_type = type;
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
        append(&a, sizeof a);
        append(data, len);
        bytes_.resize(RTA_ALIGN(bytes_.size()));
    }
    void u32(unsigned short type, UNSIGNED32 v) { attr(type, &v, sizeof v); }
    std::vector<UNSIGNED8> done() {
        const UNSIGNED32 len = static_cast<UNSIGNED32>(bytes_.size());
        std::memcpy(&bytes_[0], &len, sizeof len);
        return bytes_;
    }

private:
    void append(const void *p, size_t n) {
        const UNSIGNED8 *b = static_cast<const UNSIGNED8 *>(p);
        if (n > 0) bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<UNSIGNED8> bytes_;
};

std::vector<UNSIGNED8> controllerMessage(unsigned flags, UNSIGNED32 bitRate, bool restart,
                                         UNSIGNED32 restartMs) {
    LinkMessage m(7, flags);
    m.attr(IFLA_IFNAME, "can0", 5);
    m.u32(IFLA_MTU, 16);
    const size_t info = m.open(IFLA_LINKINFO);
    m.attr(IFLA_INFO_KIND, "can", 4);  // the kernel's string carries its NUL
    const size_t data = m.open(IFLA_INFO_DATA);
    m.u32(IFLA_CAN_STATE, CAN_STATE_ERROR_ACTIVE);
    can_bittiming bt{};
    bt.bitrate = bitRate;
    bt.sample_point = 875;
    m.attr(IFLA_CAN_BITTIMING, &bt, sizeof bt);
    if (restart) m.u32(IFLA_CAN_RESTART_MS, restartMs);
    m.close(data);
    m.close(info);
    m.u32(IFLA_TXQLEN, 10);
    return m.done();
}

TEST(SocketCanLinkTest, ControllerLinkGivesStateKindRateAndRestart) {
    const auto msg = controllerMessage(IFF_UP | IFF_RUNNING, 500000, true, 100);
    codrv::LinkInfo info;
    ASSERT_TRUE(codrv::parseLinkMessage(msg.data(), msg.size(), info));
    EXPECT_EQ(info.index, 7);
    EXPECT_TRUE(info.up);
    EXPECT_STREQ(info.kind, "can");
    EXPECT_EQ(info.bitRate, 500000u);
    EXPECT_TRUE(info.hasRestartMs);
    EXPECT_EQ(info.restartMs, 100u);

    const auto down = controllerMessage(0, 0, false, 0);
    ASSERT_TRUE(codrv::parseLinkMessage(down.data(), down.size(), info));
    EXPECT_FALSE(info.up);
    EXPECT_STREQ(info.kind, "can");
    EXPECT_EQ(info.bitRate, 0u);
    EXPECT_FALSE(info.hasRestartMs);
}

TEST(SocketCanLinkTest, VirtualLinkHasAKindAndNoRate) {
    LinkMessage m(3, IFF_UP);
    const size_t info = m.open(IFLA_LINKINFO);
    m.attr(IFLA_INFO_KIND, "vcan", 5);
    m.close(info);
    const auto msg = m.done();
    codrv::LinkInfo li;
    ASSERT_TRUE(codrv::parseLinkMessage(msg.data(), msg.size(), li));
    EXPECT_STREQ(li.kind, "vcan");
    EXPECT_EQ(li.bitRate, 0u);
    EXPECT_TRUE(li.up);
}

TEST(SocketCanLinkTest, CutOrForeignMessagesAreRefusedAndNeverReadPastTheirEnd) {
    const auto msg = controllerMessage(IFF_UP, 250000, true, 0);
    codrv::LinkInfo info;
    // Shorter than the header and the link record: no link message.
    EXPECT_FALSE(codrv::parseLinkMessage(msg.data(), NLMSG_LENGTH(sizeof(ifinfomsg)) - 1, info));
    // A buffer shorter than the message says.
    EXPECT_FALSE(codrv::parseLinkMessage(msg.data(), msg.size() - 1, info));
    auto other = msg;
    const UNSIGNED16 type = RTM_NEWADDR;
    std::memcpy(&other[offsetof(nlmsghdr, nlmsg_type)], &type, sizeof type);
    EXPECT_FALSE(codrv::parseLinkMessage(other.data(), other.size(), info));
    // An attribute whose length runs past the message ends the walk; what came before stays.
    for (size_t cut = NLMSG_LENGTH(sizeof(ifinfomsg)); cut < msg.size(); cut += 4) {
        std::vector<UNSIGNED8> head(msg.begin(), msg.begin() + static_cast<long>(cut));
        const UNSIGNED32 len = static_cast<UNSIGNED32>(cut);
        std::memcpy(head.data(), &len, sizeof len);
        std::vector<UNSIGNED8> copy(head);  // exactly cut bytes: a sanitizer sees any overread
        ASSERT_TRUE(codrv::parseLinkMessage(copy.data(), copy.size(), info)) << cut;
        EXPECT_EQ(info.index, 7);
        EXPECT_TRUE(info.bitRate == 0u || info.bitRate == 250000u);
    }
}

}  // namespace
