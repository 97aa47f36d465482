// cansim: one virtual CAN line. Nodes attach through a Unix-domain socket and exchange the
// CAN device's frame records and control requests with it; see README.md for the protocol.
// On request it also takes socketcand clients over TCP, each one more node on the line.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codrv_wire.h"
#include "frame_bits.h"
#include "socketcand.h"

namespace {

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    bool rtr = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

constexpr unsigned kSupportedRates[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxRequestLog = 64;
constexpr size_t kMaxInjected = 1024;
constexpr int kMessagesPerTurn = 32;
constexpr size_t kMaxTcpClients = 64;
// Text queued for one socketcand client; frames beyond it are dropped for that client.
// 256 KiB hold what a 1 Mbit/s line carries while frames wait after rawmode.
constexpr size_t kMaxTcpBacklog = 256 * 1024;
constexpr int kTcpSendBuffer = 64 * 1024;
// Frames wait this long after the answer to rawmode, so that a client that reads the answer
// with one read of its own (python-can) never gets a frame glued to it.
constexpr int64_t kRawModeSettleNs = 200 * 1000000LL;

bool supportedRate(unsigned kbit) {
    return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), kbit) !=
           std::end(kSupportedRates);
}

unsigned frameBits(const Frame &f) {
    return cansim::frameBits(f.extended, f.rtr, f.len);
}

// Priority on the line: the lower key wins arbitration (dominant bits are 0).
uint32_t arbitrationKey(const Frame &f) {
    if (!f.extended) return (f.id & 0x7FFu) << 21 | (f.rtr ? 1u : 0u) << 20;
    const uint32_t base = (f.id >> 18) & 0x7FFu;
    return base << 21 | 1u << 20 | 1u << 19 | (f.id & 0x3FFFFu) << 1 | (f.rtr ? 1u : 0u);
}

std::string formatFrame(const Frame &f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f.extended ? "%08X#" : "%03X#", static_cast<unsigned>(f.id));
    std::string s(buf);
    if (f.rtr) {
        s += 'R';
        if (f.len > 0) s += static_cast<char>('0' + f.len);
        return s;
    }
    for (unsigned i = 0; i < f.len; i++) {
        std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
        s += buf;
    }
    return s;
}

