// The virtual bus against its own client library: delivery, arbitration, pacing, controller
// states, bit rates, back-pressure, fault injection, bad clients and the trace.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "client.h"
#include "codrv_wire.h"

namespace {

using cansim::Frame;

constexpr int kWaitMs = 2000;  // bound of every wait for something that must happen
constexpr int kQuietMs = 100;  // how long "nothing arrives" is watched

class BusTest : public ::testing::Test {
protected:
    void startBus(const std::vector<std::string> &args = {"--no-pacing"}) {
        ASSERT_TRUE(bus.start(CANSIM_PATH, args));
        ASSERT_EQ(ctl.connect(bus.socketPath()), 0);
    }

    // A node on the bus, started unless told otherwise.
    std::unique_ptr<cansim::Client> node(bool start = true) {
        auto c = std::make_unique<cansim::Client>();
        EXPECT_EQ(c->connect(bus.socketPath()), 0);
        if (start) {
            EXPECT_EQ(c->start(), 0);
        }
        return c;
    }

    cansim::NodeInfo info(int id) {
        for (const auto &i : ctl.list())
            if (i.id == id) return i;
        return {};
    }

    static std::vector<std::string> strings(const std::vector<Frame> &fs) {
        std::vector<std::string> out;
        for (const auto &f : fs) out.push_back(f.str());
        return out;
    }

    // Exactly these frames arrive at the node, in this order, and then nothing else.
    static void expectFrames(cansim::Client &c, const std::vector<std::string> &want) {
        std::vector<std::string> got;
        Frame f;
        while (got.size() < want.size() && c.receive(f, kWaitMs)) got.push_back(f.str());
        EXPECT_FALSE(c.receive(f, kQuietMs)) << "unexpected " << f.str();
        EXPECT_EQ(got, want);
    }

    cansim::BusProcess bus;
    cansim::Control ctl;
};

TEST_F(BusTest, EveryStartedNodeButTheSenderGetsEachFrameUnchanged) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node(), c = node();
    auto stopped = node(false);
    const std::vector<std::string> table = {"000#0120",    "7FF#",       "123#1122334455667788",
                                            "1FFFFFFF#AA", "00000001#",  "720#R",
                                            "720#R1",      "12345678#R8"};
    for (const auto &text : table) ASSERT_EQ(a->send(Frame::parse(text)), 0) << text;
    expectFrames(*b, table);
    expectFrames(*c, table);
    expectFrames(*a, {});
    expectFrames(*stopped, {});
    EXPECT_EQ(info(a->id()).sent, table.size());
}

TEST_F(BusTest, StoppedControllerNeitherSendsNorReceives) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    ASSERT_EQ(b->stop(), 0);
    EXPECT_EQ(b->send(Frame::parse("100#01")), ENETDOWN);
    ASSERT_EQ(a->send(Frame::parse("101#02")), 0);
    expectFrames(*b, {});
    EXPECT_EQ(info(b->id()).state, "stopped");
    // Started again it takes part from then on only.
    ASSERT_EQ(b->start(), 0);
    ASSERT_EQ(a->send(Frame::parse("102#03")), 0);
    expectFrames(*b, {"102#03"});
    ASSERT_EQ(b->send(Frame::parse("103#04")), 0);
    expectFrames(*a, {"103#04"});
}

