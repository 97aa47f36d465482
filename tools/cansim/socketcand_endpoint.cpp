#include "socketcand_endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cansim::bus {

namespace sc = cansim::socketcand;

namespace {

constexpr size_t kMaxClients = 64;
// Text queued for one client; frames beyond it are dropped for that client. 256 KiB hold
// what a 1 Mbit/s line carries while frames wait after rawmode.
constexpr size_t kMaxBacklog = 256 * 1024;
constexpr int kSendBuffer = 64 * 1024;
// Frames wait this long after the answer to rawmode, so that a client that reads the answer
// with one read of its own (python-can) never gets a frame glued to it.
constexpr int64_t kRawModeSettleNs = 200 * 1000000LL;

// In raw mode every message is preceded by two blanks. python-can 4.1 drops one character
// after the last complete message of each of its reads, and one more from the start of what it
// keeps when a read brings no complete message; with the blanks those characters are padding,
// so a read that ends inside a message loses nothing. Blanks in front rather than behind: a read
// that ends right after a '>' then leaves no bare blank, which python-can would warn about.
// The greeting and the answers to open and rawmode go bare: clients compare them whole.
constexpr char kRawPadding[] = "  ";

enum class Mode { NoBus, Bcm, Raw };

}  // namespace

// One client: a node from its "open" on; gets frames in raw mode only.
struct SocketcandEndpoint::Client final : Port {
    int fd = -1;
    Mode mode = Mode::NoBus;
    uint32_t node = 0;
    std::string in;           // received bytes not yet handled
    std::string out;          // text not yet written
    std::string held;         // frames kept back until settleEnd
    int64_t settleEnd = 0;    // see kRawModeSettleNs
    int64_t openBy = 0;       // closed unless it opened a bus by then
    bool waiting = false;     // a send waits for room in the node's transmit buffer
    bool eof = false;         // the client sent its last byte
    bool endSession = false;  // close once the pending answer has been written
    bool closing = false;

    Delivery deliver(const codrv::CanRecord &r, const timespec *when) override {
        // Status records have no socketcand form; before raw mode a client receives nothing.
        if (r.id == codrv::RECORD_STATUS_ID || mode != Mode::Raw || closing || endSession)
            return Delivery::Skipped;
        if (r.length < 0 || r.length > 8) return Delivery::Skipped;
        sc::CanFrame f;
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
            kRawPadding + sc::frameMessage(f, when->tv_sec, when->tv_nsec / 1000);
        if (out.size() + held.size() + text.size() > kMaxBacklog) return Delivery::Dropped;
        // Behind frames already held, to keep the order.
        (!held.empty() || monotonicNs() < settleEnd ? held : out) += text;
        return Delivery::Taken;
    }
};

SocketcandEndpoint::SocketcandEndpoint(Line &line) : line_(line) {}

SocketcandEndpoint::~SocketcandEndpoint() {
    close();
}

bool SocketcandEndpoint::open(const std::string &host, const std::string &port, bool quiet) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const std::string where = host + ":" + port;
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0 || res == nullptr) {
        std::fprintf(stderr, "cansim: socketcand address %s: %s\n", where.c_str(),
                     gai_strerror(gai));
        return false;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // The longest listen queue the system allows: connections arriving while the loop is busy
    // wait there. A short one drops the handshakes beyond it, and those clients retry only a
    // second later.
    bool ok = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(fd_, res->ai_addr, res->ai_addrlen) == 0 && listen(fd_, SOMAXCONN) == 0;
    freeaddrinfo(res);
    sockaddr_in bound;
    socklen_t len = sizeof bound;
    ok = ok && getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &len) == 0;
    if (!ok) {
        std::fprintf(stderr, "cansim: socketcand %s: %s\n", where.c_str(), std::strerror(errno));
        return false;
    }
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    endpoint_ = std::string(text) + ":" + std::to_string(ntohs(bound.sin_port));
    if (!quiet)
        std::fprintf(stderr, "cansim: socketcand endpoint for %s on %s\n",
                     line_.options().ifName.c_str(), endpoint_.c_str());
    return true;
}