std::optional<Frame> parseFrame(const std::string &text) {
    const auto hash = text.find('#');
    if (hash == std::string::npos || hash == 0 || hash > 8) return std::nullopt;
    Frame f;
    const std::string id = text.substr(0, hash);
    if (id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    f.id = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    f.extended = id.size() > 3;
    if (f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) return std::nullopt;
    const std::string rest = text.substr(hash + 1);
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
        f.rtr = true;
        if (rest.size() > 2) return std::nullopt;
        if (rest.size() == 2) {
            if (rest[1] < '0' || rest[1] > '8') return std::nullopt;
            f.len = static_cast<uint8_t>(rest[1] - '0');
        }
        return f;
    }
    std::string hex;
    for (char c : rest)
        if (c != '.') hex += c;
    if (hex.size() % 2 != 0 || hex.size() > 16 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    f.len = static_cast<uint8_t>(hex.size() / 2);
    for (unsigned i = 0; i < f.len; i++)
        f.data[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return f;
}

codrv::CanRecord toRecord(const Frame &f) {
    codrv::CanRecord r;
    std::memset(&r, 0, sizeof r);
    r.flags = (f.extended ? codrv::FLAG_EXTENDED : 0) | (f.rtr ? codrv::FLAG_RTR : 0);
    r.id = f.id;
    r.length = f.len;
    if (!f.rtr) std::memcpy(r.data, f.data, f.len);
    return r;
}

codrv::CanRecord statusRecord(uint32_t flags) {
    codrv::CanRecord r;
    std::memset(&r, 0, sizeof r);
    r.flags = flags;
    r.id = codrv::RECORD_STATUS_ID;
    return r;
}

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

enum class State { Stopped, Started, BusOff };

const char *stateName(State s) {
    switch (s) {
        case State::Started:
            return "started";
        case State::BusOff:
            return "busoff";
        default:
            return "stopped";
    }
}

struct TcpClient;

struct Node {
    uint32_t id = 0;
    uint32_t cookie = 0;
    int eventFd = -1;
    int requestFd = -1;
    State state = State::Stopped;
    unsigned bitRate = 0;
    std::deque<Frame> tx;
    bool onWire = false;  // the head of tx is being transmitted
    long refuse = 0;      // > 0: writes left to refuse; < 0: refuse until cleared
    unsigned long sent = 0, received = 0, dropped = 0, refused = 0;
    std::deque<std::string> requests;
    TcpClient *tcp = nullptr;  // a socketcand client rather than a device connection
};

enum class TcpMode { NoBus, Bcm, Raw };

// One socketcand client: a node from its "open" on; gets frames in raw mode only.
struct TcpClient {
    int fd = -1;
    TcpMode mode = TcpMode::NoBus;
    uint32_t node = 0;
    std::string in;           // received bytes not yet handled
    std::string out;          // text not yet written
    std::string held;         // frames kept back until settleEnd
    int64_t settleEnd = 0;    // see kRawModeSettleNs
    bool waiting = false;     // a send waits for room in the node's transmit buffer
    bool eof = false;         // the client sent its last byte
    bool endSession = false;  // close once the pending answer has been written
    bool closing = false;
};

enum class ConnRole { Unknown, Events, Requests, Control };

struct Conn {
    int fd = -1;
    ConnRole role = ConnRole::Unknown;
    uint32_t node = 0;
    bool closing = false;
};

struct Options {
    unsigned bitRate = 250;
    bool pacing = true;
    std::string tracePath;
    std::string ifName = "vcan0";
    unsigned txBuffer = 4;
    mode_t mode = 0600;
    bool quiet = false;
    std::string socketPath;
    bool socketcand = false;
    std::string tcpHost = "127.0.0.1";
    std::string tcpPort = std::to_string(cansim::socketcand::kDefaultPort);
};

class Bus {
public:
    explicit Bus(const Options &o) : opt_(o), rng_(std::random_device{}()) {}

    bool open();
    void run();
    void shutdown();

private:
    void acceptAll();
    void dropHungUpNodes();
    void serve(Conn &c);
    void onHello(Conn &c, const uint8_t *msg, ssize_t n);
    void onRequest(Conn &c, const uint8_t *msg, ssize_t n);
    int onWrite(Node &node, const codrv::CanRecord &r);
    int onControl(Node &node, const codrv::BusControl &rq);
    void onCommand(Conn &c, const std::string &line);
    std::string command(const std::string &line);
    void reply(int fd, const void *msg, size_t size);
    // when: the time the bus carried the frame (socketcand clients get it); nullptr = now.
    void deliver(Node &node, const codrv::CanRecord &r, const timespec *when = nullptr);
    void logRequest(Node &node, const std::string &what);
    void clearBuffers(Node &node);
    void advance();
    void complete();
    void trace(const Frame &f);
    void dropNode(uint32_t id);
    void closeConn(Conn &c);
    int64_t pollTimeoutNs() const;
    Node *findNode(uint32_t id);

    bool openTcp();
    void acceptTcp();
    void readTcp(TcpClient &c);
    void handleTcp(TcpClient &c);
    void onTcpRequest(TcpClient &c, const cansim::socketcand::Request &rq);
    void tcpSend(TcpClient &c, const std::string &message);
    void deliverTcp(Node &node, const codrv::CanRecord &r, const timespec *when);
    void flushTcp(TcpClient &c);
    void endTcpSession(TcpClient &c);
    void closeTcp(TcpClient &c);
    void serviceTcp();

    Options opt_;
    int listenFd_ = -1;
    int signalFd_ = -1;
    FILE *trace_ = nullptr;
    bool stop_ = false;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::map<uint32_t, Node> nodes_;
    uint32_t nextNode_ = 1;
    std::mt19937 rng_;
    std::deque<Frame> injected_;
    bool held_ = false;
    // The frame on the wire: from node wireNode_ (0 = injected), ends at wireEnd_.
    bool busy_ = false;
    uint32_t wireNode_ = 0;
    Frame wire_;
    int64_t wireEnd_ = 0;
    unsigned long carried_ = 0, malformed_ = 0;
    timespec carriedAt_{};  // wall-clock end of the frame last carried
    int tcpFd_ = -1;
    std::string tcpEndpoint_;  // ADDR:PORT actually bound
    std::vector<std::unique_ptr<TcpClient>> tcp_;
};

bool Bus::open() {
    if (opt_.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "cansim: socket path too long: %s\n", opt_.socketPath.c_str());
        return false;
    }
    if (!opt_.tracePath.empty()) {
        trace_ = opt_.tracePath == "-" ? stdout : std::fopen(opt_.tracePath.c_str(), "w");
        if (trace_ == nullptr) {
            std::perror(opt_.tracePath.c_str());
            return false;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, opt_.socketPath.c_str());
    struct stat st;
    if (lstat(opt_.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "cansim: %s exists and is not a socket\n",
                         opt_.socketPath.c_str());
            return false;
        }
        // A socket nobody listens on is left over from a bus that was killed.
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool alive = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (alive) {
            std::fprintf(stderr, "cansim: a bus is already running on %s\n",
                         opt_.socketPath.c_str());
            return false;
        }
        unlink(opt_.socketPath.c_str());
    }
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        std::perror("socket");
        return false;
    }
    const mode_t old = umask(0777 & ~opt_.mode);
    const int rc = bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(opt_.socketPath.c_str(), opt_.mode) != 0 || listen(listenFd_, 64) != 0) {
        std::perror(opt_.socketPath.c_str());
        return false;
    }
    if (!opt_.quiet)
        std::fprintf(stderr, "cansim: %s at %u kbit/s%s on %s\n", opt_.ifName.c_str(), opt_.bitRate,
                     opt_.pacing ? "" : " (no pacing)", opt_.socketPath.c_str());
    if (opt_.socketcand && !openTcp()) return false;
    return true;
}