TEST_F(BusTest, LowestIdentifierWinsArbitrationAndEachNodeKeepsItsOrder) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node(), c = node(), d = node(), listener = node();
    ASSERT_EQ(ctl.hold(), 0);
    // Same base identifier: data before remote, 11-bit before 29-bit.
    ASSERT_EQ(d->send(Frame::parse("200#06")), 0);
    for (const char *t : {"300#01", "100#02"}) ASSERT_EQ(a->send(Frame::parse(t)), 0);
    for (const char *t : {"200#R", "080#03"}) ASSERT_EQ(b->send(Frame::parse(t)), 0);
    for (const char *t : {"08000000#04", "200#05"}) ASSERT_EQ(c->send(Frame::parse(t)), 0);
    ASSERT_EQ(ctl.waitBuffered(a->id(), 2), 0);
    ASSERT_EQ(ctl.waitBuffered(b->id(), 2), 0);
    ASSERT_EQ(ctl.waitBuffered(c->id(), 2), 0);
    ASSERT_EQ(ctl.waitBuffered(d->id(), 1), 0);
    ASSERT_EQ(ctl.release(), 0);
    // Only the oldest frame of a node competes: a's 100 waits behind its 300.
    // Round 1: 300, 200#R, 08000000 (base 0x200, extended), 200#06 -> the data frame 200#06.
    // Round 2: 300, 200#R, 08000000 -> 200#R. Round 3: 300, 080, 08000000 -> 080.
    // Round 4: 300, 08000000 -> 08000000. Round 5: 300, 200#05 -> 200. Then 300, 100.
    expectFrames(*listener,
                 {"200#06", "200#R", "080#03", "08000000#04", "200#05", "300#01", "100#02"});
}

TEST_F(BusTest, PacingKeepsOrderAndTakesAtLeastTheFrameTimes) {
    // 10 kbit/s: an 8-byte 11-bit frame is 34 + 64 bits, 24 stuff bits and 13 more = 135 bits.
    ASSERT_NO_FATAL_FAILURE(startBus({"-b", "10", "-q", "8"}));
    auto a = node(), b = node();
    const auto before = std::chrono::steady_clock::now();
    std::vector<std::string> want;
    for (int i = 0; i < 8; i++) {
        Frame f = Frame::parse("321#0001020304050607");
        f.data[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(a->send(f), 0);
        want.push_back(f.str());
    }
    std::vector<std::string> got;
    Frame f;
    while (got.size() < want.size() && b->receive(f, 5000)) got.push_back(f.str());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(got, want);
    EXPECT_GE(took, std::chrono::microseconds(8 * 13500));
}

TEST_F(BusTest, FullTransmitBufferRefusesWritesUntilFramesLeave) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    ASSERT_EQ(ctl.hold(), 0);
    for (int i = 0; i < 4; i++) ASSERT_EQ(a->send(Frame::parse("100#0" + std::to_string(i))), 0);
    EXPECT_EQ(a->send(Frame::parse("100#09")), EAGAIN);
    EXPECT_EQ(info(a->id()).refused, 1u);
    ASSERT_EQ(ctl.release(), 0);
    expectFrames(*b, {"100#00", "100#01", "100#02", "100#03"});
    EXPECT_EQ(a->send(Frame::parse("100#04")), 0);
    expectFrames(*b, {"100#04"});
}

TEST_F(BusTest, ControllerOnAnotherBitRateIsCutOffAndGoesBusOff) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node();
    auto wrong = node(false);
    EXPECT_EQ(wrong->setBitRate(333), EINVAL);
    ASSERT_EQ(wrong->setBitRate(125), 0);
    ASSERT_EQ(wrong->start(), 0);
    EXPECT_EQ(wrong->setBitRate(250), EBUSY);
    ASSERT_EQ(a->send(Frame::parse("181#01")), 0);
    ASSERT_EQ(wrong->send(Frame::parse("182#02")), 0);
    cansim::Record r;
    ASSERT_TRUE(wrong->receive(r, kWaitMs));
    EXPECT_TRUE(r.status);
    EXPECT_EQ(r.flags, cansim::kStatusBusOff);
    expectFrames(*wrong, {});
    expectFrames(*a, {});
    EXPECT_EQ(info(wrong->id()).state, "busoff");
    EXPECT_EQ(wrong->send(Frame::parse("182#03")), ENETDOWN);
    // Reconfigured to the bus's rate it takes part again.
    ASSERT_EQ(wrong->reset(), 0);
    ASSERT_EQ(wrong->setBitRate(250), 0);
    ASSERT_EQ(wrong->start(), 0);
    ASSERT_EQ(wrong->send(Frame::parse("182#04")), 0);
    expectFrames(*a, {"182#04"});
    EXPECT_EQ(ctl.requests(wrong->id()),
              (std::vector<std::string>{"bitrate=333", "bitrate=125", "start", "bitrate=250",
                                        "reset", "bitrate=250", "start"}));
}

