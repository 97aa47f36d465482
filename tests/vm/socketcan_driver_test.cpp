// The CAN driver on a real SocketCAN interface (vcan0, vcan1) of a real kernel: the stack's
// queues on one side, CAN_RAW sockets of the test on the other. Runs inside the guest of
// scripts/vmtest.sh (as root: it reconfigures the interfaces with ip and tc).
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codrv_linux.h"

extern "C" {
#include "co_canopen.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(5);  // bound of every wait; the guest is slow

std::vector<CO_CAN_STATE_T> canStates;
std::vector<CO_COMM_STATE_EVENT_T> commEvents;
void onCanState(CO_CAN_STATE_T s) {
    canStates.push_back(s);
}
void onCommEvent(CO_COMM_STATE_EVENT_T e) {
    commEvents.push_back(e);
}

int sh(const std::string &cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string shOut(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// candump-style text of a frame: "123#1122", "12345678#R3".
std::string text(canid_t id, uint8_t len, const uint8_t *data) {
    char buf[64];
    const bool ext = id & CAN_EFF_FLAG;
    int n = std::snprintf(buf, sizeof buf, ext ? "%08X#" : "%03X#",
                          id & (ext ? CAN_EFF_MASK : CAN_SFF_MASK));
    if (id & CAN_RTR_FLAG) {
        if (len > 0)
            std::snprintf(buf + n, sizeof buf - n, "R%u", len);
        else
            std::snprintf(buf + n, sizeof buf - n, "R");
        return buf;
    }
    for (unsigned i = 0; i < len && i < 8; i++)
        n += std::snprintf(buf + n, sizeof buf - n, "%02X", data[i]);
    return buf;
}

std::string text(const CO_CAN_FRAME_T &f) {
    canid_t id = f.canId | (f.extended ? CAN_EFF_FLAG : 0u) | (f.rtr ? CAN_RTR_FLAG : 0u);
    return text(id, f.len, f.data);
}

can_frame parse(const std::string &s) {
    can_frame f{};
    const auto hash = s.find('#');
    f.can_id = static_cast<canid_t>(std::stoul(s.substr(0, hash), nullptr, 16));
    if (hash > 3) f.can_id |= CAN_EFF_FLAG;
    const std::string rest = s.substr(hash + 1);
    if (!rest.empty() && rest[0] == 'R') {
        f.can_id |= CAN_RTR_FLAG;
        f.can_dlc = rest.size() > 1 ? static_cast<uint8_t>(rest[1] - '0') : 0;
        return f;
    }
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        f.data[f.can_dlc++] = static_cast<uint8_t>(std::stoul(rest.substr(i, 2), nullptr, 16));
    }
    return f;
}

// A CAN_RAW socket of the test: another node on the line.
class Peer {
public:
    explicit Peer(const char *ifname, bool errors = false) {
        fd_ = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK, CAN_RAW);
        sockaddr_can addr{};
        addr.can_family = AF_CAN;
        addr.can_ifindex = static_cast<int>(if_nametoindex(ifname));
        if (errors) {  // error frames only
            const can_err_mask_t all = CAN_ERR_MASK;
            setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
            setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &all, sizeof all);
        }
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    bool send(const can_frame &f) {
        for (int i = 0; i < 1000; i++) {
            if (write(fd_, &f, sizeof f) == static_cast<ssize_t>(sizeof f)) return true;
            if (errno != ENOBUFS && errno != EAGAIN) return false;
            usleep(1000);
        }
        return false;
    }
    bool send(const std::string &s) { return send(parse(s)); }
    bool receive(can_frame &f, int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        return read(fd_, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    }
    std::vector<std::string> frames(size_t n, int timeoutMs = 3000) {
        std::vector<std::string> out;
        can_frame f;
        while (out.size() < n && receive(f, timeoutMs))
            out.push_back(text(f.can_id, f.can_dlc, f.data));
        return out;
    }
    bool quiet(int ms = 200) {
        can_frame f;
        return !receive(f, ms);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class SocketCanDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(sh("ip link show vcan0"), 0) << "no vcan0: run in the guest";
    }

    void SetUp() override {
        canStates.clear();
        commEvents.clear();
        static const CO_SERVICE_INIT_VAL_T init = {
            {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
            {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
            {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr}};
        coCanOpenStackVarInit(&init);
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY);
        ASSERT_EQ(coEventRegister_CAN_STATE(onCanState), RET_OK);
        ASSERT_EQ(coEventRegister_COMM_EVENT(onCommEvent), RET_OK);
    }

    void TearDown() override {
        codrv::canClose();
        sh("tc qdisc del dev vcan0 root");
        if (sh("ip link show vcan0") != 0) sh("ip link add dev vcan0 type vcan");
        sh("ip link set vcan0 up");
    }

    static void init(const char *name = "/dev/vcan0") {
        std::snprintf(can_device_name, sizeof can_device_name, "%s", name);
        ASSERT_EQ(codrvCanInit(250), RET_OK);
    }

    static UNSIGNED16 cob(CO_COB_DIR_T dir, const std::string &id, UNSIGNED8 len) {
        const can_frame f = parse(id + "#");
        const UNSIGNED16 c = icoCobCreate(dir, CO_COB_SERVICE_SDO_SERVER, 0);
        EXPECT_NE(c, CO_COB_NONE);
        const UNSIGNED32 cobId =
            (f.can_id & CAN_EFF_MASK) | ((f.can_id & CAN_EFF_FLAG) ? CO_COB_29BIT : 0u);
        EXPECT_EQ(icoCobSet(c, cobId, CO_FALSE, len), RET_OK);
        EXPECT_EQ(icoCobEnable(c), RET_OK);
        return c;
    }

    // The main loop's wait and the queue, until the condition holds (bounded).
    static bool waitFor(const std::function<bool()> &cond) {
        const auto deadline = Clock::now() + kWait;
        while (!cond()) {
            if (Clock::now() > deadline) return false;
            codrvWaitForEvent(5);
            icoQueueHandler();
        }
        return true;
    }

    static std::vector<std::string> takeReceived() {
        std::vector<std::string> out;
        CO_RX_MESSAGE_T msg;
        while (icoQueueGetReceiveMessage(&msg)) out.push_back(text(msg.frame));
        return out;
    }

    static std::vector<std::string> receiveFrames(size_t n) {
        std::vector<std::string> out;
        waitFor([&] {
            for (const auto &s : takeReceived()) out.push_back(s);
            return out.size() >= n;
        });
        return out;
    }
};

TEST_F(SocketCanDriverTest, InterfaceNamesOpenTheInterface) {
    for (const char *name : {"/dev/vcan0", "vcan1"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        init(name);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string ifname = std::string(name).substr(std::string(name).rfind('/') + 1);
        EXPECT_NE(out.find("CAN interface " + ifname + " (SocketCAN)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CAN interface " + ifname + " is virtual (vcan): it has no bit rate\n"),
                  std::string::npos)
            << out;
        codrv::canClose();
    }
}

TEST_F(SocketCanDriverTest, InterfaceThatIsDownIsBroughtUp) {
    ASSERT_EQ(sh("ip link set vcan0 down"), 0);
    testing::internal::CaptureStdout();
    init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CAN interface vcan0 was down: brought up\n"), std::string::npos) << out;
    EXPECT_NE(shOut("ip link show vcan0").find(",UP"), std::string::npos);
    // The socket bound while the interface was down still works: the line is not lost.
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    Peer peer("vcan0");
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    const UNSIGNED8 data = 3;
    ASSERT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);
    EXPECT_EQ(peer.frames(1), std::vector<std::string>{"181#03"});
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_ON});
}

TEST_F(SocketCanDriverTest, FramesBothWaysWithBothIdentifierSizesAndRemoteFrames) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    Peer peer("vcan0");
    ASSERT_TRUE(peer.ok());
    struct Case {
        const char *id;
        const char *frame;
        UNSIGNED8 len;
    };
    const Case cases[] = {
        {"123", "123#1122", 2},
        {"7FF", "7FF#0102030405060708", 8},
        {"1ABCDEF0", "1ABCDEF0#AABBCCDD", 4},
        {"00000000", "00000000#", 0},
        {"321", "321#R", 0},
        {"12345678", "12345678#R3", 3},
    };
    std::vector<UNSIGNED16> cobs;
    for (const auto &c : cases) cobs.push_back(cob(CO_COB_DIR_RECEIVE, c.id, c.len));
    for (const auto &c : cases) {
        ASSERT_TRUE(peer.send(c.frame)) << c.frame;
        EXPECT_EQ(receiveFrames(1), std::vector<std::string>{c.frame});
    }
    for (size_t i = 0; i < cobs.size(); i++) {
        const can_frame f = parse(cases[i].frame);
        if (!(f.can_id & CAN_RTR_FLAG)) {
            ASSERT_EQ(icoCobChangeType(cobs[i], CO_COB_DIR_TRANSMIT), RET_OK);
        }
        ASSERT_EQ(icoTransmitMessage(cobs[i], f.data, 0), RET_OK);
        icoQueueHandler();
        EXPECT_EQ(peer.frames(1), std::vector<std::string>{cases[i].frame});
    }
}