void SocketcandEndpoint::close() {
    for (auto &c : clients_) ::close(c->fd);
    clients_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SocketcandEndpoint::addPollFds(std::vector<pollfd> &fds) {
    pollBase_ = fds.size();
    pollCount_ = clients_.size();
    if (fd_ < 0) return;
    fds.push_back({fd_, POLLIN, 0});
    for (auto &c : clients_) {
        short events = 0;
        if (!c->waiting && !c->eof && !c->endSession) events |= POLLIN;
        if (!c->out.empty()) events |= POLLOUT;
        // Not polled at all while it has nothing to wait for: a hung-up peer would
        // otherwise wake every turn.
        fds.push_back({events != 0 ? c->fd : -1, events, 0});
    }
}

void SocketcandEndpoint::handle(const std::vector<pollfd> &fds) {
    if (fd_ < 0) return;
    if (fds[pollBase_].revents & POLLIN) accept();
    // clients_ may have grown in accept(); only the ones polled are read.
    for (size_t i = 0; i < pollCount_; i++) {
        Client &c = *clients_[i];
        if (fds[pollBase_ + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)) read(c);
    }
}

int64_t SocketcandEndpoint::wakeNs() const {
    const int64_t now = monotonicNs();
    int64_t wake = -1;
    auto at = [&](int64_t when) {
        const int64_t left = std::max<int64_t>(0, when - now);
        if (wake < 0 || left < wake) wake = left;
    };
    for (const auto &c : clients_) {
        if (!c->held.empty()) at(c->settleEnd);
        if (c->mode == Mode::NoBus && !c->closing && !c->endSession) at(c->openBy);
    }
    return wake;
}

void SocketcandEndpoint::accept() {
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (clients_.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        // Small messages each way; without this a round trip waits for the delayed ACK.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A fixed send buffer instead of one that grows to megabytes: what a slow client has
        // not taken stays in view (the backlog, then the dropped counter).
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->openBy = monotonicNs() + kIdentifyNs;
        send(*c, "< hi >");
        clients_.push_back(std::move(c));
    }
}

void SocketcandEndpoint::read(Client &c) {
    // A waiting client is read again once its send has gone; a hang-up keeps till then.
    if (c.closing || c.eof || c.endSession || c.waiting) return;
    char buf[4096];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) closeClient(c);
        return;
    }
    if (n == 0) {
        c.eof = true;
    } else {
        c.in.append(buf, static_cast<size_t>(n));
    }
    handleInput(c);
}

// Takes the complete messages of the client's input in order. A send that finds the node's
// transmit buffer full stops the client's input there (TCP then slows the client down) until
// the bus has carried a frame.
void SocketcandEndpoint::handleInput(Client &c) {
    std::string_view rest = c.in;
    c.waiting = false;
    while (!c.closing && !c.endSession) {
        const sc::Split s = sc::split(rest);
        if (s.piece == sc::Piece::Incomplete) break;
        if (s.piece == sc::Piece::TooLong) {
            send(c, sc::errorMessage("message too long"));
            endSession(c);
            break;
        }
        if (s.piece == sc::Piece::Junk) send(c, sc::errorMessage("text outside a message"));
        if (s.piece == sc::Piece::Message) {
            const sc::Request rq = sc::parseMessage(rest.substr(0, s.length));
            if (rq.command == sc::Command::Send && c.mode != Mode::NoBus) {
                Node *node = line_.find(c.node);
                if (node != nullptr && line_.bufferFull(*node)) {
                    c.waiting = true;
                    break;
                }
            }
            onRequest(c, rq);
        }
        rest.remove_prefix(s.length);
    }
    if (c.closing || c.endSession) return;
    c.in.erase(0, c.in.size() - rest.size());
}

