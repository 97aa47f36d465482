// cansim's socketcand endpoint against a client written here: the session, frames each way in
// socketcand's text, bad input, clients that send too fast or do not read, and the option.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client.h"

namespace {

using cansim::Frame;

constexpr int kWaitMs = 3000;  // bound of every wait for something that must happen
constexpr int kQuietMs = 100;  // how long "nothing arrives" is watched

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One TCP connection to the endpoint, read message by message.
class TextClient {
public:
    ~TextClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // receiveBuffer: a small one makes a client that does not read fill up quickly.
    bool connect(int port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    int fd() const { return fd_; }
    bool send(const std::string &text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // One read as a client that reads each answer whole does it (empty on time-out or end).
    std::string readOnce(int timeoutMs = kWaitMs) {
        if (!readable(timeoutMs)) return "";
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Next message, '<' to '>', with the blanks in front of it in padding(); "" on time-out or
    // end of stream.
    std::string message(int timeoutMs = kWaitMs) {
        const int64_t deadline = nowMs() + timeoutMs;
        while (text_.find('>') == std::string::npos) {
            if (!fill(static_cast<int>(std::max<int64_t>(0, deadline - nowMs())))) return "";
        }
        const size_t start = text_.find('<');
        const size_t end = text_.find('>');
        padding_ = text_.substr(0, std::min(start, end));
        const std::string m = start < end ? text_.substr(start, end - start + 1) : "";
        text_.erase(0, end + 1);
        return m;
    }
    const std::string &padding() const { return padding_; }
    // The bus ended the connection within the time (what came before is kept for message()).
    bool closedByBus(int timeoutMs = kWaitMs) {
        const int64_t deadline = nowMs() + timeoutMs;
        while (!eof_)
            if (!fill(static_cast<int>(std::max<int64_t>(0, deadline - nowMs())))) break;
        return eof_;
    }
    // Everything that arrives until a quiet gap.
    std::vector<std::string> drain(int quietMs = kQuietMs) {
        std::vector<std::string> out;
        for (std::string m; !(m = message(quietMs)).empty();) out.push_back(m);
        return out;
    }

private:
    bool readable(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }
    bool fill(int timeoutMs) {
        if (eof_ || !readable(timeoutMs)) return false;
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        text_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string text_, padding_;
    bool eof_ = false;
};

// Where the time stamp SECS.USECS of "< frame ID TIME ... >" or "< rtr ID TIME LEN >" is:
// {start, length}, or {npos, 0} when it is not there in that form.
std::pair<size_t, size_t> timeIn(const std::string &m) {
    const size_t kind = m.find(' ', 2), id = m.find(' ', kind + 1);
    if (m.rfind("< ", 0) != 0 || kind == std::string::npos || id == std::string::npos)
        return {std::string::npos, 0};
    const size_t start = id + 1, end = m.find(' ', start);
    const size_t dot = m.find('.', start);
    if (end == std::string::npos || dot == std::string::npos || dot == start || end != dot + 7 ||
        m.substr(start, end - start).find_first_not_of("0123456789.") != std::string::npos)
        return {std::string::npos, 0};
    return {start, end - start};
}

// "< frame 123 1797610130.029859 11AA33 >" -> "< frame 123 T 11AA33 >"
std::string withoutTime(const std::string &m) {
    const auto t = timeIn(m);
    return t.first == std::string::npos ? m
                                        : m.substr(0, t.first) + "T" + m.substr(t.first + t.second);
}

class SocketcandTest : public ::testing::Test {
protected:
    void startBus(std::vector<std::string> args = {"--no-pacing"}) {
        args.push_back("-t");
        args.push_back("127.0.0.1:0");
        ASSERT_TRUE(bus.start(CANSIM_PATH, args));
        ASSERT_EQ(ctl.connect(bus.socketPath()), 0);
        const std::string reply = ctl.command("socketcand");
        ASSERT_EQ(reply.rfind("ok 127.0.0.1:", 0), 0u) << reply;
        port = std::stoi(reply.substr(reply.rfind(':') + 1));
        ASSERT_GT(port, 0);
        ASSERT_EQ(peer.connect(bus.socketPath()), 0);
        ASSERT_EQ(peer.start(), 0);
    }

    // A client through the handshake, in raw mode unless told otherwise.
    std::unique_ptr<TextClient> client(bool raw = true) {
        auto c = std::make_unique<TextClient>();
        EXPECT_TRUE(c->connect(port));
        EXPECT_EQ(c->message(), "< hi >");
        EXPECT_TRUE(c->send("< open vcan0 >"));
        EXPECT_EQ(c->message(), "< ok >");
        if (raw) {
            EXPECT_TRUE(c->send("< rawmode >"));
            EXPECT_EQ(c->message(), "< ok >");
        }
        return c;
    }

    // Frames the peer receives until a quiet gap, candump-style; the first within firstMs.
    std::vector<std::string> peerFrames(int firstMs = kWaitMs) {
        std::vector<std::string> out;
        Frame f;
        while (peer.receive(f, out.empty() ? firstMs : kQuietMs)) out.push_back(f.str());
        return out;
    }

    size_t nodes() { return ctl.list().size(); }

    cansim::BusProcess bus;
    cansim::Control ctl;
    cansim::Client peer;
    int port = 0;
};

TEST_F(SocketcandTest, SessionStepsAndTheirAnswers) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    EXPECT_EQ(nodes(), 1u);  // the peer

    // Another bus name: an error, and the session ends.
    TextClient wrong;
    ASSERT_TRUE(wrong.connect(port));
    EXPECT_EQ(wrong.readOnce(), "< hi >");
    ASSERT_TRUE(wrong.send("< open can0 >"));
    EXPECT_EQ(wrong.message().rfind("< error ", 0), 0u);
    EXPECT_TRUE(wrong.closedByBus());

    // Before open only open is taken; the session stays.
    TextClient c;
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(c.readOnce(), "< hi >");
    for (const char *early : {"< rawmode >", "< send 123 0 >", "< bcmmode >"}) {
        ASSERT_TRUE(c.send(early));
        EXPECT_EQ(c.message(), "< error open a bus first >") << early;
    }
    EXPECT_EQ(nodes(), 1u);
    ASSERT_TRUE(c.send("< open vcan0 >"));
    EXPECT_EQ(c.readOnce(), "< ok >");
    EXPECT_EQ(nodes(), 2u);  // a node from open on
    ASSERT_TRUE(c.send("< open vcan0 >"));
    EXPECT_EQ(c.message().rfind("< error ", 0), 0u);
    ASSERT_TRUE(c.send("< echo >"));
    EXPECT_EQ(c.readOnce(), "< echo >");

    // Until rawmode the client gets no frames.
    ASSERT_EQ(peer.send(Frame::parse("100#01")), 0);
    EXPECT_EQ(c.message(kQuietMs), "");

    // The answer to rawmode comes alone in its read, even while frames keep coming.
    ASSERT_TRUE(c.send("< rawmode >"));
    pollfd p{c.fd(), POLLIN, 0};
    int sent = 0;
    while (poll(&p, 1, 0) == 0 && sent < 100000) {
        ASSERT_EQ(peer.send(Frame::parse("200#02")), 0);
        sent++;
    }
    for (int i = 0; i < 20; i++, sent++) ASSERT_EQ(peer.send(Frame::parse("200#02")), 0);
    EXPECT_EQ(c.readOnce(), "< ok >");
    // None of the frames carried after the switch is lost.
    std::vector<std::string> got = c.drain(500);
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), static_cast<size_t>(sent));
    for (const std::string &m : got) EXPECT_EQ(withoutTime(m), "< frame 200 T 02 >");

    // Back in BCM mode frames stop.
    ASSERT_TRUE(c.send("< bcmmode >"));
    EXPECT_EQ(c.message(), "< ok >");
    ASSERT_EQ(peer.send(Frame::parse("300#03")), 0);
    EXPECT_EQ(c.message(kQuietMs), "");
}

TEST_F(SocketcandTest, FramesOfTheLineInSocketcandText) {
    ASSERT_NO_FATAL_FAILURE(startBus({"--no-pacing", "-l", bus.dir() + "/trace.log"}));
    auto a = client(), b = client();
    const std::vector<std::pair<std::string, std::string>> table = {
        {"123#11AA33", "< frame 123 T 11AA33 >"},
        {"7FF#", "< frame 7FF T  >"},
        {"001#0001020304050607", "< frame 001 T 0001020304050607 >"},
        {"12345678#FF", "< frame 12345678 T FF >"},
        {"00000001#", "< frame 00000001 T  >"},
        {"321#R", "< rtr 321 T 0 >"},
        {"12345678#R8", "< rtr 12345678 T 8 >"},
    };
    for (const auto &row : table) ASSERT_EQ(peer.send(Frame::parse(row.first)), 0) << row.first;

    for (TextClient *c : {a.get(), b.get()}) {
        std::vector<std::string> got, times;
        for (size_t i = 0; i < table.size(); i++) {
            const std::string m = c->message();
            got.push_back(withoutTime(m));
            // In raw mode each message has two blanks in front (see cansim's README).
            EXPECT_EQ(c->padding(), "  ") << m;
            const auto t = timeIn(m);
            if (t.first != std::string::npos) times.push_back(m.substr(t.first, t.second));
        }
        std::vector<std::string> want;
        for (const auto &row : table) want.push_back(row.second);
        EXPECT_EQ(got, want);
        // The time of each frame is the time the trace gives it.
        std::ifstream trace(bus.dir() + "/trace.log");
        std::vector<std::string> traced;
        for (std::string line; std::getline(trace, line);)
            traced.push_back(line.substr(1, line.find(')') - 1));
        EXPECT_EQ(times, traced);
    }
    // The sender does not get its own frames back.
    ASSERT_TRUE(a->send("< send 555 1 55 >"));
    EXPECT_EQ(withoutTime(b->message()), "< frame 555 T 55 >");
    EXPECT_EQ(a->message(kQuietMs), "");
}

TEST_F(SocketcandTest, SendsOfAClientReachTheLine) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto c = client();
    const std::vector<std::pair<std::string, std::string>> table = {
        {"< send 123 3 11 aa 3 >", "123#11AA03"},
        {"<send 7ff 0>", "7FF#"},
        {"< send 18FF1234 8 1 2 3 4 5 6 7 8 >", "18FF1234#0102030405060708"},
        {"< send 0123 0  >", "00000123#"},
        {"< sendrtr 321 2 >", "321#R2"},
        {"< send 321 2  >", "321#R2"},  // python-can's remote frame
        {"< sendrtr 1AAAAAAA 0 >", "1AAAAAAA#R"},
        {"\t< send 100 1 FF >\r\n", "100#FF"},
    };
    std::string all;
    std::vector<std::string> wanted;
    for (const auto &row : table) {
        all += row.first;
        wanted.push_back(row.second);
    }
    ASSERT_TRUE(c->send(all));  // one write: the stream is split into its messages
    EXPECT_EQ(peerFrames(), wanted);
    // and no error came back: the next answer is the echo
    ASSERT_TRUE(c->send("< echo >"));
    EXPECT_EQ(c->message(), "< echo >");
}

TEST_F(SocketcandTest, BadMessagesGetAnErrorAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto c = client(), other = client();
    const std::vector<std::string> bad = {
        "< send 12G 1 00 >",
        "< send 123 9 1 2 3 4 5 6 7 8 9 >",
        "< send 800 0 >",
        "< send 20000000 0 >",
        "< send 123 2 1 >",
        "< send 123 1 100 >",
        "< sendrtr 123 >",
        "< subscribe 0 0 123 >",
        "< frobnicate >",
        "< >",
        "junk",
        std::string("< send 123 1 \x01 >"),
        "< open vcan0 >",
        "< sen",  // cut short by the echo that follows
    };
    for (const std::string &b : bad) {
        ASSERT_TRUE(c->send(b + "< echo >"));
        const std::string m = c->message();
        EXPECT_EQ(m.rfind("< error ", 0), 0u) << b << " -> " << m;
        EXPECT_EQ(c->message(), "< echo >") << b;
    }
    EXPECT_EQ(peerFrames(kQuietMs), std::vector<std::string>{});
    // The same client still sends, the other still receives.
    ASSERT_TRUE(c->send("< send 123 1 01 >"));
    EXPECT_EQ(peerFrames(), std::vector<std::string>{"123#01"});
    EXPECT_EQ(withoutTime(other->message()), "< frame 123 T 01 >");
    EXPECT_EQ(other->message(kQuietMs), "");  // none of the errors went to it
}

TEST_F(SocketcandTest, OversizedMessageEndsOnlyThatSession) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto bad = client(), good = client();
    ASSERT_EQ(nodes(), 3u);
    ASSERT_TRUE(bad->send("< send 123 1 " + std::string(300, '0')));
    EXPECT_EQ(bad->message(), "< error message too long >");
    EXPECT_TRUE(bad->closedByBus());
    // Its node is gone; the line and the other session carry on both ways.
    const int64_t deadline = nowMs() + kWaitMs;
    while (nodes() != 2u && nowMs() < deadline) usleep(2000);
    EXPECT_EQ(nodes(), 2u);
    ASSERT_EQ(peer.send(Frame::parse("456#")), 0);
    EXPECT_EQ(withoutTime(good->message()), "< frame 456 T  >");
    ASSERT_TRUE(good->send("< send 654 0 >"));
    EXPECT_EQ(peerFrames(), std::vector<std::string>{"654#"});
}