bool Bus::openTcp() {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const std::string where = opt_.tcpHost + ":" + opt_.tcpPort;
    const int gai = getaddrinfo(opt_.tcpHost.c_str(), opt_.tcpPort.c_str(), &hints, &res);
    if (gai != 0 || res == nullptr) {
        std::fprintf(stderr, "cansim: socketcand address %s: %s\n", where.c_str(),
                     gai_strerror(gai));
        return false;
    }
    tcpFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    bool ok = tcpFd_ >= 0 && setsockopt(tcpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(tcpFd_, res->ai_addr, res->ai_addrlen) == 0 && listen(tcpFd_, 16) == 0;
    freeaddrinfo(res);
    sockaddr_in bound;
    socklen_t len = sizeof bound;
    ok = ok && getsockname(tcpFd_, reinterpret_cast<sockaddr *>(&bound), &len) == 0;
    if (!ok) {
        std::fprintf(stderr, "cansim: socketcand %s: %s\n", where.c_str(), std::strerror(errno));
        return false;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &bound.sin_addr, host, sizeof host);
    tcpEndpoint_ = std::string(host) + ":" + std::to_string(ntohs(bound.sin_port));
    if (!opt_.quiet)
        std::fprintf(stderr, "cansim: socketcand endpoint for %s on %s\n", opt_.ifName.c_str(),
                     tcpEndpoint_.c_str());
    return true;
}

void Bus::shutdown() {
    for (auto &c : conns_) ::close(c->fd);
    conns_.clear();
    for (auto &c : tcp_) ::close(c->fd);
    tcp_.clear();
    if (tcpFd_ >= 0) ::close(tcpFd_);
    nodes_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        unlink(opt_.socketPath.c_str());
    }
    if (trace_ != nullptr && trace_ != stdout) std::fclose(trace_);
    if (trace_ == stdout) std::fflush(stdout);
}

Node *Bus::findNode(uint32_t id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Exact to the nanosecond: a wait rounded up to whole milliseconds would notice each frame's
// end on the line up to 1 ms late and stretch every exchange.
int64_t Bus::pollTimeoutNs() const {
    bool waiting = !injected_.empty();
    for (const auto &kv : nodes_)
        if (kv.second.state == State::Started && !kv.second.tx.empty()) waiting = true;
    int64_t wake = -1;  // ns from now; -1 = nothing to wake for
    if (busy_) {
        wake = opt_.pacing ? std::max<int64_t>(0, wireEnd_ - monotonicNs()) : 0;
    } else if (waiting && !held_) {
        wake = 0;
    }
    for (const auto &c : tcp_) {
        if (c->held.empty()) continue;
        const int64_t left = std::max<int64_t>(0, c->settleEnd - monotonicNs());
        if (wake < 0 || left < wake) wake = left;
    }
    return wake;
}

void Bus::run() {
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto &c : conns_) fds.push_back({c->fd, POLLIN, 0});
        const size_t tcpBase = fds.size();
        const size_t tcpCount = tcp_.size();
        if (tcpFd_ >= 0) fds.push_back({tcpFd_, POLLIN, 0});
        for (auto &c : tcp_) {
            short events = 0;
            if (!c->waiting && !c->eof && !c->endSession) events |= POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
            // Not polled at all while it has nothing to wait for: a hung-up peer would
            // otherwise wake every turn.
            fds.push_back({events != 0 ? c->fd : -1, events, 0});
        }
        const int64_t wake = pollTimeoutNs();
        timespec timeout{static_cast<time_t>(wake / 1000000000),
                         static_cast<long>(wake % 1000000000)};
        const int n = ppoll(fds.data(), fds.size(), wake < 0 ? nullptr : &timeout, nullptr);
        if (n < 0 && errno != EINTR) {
            std::perror("ppoll");
            return;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            if (read(signalFd_, &si, sizeof si) > 0) stop_ = true;
        }
        if (fds[1].revents & POLLIN) acceptAll();
        // conns_ may grow in acceptAll(); only the ones polled are served.
        for (size_t i = 2; i < tcpBase; i++) {
            Conn &c = *conns_[i - 2];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) serve(c);
        }
        if (tcpFd_ >= 0) {
            if (fds[tcpBase].revents & POLLIN) acceptTcp();
            for (size_t i = 0; i < tcpCount; i++) {
                TcpClient &c = *tcp_[i];
                if (fds[tcpBase + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)) readTcp(c);
            }
        }
        dropHungUpNodes();
        for (auto &c : conns_)
            if (c->closing) ::close(c->fd);
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                    [](const std::unique_ptr<Conn> &c) { return c->closing; }),
                     conns_.end());
        advance();
        serviceTcp();
    }
}

void Bus::acceptTcp() {
    for (;;) {
        const int fd = accept4(tcpFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (tcp_.size() >= kMaxTcpClients) {
            ::close(fd);
            continue;
        }
        // Small messages each way; without this a round trip waits for the delayed ACK.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A fixed send buffer instead of one that grows to megabytes: what a slow client has
        // not taken stays in view (the backlog, then the dropped counter).
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kTcpSendBuffer, sizeof kTcpSendBuffer);
        auto c = std::make_unique<TcpClient>();
        c->fd = fd;
        tcpSend(*c, "< hi >");
        tcp_.push_back(std::move(c));
    }
}

void Bus::readTcp(TcpClient &c) {
    // A waiting client is read again once its send has gone; a hang-up keeps till then.
    if (c.closing || c.eof || c.endSession || c.waiting) return;
    char buf[4096];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) closeTcp(c);
        return;
    }
    if (n == 0) {
        c.eof = true;
    } else {
        c.in.append(buf, static_cast<size_t>(n));
    }
    handleTcp(c);
}

// Takes the complete messages of the client's input in order. A send that finds the node's
// transmit buffer full stops the client's input there (TCP then slows the client down) until
// the bus has carried a frame.
void Bus::handleTcp(TcpClient &c) {
    namespace sc = cansim::socketcand;
    std::string_view rest = c.in;
    c.waiting = false;
    while (!c.closing && !c.endSession) {
        const sc::Split s = sc::split(rest);
        if (s.piece == sc::Piece::Incomplete) break;
        if (s.piece == sc::Piece::TooLong) {
            tcpSend(c, sc::errorMessage("message too long"));
            endTcpSession(c);
            break;
        }
        if (s.piece == sc::Piece::Junk) tcpSend(c, sc::errorMessage("text outside a message"));
        if (s.piece == sc::Piece::Message) {
            const sc::Request rq = sc::parseMessage(rest.substr(0, s.length));
            if (rq.command == sc::Command::Send && c.mode != TcpMode::NoBus) {
                Node *node = findNode(c.node);
                if (node != nullptr && node->tx.size() >= opt_.txBuffer) {
                    c.waiting = true;
                    break;
                }
            }
            onTcpRequest(c, rq);
        }
        rest.remove_prefix(s.length);
    }
    if (c.closing || c.endSession) return;
    c.in.erase(0, c.in.size() - rest.size());
}

