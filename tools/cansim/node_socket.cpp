#include "node_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cansim::bus {

namespace {

constexpr size_t kMaxConnections = 256;
constexpr int kMessagesPerTurn = 32;

}  // namespace

struct NodeSocket::Conn final : Port {
    int fd = -1;
    Role role = Role::Unknown;
    uint32_t node = 0;
    uint32_t cookie = 0;  // events: what the node's request connection must show
    int64_t helloBy = 0;  // closed unless it said hello by then
    bool closing = false;

    // Records go out on the event connection; one the node has no room for is lost.
    Delivery deliver(const codrv::CanRecord &r, const timespec *) override {
        return send(fd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof r ? Delivery::Taken
                                                                               : Delivery::Dropped;
    }
};

NodeSocket::NodeSocket(Line &line, ControlInterface &control)
    : line_(line), control_(control), rng_(std::random_device{}()) {}

NodeSocket::~NodeSocket() {
    close();
}

bool NodeSocket::open(const std::string &path, mode_t mode) {
    sockaddr_un addr;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "cansim: socket path too long: %s\n", path.c_str());
        return false;
    }
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "cansim: %s exists and is not a socket\n", path.c_str());
            return false;
        }
        // A socket nobody listens on is left over from a bus that was killed.
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool alive = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (alive) {
            std::fprintf(stderr, "cansim: a bus is already running on %s\n", path.c_str());
            return false;
        }
        unlink(path.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        std::fprintf(stderr, "cansim: socket: %s\n", std::strerror(errno));
        return false;
    }
    const mode_t old = umask(0777 & ~mode);
    const int rc = bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0) {
        std::fprintf(stderr, "cansim: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    path_ = path;
    // As long a listen queue as the system allows: nodes that connect while the loop is busy
    // wait in it instead of being turned away.
    if (chmod(path.c_str(), mode) != 0 || listen(fd_, SOMAXCONN) != 0) {
        std::fprintf(stderr, "cansim: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void NodeSocket::close() {
    for (auto &c : conns_) ::close(c->fd);
    conns_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

void NodeSocket::addPollFds(std::vector<pollfd> &fds) {
    pollBase_ = fds.size();
    pollCount_ = conns_.size();
    fds.push_back({fd_, POLLIN, 0});
    for (auto &c : conns_) fds.push_back({c->fd, POLLIN, 0});
}

void NodeSocket::handle(const std::vector<pollfd> &fds) {
    if (fds[pollBase_].revents & POLLIN) accept();
    // conns_ may have grown in accept(); only the ones polled are served.
    for (size_t i = 0; i < pollCount_; i++) {
        if (fds[pollBase_ + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)) serve(*conns_[i]);
    }
}

void NodeSocket::endTurn() {
    dropHungUpNodes();
    const int64_t now = monotonicNs();
    for (auto &c : conns_)
        if (c->role == Role::Unknown && now >= c->helloBy) closeConn(*c);
    for (auto &c : conns_)
        if (c->closing) ::close(c->fd);
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                [](const std::unique_ptr<Conn> &c) { return c->closing; }),
                 conns_.end());
}

int64_t NodeSocket::wakeNs() const {
    int64_t wake = -1;
    for (const auto &c : conns_) {
        if (c->role != Role::Unknown || c->closing) continue;
        const int64_t left = std::max<int64_t>(0, c->helloBy - monotonicNs());
        if (wake < 0 || left < wake) wake = left;
    }
    return wake;
}

// A node that hung up before it (or anyone) sent what this turn handled is removed before the
// next arbitration. Without it, a release read in the same turn as an earlier hang-up, but
// before it, could still put the departed node's frames on the line.
void NodeSocket::dropHungUpNodes() {
    if (line_.held()) return;
    std::vector<pollfd> fds;
    std::vector<Conn *> polled;
    for (auto &c : conns_) {
        if (c->closing || (c->role != Role::Events && c->role != Role::Requests)) continue;
        Node *n = line_.find(c->node);
        if (n == nullptr || n->tx.empty()) continue;
        fds.push_back({c->fd, POLLRDHUP, 0});
        polled.push_back(c.get());
    }
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); i++)
        if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) closeConn(*polled[i]);
}