TEST_F(SocketCanDriverTest, OwnFramesReachOtherSocketsButNotTheNode) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    Peer peer("vcan0");
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    cob(CO_COB_DIR_RECEIVE, "182", 1);
    const UNSIGNED8 data = 0x42;
    ASSERT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);
    EXPECT_EQ(peer.frames(1), std::vector<std::string>{"181#42"});
    // Nothing reaches the node's receive ring, whatever its COBs would make of it.
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) codrvWaitForEvent(5);
    EXPECT_FALSE(coQueueReceiveMessageAvailable());
    ASSERT_TRUE(peer.send("182#01"));
    EXPECT_EQ(receiveFrames(1), std::vector<std::string>{"182#01"});
}

TEST_F(SocketCanDriverTest, StoppedControllerTakesNoFramesUntilEnabled) {
    init();
    Peer peer("vcan0");
    cob(CO_COB_DIR_RECEIVE, "201", 1);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "701", 1);
    const UNSIGNED8 boot = 0;
    ASSERT_EQ(icoTransmitMessage(tx, &boot, 0), RET_OK);
    ASSERT_TRUE(peer.send("201#01"));
    codrvCanDriverHandler();
    icoQueueHandler();
    EXPECT_TRUE(takeReceived().empty());
    EXPECT_TRUE(peer.quiet());
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_ON});
    icoQueueHandler();
    EXPECT_EQ(peer.frames(1), std::vector<std::string>{"701#00"});
    ASSERT_TRUE(peer.send("201#02"));
    EXPECT_EQ(receiveFrames(1), std::vector<std::string>{"201#02"});
}