void Bus::onTcpRequest(TcpClient &c, const cansim::socketcand::Request &rq) {
    namespace sc = cansim::socketcand;
    if (rq.command == sc::Command::Invalid) {
        tcpSend(c, sc::errorMessage(rq.error));
        return;
    }
    if (rq.command == sc::Command::Echo) {
        tcpSend(c, "< echo >");
        return;
    }
    if (rq.command == sc::Command::Open) {
        if (c.mode != TcpMode::NoBus) {
            tcpSend(c, sc::errorMessage("a bus is open already"));
        } else if (rq.bus != opt_.ifName) {
            // As socketcand does: a bus that cannot be opened ends the session.
            tcpSend(c, sc::errorMessage("no bus " + rq.bus + ", this is " + opt_.ifName));
            endTcpSession(c);
        } else {
            Node node;
            node.id = nextNode_++;
            node.state = State::Started;
            node.bitRate = opt_.bitRate;
            node.tcp = &c;
            nodes_[node.id] = node;
            c.node = node.id;
            c.mode = TcpMode::Bcm;
            tcpSend(c, "< ok >");
        }
        return;
    }
    if (c.mode == TcpMode::NoBus) {
        tcpSend(c, sc::errorMessage("open a bus first"));
        return;
    }
    Node *node = findNode(c.node);
    if (node == nullptr) {
        closeTcp(c);
        return;
    }
    switch (rq.command) {
        case sc::Command::RawMode:
            // Answered before the switch: the answer carries no padding (see tcpSend).
            tcpSend(c, "< ok >");
            c.mode = TcpMode::Raw;
            c.settleEnd = monotonicNs() + kRawModeSettleNs;
            return;
        case sc::Command::BcmMode:
            c.mode = TcpMode::Bcm;
            c.held.clear();
            tcpSend(c, "< ok >");
            return;
        case sc::Command::Send: {
            Frame f;
            f.id = rq.frame.id;
            f.extended = rq.frame.extended;
            f.rtr = rq.frame.rtr;
            f.len = rq.frame.len;
            std::copy(rq.frame.data.begin(), rq.frame.data.end(), f.data);
            const int rc = onWrite(*node, toRecord(f));
            if (rc == EBUSY) {
                tcpSend(c, sc::errorMessage("frame refused by the bus"));
            } else if (rc != 0) {
                tcpSend(c, sc::errorMessage(std::string("frame not sent: ") + std::strerror(rc)));
            }
            advance();
            return;
        }
        default:
            return;
    }
}

// In raw mode every message is preceded by two blanks. python-can 4.1 drops one character
// after the last complete message of each of its reads, and one more from the start of what it
// keeps when a read brings no complete message; with the blanks those characters are padding,
// so a read that ends inside a message loses nothing. Blanks in front rather than behind: a read
// that ends right after a '>' then leaves no bare blank, which python-can would warn about.
// The greeting and the answers to open and rawmode go bare: clients compare them whole.
constexpr char kRawPadding[] = "  ";

void Bus::tcpSend(TcpClient &c, const std::string &message) {
    const std::string text = (c.mode == TcpMode::Raw ? kRawPadding : "") + message;
    if (c.out.size() + c.held.size() + text.size() > kMaxTcpBacklog) return;
    c.out += text;
}

void Bus::deliverTcp(Node &node, const codrv::CanRecord &r, const timespec *when) {
    TcpClient &c = *node.tcp;
    // Status records have no socketcand form; before raw mode a client receives nothing.
    if (r.id == codrv::RECORD_STATUS_ID || c.mode != TcpMode::Raw || c.closing || c.endSession)
        return;
    if (r.length < 0 || r.length > 8) return;
    cansim::socketcand::CanFrame f;
    f.id = r.id;
    f.extended = (r.flags & codrv::FLAG_EXTENDED) != 0;
    f.rtr = (r.flags & codrv::FLAG_RTR) != 0;
    f.len = static_cast<uint8_t>(r.length);
    std::copy(r.data, r.data + f.len, f.data.begin());
    timespec now;
    if (when == nullptr) {
        clock_gettime(CLOCK_REALTIME, &now);
        when = &now;
    }
    const std::string text =
        kRawPadding + cansim::socketcand::frameMessage(f, when->tv_sec, when->tv_nsec / 1000);
    if (c.out.size() + c.held.size() + text.size() > kMaxTcpBacklog) {
        node.dropped++;
        return;
    }
    // Behind frames already held, to keep the order.
    (!c.held.empty() || monotonicNs() < c.settleEnd ? c.held : c.out) += text;
    node.received++;
}

void Bus::flushTcp(TcpClient &c) {
    while (!c.out.empty() && !c.closing) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closeTcp(c);
        } else {
            break;
        }
    }
}