TEST_F(BusTest, ResetAndClearEmptyTheBuffers) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    for (auto op : {&cansim::Client::reset, &cansim::Client::clearBuffers}) {
        ASSERT_EQ(ctl.hold(), 0);
        ASSERT_EQ(a->send(Frame::parse("100#01")), 0);
        ASSERT_EQ(ctl.waitBuffered(a->id(), 1), 0);
        ASSERT_EQ(((*a).*op)(), 0);
        EXPECT_EQ(info(a->id()).txBuffered, 0u);
        ASSERT_EQ(ctl.release(), 0);
        ASSERT_EQ(a->start(), 0);
        expectFrames(*b, {});
    }
    std::array<uint32_t, 6> unknown{9, 0, 0, 0, 0, 0};
    EXPECT_EQ(a->control(0, unknown), EINVAL);
    EXPECT_EQ(a->control(1, {0, 5, 1, 0, 0, 0}), EINVAL);
    EXPECT_EQ(a->control(7, unknown), EINVAL);
}

TEST_F(BusTest, StatusAndRawRecordsReachTheChosenNodeOnly) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    for (uint32_t flags : {0x20u, 0x40u, 0x02u, 0x00u, 0x22u, 0x90u, 0xFFFFFFFFu}) {
        ASSERT_EQ(ctl.status(a->id(), flags), 0);
        cansim::Record r;
        ASSERT_TRUE(a->receive(r, kWaitMs));
        EXPECT_TRUE(r.status);
        EXPECT_EQ(r.flags, flags);
    }
    ASSERT_EQ(ctl.record(a->id(), 0x04, 0x1234567, 3, {1, 2, 3}), 0);
    Frame f;
    ASSERT_TRUE(a->receive(f, kWaitMs));
    EXPECT_EQ(f.str(), "01234567#010203");
    cansim::Record r;
    EXPECT_FALSE(b->receive(r, kQuietMs));
    EXPECT_EQ(ctl.status(99, 0x20), ENOENT);
    EXPECT_EQ(ctl.status(a->id(), 0), 0);
    EXPECT_NE(ctl.command("status 1").rfind("error", 0), std::string::npos);
}

TEST_F(BusTest, RefusedWritesForAWhileThenAccepted) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    ASSERT_EQ(ctl.refuse(a->id(), 3), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(a->send(Frame::parse("100#01")), EBUSY);
    EXPECT_EQ(a->send(Frame::parse("100#02")), 0);
    ASSERT_EQ(ctl.refuse(a->id(), -1), 0);
    for (int i = 0; i < 10; i++) EXPECT_EQ(a->send(Frame::parse("100#03")), EBUSY);
    ASSERT_EQ(ctl.refuse(a->id(), 0), 0);
    EXPECT_EQ(a->send(Frame::parse("100#04")), 0);
    expectFrames(*b, {"100#02", "100#04"});
    EXPECT_EQ(info(a->id()).refused, 13u);
}

TEST_F(BusTest, FloodAndInject) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    ASSERT_EQ(ctl.flood(a->id(), 50, Frame::parse("555#AA")), 0);
    EXPECT_EQ(a->receiveAll(kQuietMs).size(), 50u);
    ASSERT_EQ(ctl.inject(Frame::parse("701#05")), 0);
    expectFrames(*a, {"701#05"});
    expectFrames(*b, {"701#05"});
    EXPECT_EQ(ctl.command("inject 801#05").rfind("error EINVAL", 0), 0u);  // over 11 bits
    EXPECT_THROW(Frame::parse("801#05"), std::invalid_argument);
}

