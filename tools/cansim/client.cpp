#include "client.h"

#include <errno.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "codrv_wire.h"
#include "exit_status.h"
#include "frame_bits.h"

namespace cansim {

namespace {

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Time left until the deadline, for poll().
int leftMs(int64_t deadline) {
    const int64_t left = deadline - nowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const int n = poll(&p, 1, leftMs(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

int connectTo(const std::string &path, int &fdOut) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    fdOut = fd;
    return 0;
}

// Connect and say hello; the bus's welcome comes back within the time-out.
int hello(const std::string &path, const codrv::BusHello &h, int timeoutMs, int &fdOut,
          codrv::BusWelcome &w) {
    int fd = -1;
    if (int e = connectTo(path, fd)) return e;
    if (send(fd, &h, sizeof h, MSG_NOSIGNAL) != sizeof h) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    w = codrv::BusWelcome{};
    if (!waitReadable(fd, timeoutMs) || recv(fd, &w, sizeof w, 0) != sizeof w ||
        w.magic != codrv::BUS_MAGIC || w.result != 0) {
        const int e = w.magic == codrv::BUS_MAGIC && w.result != 0 ? w.result : ETIMEDOUT;
        ::close(fd);
        return e;
    }
    fdOut = fd;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- Frame ----

Frame Frame::parse(const std::string &text) {
    const auto hash = text.find('#');
    if (hash == std::string::npos || hash == 0 || hash > 8)
        throw std::invalid_argument("bad CAN frame: " + text);
    Frame f;
    for (size_t i = 0; i < hash; i++) {
        const int v = hexValue(text[i]);
        if (v < 0) throw std::invalid_argument("bad CAN identifier: " + text);
        f.id = f.id << 4 | static_cast<uint32_t>(v);
    }
    f.extended = hash > 3;
    if (f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
        throw std::invalid_argument("CAN identifier out of range: " + text);
    std::string rest = text.substr(hash + 1);
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
        f.rtr = true;
        if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
            f.len = static_cast<uint8_t>(rest[1] - '0');
        } else if (rest.size() != 1) {
            throw std::invalid_argument("bad remote frame: " + text);
        }
        return f;
    }
    std::string hex;
    for (char c : rest)
        if (c != '.') hex += c;
    if (hex.size() % 2 != 0 || hex.size() > 16) throw std::invalid_argument("bad data: " + text);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("bad data: " + text);
        f.data[f.len++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return f;
}

unsigned Frame::bits() const {
    return frameBits(extended, rtr, len);
}

std::string Frame::str() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, extended ? "%08X#" : "%03X#", static_cast<unsigned>(id));
    std::string s(buf);
    if (rtr) {
        s += 'R';
        if (len > 0) s += static_cast<char>('0' + len);
        return s;
    }
    for (unsigned i = 0; i < len && i < 8; i++) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        s += buf;
    }
    return s;
}

bool Frame::operator==(const Frame &o) const {
    if (id != o.id || extended != o.extended || rtr != o.rtr || len != o.len) return false;
    return rtr || std::memcmp(data.data(), o.data.data(), len > 8 ? 8 : len) == 0;
}

// ---- Client ----

Client::~Client() {
    close();
}

int Client::connect(const std::string &socketPath, int timeoutMs) {
    close();
    codrv::BusHello h{codrv::BUS_MAGIC, codrv::BUS_ROLE_EVENTS, 0, 0};
    codrv::BusWelcome w{};
    int efd = -1, rfd = -1;
    if (int e = hello(socketPath, h, timeoutMs, efd, w)) return e;
    codrv::BusHello attach{codrv::BUS_MAGIC, codrv::BUS_ROLE_REQUESTS, w.node, w.cookie};
    codrv::BusWelcome w2{};
    if (int e = hello(socketPath, attach, timeoutMs, rfd, w2)) {
        ::close(efd);
        return e;
    }
    eventFd_ = efd;
    requestFd_ = rfd;
    id_ = static_cast<int>(w.node);
    return 0;
}

int Client::connectInterface(const std::string &ifname) {
    close();
    const unsigned index = if_nametoindex(ifname.c_str());
    if (index == 0) return ENODEV;
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) return errno;
    // Stopped: no frames until start(); the state reports of the controller always.
    const can_err_mask_t errors = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(index);
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) != 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    eventFd_ = fd;
    onInterface_ = true;
    return 0;
}