// Off the bus at once; the last answer is written if the socket takes it, then the connection
// closes (what the client sends meanwhile is read away so that it gets a FIN, not a reset).
void Bus::endTcpSession(TcpClient &c) {
    if (c.closing) return;
    c.endSession = true;
    dropNode(c.node);
    c.node = 0;
    c.held.clear();
    flushTcp(c);
    ::shutdown(c.fd, SHUT_WR);
    char buf[1024];
    int reads = 0;
    while (reads++ < 64 && recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
    closeTcp(c);
}

void Bus::closeTcp(TcpClient &c) {
    if (c.closing) return;
    c.closing = true;
    if (c.node != 0) dropNode(c.node);
    c.node = 0;
}

void Bus::serviceTcp() {
    const int64_t now = monotonicNs();
    for (auto &p : tcp_) {
        TcpClient &c = *p;
        if (c.closing) continue;
        Node *node = findNode(c.node);
        if (c.waiting && node != nullptr && node->tx.size() < opt_.txBuffer) handleTcp(c);
        // A client that has sent its last byte leaves once its frames are on the line.
        if (c.eof && !c.waiting && (node == nullptr || node->tx.empty())) endTcpSession(c);
        if (!c.held.empty() && now >= c.settleEnd) {
            c.out += c.held;
            c.held.clear();
        }
        flushTcp(c);
    }
    for (auto &c : tcp_)
        if (c->closing) ::close(c->fd);
    tcp_.erase(std::remove_if(tcp_.begin(), tcp_.end(),
                              [](const std::unique_ptr<TcpClient> &c) { return c->closing; }),
               tcp_.end());
}

// A node that hung up before it (or anyone) sent what this turn handled is removed before the
// next arbitration. Without it, a release read in the same turn as an earlier hang-up, but
// before it, could still put the departed node's frames on the line.
void Bus::dropHungUpNodes() {
    if (held_) return;
    std::vector<pollfd> fds;
    std::vector<Conn *> polled;
    for (auto &c : conns_) {
        if (c->closing || (c->role != ConnRole::Events && c->role != ConnRole::Requests)) continue;
        Node *n = findNode(c->node);
        if (n == nullptr || n->tx.empty()) continue;
        fds.push_back({c->fd, POLLRDHUP, 0});
        polled.push_back(c.get());
    }
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); i++)
        if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) closeConn(*polled[i]);
}

void Bus::acceptAll() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (conns_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        conns_.push_back(std::move(c));
    }
}

void Bus::serve(Conn &c) {
    uint8_t buf[1024];
    for (int i = 0; i < kMessagesPerTurn && !c.closing; i++) {
        const ssize_t n = recv(c.fd, buf, sizeof buf - 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeConn(c);
            return;
        }
        if (n < 0) return;
        switch (c.role) {
            case ConnRole::Unknown:
                onHello(c, buf, n);
                break;
            case ConnRole::Requests:
                onRequest(c, buf, n);
                break;
            case ConnRole::Control:
                buf[n] = 0;
                onCommand(c, std::string(reinterpret_cast<char *>(buf),
                                         strnlen(reinterpret_cast<char *>(buf), n)));
                break;
            case ConnRole::Events:
                malformed_++;  // nodes do not write on their event connection
                break;
        }
    }
}

void Bus::onHello(Conn &c, const uint8_t *msg, ssize_t n) {
    codrv::BusHello h;
    codrv::BusWelcome w;
    std::memset(&w, 0, sizeof w);
    w.magic = codrv::BUS_MAGIC;
    w.txBufferSize = opt_.txBuffer;
    if (n != sizeof h) {
        malformed_++;
        closeConn(c);
        return;
    }
    std::memcpy(&h, msg, sizeof h);
    if (h.magic != codrv::BUS_MAGIC) {
        malformed_++;
        closeConn(c);
        return;
    }
    switch (h.role) {
        case codrv::BUS_ROLE_EVENTS: {
            Node node;
            node.id = nextNode_++;
            node.cookie = static_cast<uint32_t>(rng_());
            node.eventFd = c.fd;
            node.bitRate = opt_.bitRate;
            c.role = ConnRole::Events;
            c.node = node.id;
            w.node = node.id;
            w.cookie = node.cookie;
            nodes_[node.id] = node;
            break;
        }
        case codrv::BUS_ROLE_REQUESTS: {
            Node *node = findNode(h.node);
            if (node == nullptr || node->cookie != h.cookie || node->requestFd >= 0) {
                w.result = ENOENT;
                reply(c.fd, &w, sizeof w);
                closeConn(c);
                return;
            }
            node->requestFd = c.fd;
            c.role = ConnRole::Requests;
            c.node = node->id;
            w.node = node->id;
            w.cookie = node->cookie;
            break;
        }
        case codrv::BUS_ROLE_CONTROL:
            c.role = ConnRole::Control;
            break;
        default:
            malformed_++;
            w.result = EINVAL;
            reply(c.fd, &w, sizeof w);
            closeConn(c);
            return;
    }
    reply(c.fd, &w, sizeof w);
}