TEST_F(SocketCanDriverTest, ErrorFramesOfTheLineGiveTheCanEvents) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    Peer peer("vcan0");
    Peer watcher("vcan0", true);  // any raw socket whose error filter takes them sees them
    cob(CO_COB_DIR_RECEIVE, "7FF", 0);
    struct Case {
        canid_t cls;
        uint8_t crtl;
        std::vector<CO_CAN_STATE_T> states;
        std::vector<CO_COMM_STATE_EVENT_T> events;
    };
    // In order: the stack filters repeated states.
    // State changes reach the CAN-state indication only; overruns are communication events.
    const Case cases[] = {
        {CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE, {CO_CAN_STATE_PASSIVE}, {}},
        {CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING, {CO_CAN_STATE_BUS_ON}, {}},
        {CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE, {CO_CAN_STATE_PASSIVE}, {}},
        {CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE, {CO_CAN_STATE_BUS_ON}, {}},
        {CAN_ERR_BUSOFF, 0, {CO_CAN_STATE_BUS_OFF}, {}},
        {CAN_ERR_RESTARTED, 0, {CO_CAN_STATE_BUS_ON}, {}},
        {CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW, {}, {CO_COMM_STATE_EVENT_CAN_OVERRUN}},
        // Bus errors carry no state: the node does not even ask for them.
        {CAN_ERR_PROT | CAN_ERR_BUSERROR, 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cls);
        canStates.clear();
        commEvents.clear();
        can_frame f{};
        f.can_id = CAN_ERR_FLAG | c.cls;
        f.can_dlc = CAN_ERR_DLC;
        f.data[1] = c.crtl;
        ASSERT_TRUE(peer.send(f));
        can_frame seen;
        ASSERT_TRUE(watcher.receive(seen, 3000));
        EXPECT_EQ(seen.can_id, f.can_id);
        // A data frame behind it marks the end of what the driver has to read.
        ASSERT_TRUE(peer.send("7FF#"));
        waitFor([] { return coQueueReceiveMessageAvailable() != CO_FALSE; });
        EXPECT_EQ(takeReceived(), std::vector<std::string>{"7FF#"});
        EXPECT_EQ(canStates, c.states);
        std::vector<CO_COMM_STATE_EVENT_T> events;
        for (auto e : commEvents)
            if (e != CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY) events.push_back(e);
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(SocketCanDriverTest, FullInterfaceQueueHoldsFramesUntilTheyLeaveInOrder) {
    // A line that takes a frame every 16 ms and holds one: the interface's queue is full
    // for the second frame of a burst, as a busy controller's small txqueuelen is.
    ASSERT_EQ(sh("tc qdisc add dev vcan0 root tbf rate 8kbit burst 16 limit 16"), 0);
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    Peer peer("vcan0");
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "5A0", 1);
    std::vector<std::string> want;
    for (UNSIGNED8 i = 0; i < CO_TR_BUFFER_CNT; i++) {
        ASSERT_EQ(icoTransmitMessage(tx, &i, 0), RET_OK);
        want.push_back("5A0#0" + std::to_string(i));
    }
    UNSIGNED8 extra = 9;
    EXPECT_EQ(icoTransmitMessage(tx, &extra, 0), RET_DRV_TRANS_BUFFER_FULL);
    std::vector<std::string> got;
    ASSERT_TRUE(waitFor([&] {
        can_frame f;
        while (peer.receive(f, 0)) got.push_back(text(f.can_id, f.can_dlc, f.data));
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(peer.quiet());
    // The queue refused the node's writes: what the kernel dropped, the node sent again.
    const std::string stats = shOut("tc -s qdisc show dev vcan0");
    const auto at = stats.find("dropped ");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_GT(std::stoul(stats.substr(at + 8)), 0u) << stats;
}

TEST_F(SocketCanDriverTest, InterfaceGoingDownIsReportedOnceAndItsReturnResumes) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    cob(CO_COB_DIR_RECEIVE, "201", 1);
    canStates.clear();
    ASSERT_EQ(sh("ip link set vcan0 down"), 0);
    ASSERT_TRUE(waitFor([] { return !canStates.empty(); }));
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF});
    // Not watched while away: every wait lasts its whole time-out.
    for (int i = 0; i < 5; i++) {
        const auto before = Clock::now();
        codrvWaitForEvent(20);
        EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(19));
    }
    const UNSIGNED8 data = 7;
    ASSERT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);
    icoQueueHandler();  // refused while down: it waits at the head
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF});
    ASSERT_EQ(sh("ip link set vcan0 up"), 0);
    Peer peer("vcan0");
    std::vector<std::string> got;
    ASSERT_TRUE(waitFor([&] {
        can_frame f;
        while (peer.receive(f, 0)) got.push_back(text(f.can_id, f.can_dlc, f.data));
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<std::string>{"181#07"});
    EXPECT_EQ(canStates, (std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF, CO_CAN_STATE_BUS_ON}));
    ASSERT_TRUE(peer.send("201#55"));
    EXPECT_EQ(receiveFrames(1), std::vector<std::string>{"201#55"});
}