void Client::close() {
    if (eventFd_ >= 0) ::close(eventFd_);
    if (requestFd_ >= 0) ::close(requestFd_);
    eventFd_ = requestFd_ = -1;
    id_ = 0;
    onInterface_ = false;
    status_.clear();
}

bool Client::connected() const {
    return eventFd_ >= 0 && (onInterface_ || requestFd_ >= 0);
}

int Client::interfaceControl(uint32_t request, const std::array<uint32_t, 6> &words) {
    if (request != codrv::REQUEST_COMMAND) return EOPNOTSUPP;
    const can_filter all{0, 0};
    switch (words[0]) {
        case codrv::CMD_START:
            return setsockopt(eventFd_, SOL_CAN_RAW, CAN_RAW_FILTER, &all, sizeof all) == 0 ? 0
                                                                                            : errno;
        case codrv::CMD_STOP:
            return setsockopt(eventFd_, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) == 0 ? 0 : errno;
        case codrv::CMD_RESET:
        case codrv::CMD_CLEAR: {
            // What the socket holds is dropped; the interface is shared and stays as it is.
            can_frame f;
            for (int i = 0; i < 4096 && recv(eventFd_, &f, sizeof f, MSG_DONTWAIT) > 0; i++) {
            }
            return 0;
        }
        default:
            return EOPNOTSUPP;
    }
}