TEST_F(BusTest, LostFramesOfAnIdentifierReachNoNode) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node(), c = node();
    // of 123: one passes, two are lost, the rest pass; other identifiers are not touched
    ASSERT_EQ(ctl.command("lose 123 2 1"), "ok");
    ASSERT_EQ(ctl.command("lose 00000123 1"), "ok");  // the 29-bit one has its own rule
    for (const char *f :
         {"123#01", "124#01", "123#02", "123#03", "00000123#04", "123#04", "00000123#05"}) {
        ASSERT_EQ(a->send(Frame::parse(f)), 0) << f;
    }
    expectFrames(*b, {"123#01", "124#01", "123#04", "00000123#05"});
    expectFrames(*c, {"123#01", "124#01", "123#04", "00000123#05"});
    EXPECT_NE(ctl.command("stats").find(" lost=3"), std::string::npos) << ctl.command("stats");
    // count 0 removes a rule
    ASSERT_EQ(ctl.command("lose 123 5"), "ok");
    ASSERT_EQ(ctl.command("lose 123 0"), "ok");
    ASSERT_EQ(a->send(Frame::parse("123#06")), 0);
    expectFrames(*b, {"123#06"});
    for (const char *bad : {"lose 123", "lose 800 1", "lose 123 -1", "lose 123 1 x", "lose x 1"})
        EXPECT_EQ(ctl.command(bad).rfind("error EINVAL", 0), 0u) << bad;
}

TEST_F(BusTest, NodeThatNeverReadsLosesFramesWithoutDisturbingOthers) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto sender = node(), reader = node(), deaf = node();
    ASSERT_EQ(ctl.flood(deaf->id(), 20000, Frame::parse("123#00")), 0);
    EXPECT_GT(info(deaf->id()).dropped, 0u);
    std::vector<std::string> want;
    for (int i = 0; i < 40; i++) {
        Frame f = Frame::parse("200#0000");
        f.data[0] = static_cast<uint8_t>(i);
        int rc;
        // The sender's buffer drains as the bus carries frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((rc = sender->send(f)) == EAGAIN && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        ASSERT_EQ(rc, 0);
        want.push_back(f.str());
    }
    expectFrames(*reader, want);
}

// Raw connections to the socket for clients that do not follow the protocol.
int rawConnect(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(BusTest, MalformedMessagesAndDisconnectsLeaveTheBusWorking) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    std::mt19937 rng(7);
    std::vector<int> silent;
    // Garbage first messages of every size, then garbage on a control connection.
    for (int i = 0; i < 50; i++) {
        int fd = rawConnect(bus.socketPath());
        ASSERT_GE(fd, 0);
        size_t size = rng() % 200;
        if (size == sizeof(codrv::BusHello)) size++;  // a hello of that size could be valid
        std::vector<uint8_t> junk(size);
        for (auto &byte : junk) byte = static_cast<uint8_t>(rng());
        if (i % 5 == 0 && junk.size() >= 8) {
            const uint32_t magic = codrv::BUS_MAGIC, role = 1 + i % 3;
            std::memcpy(junk.data(), &magic, sizeof magic);
            std::memcpy(junk.data() + sizeof magic, &role, sizeof role);
        }
        send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (i % 2) {
            close(fd);
        } else {
            silent.push_back(fd);  // these stay open and say nothing more
        }
    }
    for (const char *cmd : {"status", "status x y", "record 1 0 0 99999", "flood 1 -5 1#",
                            "inject 123#R9", "refuse 1 -7", "\x01\x02\xff", "list extra"})
        EXPECT_EQ(ctl.command(cmd).rfind("error", 0), 0u) << cmd;
    // A node that disconnects with frames waiting, one that vanishes mid-protocol.
    {
        auto gone = node();
        ASSERT_EQ(ctl.hold(), 0);
        ASSERT_EQ(gone->send(Frame::parse("050#01")), 0);
        ASSERT_EQ(ctl.waitBuffered(gone->id(), 1), 0);
    }
    ASSERT_EQ(ctl.release(), 0);
    ASSERT_EQ(a->send(Frame::parse("060#02")), 0);
    expectFrames(*b, {"060#02"});
    EXPECT_EQ(ctl.list().size(), 2u);
    auto c = node();
    ASSERT_EQ(c->send(Frame::parse("061#03")), 0);
    expectFrames(*a, {"061#03"});
    for (int fd : silent) close(fd);
}