// Sends are arbitrated and paced like any node's; a client faster than the line is slowed
// down through TCP, and none of its frames is lost.
TEST_F(SocketcandTest, FastSenderIsSlowedNotCut) {
    ASSERT_NO_FATAL_FAILURE(startBus({"-b", "125"}));
    auto c = client();
    constexpr int kFrames = 100;  // the node's transmit buffer holds 4
    std::string burst;
    std::vector<std::string> want;
    for (int i = 0; i < kFrames; i++) {
        char text[64], frame[32];
        std::snprintf(text, sizeof text, "< send 1%02X 2 %x %x >", i, i, 255 - i);
        std::snprintf(frame, sizeof frame, "1%02X#%02X%02X", i, i, 255 - i);
        burst += text;
        want.push_back(frame);
    }
    ASSERT_TRUE(c->send(burst));
    EXPECT_EQ(peerFrames(), want);
    for (const cansim::NodeInfo &n : ctl.list()) EXPECT_EQ(n.refused, 0u) << n.id;
    EXPECT_EQ(c->message(kQuietMs), "");  // no errors
}

// A client that does not read loses frames; the line, the others and the senders do not wait.
TEST_F(SocketcandTest, ClientThatDoesNotReadLosesOnlyItsOwnFrames) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto reader = client();
    TextClient sleeper;
    ASSERT_TRUE(sleeper.connect(port, 4096));
    ASSERT_TRUE(sleeper.send("< open vcan0 >< rawmode >"));
    const int64_t deadline = nowMs() + kWaitMs;
    while (nodes() != 3u && nowMs() < deadline) usleep(2000);
    int sleeperNode = 0;  // the newest node
    for (const cansim::NodeInfo &n : ctl.list()) sleeperNode = std::max(sleeperNode, n.id);
    ASSERT_EQ(nodes(), 3u);
    // The reader's first frame comes once the settling time after its rawmode is over; from
    // then on frames flow to it as they come.
    ASSERT_EQ(peer.send(Frame::parse("1F0#")), 0);
    ASSERT_EQ(withoutTime(reader->message()), "< frame 1F0 T  >");
    auto droppedBySleeper = [&] {
        for (const cansim::NodeInfo &n : ctl.list())
            if (n.id == sleeperNode) return n.dropped;
        return 0ul;
    };
    // Fill what the sleeper's connection holds (its socket buffers and the bus's backlog for
    // it), then run the line: more than fits in what it had left.
    const std::string flood =
        ctl.command("flood " + std::to_string(sleeperNode) + " 10000 1F1#0011223344556677");
    ASSERT_EQ(flood.rfind("ok dropped=", 0), 0u) << flood;
    const unsigned long before = droppedBySleeper();
    ASSERT_GT(before, 0u);
    constexpr int kFrames = 6000;
    size_t got = 0;
    for (int i = 0; i < kFrames; i++) {
        ASSERT_EQ(peer.send(Frame::parse("1F0#0011223344556677")), 0) << i;
        if (i % 200 == 199) got += reader->drain(20).size();
    }
    got += reader->drain(300).size();
    EXPECT_EQ(got, static_cast<size_t>(kFrames));
    EXPECT_GT(droppedBySleeper(), before);
}