int Client::request(const void *msg, size_t size) {
    if (!connected()) return ENOTCONN;
    uint32_t seq;
    std::memcpy(&seq, static_cast<const uint8_t *>(msg) + codrv::BUS_SEQ_OFFSET, sizeof seq);
    if (::send(requestFd_, msg, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return errno;
    const int64_t deadline = nowMs() + 2000;
    for (;;) {
        if (!waitReadable(requestFd_, leftMs(deadline))) return ETIMEDOUT;
        codrv::BusReply r;
        const ssize_t n = recv(requestFd_, &r, sizeof r, 0);
        if (n == 0) return ECONNRESET;
        if (n < 0) return errno;
        // A late answer to an earlier request that timed out is skipped.
        if (n == sizeof r && r.seq == seq) return r.result;
    }
}

int Client::control(uint32_t request, const std::array<uint32_t, 6> &words) {
    if (!connected()) return ENOTCONN;
    if (onInterface_) return interfaceControl(request, words);
    codrv::BusControl rq{};
    rq.op = codrv::BUS_OP_CONTROL;
    rq.seq = ++seq_;
    rq.request = request;
    for (size_t i = 0; i < codrv::REQUEST_WORDS; i++) rq.words[i] = words[i];
    return this->request(&rq, sizeof rq);
}

int Client::start() {
    return control(codrv::REQUEST_COMMAND, {codrv::CMD_START, 0, 0, 0, 0, 0});
}
int Client::stop() {
    return control(codrv::REQUEST_COMMAND, {codrv::CMD_STOP, 0, 0, 0, 0, 0});
}
int Client::reset() {
    return control(codrv::REQUEST_COMMAND, {codrv::CMD_RESET, 0, 0, 0, 0, 0});
}
int Client::clearBuffers() {
    return control(codrv::REQUEST_COMMAND, {codrv::CMD_CLEAR, 0, 0, 0, 0, 0});
}
int Client::setBitRate(unsigned kbit) {
    return control(codrv::REQUEST_CONFIG, {0, codrv::CONFIG_BIT_TIMING, kbit, 0, 0, 0});
}

int Client::send(const Frame &frame) {
    if (frame.len > 8) return EINVAL;
    if (onInterface_) {
        can_frame f{};
        f.can_id =
            frame.extended ? (frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG : frame.id & CAN_SFF_MASK;
        if (frame.rtr) f.can_id |= CAN_RTR_FLAG;
        f.can_dlc = frame.len;
        if (!frame.rtr) std::memcpy(f.data, frame.data.data(), frame.len);
        if (::send(eventFd_, &f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof f) return 0;
        return errno == ENOBUFS ? EAGAIN : errno;
    }
    codrv::BusWrite rq{};
    rq.op = codrv::BUS_OP_WRITE;
    rq.seq = ++seq_;
    rq.record.flags =
        (frame.extended ? codrv::FLAG_EXTENDED : 0) | (frame.rtr ? codrv::FLAG_RTR : 0);
    rq.record.id = frame.id;
    rq.record.length = frame.len;
    if (!frame.rtr) std::memcpy(rq.record.data, frame.data.data(), frame.len);
    return request(&rq, sizeof rq);
}

bool Client::receive(Record &record, int timeoutMs) {
    if (!connected() || !waitReadable(eventFd_, timeoutMs)) return false;
    if (onInterface_) {
        can_frame f;
        if (recv(eventFd_, &f, sizeof f, MSG_DONTWAIT) != sizeof f) return false;
        record = Record{};
        if (f.can_id & CAN_ERR_FLAG) {
            const uint8_t crtl = (f.can_id & CAN_ERR_CRTL) ? f.data[1] : 0;
            record.status = true;
            if (f.can_id & CAN_ERR_BUSOFF) record.flags |= kStatusBusOff;
            if (crtl & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) {
                record.flags |= kStatusPassive;
            }
            if (crtl & (CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW)) {
                record.flags |= kStatusOverrun;
            }
            return true;
        }
        const bool ext = (f.can_id & CAN_EFF_FLAG) != 0;
        record.frame.id = f.can_id & (ext ? CAN_EFF_MASK : CAN_SFF_MASK);
        record.frame.extended = ext;
        record.frame.rtr = (f.can_id & CAN_RTR_FLAG) != 0;
        record.frame.len = f.can_dlc > 8 ? 8 : f.can_dlc;
        if (!record.frame.rtr) std::memcpy(record.frame.data.data(), f.data, record.frame.len);
        return true;
    }
    codrv::CanRecord r;
    const ssize_t n = recv(eventFd_, &r, sizeof r, MSG_DONTWAIT);
    if (n != sizeof r) return false;
    record = Record{};
    if (r.id == codrv::RECORD_STATUS_ID) {
        record.status = true;
        record.flags = r.flags;
        return true;
    }
    record.flags = r.flags;
    record.frame.id = r.id;
    record.frame.extended = (r.flags & codrv::FLAG_EXTENDED) != 0;
    record.frame.rtr = (r.flags & codrv::FLAG_RTR) != 0;
    record.frame.len = static_cast<uint8_t>(r.length < 0 ? 0 : r.length > 8 ? 8 : r.length);
    if (!record.frame.rtr) std::memcpy(record.frame.data.data(), r.data, record.frame.len);
    return true;
}

bool Client::receive(Frame &frame, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    Record r;
    while (receive(r, leftMs(deadline))) {
        if (!r.status) {
            frame = r.frame;
            return true;
        }
        status_.push_back(r.flags);
    }
    return false;
}

std::vector<uint32_t> Client::takeStatus() {
    std::vector<uint32_t> out;
    out.swap(status_);
    return out;
}

std::vector<Frame> Client::receiveAll(int quietMs) {
    std::vector<Frame> out;
    Frame f;
    while (receive(f, quietMs)) out.push_back(f);
    return out;
}

std::string connectError(const std::string &socketPath, int error) {
    struct stat st;
    if (stat(socketPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "not a bus socket (a directory)";
        if (S_ISREG(st.st_mode)) return "not a bus socket (a regular file)";
        if (!S_ISSOCK(st.st_mode)) return "not a bus socket";
        if (error == ECONNREFUSED) return "no bus is running on it (connection refused)";
        if (error == EPROTOTYPE) return "not a bus socket (another kind of socket)";
    }
    return std::strerror(error);
}

// ---- Control ----

Control::~Control() {
    close();
}

int Control::connect(const std::string &socketPath, int timeoutMs) {
    close();
    codrv::BusHello h{codrv::BUS_MAGIC, codrv::BUS_ROLE_CONTROL, 0, 0};
    codrv::BusWelcome w{};
    return hello(socketPath, h, timeoutMs, fd_, w);
}

void Control::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string Control::command(const std::string &line, int timeoutMs) {
    if (fd_ < 0) return "";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return "";
    if (!waitReadable(fd_, timeoutMs)) return "";
    std::string buf(256 * 1024, '\0');
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return "";
    buf.resize(static_cast<size_t>(n));
    return buf;
}

namespace {
// "ok ..." -> 0; "error ENAME ..." -> that errno.
int resultOf(const std::string &reply) {
    if (reply.rfind("ok", 0) == 0) return 0;
    if (reply.empty()) return ETIMEDOUT;
    if (reply.find(" ENOENT") != std::string::npos) return ENOENT;
    if (reply.find(" EAGAIN") != std::string::npos) return EAGAIN;
    return EINVAL;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}
}  // namespace

int Control::status(int node, uint32_t flags) {
    return resultOf(command("status " + std::to_string(node) + " " + hex(flags)));
}

int Control::record(int node, uint32_t flags, uint32_t id, int length,
                    const std::vector<uint8_t> &data) {
    std::string line = "record " + std::to_string(node) + " " + hex(flags) + " " + hex(id) + " " +
                       std::to_string(length);
    if (!data.empty()) {
        line += ' ';
        char buf[4];
        for (uint8_t b : data) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            line += buf;
        }
    }
    return resultOf(command(line));
}

int Control::refuse(int node, int n) {
    return resultOf(command("refuse " + std::to_string(node) + " " + std::to_string(n)));
}

int Control::flood(int node, unsigned count, const Frame &frame) {
    return resultOf(
        command("flood " + std::to_string(node) + " " + std::to_string(count) + " " + frame.str()));
}

int Control::inject(const Frame &frame) {
    return resultOf(command("inject " + frame.str()));
}
int Control::hold() {
    return resultOf(command("hold"));
}
int Control::release() {
    return resultOf(command("release"));
}

std::vector<NodeInfo> Control::list() {
    std::vector<NodeInfo> out;
    const std::string reply = command("list");
    if (resultOf(reply) != 0) return out;
    std::istringstream in(reply);
    std::string line;
    std::getline(in, line);  // "ok N"
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word;
        NodeInfo info;
        l >> word >> info.id;
        while (l >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "state") info.state = value;
            if (key == "bitrate") info.bitRate = static_cast<unsigned>(std::stoul(value));
            if (key == "tx") info.txBuffered = static_cast<unsigned>(std::stoul(value));
            if (key == "sent") info.sent = std::stoul(value);
            if (key == "received") info.received = std::stoul(value);
            if (key == "dropped") info.dropped = std::stoul(value);
            if (key == "refused") info.refused = std::stoul(value);
        }
        out.push_back(info);
    }
    return out;
}

std::vector<std::string> Control::requests(int node) {
    std::vector<std::string> out;
    const std::string reply = command("requests " + std::to_string(node));
    if (resultOf(reply) != 0) return out;
    std::istringstream in(reply.substr(2));
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int Control::waitBuffered(int node, unsigned n, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        for (const auto &info : list())
            if (info.id == node && info.txBuffered == n) return 0;
        if (nowMs() >= deadline) return ETIMEDOUT;
        usleep(2000);
    }
}

// ---- BusProcess ----

BusProcess::BusProcess() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cansim-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) {
        dir_ = tmpl;
        socket_ = dir_ + "/vcan0";
    }
}

BusProcess::~BusProcess() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool BusProcess::start(const std::string &binary, const std::vector<std::string> &args,
                       int timeoutMs) {
    stop();
    if (dir_.empty()) return false;
    std::vector<std::string> argvStore{binary, "-s"};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    argvStore.push_back(socket_);
    std::vector<char *> argv;
    for (auto &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        Control probe;
        if (probe.connect(socket_, 200) == 0) return true;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (nowMs() >= deadline) {
            stop();
            return false;
        }
        usleep(5000);
    }
}

int BusProcess::stop(int signal) {
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, signal);
        const int64_t deadline = nowMs() + 5000;
        int st = 0;
        pid_t r;
        while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && nowMs() < deadline) usleep(2000);
        if (r == 0) {
            kill(pid_, SIGKILL);
            r = waitpid(pid_, &st, 0);
        }
        if (r == pid_ && WIFEXITED(st)) status = WEXITSTATUS(st);
        // A bus asked to stop ends with 128 + the signal once its socket is removed.
        if ((signal == SIGINT || signal == SIGTERM) && status == exitstatus::kSignalBase + signal)
            status = 0;
        pid_ = -1;
    }
    return status;
}

}  // namespace cansim
