// The CAN driver on a real cansim bus: the stack's queues on one side, a cansim node and the
// bus's fault injection on the other.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "codrv_linux.h"

extern "C" {
#include "co_canopen.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(3);  // bound of every wait for something to happen

std::vector<CO_CAN_STATE_T> canStates;
std::vector<CO_COMM_STATE_EVENT_T> commEvents;
void onCanState(CO_CAN_STATE_T s) {
    canStates.push_back(s);
}
void onCommEvent(CO_COMM_STATE_EVENT_T e) {
    commEvents.push_back(e);
}

std::string text(const CO_CAN_FRAME_T &f) {
    cansim::Frame c;
    c.id = f.canId;
    c.extended = f.extended != CO_FALSE;
    c.rtr = f.rtr != CO_FALSE;
    c.len = f.len;
    std::memcpy(c.data.data(), f.data, 8);
    return c.str();
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        canStates.clear();
        commEvents.clear();
        ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
        ASSERT_EQ(ctl.connect(bus.socketPath()), 0);
        static const CO_SERVICE_INIT_VAL_T init = {
            {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
            {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
            {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr}};
        coCanOpenStackVarInit(&init);
        // The variable initialisation leaves the filtered CAN and receive-queue states as the
        // last test left them; put back those of a fresh process before anyone listens.
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY);
        ASSERT_EQ(coEventRegister_CAN_STATE(onCanState), RET_OK);
        ASSERT_EQ(coEventRegister_COMM_EVENT(onCommEvent), RET_OK);
        std::snprintf(can_device_name, sizeof can_device_name, "%s", bus.socketPath().c_str());
        ASSERT_EQ(codrvCanInit(250), RET_OK);
        const auto nodes = ctl.list();
        ASSERT_EQ(nodes.size(), 1u);
        driver = nodes[0].id;
        ASSERT_EQ(peer.connect(bus.socketPath()), 0);
        ASSERT_EQ(peer.start(), 0);
    }

    void TearDown() override { codrv::canClose(); }

    // A COB of the SDO server (no duplicate suppression) for an identifier "123" or "12345678".
    static UNSIGNED16 cob(CO_COB_DIR_T dir, const std::string &id, UNSIGNED8 len) {
        const cansim::Frame f = cansim::Frame::parse(id + "#");
        const UNSIGNED16 c = icoCobCreate(dir, CO_COB_SERVICE_SDO_SERVER, 0);
        EXPECT_NE(c, CO_COB_NONE);
        EXPECT_EQ(icoCobSet(c, f.id | (f.extended ? CO_COB_29BIT : 0u), CO_FALSE, len), RET_OK);
        EXPECT_EQ(icoCobEnable(c), RET_OK);
        return c;
    }

    // Run the main loop's wait until the condition holds (bounded).
    static bool waitFor(const std::function<bool()> &cond) {
        const auto deadline = Clock::now() + kWait;
        while (!cond()) {
            if (Clock::now() > deadline) return false;
            codrvWaitForEvent(5);
            icoQueueHandler();
        }
        return true;
    }

    // Received frames from the stack's receive queue, as text.
    static std::vector<std::string> takeReceived() {
        std::vector<std::string> out;
        CO_RX_MESSAGE_T msg;
        while (icoQueueGetReceiveMessage(&msg)) out.push_back(text(msg.frame));
        return out;
    }

    // Wait until the driver has taken n frames from the bus.
    static std::vector<std::string> receiveFrames(size_t n) {
        std::vector<std::string> out;
        waitFor([&] {
            for (const auto &s : takeReceived()) out.push_back(s);
            return out.size() >= n;
        });
        return out;
    }

    std::vector<std::string> peerFrames(size_t n) {
        std::vector<std::string> out;
        cansim::Frame f;
        while (out.size() < n && peer.receive(f, 3000)) out.push_back(f.str());
        return out;
    }

    bool peerQuiet() {
        cansim::Frame f;
        return !peer.receive(f, 100);
    }

    // Wait until the bus has put n records into the driver's connection.
    bool deliveredToDriver(unsigned long n) {
        const auto deadline = Clock::now() + kWait;
        for (;;) {
            for (const auto &i : ctl.list())
                if (i.id == driver && i.received + i.dropped >= n) return i.received == n;
            if (Clock::now() > deadline) return false;
            usleep(2000);
        }
    }

    std::vector<std::string> driverRequests() { return ctl.requests(driver); }

    // The bus ends; one wait lets the driver see its connection close.
    void stopBus() {
        peer.close();
        ctl.close();
        ASSERT_EQ(bus.stop(), 0);
        codrvWaitForEvent(5);
    }

    // A new bus on the same path with a started peer. The driver is not run meanwhile, so
    // it cannot attach before the peer listens.
    void startBus(const std::vector<std::string> &args = {"--no-pacing"}) {
        ASSERT_TRUE(bus.start(CANSIM_PATH, args));
        ASSERT_EQ(ctl.connect(bus.socketPath()), 0);
        ASSERT_EQ(peer.connect(bus.socketPath()), 0);
        ASSERT_EQ(peer.start(), 0);
    }

    // Whether the driver is a node of the current bus; if so it becomes `driver`.
    bool driverAttached() {
        for (const auto &i : ctl.list()) {
            if (i.id != peer.id()) {
                driver = i.id;
                return true;
            }
        }
        return false;
    }

    cansim::NodeInfo driverInfo() {
        for (const auto &i : ctl.list())
            if (i.id == driver) return i;
        return {};
    }

    cansim::BusProcess bus;
    cansim::Control ctl;
    cansim::Client peer;
    int driver = 0;
};

TEST_F(DriverTest, InitLeavesTheControllerStoppedAtTheBitRateAndEnableStartsIt) {
    EXPECT_EQ(driverRequests(), (std::vector<std::string>{"stop", "bitrate=250"}));
    // Before enable nothing is written, the frame waits in the queue.
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "701", 1);
    const UNSIGNED8 boot[8] = {0};
    ASSERT_EQ(icoTransmitMessage(tx, boot, 0), RET_OK);
    icoQueueHandler();
    EXPECT_TRUE(peerQuiet());
    EXPECT_EQ(driverInfo().state, "stopped");

    ASSERT_EQ(codrvCanEnable(), RET_OK);
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_ON});
    EXPECT_EQ(driverRequests(), (std::vector<std::string>{"stop", "bitrate=250", "start"}));
    icoQueueHandler();
    EXPECT_EQ(peerFrames(1), std::vector<std::string>{"701#00"});
}

