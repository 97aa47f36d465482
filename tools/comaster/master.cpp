#include "master.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace comaster {

namespace {

struct AbortEntry {
    uint32_t code;
    const char *text;
};

// CiA 301 SDO abort codes and their meanings.
constexpr AbortEntry kAbortTable[] = {
    {0x05030000u, "toggle bit not alternated"},
    {0x05040000u, "SDO protocol timed out"},
    {0x05040001u, "client/server command specifier not valid or unknown"},
    {0x05040002u, "invalid block size"},
    {0x05040003u, "invalid sequence number"},
    {0x05040004u, "CRC error"},
    {0x05040005u, "out of memory"},
    {0x06010000u, "unsupported access to an object"},
    {0x06010001u, "attempt to read a write only object"},
    {0x06010002u, "attempt to write a read only object"},
    {0x06020000u, "object does not exist in the object dictionary"},
    {0x06040041u, "object cannot be mapped to the PDO"},
    {0x06040042u, "the number and length of the objects to be mapped would exceed PDO length"},
    {0x06040043u, "general parameter incompatibility reason"},
    {0x06040047u, "general internal incompatibility in the device"},
    {0x06060000u, "access failed due to a hardware error"},
    {0x06070010u, "data type does not match, length of service parameter does not match"},
    {0x06070012u, "data type does not match, length of service parameter too high"},
    {0x06070013u, "data type does not match, length of service parameter too low"},
    {0x06090011u, "sub-index does not exist"},
    {0x06090030u, "invalid value for parameter"},
    {0x06090031u, "value of parameter written too high"},
    {0x06090032u, "value of parameter written too low"},
    {0x06090036u, "maximum value is less than minimum value"},
    {0x060A0023u, "resource not available: SDO connection"},
    {0x08000000u, "general error"},
    {0x08000020u, "data cannot be transferred or stored to the application"},
    {0x08000021u,
     "data cannot be transferred or stored to the application because of local control"},
    {0x08000022u,
     "data cannot be transferred or stored to the application because of the present device "
     "state"},
    {0x08000023u, "object dictionary dynamic generation fails or no object dictionary present"},
    {0x08000024u, "no data available"},
};

constexpr uint32_t kSdoTx = 0x600;  // client to server
constexpr uint32_t kSdoRx = 0x580;  // server to client

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Frame sdoFrame(uint8_t node, uint8_t cmd, uint16_t index, uint8_t subIndex) {
    Frame f;
    f.id = kSdoTx + node;
    f.len = 8;
    f.data[0] = cmd;
    f.data[1] = static_cast<uint8_t>(index & 0xFF);
    f.data[2] = static_cast<uint8_t>(index >> 8);
    f.data[3] = subIndex;
    return f;
}

uint32_t le32(const Frame &f, int at) {
    return static_cast<uint32_t>(f.data[at]) | static_cast<uint32_t>(f.data[at + 1]) << 8 |
           static_cast<uint32_t>(f.data[at + 2]) << 16 |
           static_cast<uint32_t>(f.data[at + 3]) << 24;
}

bool isAbort(const Frame &f) {
    return f.len >= 8 && f.data[0] == 0x80;
}

bool sameMultiplexer(const Frame &f, uint16_t index, uint8_t subIndex) {
    return f.data[1] == (index & 0xFF) && f.data[2] == (index >> 8) && f.data[3] == subIndex;
}

SdoResult result(SdoResult::Status status, uint32_t code = 0) {
    SdoResult r;
    r.status = status;
    r.abortCode = code;
    return r;
}

}  // namespace

const char *abortText(uint32_t code) {
    for (const AbortEntry &e : kAbortTable) {
        if (e.code == code) return e.text;
    }
    return "unknown abort code";
}

const char *nmtStateName(uint8_t state) {
    switch (state) {
        case 0x00:
            return "boot-up";
        case 0x04:
            return "stopped";
        case 0x05:
            return "operational";
        case 0x7F:
            return "pre-operational";
        default:
            return "unknown state";
    }
}