void Bus::onRequest(Conn &c, const uint8_t *msg, ssize_t n) {
    Node *node = findNode(c.node);
    if (node == nullptr || n < static_cast<ssize_t>(codrv::BUS_REQUEST_HEAD_SIZE)) {
        malformed_++;
        return;
    }
    codrv::BusReply r;
    std::memcpy(&r.op, msg, sizeof r.op);
    std::memcpy(&r.seq, msg + codrv::BUS_SEQ_OFFSET, sizeof r.seq);
    if (r.op == codrv::BUS_OP_WRITE && n == sizeof(codrv::BusWrite)) {
        codrv::BusWrite rq;
        std::memcpy(&rq, msg, sizeof rq);
        r.result = onWrite(*node, rq.record);
        // An idle line takes the frame at once; without pacing it has then reached every
        // other node before the writer hears back.
        advance();
    } else if (r.op == codrv::BUS_OP_CONTROL && n == sizeof(codrv::BusControl)) {
        codrv::BusControl rq;
        std::memcpy(&rq, msg, sizeof rq);
        r.result = onControl(*node, rq);
    } else {
        malformed_++;
        r.result = EINVAL;
    }
    r.op |= codrv::BUS_REPLY_BIT;
    reply(c.fd, &r, sizeof r);
}

int Bus::onWrite(Node &node, const codrv::CanRecord &r) {
    Frame f;
    f.id = r.id;
    f.extended = (r.flags & codrv::FLAG_EXTENDED) != 0;
    f.rtr = (r.flags & codrv::FLAG_RTR) != 0;
    if (r.length < 0 || r.length > 8 || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) {
        node.refused++;
        return EINVAL;
    }
    f.len = static_cast<uint8_t>(r.length);
    if (!f.rtr) std::memcpy(f.data, r.data, f.len);
    if (node.state != State::Started) {
        node.refused++;
        return ENETDOWN;
    }
    if (node.refuse != 0) {
        if (node.refuse > 0) node.refuse--;
        node.refused++;
        return EBUSY;
    }
    if (node.tx.size() >= opt_.txBuffer) {
        node.refused++;
        return EAGAIN;
    }
    if (node.bitRate != opt_.bitRate) {
        // Nobody on the line acknowledges it: the error counters run up to bus off.
        clearBuffers(node);
        node.state = State::BusOff;
        deliver(node, statusRecord(0x20));
        return 0;
    }
    node.tx.push_back(f);
    return 0;
}

int Bus::onControl(Node &node, const codrv::BusControl &rq) {
    if (rq.request == codrv::REQUEST_COMMAND) {
        switch (rq.words[0]) {
            case codrv::CMD_START:
                logRequest(node, "start");
                node.state = State::Started;
                return 0;
            case codrv::CMD_STOP:
                logRequest(node, "stop");
                node.state = State::Stopped;
                return 0;
            case codrv::CMD_RESET:
                logRequest(node, "reset");
                node.state = State::Stopped;
                clearBuffers(node);
                node.refuse = 0;
                return 0;
            case codrv::CMD_CLEAR:
                logRequest(node, "clear");
                clearBuffers(node);
                return 0;
            default:
                logRequest(node, "cmd=" + std::to_string(rq.words[0]));
                return EINVAL;
        }
    }
    if (rq.request == codrv::REQUEST_CONFIG) {
        if (rq.words[1] != codrv::CONFIG_BIT_TIMING) {
            logRequest(node,
                       "config=" + std::to_string(rq.words[1]) + ":" + std::to_string(rq.words[2]));
            return EINVAL;
        }
        logRequest(node, "bitrate=" + std::to_string(rq.words[2]));
        if (!supportedRate(rq.words[2])) return EINVAL;
        if (node.state == State::Started) return EBUSY;
        node.bitRate = rq.words[2];
        return 0;
    }
    logRequest(node, "request=" + std::to_string(rq.request));
    return EINVAL;
}

void Bus::clearBuffers(Node &node) {
    // A frame already on the wire finishes; the rest of the buffer is gone.
    if (node.onWire && !node.tx.empty()) {
        node.tx.erase(node.tx.begin() + 1, node.tx.end());
    } else {
        node.tx.clear();
    }
}

void Bus::logRequest(Node &node, const std::string &what) {
    node.requests.push_back(what);
    if (node.requests.size() > kMaxRequestLog) node.requests.pop_front();
}