TEST_F(DriverTest, FramesBothWaysWithBothIdentifierSizesAndRemoteFrames) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    struct Case {
        const char *id;
        const char *frame;  // as on the bus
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
        ASSERT_EQ(peer.send(cansim::Frame::parse(c.frame)), 0) << c.frame;
        EXPECT_EQ(receiveFrames(1), std::vector<std::string>{c.frame});
    }
    // The same COBs send: a receive COB asks by a remote frame, a transmit COB sends data.
    for (size_t i = 0; i < cobs.size(); i++) {
        const cansim::Frame f = cansim::Frame::parse(cases[i].frame);
        if (!f.rtr) {
            ASSERT_EQ(icoCobChangeType(cobs[i], CO_COB_DIR_TRANSMIT), RET_OK);
        }
        ASSERT_EQ(icoTransmitMessage(cobs[i], f.data.data(), 0), RET_OK);
        icoQueueHandler();
        EXPECT_EQ(peerFrames(1), std::vector<std::string>{cases[i].frame});
    }
}

TEST_F(DriverTest, WaitReturnsWithTheFrameMovedIntoTheQueue) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    cob(CO_COB_DIR_RECEIVE, "620", 8);
    ASSERT_EQ(peer.send(cansim::Frame::parse("620#4003200000000000")), 0);
    ASSERT_TRUE(deliveredToDriver(1));
    codrvWaitForEvent(2000);
    EXPECT_TRUE(coQueueReceiveMessageAvailable());
    EXPECT_EQ(takeReceived(), std::vector<std::string>{"620#4003200000000000"});
}