TEST_F(SocketCanDriverTest, InterfaceDeletedAndCreatedAgainIsOpenedAgain) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    cob(CO_COB_DIR_RECEIVE, "201", 1);
    canStates.clear();
    ASSERT_EQ(sh("ip link del vcan0"), 0);
    ASSERT_TRUE(waitFor([] { return !canStates.empty(); }));
    // Back, but down: not yet.
    ASSERT_EQ(sh("ip link add dev vcan0 type vcan"), 0);
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < until) codrvWaitForEvent(5);
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF});
    ASSERT_EQ(sh("ip link set vcan0 up"), 0);
    ASSERT_TRUE(waitFor([] { return canStates.size() == 2; }));
    EXPECT_EQ(canStates.back(), CO_CAN_STATE_BUS_ON);
    Peer peer("vcan0");
    ASSERT_TRUE(peer.send("201#66"));
    EXPECT_EQ(receiveFrames(1), std::vector<std::string>{"201#66"});
}

TEST_F(SocketCanDriverTest, FramesLostInTheSocketAreReportedAsOverrun) {
    init();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    cob(CO_COB_DIR_RECEIVE, "300", 1);
    Peer peer("vcan0");
    // Far more than the socket's receive buffer holds while the node does not read; the
    // first frame queued after the loss tells the node about it.
    for (int i = 0; i < 4000; i++) ASSERT_TRUE(peer.send("300#01"));
    codrvCanDriverHandler();
    takeReceived();
    ASSERT_TRUE(peer.send("300#02"));
    commEvents.clear();
    bool last = false;
    for (int i = 0; i < 1000 && !last; i++) {
        codrvCanDriverHandler();
        for (const auto &f : takeReceived()) last = last || f == "300#02";
    }
    EXPECT_TRUE(last);
    EXPECT_NE(std::find(commEvents.begin(), commEvents.end(), CO_COMM_STATE_EVENT_CAN_OVERRUN),
              commEvents.end());
}

using SocketCanDriverDeathTest = SocketCanDriverTest;

TEST_F(SocketCanDriverDeathTest, InterfaceThatIsNoCanInterfaceEndsTheProcess) {
    std::snprintf(can_device_name, sizeof can_device_name, "%s", "/dev/lo");
    EXPECT_EXIT(codrvCanInit(250), testing::ExitedWithCode(1),
                "^Error opening CAN device /dev/lo\nopen: No such device\ntried the network "
                "interface lo, as there is no device node /dev/lo\n$");
}

}  // namespace