// Say hello on a raw connection and read the welcome.
codrv::BusWelcome rawHello(int fd, uint32_t role, uint32_t node = 0, uint32_t cookie = 0) {
    const codrv::BusHello hello = {codrv::BUS_MAGIC, role, node, cookie};
    codrv::BusWelcome welcome{};
    EXPECT_EQ(send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
    EXPECT_EQ(recv(fd, &welcome, sizeof welcome, 0), static_cast<ssize_t>(sizeof welcome));
    return welcome;
}

TEST_F(BusTest, WrongSizedRequestsAreAnsweredWithAnError) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto b = node();
    const int events = rawConnect(bus.socketPath());
    const int requests = rawConnect(bus.socketPath());
    ASSERT_GE(events, 0);
    ASSERT_GE(requests, 0);
    const codrv::BusWelcome welcome = rawHello(events, codrv::BUS_ROLE_EVENTS);
    EXPECT_EQ(rawHello(requests, codrv::BUS_ROLE_REQUESTS, welcome.node, welcome.cookie ^ 1).result,
              ENOENT);
    const int attached = rawConnect(bus.socketPath());
    ASSERT_EQ(rawHello(attached, codrv::BUS_ROLE_REQUESTS, welcome.node, welcome.cookie).result, 0);
    const codrv::BusControl start = {
        codrv::BUS_OP_CONTROL, 1, codrv::REQUEST_COMMAND, {codrv::CMD_START, 0, 0, 0, 0, 0}};
    // Too short to answer, then each request op with a wrong size, then a good start.
    const size_t head = codrv::BUS_REQUEST_HEAD_SIZE;
    for (size_t size : {head - 1, head + 4, sizeof start - 4, sizeof start + 60}) {
        uint8_t msg[sizeof start + 60] = {};
        std::memcpy(msg, &start, sizeof start);
        send(attached, msg, size, MSG_NOSIGNAL);
    }
    codrv::BusWrite shortWrite{};
    shortWrite.op = codrv::BUS_OP_WRITE;
    shortWrite.seq = 9;
    send(attached, &shortWrite, sizeof shortWrite - 1, MSG_NOSIGNAL);
    send(attached, &start, sizeof start, MSG_NOSIGNAL);
    std::vector<codrv::BusReply> replies;
    for (int i = 0; i < 5; i++) {
        codrv::BusReply r{};
        ASSERT_EQ(recv(attached, &r, sizeof r, 0), static_cast<ssize_t>(sizeof r));
        replies.push_back(r);
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(replies[i].result, EINVAL) << i;
    EXPECT_EQ(replies[3].seq, 9u);  // the short write's seq
    EXPECT_EQ(replies[4].result, 0);
    EXPECT_EQ(info(static_cast<int>(welcome.node)).state, "started");
    close(events);
    close(requests);
    close(attached);
    // The node goes with its connections; the other node is untouched.
    for (int i = 0; i < 200 && ctl.list().size() != 1; i++) usleep(5000);
    EXPECT_EQ(ctl.list().size(), 1u);
    ASSERT_EQ(ctl.inject(Frame::parse("100#01")), 0);
    expectFrames(*b, {"100#01"});
}

TEST_F(BusTest, TraceIsCandumpLogFormat) {
    const std::string path = bus.dir() + "/trace.log";
    ASSERT_NO_FATAL_FAILURE(startBus({"--no-pacing", "-i", "can7", "-l", path}));
    {
        auto a = node(), b = node();
        for (const char *t : {"720#7F", "1ABCDEF0#0011", "123#R", "00000123#R8", "000#"})
            ASSERT_EQ(a->send(Frame::parse(t)), 0);
        ASSERT_EQ(ctl.inject(Frame::parse("7E5#04")), 0);
        Frame f;
        for (int i = 0; i < 6; i++) ASSERT_TRUE(b->receive(f, kWaitMs));
    }
    ASSERT_EQ(bus.stop(), 0);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // "(" 10 digits "." 6 digits ") " interface " " frame
    auto digits = [](const std::string &t, size_t from, size_t n) {
        return t.size() >= from + n && t.find_first_not_of("0123456789", from) >= from + n;
    };
    std::vector<std::string> frames;
    for (const auto &l : lines) {
        ASSERT_GT(l.size(), 25u) << l;
        EXPECT_TRUE(l[0] == '(' && digits(l, 1, 10) && l[11] == '.' && digits(l, 12, 6) &&
                    l.compare(18, 7, ") can7 ") == 0)
            << l;
        frames.push_back(l.substr(25));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"720#7F", "1ABCDEF0#0011", "123#R", "00000123#R8",
                                                "000#", "7E5#04"}));
}