TEST_F(DriverTest, StatusRecordsGiveTheCanEvents) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    struct Case {
        UNSIGNED32 flags;
        std::vector<CO_CAN_STATE_T> states;
        std::vector<CO_COMM_STATE_EVENT_T> events;
        bool recovery;
    };
    // Run in order: the stack filters repeated states and repeated overruns.
    const Case cases[] = {
        {0x22, {CO_CAN_STATE_BUS_OFF}, {CO_COMM_STATE_EVENT_CAN_OVERRUN}, true},
        {0x40, {CO_CAN_STATE_PASSIVE}, {}, false},
        {0x10, {}, {}, false},
        {0x00, {CO_CAN_STATE_BUS_ON}, {}, false},
        {0x20, {CO_CAN_STATE_BUS_OFF}, {}, true},
        {0x80, {CO_CAN_STATE_BUS_ON}, {}, false},
    };
    unsigned long delivered = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        canStates.clear();
        commEvents.clear();
        const size_t requestsBefore = driverRequests().size();
        ASSERT_EQ(ctl.status(driver, c.flags), 0);
        ASSERT_TRUE(deliveredToDriver(++delivered));
        codrvCanDriverHandler();
        EXPECT_FALSE(coQueueReceiveMessageAvailable());  // a status record is no frame
        EXPECT_EQ(canStates, c.states);
        EXPECT_EQ(commEvents, c.events);
        const auto req = driverRequests();
        if (c.recovery) {
            ASSERT_EQ(req.size(), requestsBefore + 3);
            EXPECT_EQ(std::vector<std::string>(req.end() - 3, req.end()),
                      (std::vector<std::string>{"reset", "clear", "start"}));
        } else {
            EXPECT_EQ(req.size(), requestsBefore);
        }
        EXPECT_EQ(driverInfo().state, "started");
    }
    // Two recoveries in all, each reset, clear, start.
    const auto req = driverRequests();
    EXPECT_EQ(req, (std::vector<std::string>{"stop", "bitrate=250", "start", "reset", "clear",
                                             "start", "reset", "clear", "start"}));
}

TEST_F(DriverTest, ControllerOnTheWrongBitRateGoesBusOffAndIsRestarted) {
    ASSERT_EQ(codrvCanSetBitRate(125), RET_OK);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    const UNSIGNED8 data[1] = {7};
    ASSERT_EQ(icoTransmitMessage(tx, data, 0), RET_OK);
    ASSERT_TRUE(
        waitFor([] { return !canStates.empty() && canStates.back() == CO_CAN_STATE_BUS_OFF; }));
    EXPECT_TRUE(peerQuiet());
    const auto req = driverRequests();
    EXPECT_EQ(std::vector<std::string>(req.end() - 3, req.end()),
              (std::vector<std::string>{"reset", "clear", "start"}));
    // Back on the bus's rate the node talks again.
    ASSERT_EQ(codrvCanSetBitRate(250), RET_OK);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    ASSERT_EQ(icoTransmitMessage(tx, data, 0), RET_OK);
    EXPECT_EQ(peerFrames(1), std::vector<std::string>{"181#07"});
}

TEST_F(DriverTest, FullReceiveRingLeavesRecordsInTheDevice) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    cob(CO_COB_DIR_RECEIVE, "200", 1);
    std::vector<std::string> sent;
    for (int i = 0; i < 6; i++) {
        const std::string f = "200#0" + std::to_string(i);
        ASSERT_EQ(peer.send(cansim::Frame::parse(f)), 0);
        sent.push_back(f);
    }
    ASSERT_TRUE(deliveredToDriver(6));
    codrvCanDriverHandler();
    commEvents.clear();
    icoQueueHandler();  // reports that the driver found the ring full
    EXPECT_EQ(commEvents,
              std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW});
    std::vector<std::string> got = takeReceived();
    EXPECT_EQ(got, std::vector<std::string>(sent.begin(), sent.begin() + 4));
    codrvCanDriverHandler();
    const auto rest = takeReceived();
    EXPECT_EQ(rest, std::vector<std::string>(sent.begin() + 4, sent.end()));
}