// A client that sends and closes: its frames still go out, then the session ends.
TEST_F(SocketcandTest, FramesOfAClosingClientStillGoOut) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    ASSERT_EQ(ctl.hold(), 0);
    TextClient c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send("< open vcan0 >< send 111 0 >< send 222 0 >"));
    shutdown(c.fd(), SHUT_WR);
    EXPECT_FALSE(c.closedByBus(kQuietMs));  // waits for the line
    ASSERT_EQ(ctl.release(), 0);
    EXPECT_EQ(peerFrames(), (std::vector<std::string>{"111#", "222#"}));
    EXPECT_TRUE(c.closedByBus());
    EXPECT_EQ(c.message(), "< hi >");
    EXPECT_EQ(c.message(), "< ok >");
}

// Connections that arrive faster than the bus gets round to taking them (here: all while it
// is stopped) wait in the listen queue. A queue too short drops the handshake of the ones
// beyond it, and their clients retry only a second later: one connect in about twenty of a
// rapid connect/close loop took 1.0 s.
TEST_F(SocketcandTest, ABurstOfConnectsIsTakenWithoutAHandshakeDropped) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    constexpr int kBurst = 60;  // within the endpoint's limit of 64 clients
    ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);
    std::vector<int> fds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kBurst; i++) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
        fds.push_back(fd);
    }
    // The kernel completes each handshake that has room in the queue at once; the bus need not
    // run for that. Watched for a bounded time, well below the one-second retry.
    int connected = 0;
    const int64_t deadline = nowMs() + 500;
    std::vector<bool> done(fds.size(), false);
    while (connected < kBurst && nowMs() < deadline) {
        for (size_t i = 0; i < fds.size(); i++) {
            if (done[i]) continue;
            pollfd p{fds[i], POLLOUT, 0};
            int err = -1;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 0) == 1 && getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                err == 0) {
                done[i] = true;
                connected++;
            }
        }
        usleep(1000);
    }
    ASSERT_EQ(kill(bus.pid(), SIGCONT), 0);
    EXPECT_EQ(connected, kBurst);
    // Taken, every one greeted.
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char buf[16] = {};
        EXPECT_EQ(poll(&p, 1, kWaitMs), 1);
        EXPECT_EQ(recv(fd, buf, sizeof buf - 1, 0), 6);
        EXPECT_STREQ(buf, "< hi >");
        ::close(fd);
    }
}