void NodeSocket::accept() {
    for (;;) {
        int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (conns_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->helloBy = monotonicNs() + kIdentifyNs;
        conns_.push_back(std::move(c));
    }
}

void NodeSocket::serve(Conn &c) {
    uint8_t buf[1024];
    for (int i = 0; i < kMessagesPerTurn && !c.closing; i++) {
        const ssize_t n = recv(c.fd, buf, sizeof buf - 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeConn(c);
            return;
        }
        if (n < 0) return;
        switch (c.role) {
            case Role::Unknown:
                onHello(c, buf, n);
                break;
            case Role::Requests:
                onRequest(c, buf, n);
                break;
            case Role::Control: {
                buf[n] = 0;
                const char *text = reinterpret_cast<const char *>(buf);
                const std::string out = control_.command(std::string(text, strnlen(text, n)));
                reply(c.fd, out.data(), out.size());
                break;
            }
            case Role::Events:
                line_.malformed++;  // nodes do not write on their event connection
                break;
        }
    }
}

void NodeSocket::onHello(Conn &c, const uint8_t *msg, ssize_t n) {
    codrv::BusHello h;
    codrv::BusWelcome w;
    std::memset(&w, 0, sizeof w);
    w.magic = codrv::BUS_MAGIC;
    w.txBufferSize = line_.options().txBuffer;
    if (n != sizeof h) {
        line_.malformed++;
        closeConn(c);
        return;
    }
    std::memcpy(&h, msg, sizeof h);
    if (h.magic != codrv::BUS_MAGIC) {
        line_.malformed++;
        closeConn(c);
        return;
    }
    switch (h.role) {
        case codrv::BUS_ROLE_EVENTS: {
            c.role = Role::Events;
            c.node = line_.addNode(c, State::Stopped).id;
            c.cookie = static_cast<uint32_t>(rng_());
            w.node = c.node;
            w.cookie = c.cookie;
            break;
        }
        case codrv::BUS_ROLE_REQUESTS: {
            // The node's event connection, and no request connection of it yet.
            auto holds = [&](Role role) {
                return std::find_if(conns_.begin(), conns_.end(), [&](const auto &o) {
                           return o->role == role && o->node == h.node && !o->closing &&
                                  (role != Role::Events || o->cookie == h.cookie);
                       }) != conns_.end();
            };
            if (h.node == 0 || !holds(Role::Events) || holds(Role::Requests)) {
                w.result = ENOENT;
                reply(c.fd, &w, sizeof w);
                closeConn(c);
                return;
            }
            c.role = Role::Requests;
            c.node = h.node;
            w.node = h.node;
            w.cookie = h.cookie;
            break;
        }
        case codrv::BUS_ROLE_CONTROL:
            c.role = Role::Control;
            break;
        default:
            line_.malformed++;
            w.result = EINVAL;
            reply(c.fd, &w, sizeof w);
            closeConn(c);
            return;
    }
    reply(c.fd, &w, sizeof w);
}

void NodeSocket::onRequest(Conn &c, const uint8_t *msg, ssize_t n) {
    Node *node = line_.find(c.node);
    if (node == nullptr || n < static_cast<ssize_t>(codrv::BUS_REQUEST_HEAD_SIZE)) {
        line_.malformed++;
        return;
    }
    codrv::BusReply r;
    std::memcpy(&r.op, msg, sizeof r.op);
    std::memcpy(&r.seq, msg + codrv::BUS_SEQ_OFFSET, sizeof r.seq);
    if (r.op == codrv::BUS_OP_WRITE && n == sizeof(codrv::BusWrite)) {
        codrv::BusWrite rq;
        std::memcpy(&rq, msg, sizeof rq);
        r.result = line_.write(*node, rq.record);
        // An idle line takes the frame at once; without pacing it has then reached every
        // other node before the writer hears back.
        line_.advance();
    } else if (r.op == codrv::BUS_OP_CONTROL && n == sizeof(codrv::BusControl)) {
        codrv::BusControl rq;
        std::memcpy(&rq, msg, sizeof rq);
        r.result = line_.control(*node, rq.request, rq.words);
    } else {
        line_.malformed++;
        r.result = EINVAL;
    }
    r.op |= codrv::BUS_REPLY_BIT;
    reply(c.fd, &r, sizeof r);
}

void NodeSocket::reply(int fd, const void *msg, size_t size) {
    // A peer that does not read its replies loses them; the bus never waits for it.
    if (send(fd, msg, size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) line_.malformed++;
}

void NodeSocket::closeConn(Conn &c) {
    if (c.closing) return;
    c.closing = true;
    if (c.role == Role::Events || c.role == Role::Requests) dropNode(c.node);
}

void NodeSocket::dropNode(uint32_t id) {
    if (line_.find(id) == nullptr) return;
    // Both connections of a node go together.
    for (auto &c : conns_)
        if ((c->role == Role::Events || c->role == Role::Requests) && c->node == id)
            c->closing = true;
    line_.removeNode(id);
}

}  // namespace cansim::bus