TEST_F(DriverTest, OddLengthsNeverOverrunTheFrame) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    cob(CO_COB_DIR_RECEIVE, "300", 8);
    std::vector<UNSIGNED8> data64(64);
    for (size_t i = 0; i < data64.size(); i++) data64[i] = static_cast<UNSIGNED8>(i);
    ASSERT_EQ(ctl.record(driver, 0, 0x300, 20, data64), 0);   // cut to 8 bytes
    ASSERT_EQ(ctl.record(driver, 0, 0x300, -1, data64), 0);   // dropped
    ASSERT_EQ(ctl.record(driver, 0, 0x300, 300, data64), 0);  // dropped
    ASSERT_EQ(ctl.record(driver, 0, 0x300, 2, {0xAA, 0xBB}), 0);
    ASSERT_TRUE(deliveredToDriver(4));
    codrvCanDriverHandler();
    CO_RX_MESSAGE_T msg;
    ASSERT_TRUE(icoQueueGetReceiveMessage(&msg));
    EXPECT_EQ(msg.frame.len, 8);
    EXPECT_EQ(text(msg.frame), "300#0001020304050607");
    ASSERT_TRUE(icoQueueGetReceiveMessage(&msg));
    EXPECT_EQ(text(msg.frame), "300#AABB");
    EXPECT_FALSE(icoQueueGetReceiveMessage(&msg));
}

TEST_F(DriverTest, RefusedWritesHoldTheQueueUntilTheDeviceTakesFramesInOrder) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "5A0", 1);
    ASSERT_EQ(ctl.refuse(driver, 3), 0);
    for (UNSIGNED8 i = 0; i < 3; i++) ASSERT_EQ(icoTransmitMessage(tx, &i, 0), RET_OK);
    // Passes of the queue offer the head again and again until the device takes it.
    for (int i = 0; i < 6; i++) icoQueueHandler();
    EXPECT_EQ(peerFrames(3), (std::vector<std::string>{"5A0#00", "5A0#01", "5A0#02"}));
    EXPECT_EQ(driverInfo().refused, 3u);
}

TEST_F(DriverTest, FullDeviceBufferGivesBackPressureAndEveryFrameLeavesInOrder) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "5A0", 1);
    ASSERT_EQ(ctl.hold(), 0);
    std::vector<std::string> want;
    for (UNSIGNED8 i = 0; i < CO_TR_BUFFER_CNT; i++) {
        ASSERT_EQ(icoTransmitMessage(tx, &i, 0), RET_OK);
        want.push_back("5A0#0" + std::to_string(i));
    }
    // The bus's buffer holds 4; the fifth was refused and is still queued.
    EXPECT_EQ(driverInfo().txBuffered, 4u);
    EXPECT_GE(driverInfo().refused, 1u);
    UNSIGNED8 extra = 9;
    EXPECT_EQ(icoTransmitMessage(tx, &extra, 0), RET_DRV_TRANS_BUFFER_FULL);
    ASSERT_EQ(ctl.release(), 0);
    std::vector<std::string> got;
    ASSERT_TRUE(waitFor([&] {
        cansim::Frame f;
        while (peer.receive(f, 0)) got.push_back(f.str());
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(peerQuiet());
}

TEST_F(DriverTest, BusGoingAwayIsReportedOnceAndDoesNotSpin) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    peer.close();
    ctl.close();
    ASSERT_EQ(bus.stop(), 0);
    canStates.clear();
    ASSERT_TRUE(waitFor([] { return !canStates.empty(); }));
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF});
    // From now on the device is not watched: every wait lasts its whole time-out.
    for (int i = 0; i < 5; i++) {
        const auto before = Clock::now();
        codrvWaitForEvent(20);
        EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(19));
    }
    UNSIGNED8 data = 1;
    EXPECT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);  // queued; the write fails quietly
    icoQueueHandler();
    codrvCanDriverHandler();
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF});
}