// Clients that connect and never open a bus would hold the endpoint's 64 client slots for good,
// and every later client would be closed at once. A client that has not sent "open" within
// 5 s is told so and closed; one that did stays, however quiet.
TEST_F(SocketcandTest, SilentClientsAreClosedAndFreeTheirSlots) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    auto listener = client();  // opened, then silent
    std::vector<std::unique_ptr<TextClient>> silent;
    for (int i = 0; i < 63; i++) {
        silent.push_back(std::make_unique<TextClient>());
        ASSERT_TRUE(silent.back()->connect(port));
        ASSERT_EQ(silent.back()->message(), "< hi >");
    }
    // All 64 slots are held: the next client is closed at once.
    TextClient late;
    ASSERT_TRUE(late.connect(port));
    EXPECT_TRUE(late.closedByBus());
    // After the time-out each silent client is told why and closed.
    int waitMs = 5000 + kWaitMs;  // the first one waits for the time-out
    for (auto &c : silent) {
        ASSERT_EQ(c->message(waitMs), "< error no open within 5 s >");
        EXPECT_TRUE(c->closedByBus());
        waitMs = kWaitMs;
    }
    // Their slots are free again; the quiet client was kept and still gets the line's frames.
    auto next = client();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(peer.send(Frame::parse("321#AB")), 0);
    EXPECT_EQ(withoutTime(listener->message()), "< frame 321 T AB >");
    EXPECT_EQ(withoutTime(next->message()), "< frame 321 T AB >");
}