TEST_F(BusTest, SocketModeAndRemovalOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        for (const char *mode : {"0600", "0660"}) {
            cansim::BusProcess b;
            ASSERT_TRUE(b.start(CANSIM_PATH, {"-m", mode}));
            struct stat st;
            ASSERT_EQ(stat(b.socketPath().c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, std::strtoul(mode, nullptr, 8));
            // A second bus on the same path is refused while the first runs.
            pid_t second = fork();
            if (second == 0) {
                execl(CANSIM_PATH, CANSIM_PATH, "-s", b.socketPath().c_str(),
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            ASSERT_EQ(waitpid(second, &status, 0), second);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
            EXPECT_EQ(b.stop(sig), 0);
            EXPECT_NE(stat(b.socketPath().c_str(), &st), 0);
        }
    }
}

TEST_F(BusTest, LeftoverSocketOfAKilledBusIsReplaced) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    ctl.close();
    EXPECT_EQ(bus.stop(SIGKILL), -1);
    struct stat st;
    ASSERT_EQ(stat(bus.socketPath().c_str(), &st), 0);  // nobody removed it
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node(), b = node();
    ASSERT_EQ(a->send(Frame::parse("100#01")), 0);
    expectFrames(*b, {"100#01"});
}

}  // namespace

// ---- The program itself: its command line and its exit statuses ----