void Bus::reply(int fd, const void *msg, size_t size) {
    // A peer that does not read its replies loses them; the bus never waits for it.
    if (send(fd, msg, size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) malformed_++;
}

void Bus::deliver(Node &node, const codrv::CanRecord &r, const timespec *when) {
    if (node.tcp != nullptr) {
        deliverTcp(node, r, when);
        return;
    }
    if (send(node.eventFd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof r) {
        node.received++;
    } else {
        node.dropped++;
    }
}

void Bus::closeConn(Conn &c) {
    if (c.closing) return;
    c.closing = true;
    if (c.role == ConnRole::Events || c.role == ConnRole::Requests) dropNode(c.node);
}

void Bus::dropNode(uint32_t id) {
    Node *node = findNode(id);
    if (node == nullptr) return;
    // Both connections of a node go together.
    for (auto &c : conns_)
        if ((c->role == ConnRole::Events || c->role == ConnRole::Requests) && c->node == id)
            c->closing = true;
    nodes_.erase(id);
}

void Bus::advance() {
    for (;;) {
        if (busy_) {
            if (opt_.pacing && monotonicNs() < wireEnd_) return;
            complete();
        }
        if (held_) return;
        // Arbitration among the oldest frame of every started node and the injected frames.
        Node *winner = nullptr;
        bool fromInjected = false;
        uint32_t best = 0;
        for (auto &kv : nodes_) {
            Node &n = kv.second;
            if (n.state != State::Started || n.tx.empty()) continue;
            const uint32_t key = arbitrationKey(n.tx.front());
            if (winner == nullptr || key < best) {
                winner = &n;
                best = key;
            }
        }
        if (!injected_.empty() && (winner == nullptr || arbitrationKey(injected_.front()) < best)) {
            fromInjected = true;
            winner = nullptr;
        }
        if (winner == nullptr && !fromInjected) return;
        const int64_t now = monotonicNs();
        // Back-to-back frames keep the line's pace even if the loop woke late.
        const int64_t start = std::max(now, wireEnd_);
        if (fromInjected) {
            wire_ = injected_.front();
            wireNode_ = 0;
        } else {
            wire_ = winner->tx.front();
            wireNode_ = winner->id;
            winner->onWire = true;
        }
        busy_ = true;
        wireEnd_ = start + int64_t(frameBits(wire_)) * 1000000 / opt_.bitRate;
    }
}

void Bus::complete() {
    busy_ = false;
    if (wireNode_ == 0) {
        if (!injected_.empty()) injected_.pop_front();
    } else if (Node *sender = findNode(wireNode_)) {
        if (sender->onWire && !sender->tx.empty()) sender->tx.pop_front();
        sender->onWire = false;
        sender->sent++;
    }
    carried_++;
    clock_gettime(CLOCK_REALTIME, &carriedAt_);
    trace(wire_);
    const codrv::CanRecord r = toRecord(wire_);
    for (auto &kv : nodes_) {
        Node &n = kv.second;
        if (n.id == wireNode_ || n.state != State::Started || n.bitRate != opt_.bitRate) continue;
        deliver(n, r, &carriedAt_);
    }
}

void Bus::trace(const Frame &f) {
    if (trace_ == nullptr) return;
    const timespec &ts = carriedAt_;
    std::fprintf(trace_, "(%010lld.%06ld) %s %s\n", static_cast<long long>(ts.tv_sec),
                 ts.tv_nsec / 1000, opt_.ifName.c_str(), formatFrame(f).c_str());
    std::fflush(trace_);
}

void Bus::onCommand(Conn &c, const std::string &line) {
    const std::string out = command(line);
    reply(c.fd, out.data(), out.size());
}

// Decimal or 0x-hex with an optional sign; a leading zero is not an octal prefix ("010" is 10).
bool parseNumber(const std::string &s, long &out) {
    size_t at = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    int base = 10;
    if (s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    const std::string digits = s.substr(at);
    if (digits.empty() || digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF"
                                                              : "0123456789") != std::string::npos)
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(digits.c_str(), &end, base);
    if (errno != 0 || *end != 0) return false;
    out = s[0] == '-' ? -v : v;
    return true;
}

bool parseHex(const std::string &s, std::vector<uint8_t> &out) {
    if (s.size() % 2 != 0 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

std::string Bus::command(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return "error EINVAL empty command";
    const std::string &cmd = w[0];
    auto node = [&](Node *&out) -> std::string {
        long id = 0;
        if (w.size() < 2 || !parseNumber(w[1], id)) return "error EINVAL node id expected";
        out = id > 0 ? findNode(static_cast<uint32_t>(id)) : nullptr;
        return out == nullptr ? "error ENOENT no node " + w[1] : "";
    };
    Node *n = nullptr;
    std::string err;
    long a = 0, b = 0, len = 0;
    if (cmd == "list" && w.size() == 1) {
        std::ostringstream o;
        o << "ok " << nodes_.size();
        for (auto &kv : nodes_) {
            const Node &x = kv.second;
            o << "\nnode " << x.id << " state=" << stateName(x.state) << " bitrate=" << x.bitRate
              << " tx=" << x.tx.size() << " sent=" << x.sent << " received=" << x.received
              << " dropped=" << x.dropped << " refused=" << x.refused;
        }
        return o.str();
    }
    if (cmd == "stats" && w.size() == 1) {
        return "ok carried=" + std::to_string(carried_) +
               " malformed=" + std::to_string(malformed_) +
               " nodes=" + std::to_string(nodes_.size());
    }
    if (cmd == "socketcand" && w.size() == 1) {
        if (tcpEndpoint_.empty()) return "error ENOENT no socketcand endpoint";
        return "ok " + tcpEndpoint_;
    }
    if (cmd == "hold" && w.size() == 1) {
        held_ = true;
        return "ok";
    }
    if (cmd == "release" && w.size() == 1) {
        held_ = false;
        return "ok";
    }
    if (cmd == "requests" && w.size() == 2) {
        if (!(err = node(n)).empty()) return err;
        std::string o = "ok";
        for (const auto &r : n->requests) o += " " + r;
        return o;
    }
    if (cmd == "status" && w.size() == 3) {
        if (!(err = node(n)).empty()) return err;
        if (!parseNumber(w[2], a) || a < 0 || a > 0xFFFFFFFFL) return "error EINVAL bad flags";
        deliver(*n, statusRecord(static_cast<uint32_t>(a)));
        return "ok";
    }
    if (cmd == "record" && (w.size() == 5 || w.size() == 6)) {
        if (!(err = node(n)).empty()) return err;
        std::vector<uint8_t> data;
        if (!parseNumber(w[2], a) || a < 0 || a > 0xFFFFFFFFL || !parseNumber(w[3], b) || b < 0 ||
            b > 0xFFFFFFFFL || !parseNumber(w[4], len) || len < -32768 || len > 32767 ||
            (w.size() == 6 && !parseHex(w[5], data)) || data.size() > 64)
            return "error EINVAL usage: record NODE FLAGS ID LENGTH [HEX]";
        codrv::CanRecord r = statusRecord(static_cast<uint32_t>(a));
        r.id = static_cast<uint32_t>(b);
        r.length = static_cast<int16_t>(len);
        std::copy(data.begin(), data.end(), r.data);
        deliver(*n, r);
        return "ok";
    }
    if (cmd == "refuse" && w.size() == 3) {
        if (!(err = node(n)).empty()) return err;
        if (!parseNumber(w[2], a) || a < -1) return "error EINVAL bad count";
        n->refuse = a;
        return "ok";
    }
    if (cmd == "flood" && w.size() == 4) {
        if (!(err = node(n)).empty()) return err;
        auto f = parseFrame(w[3]);
        if (!parseNumber(w[2], a) || a < 0 || a > 1000000 || !f)
            return "error EINVAL usage: flood NODE COUNT FRAME";
        const codrv::CanRecord r = toRecord(*f);
        const unsigned long before = n->dropped;
        for (long i = 0; i < a; i++) deliver(*n, r);
        return "ok dropped=" + std::to_string(n->dropped - before);
    }
    if (cmd == "inject" && w.size() == 2) {
        auto f = parseFrame(w[1]);
        if (!f) return "error EINVAL bad frame";
        if (injected_.size() >= kMaxInjected) return "error EAGAIN too many injected frames";
        injected_.push_back(*f);
        return "ok";
    }
    return "error EINVAL unknown command: " + line.substr(0, 80);
}

// "[ADDR:]PORT", "ADDR:" or "ADDR" (the default port); ADDR an IPv4 address or a host name.
bool parseEndpoint(const std::string &text, Options &opt) {
    if (text.empty() || text == ":") return false;
    const auto colon = text.rfind(':');
    std::string host, port;
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else if (text.find_first_not_of("0123456789") == std::string::npos) {
        port = text;
    } else {
        host = text;
    }
    if (!port.empty()) {
        long v = 0;
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            !parseNumber(port, v) || v > 65535)
            return false;
        opt.tcpPort = std::to_string(v);
    }
    if (!host.empty()) opt.tcpHost = host;
    opt.socketcand = true;
    return !opt.tcpHost.empty();
}

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: cansim [-b KBIT] [-n] [-l FILE|-] [-i NAME] [-q N] [-m MODE] [-s]\n"
                 "              [-t [ADDR:]PORT] SOCKET\n"
                 "  -b, --bitrate KBIT   bit rate of the line (default 250)\n"
                 "  -n, --no-pacing      carry frames at once instead of at the bit rate\n"
                 "  -l, --log FILE       trace every frame in candump -L format ('-': stdout)\n"
                 "  -i, --interface NAME interface name in the trace (default vcan0)\n"
                 "  -q, --tx-buffer N    frames per node transmit buffer (default 4)\n"
                 "  -m, --mode MODE      socket mode, 0600 or 0660 (default 0600)\n"
                 "  -s, --silent         no start-up message\n"
                 "  -t, --socketcand [ADDR:]PORT\n"
                 "                       socketcand endpoint (raw mode) on TCP, address\n"
                 "                       127.0.0.1 unless given; port 29536 is socketcand's,\n"
                 "                       0 takes a free one (the control command 'socketcand'\n"
                 "                       tells which)\n");
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    static const option longOpts[] = {{"bitrate", required_argument, nullptr, 'b'},
                                      {"no-pacing", no_argument, nullptr, 'n'},
                                      {"log", required_argument, nullptr, 'l'},
                                      {"interface", required_argument, nullptr, 'i'},
                                      {"tx-buffer", required_argument, nullptr, 'q'},
                                      {"mode", required_argument, nullptr, 'm'},
                                      {"silent", no_argument, nullptr, 's'},
                                      {"socketcand", required_argument, nullptr, 't'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "b:nl:i:q:m:st:h", longOpts, nullptr)) != -1;) {
        long v = 0;
        switch (c) {
            case 'b':
                if (!parseNumber(optarg, v) || !supportedRate(static_cast<unsigned>(v))) {
                    std::fprintf(stderr, "cansim: unsupported bit rate %s\n", optarg);
                    return 2;
                }
                opt.bitRate = static_cast<unsigned>(v);
                break;
            case 'n':
                opt.pacing = false;
                break;
            case 'l':
                opt.tracePath = optarg;
                break;
            case 'i':
                opt.ifName = optarg;
                break;
            case 'q':
                if (!parseNumber(optarg, v) || v < 1 || v > 64) {
                    std::fprintf(stderr, "cansim: transmit buffer must be 1 to 64 frames\n");
                    return 2;
                }
                opt.txBuffer = static_cast<unsigned>(v);
                break;
            case 'm':
                if (std::strcmp(optarg, "0600") == 0 || std::strcmp(optarg, "600") == 0) {
                    opt.mode = 0600;
                } else if (std::strcmp(optarg, "0660") == 0 || std::strcmp(optarg, "660") == 0) {
                    opt.mode = 0660;
                } else {
                    std::fprintf(stderr, "cansim: socket mode must be 0600 or 0660\n");
                    return 2;
                }
                break;
            case 's':
                opt.quiet = true;
                break;
            case 't':
                if (!parseEndpoint(optarg, opt)) {
                    std::fprintf(stderr, "cansim: bad socketcand endpoint %s\n", optarg);
                    return 2;
                }
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    if (optind + 1 != argc) {
        usage(stderr);
        return 2;
    }
    opt.socketPath = argv[optind];
    Bus bus(opt);
    if (!bus.open()) {
        bus.shutdown();
        return 1;
    }
    bus.run();
    bus.shutdown();
    return 0;
}