TEST(SocketcandOption, AddressesAndPorts) {
    // A port in use, or nonsense: the bus does not start.
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const std::string inUse = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const std::string &bad :
         {inUse, std::string("127.0.0.1:65536"), std::string("1.2.3:x"),
          std::string("no.such.host.invalid:0"), std::string(""), std::string(":")}) {
        cansim::BusProcess bus;
        EXPECT_FALSE(bus.start(CANSIM_PATH, {"-t", bad})) << bad;
    }
    ::close(busy);

    // Address forms; without the option there is no endpoint.
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{}, "error ENOENT no socketcand endpoint"},
        {{"-t", "0"}, "ok 127.0.0.1:"},
        {{"--socketcand", "127.0.0.1:0"}, "ok 127.0.0.1:"},
        {{"-t", "localhost:0"}, "ok 127.0.0.1:"},
    };
    for (const auto &row : table) {
        cansim::BusProcess bus;
        ASSERT_TRUE(bus.start(CANSIM_PATH, row.first)) << row.second;
        cansim::Control ctl;
        ASSERT_EQ(ctl.connect(bus.socketPath()), 0);
        const std::string reply = ctl.command("socketcand");
        EXPECT_EQ(reply.rfind(row.second, 0), 0u) << reply;
        if (row.second.rfind("ok", 0) == 0) {
            EXPECT_GT(std::stoi(reply.substr(reply.rfind(':') + 1)), 0) << reply;
        }
    }
}

}  // namespace