TEST_F(DriverTest, RestartedBusIsAttachedAgainAndTheQueuedFrameLeaves) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "181", 1);
    cob(CO_COB_DIR_RECEIVE, "201", 1);
    canStates.clear();
    stopBus();
    ASSERT_TRUE(waitFor([] { return !canStates.empty(); }));
    const UNSIGNED8 data = 7;
    ASSERT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);
    icoQueueHandler();  // refused while there is no bus: it waits at the head
    startBus();
    std::vector<std::string> got;
    ASSERT_TRUE(waitFor([&] {
        cansim::Frame f;
        while (peer.receive(f, 0)) got.push_back(f.str());
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<std::string>{"181#07"});
    EXPECT_EQ(canStates, (std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_OFF, CO_CAN_STATE_BUS_ON}));
    ASSERT_TRUE(driverAttached());
    EXPECT_EQ(driverRequests(), (std::vector<std::string>{"bitrate=250", "start"}));
    ASSERT_EQ(peer.send(cansim::Frame::parse("201#55")), 0);
    EXPECT_EQ(receiveFrames(1), std::vector<std::string>{"201#55"});
}

TEST_F(DriverTest, BusRestartedBeforeEnableGetsTheLastRateAndStaysStopped) {
    ASSERT_EQ(codrvCanSetBitRate(125), RET_OK);
    stopBus();
    startBus({"--no-pacing", "-b", "125"});
    ASSERT_TRUE(waitFor([this] { return driverAttached(); }));
    EXPECT_EQ(driverRequests(), std::vector<std::string>{"bitrate=125"});
    EXPECT_EQ(driverInfo().state, "stopped");
    EXPECT_TRUE(canStates.empty());  // bus on comes with the enable, as at start-up
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    EXPECT_EQ(canStates, std::vector<CO_CAN_STATE_T>{CO_CAN_STATE_BUS_ON});
    const UNSIGNED16 tx = cob(CO_COB_DIR_TRANSMIT, "182", 1);
    const UNSIGNED8 data = 9;
    ASSERT_EQ(icoTransmitMessage(tx, &data, 0), RET_OK);
    EXPECT_EQ(peerFrames(1), std::vector<std::string>{"182#09"});
}

TEST_F(DriverTest, StandardInputAtEndOfFileDoesNotEndTheWait) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    const int saved = dup(0);
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    ASSERT_EQ(dup2(devnull, 0), 0);
    const auto before = Clock::now();
    codrvWaitForEvent(50);
    const auto took = Clock::now() - before;
    dup2(saved, 0);
    close(saved);
    close(devnull);
    EXPECT_GE(took, std::chrono::milliseconds(49));
}

TEST_F(DriverTest, RefusedBitRateIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(codrvCanSetBitRate(333), RET_DRV_WRONG_BITRATE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "set_bitrate: Invalid argument\n");
    EXPECT_EQ(driverRequests(),
              (std::vector<std::string>{"stop", "bitrate=250", "stop", "bitrate=333"}));
}

using DriverDeathTest = DriverTest;

TEST_F(DriverDeathTest, DeviceThatCannotBeOpenedEndsTheProcess) {
    std::snprintf(can_device_name, sizeof can_device_name, "%s", "/nonexistent/can0");
    EXPECT_EXIT(codrvCanInit(250), testing::ExitedWithCode(1),
                "^Error opening CAN device /nonexistent/can0\nopen: No such file or directory\n$");
    // A socket nobody serves any more.
    const std::string dead = bus.dir() + "/dead";
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dead.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
    std::snprintf(can_device_name, sizeof can_device_name, "%s", dead.c_str());
    EXPECT_EXIT(codrvCanInit(250), testing::ExitedWithCode(1),
                "^Error opening CAN device .*/dead\nopen: Connection refused\n$");
}

TEST_F(DriverDeathTest, NameThatIsNeitherDeviceNodeNorInterfaceSaysWhatWasTried) {
    std::snprintf(can_device_name, sizeof can_device_name, "%s", "/dev/nocan9");
    EXPECT_EXIT(codrvCanInit(250), testing::ExitedWithCode(1),
                "^Error opening CAN device /dev/nocan9\nopen: No such file or directory\n"
                "tried the device node /dev/nocan9 and the network interface nocan9: neither "
                "exists\n$");
}

}  // namespace