std::string SdoResult::message() const {
    char buf[200];
    switch (status) {
        case Ok:
            return "ok";
        case Abort:
            snprintf(buf, sizeof buf, "SDO abort 0x%08X: %s", abortCode, abortText(abortCode));
            return buf;
        case Timeout:
            return "SDO time-out: no response from the node";
        case Protocol:
            snprintf(buf, sizeof buf, "SDO protocol error, transfer aborted with 0x%08X: %s",
                     abortCode, abortText(abortCode));
            return buf;
        case BusError:
            return "SDO request could not be sent";
    }
    return "?";
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

bool parseHex(const std::string &text, std::vector<uint8_t> &bytes) {
    bytes.clear();
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == ':' || c == '.') {
            if (hi >= 0) return false;  // a separator inside a byte
            continue;
        } else {
            return false;
        }
        if (hi < 0) {
            hi = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

int CansimBus::open(const std::string &socketPath, int timeoutMs) {
    socketPath_ = socketPath;
    int rc = client_.connect(socketPath, timeoutMs);
    if (rc != 0) return rc;
    return client_.start();
}

int CansimBus::openInterface(const std::string &ifname) {
    socketPath_.clear();
    int rc = client_.connectInterface(ifname);
    if (rc != 0) return rc;
    return client_.start();
}

int CansimBus::send(const Frame &frame) {
    // the controller's transmit buffer is small: wait a little for room, as a master would
    auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    for (;;) {
        int rc = client_.send(frame);
        if (rc != EAGAIN || Clock::now() >= deadline) return rc;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

bool CansimBus::receive(Frame &frame, int timeoutMs) {
    return client_.receive(frame, timeoutMs);
}

int CansimBus::flush(int timeoutMs) {
    // An interface sends what its queue holds after the socket is gone.
    if (client_.onInterface()) return 0;
    cansim::Control control;
    int rc = control.connect(socketPath_, timeoutMs);
    if (rc != 0) return rc;
    return control.waitBuffered(client_.id(), 0, timeoutMs);
}

int Master::send(const Frame &frame) {
    return bus_.send(frame);
}

int Master::nmt(NmtCommand command, uint8_t node) {
    Frame f;
    f.id = 0;
    f.len = 2;
    f.data[0] = static_cast<uint8_t>(command);
    f.data[1] = node;
    return bus_.send(f);
}

bool Master::receiveOne(int timeoutMs) {
    Frame f;
    if (!bus_.receive(f, timeoutMs)) return false;
    log_.push_back({f, Clock::now()});
    return true;
}

void Master::pump(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) receiveOne(remainingMs(deadline));
}

std::optional<TimedFrame> Master::waitFor(const std::function<bool(const Frame &)> &match,
                                          int timeoutMs, size_t from, size_t *at) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t next = from;
    for (;;) {
        for (; next < log_.size(); next++) {
            if (match(log_[next].frame)) {
                if (at != nullptr) *at = next;
                return log_[next];
            }
        }
        if (Clock::now() >= deadline) return std::nullopt;
        receiveOne(remainingMs(deadline));
    }
}

std::optional<TimedFrame> Master::waitBootup(uint8_t node, int timeoutMs, size_t from) {
    const uint32_t id = 0x700u + node;
    return waitFor(
        [id](const Frame &f) {
            return f.id == id && !f.rtr && !f.extended && f.len == 1 && f.data[0] == 0;
        },
        timeoutMs, from);
}

std::optional<TimedFrame> Master::waitHeartbeat(uint8_t node, int timeoutMs, size_t from) {
    const uint32_t id = 0x700u + node;
    return waitFor(
        [id](const Frame &f) {
            return f.id == id && !f.rtr && !f.extended && f.len == 1 && f.data[0] != 0;
        },
        timeoutMs, from);
}

bool Master::sdoResponse(uint8_t node, size_t *from, Frame &response) {
    const uint32_t id = kSdoRx + node;
    size_t at = 0;
    auto found = waitFor([id](const Frame &f) { return f.id == id && !f.rtr && !f.extended; },
                         sdoTimeoutMs_, *from, &at);
    if (!found) return false;
    *from = at + 1;
    response = found->frame;
    return true;
}

void Master::sdoAbort(uint8_t node, uint16_t index, uint8_t subIndex, uint32_t code) {
    Frame f = sdoFrame(node, 0x80, index, subIndex);
    for (int i = 0; i < 4; i++) f.data[4 + i] = static_cast<uint8_t>(code >> (8 * i));
    (void)bus_.send(f);
}

bool Master::sdoExchange(uint8_t node, const Frame &request, Frame &response) {
    size_t from = mark();
    if (bus_.send(request) != 0) return false;
    return sdoResponse(node, &from, response);
}

SdoResult Master::upload(uint8_t node, uint16_t index, uint8_t subIndex,
                         std::vector<uint8_t> &data) {
    data.clear();
    size_t from = mark();
    if (bus_.send(sdoFrame(node, 0x40, index, subIndex)) != 0) return result(SdoResult::BusError);

    Frame r;
    if (!sdoResponse(node, &from, r)) {
        sdoAbort(node, index, subIndex, kAbortTimeout);
        return result(SdoResult::Timeout, kAbortTimeout);
    }
    if (isAbort(r)) return result(SdoResult::Abort, le32(r, 4));
    if (r.len != 8 || (r.data[0] & 0xE0) != 0x40 || !sameMultiplexer(r, index, subIndex)) {
        sdoAbort(node, index, subIndex, kAbortCommand);
        return result(SdoResult::Protocol, kAbortCommand);
    }

    const uint8_t cmd = r.data[0];
    if ((cmd & 0x02) != 0) {  // expedited
        size_t n = (cmd & 0x01) != 0 ? 4u - ((cmd >> 2) & 0x03u) : 4u;
        data.assign(r.data.begin() + 4, r.data.begin() + 4 + n);
        return result(SdoResult::Ok);
    }

    const bool sized = (cmd & 0x01) != 0;
    const uint32_t size = sized ? le32(r, 4) : 0;
    uint8_t toggle = 0x00;
    for (;;) {
        Frame req = sdoFrame(node, static_cast<uint8_t>(0x60 | toggle), 0, 0);
        if (bus_.send(req) != 0) return result(SdoResult::BusError);
        if (!sdoResponse(node, &from, r)) {
            sdoAbort(node, index, subIndex, kAbortTimeout);
            return result(SdoResult::Timeout, kAbortTimeout);
        }
        if (isAbort(r)) return result(SdoResult::Abort, le32(r, 4));
        if (r.len != 8 || (r.data[0] & 0xE0) != 0x00) {
            sdoAbort(node, index, subIndex, kAbortCommand);
            return result(SdoResult::Protocol, kAbortCommand);
        }
        if ((r.data[0] & 0x10) != toggle) {
            sdoAbort(node, index, subIndex, kAbortToggle);
            return result(SdoResult::Protocol, kAbortToggle);
        }
        const size_t n = 7u - ((r.data[0] >> 1) & 0x07u);
        data.insert(data.end(), r.data.begin() + 1, r.data.begin() + 1 + n);
        if (sized && data.size() > size) {
            sdoAbort(node, index, subIndex, kAbortLength);
            return result(SdoResult::Protocol, kAbortLength);
        }
        if ((r.data[0] & 0x01) != 0) break;  // last segment
        toggle ^= 0x10;
    }
    if (sized && data.size() != size) return result(SdoResult::Protocol, kAbortLength);
    return result(SdoResult::Ok);
}

SdoResult Master::download(uint8_t node, uint16_t index, uint8_t subIndex,
                           const std::vector<uint8_t> &data, bool forceSegmented) {
    size_t from = mark();
    Frame r;
    const bool expedited = !forceSegmented && !data.empty() && data.size() <= 4;
    Frame init;
    if (expedited) {
        init =
            sdoFrame(node, static_cast<uint8_t>(0x23 | ((4 - data.size()) << 2)), index, subIndex);
        std::copy(data.begin(), data.end(), init.data.begin() + 4);
    } else {
        init = sdoFrame(node, 0x21, index, subIndex);
        const uint32_t size = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; i++) init.data[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    if (bus_.send(init) != 0) return result(SdoResult::BusError);
    if (!sdoResponse(node, &from, r)) {
        sdoAbort(node, index, subIndex, kAbortTimeout);
        return result(SdoResult::Timeout, kAbortTimeout);
    }
    if (isAbort(r)) return result(SdoResult::Abort, le32(r, 4));
    if (r.len != 8 || r.data[0] != 0x60 || !sameMultiplexer(r, index, subIndex)) {
        sdoAbort(node, index, subIndex, kAbortCommand);
        return result(SdoResult::Protocol, kAbortCommand);
    }
    if (expedited) return result(SdoResult::Ok);

    size_t done = 0;
    uint8_t toggle = 0x00;
    do {
        const size_t n = std::min<size_t>(7, data.size() - done);
        const bool last = done + n == data.size();
        Frame seg;
        seg.id = kSdoTx + node;
        seg.len = 8;
        seg.data[0] = static_cast<uint8_t>(toggle | ((7 - n) << 1) | (last ? 0x01 : 0x00));
        std::copy(data.begin() + done, data.begin() + done + n, seg.data.begin() + 1);
        if (bus_.send(seg) != 0) return result(SdoResult::BusError);
        if (!sdoResponse(node, &from, r)) {
            sdoAbort(node, index, subIndex, kAbortTimeout);
            return result(SdoResult::Timeout, kAbortTimeout);
        }
        if (isAbort(r)) return result(SdoResult::Abort, le32(r, 4));
        if (r.len != 8 || (r.data[0] & 0xE0) != 0x20) {
            sdoAbort(node, index, subIndex, kAbortCommand);
            return result(SdoResult::Protocol, kAbortCommand);
        }
        if ((r.data[0] & 0x10) != toggle) {
            sdoAbort(node, index, subIndex, kAbortToggle);
            return result(SdoResult::Protocol, kAbortToggle);
        }
        done += n;
        toggle ^= 0x10;
    } while (done < data.size());
    return result(SdoResult::Ok);
}

}  // namespace comaster