void SocketcandEndpoint::onRequest(Client &c, const sc::Request &rq) {
    const std::string &ifName = line_.options().ifName;
    if (rq.command == sc::Command::Invalid) {
        send(c, sc::errorMessage(rq.error));
        return;
    }
    if (rq.command == sc::Command::Echo) {
        send(c, "< echo >");
        return;
    }
    if (rq.command == sc::Command::Open) {
        if (c.mode != Mode::NoBus) {
            send(c, sc::errorMessage("a bus is open already"));
        } else if (rq.bus != ifName) {
            // As socketcand does: a bus that cannot be opened ends the session.
            send(c, sc::errorMessage("no bus " + rq.bus + ", this is " + ifName));
            endSession(c);
        } else {
            c.node = line_.addNode(c, State::Started).id;
            c.mode = Mode::Bcm;
            send(c, "< ok >");
        }
        return;
    }
    if (c.mode == Mode::NoBus) {
        send(c, sc::errorMessage("open a bus first"));
        return;
    }
    Node *node = line_.find(c.node);
    if (node == nullptr) {
        closeClient(c);
        return;
    }
    switch (rq.command) {
        case sc::Command::RawMode:
            // Answered before the switch: the answer carries no padding (see send).
            send(c, "< ok >");
            c.mode = Mode::Raw;
            c.settleEnd = monotonicNs() + kRawModeSettleNs;
            return;
        case sc::Command::BcmMode:
            c.mode = Mode::Bcm;
            c.held.clear();
            send(c, "< ok >");
            return;
        case sc::Command::Send: {
            Frame f;
            f.id = rq.frame.id;
            f.extended = rq.frame.extended;
            f.rtr = rq.frame.rtr;
            f.len = rq.frame.len;
            std::copy(rq.frame.data.begin(), rq.frame.data.end(), f.data);
            const int rc = line_.write(*node, toRecord(f));
            if (rc == EBUSY) {
                send(c, sc::errorMessage("frame refused by the bus"));
            } else if (rc != 0) {
                send(c, sc::errorMessage(std::string("frame not sent: ") + std::strerror(rc)));
            }
            line_.advance();
            return;
        }
        default:
            return;
    }
}

void SocketcandEndpoint::send(Client &c, const std::string &message) {
    const std::string text = (c.mode == Mode::Raw ? kRawPadding : "") + message;
    if (c.out.size() + c.held.size() + text.size() > kMaxBacklog) return;
    c.out += text;
}

void SocketcandEndpoint::flush(Client &c) {
    while (!c.out.empty() && !c.closing) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closeClient(c);
        } else {
            break;
        }
    }
}

// Off the bus at once; the last answer is written if the socket takes it, then the connection
// closes (what the client sends meanwhile is read away so that it gets a FIN, not a reset).
void SocketcandEndpoint::endSession(Client &c) {
    if (c.closing) return;
    c.endSession = true;
    line_.removeNode(c.node);
    c.node = 0;
    c.held.clear();
    flush(c);
    ::shutdown(c.fd, SHUT_WR);
    char buf[1024];
    int reads = 0;
    while (reads++ < 64 && recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
    closeClient(c);
}

void SocketcandEndpoint::closeClient(Client &c) {
    if (c.closing) return;
    c.closing = true;
    if (c.node != 0) line_.removeNode(c.node);
    c.node = 0;
}

void SocketcandEndpoint::endTurn() {
    const int64_t now = monotonicNs();
    for (auto &p : clients_) {
        Client &c = *p;
        if (c.closing) continue;
        if (c.mode == Mode::NoBus && !c.endSession && now >= c.openBy) {
            send(c, sc::errorMessage("no open within " + std::to_string(kIdentifyNs / 1000000000) +
                                     " s"));
            endSession(c);
            continue;
        }
        Node *node = line_.find(c.node);
        if (c.waiting && node != nullptr && !line_.bufferFull(*node)) handleInput(c);
        // A client that has sent its last byte leaves once its frames are on the line.
        if (c.eof && !c.waiting && (node == nullptr || node->tx.empty())) endSession(c);
        if (!c.held.empty() && now >= c.settleEnd) {
            c.out += c.held;
            c.held.clear();
        }
        flush(c);
    }
    for (auto &c : clients_)
        if (c->closing) ::close(c->fd);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::unique_ptr<Client> &c) { return c->closing; }),
                   clients_.end());
}

}  // namespace cansim::bus