// cansim run directly in a directory of its own, its standard error in a file.
class Program : public ::testing::Test {
protected:
    // Start it; false when the fork failed.
    bool start(const std::vector<std::string> &args) {
        const std::string err = bus.dir() + "/stderr.txt";
        pid = fork();
        if (pid == 0) {
            freopen(err.c_str(), "w", stderr);
            std::vector<char *> argv{const_cast<char *>(CANSIM_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(CANSIM_PATH, argv.data());
            _exit(127);
        }
        return pid > 0;
    }
    // Its exit status once it ended within boundMs; -1 when it still ran (it is then stopped)
    // or did not exit normally.
    int exitStatus(int boundMs = kWaitMs) {
        int st = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        pid_t r;
        while ((r = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(2000);
        if (r == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        return r == 0 || !WIFEXITED(st) ? -1 : WEXITSTATUS(st);
    }
    // Wait (bounded) until the bus takes nodes on its socket.
    bool up() {
        cansim::Control probe;
        for (int i = 0; i < kWaitMs / 5; i++) {
            if (probe.connect(socket(), 200) == 0) return true;
            usleep(5000);
        }
        return false;
    }
    std::string socket() const { return bus.dir() + "/vcan0"; }
    std::string err() const {
        std::ifstream in(bus.dir() + "/stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void TearDown() override {
        if (pid > 0) exitStatus(0);
    }

    cansim::BusProcess bus;  // its temporary directory only
    pid_t pid = -1;
};

TEST_F(Program, StoppedBySignalItEndsWith128PlusTheSignalAndRemovesItsSocket) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(start({"-s", socket()}));
        ASSERT_TRUE(up());
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(exitStatus(), 128 + sig);
        struct stat st;
        EXPECT_NE(stat(socket().c_str(), &st), 0);
        EXPECT_EQ(err(), "");
    }
}

TEST_F(Program, UsageErrorsEndWith64AndSayWhatIsWrongUnderItsName) {
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-x", "s"}, "cansim: unknown option -x\n"},
        {{"--colour", "s"}, "cansim: unknown option --colour\n"},
        {{"-b"}, "cansim: option needs a value: -b\n"},
        {{}, "cansim: no socket path\n"},
        {{"a", "b"}, "cansim: more than one socket path\n"},
        {{"-q", "65", "s"}, "cansim: transmit buffer must be 1 to 64 frames: 65\n"},
        {{"-m", "0777", "s"}, "cansim: socket mode must be 0600 or 0660: 0777\n"},
        {{"-t", "1.2.3.4:99999", "s"}, "cansim: bad socketcand endpoint 1.2.3.4:99999\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_TRUE(start(c.args));
        EXPECT_EQ(exitStatus(), 64);
        EXPECT_EQ(err().rfind(c.err, 0), 0u) << err();
    }
    // What it cannot start on is its own failure, 1, said under its name too.
    ASSERT_TRUE(start({"-l", bus.dir() + "/no/such/dir/trace.log", socket()}));
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(err().rfind("cansim: " + bus.dir() + "/no/such/dir/trace.log: ", 0), 0u) << err();
}

// A bit rate is a decimal number of kbit/s the controllers can be set to; anything else is
// refused before the bus starts, never taken as another rate.
TEST_F(Program, BitRatesThatCannotBeSetAreRefused) {
    for (const char *rate : {"-4294967046", "4294967546", "18446744073709551866", "abc", "65786",
                             "250x", "", "+250", " 250", "0xFA", "251", "0"}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(start({"-b", rate, socket()}));
        EXPECT_EQ(exitStatus(), 64);
        EXPECT_EQ(err(), std::string("cansim: bit rate ") + rate +
                             " cannot be set: use 10, 20, 50, 100, 125, 250, 500, 800 or 1000 "
                             "(kbit/s)\n");
        struct stat st;
        EXPECT_NE(stat(socket().c_str(), &st), 0);
    }
    // A rate that can be set is the line's.
    for (const char *rate : {"125", "0500"}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(start({"-b", rate, socket()}));
        ASSERT_TRUE(up());
        cansim::Client node;
        ASSERT_EQ(node.connect(socket()), 0);
        cansim::Control ctl;
        ASSERT_EQ(ctl.connect(socket()), 0);
        ASSERT_EQ(ctl.list().size(), 1u);
        EXPECT_EQ(ctl.list()[0].bitRate, std::strtoul(rate, nullptr, 10));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(exitStatus(), 128 + SIGTERM);
    }
}

// Node ids in control commands are taken whole: a number beyond the id range names no node,
// never the node its low bits would name.
TEST_F(BusTest, ControlCommandsTakeNodeIdsWhole) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto a = node();
    ASSERT_EQ(a->id(), 1);
    for (const char *id : {"4294967297", "0x100000001", "-4294967295"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ctl.command(std::string("status ") + id + " 0x20").rfind("error ENOENT", 0), 0u);
        EXPECT_EQ(ctl.command(std::string("refuse ") + id + " 1").rfind("error ENOENT", 0), 0u);
    }
    Frame f;
    EXPECT_FALSE(a->receive(f, kQuietMs));
    EXPECT_EQ(a->statusRecords(), std::vector<uint32_t>{});
    EXPECT_EQ(info(a->id()).state, "started");
    ASSERT_EQ(a->send(Frame::parse("100#01")), 0);  // not refused
}

// Connections that never say hello would hold the socket's 256 connection slots for good and
// lock every new node out. The bus closes a connection that has not said hello within 5 s;
// nodes and control connections that did stay, however quiet.
TEST_F(BusTest, SilentConnectionsAreClosedAndFreeTheirSlots) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto quiet = node();  // attached, then silent: a listener
    std::vector<int> silent;
    for (int i = 0; i < 300; i++) {
        const int fd = rawConnect(bus.socketPath());
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Every slot is held now: a new node is turned away.
    cansim::Client late;
    EXPECT_NE(late.connect(bus.socketPath(), 500), 0);
    // Within the time-out and a bound for a loaded machine, the silent ones are gone.
    int rc = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5 + 10);
    while ((rc = late.connect(bus.socketPath(), 500)) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(100000);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(late.start(), 0);
    for (int fd : silent) {
        char c;
        EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), 0) << "not closed by the bus";
        close(fd);
    }
    // The quiet node and the control connection were kept.
    ASSERT_EQ(late.send(Frame::parse("123#45")), 0);
    expectFrames(*quiet, {"123#45"});
    EXPECT_EQ(ctl.list().size(), 2u);
}

// -B: the command returns once the bus takes nodes, so that a shell can start the next program
// right after it; it prints the bus's pid and lets go of the caller's output, so that
// pid=$(cansim -B ...) returns. A bus that cannot start says why and gives its status.
TEST_F(Program, InTheBackgroundItReturnsOnceTheBusTakesNodes) {
    // What the command prints, read to its end as $(...) does, and its status.
    auto run = [&](const std::vector<std::string> &args, std::string &out) {
        int fds[2];
        if (pipe(fds) != 0) return -2;
        const pid_t child = fork();
        if (child == 0) {
            dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            freopen((bus.dir() + "/stderr.txt").c_str(), "w", stderr);
            std::vector<char *> argv{const_cast<char *>(CANSIM_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(CANSIM_PATH, argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        out.clear();
        char buf[64];
        pollfd p{fds[0], POLLIN, 0};
        ssize_t n = 1;
        while (n > 0 && poll(&p, 1, kWaitMs) == 1 && (n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        pid = child;
        const int status = exitStatus();
        return n == 0 ? status : -3;  // -3: the output was held open
    };
    std::string out;
    ASSERT_EQ(run({"-B", "-s", socket()}, out), 0) << err();
    ASSERT_FALSE(out.empty());
    const pid_t busPid = static_cast<pid_t>(std::stol(out));
    struct StopBus {
        pid_t pid;
        ~StopBus() {
            if (pid > 0) kill(pid, SIGTERM);  // when a check below failed
        }
    } stopBus{busPid};
    EXPECT_EQ(out, std::to_string(busPid) + "\n");
    // Up at once: no waiting for the socket.
    cansim::Client node;
    ASSERT_EQ(node.connect(socket(), 200), 0);
    ASSERT_EQ(kill(busPid, SIGTERM), 0);
    stopBus.pid = 0;
    struct stat st;
    for (int i = 0; i < kWaitMs / 5 && stat(socket().c_str(), &st) == 0; i++) usleep(5000);
    EXPECT_NE(stat(socket().c_str(), &st), 0) << "socket not removed";

    // It cannot start: nothing printed, its status and its reason.
    std::ofstream(bus.dir() + "/file") << "x";
    EXPECT_EQ(run({"-B", "-s", bus.dir() + "/file"}, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err(), "cansim: " + bus.dir() + "/file exists and is not a socket\n");
    EXPECT_EQ(run({"-B", "-l", "-", socket()}, out), 64);
    EXPECT_EQ(err().rfind("cansim: a trace to standard output needs the foreground", 0), 0u);
}
