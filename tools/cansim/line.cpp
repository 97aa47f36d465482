#include "line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace cansim::bus {

namespace {

constexpr unsigned kSupportedRates[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
constexpr size_t kMaxRequestLog = 64;
constexpr size_t kMaxInjected = 1024;

}  // namespace

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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

bool supportedRate(long kbit) {
    return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), kbit) !=
           std::end(kSupportedRates);
}

std::string supportedRates(const char *last) {
    std::string s;
    for (unsigned r : kSupportedRates) {
        if (!s.empty()) s += r == std::end(kSupportedRates)[-1] ? last : ", ";
        s += std::to_string(r);
    }
    return s;
}

Node &Line::addNode(Port &port, State state) {
    Node node;
    node.id = nextNode_++;
    node.port = &port;
    node.state = state;
    node.bitRate = opt_.bitRate;
    return nodes_[node.id] = node;
}

void Line::removeNode(uint32_t id) {
    nodes_.erase(id);
}

Node *Line::find(uint32_t id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

int Line::write(Node &node, const codrv::CanRecord &r) {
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
    if (bufferFull(node)) {
        node.refused++;
        return EAGAIN;
    }
    if (node.bitRate != opt_.bitRate) {
        // Nobody on the line acknowledges it: the error counters run up to bus off.
        clearBuffers(node);
        node.state = State::BusOff;
        deliver(node, statusRecord(codrv::STATUS_BUS_OFF));
        return 0;
    }
    node.tx.push_back(f);
    return 0;
}

int Line::control(Node &node, uint32_t request, const uint32_t (&words)[codrv::REQUEST_WORDS]) {
    if (request == codrv::REQUEST_COMMAND) {
        switch (words[0]) {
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
                logRequest(node, "cmd=" + std::to_string(words[0]));
                return EINVAL;
        }
    }
    if (request == codrv::REQUEST_CONFIG) {
        if (words[1] != codrv::CONFIG_BIT_TIMING) {
            logRequest(node, "config=" + std::to_string(words[1]) + ":" + std::to_string(words[2]));
            return EINVAL;
        }
        logRequest(node, "bitrate=" + std::to_string(words[2]));
        if (!supportedRate(words[2])) return EINVAL;
        if (node.state == State::Started) return EBUSY;
        node.bitRate = words[2];
        return 0;
    }
    logRequest(node, "request=" + std::to_string(request));
    return EINVAL;
}

void Line::clearBuffers(Node &node) {
    // A frame already on the wire finishes; the rest of the buffer is gone.
    if (node.onWire && !node.tx.empty()) {
        node.tx.erase(node.tx.begin() + 1, node.tx.end());
    } else {
        node.tx.clear();
    }
}

void Line::logRequest(Node &node, const std::string &what) {
    node.requests.push_back(what);
    if (node.requests.size() > kMaxRequestLog) node.requests.pop_front();
}

void Line::deliver(Node &node, const codrv::CanRecord &r, const timespec *when) {
    switch (node.port->deliver(r, when)) {
        case Port::Delivery::Taken:
            node.received++;
            break;
        case Port::Delivery::Dropped:
            node.dropped++;
            break;
        case Port::Delivery::Skipped:
            break;
    }
}

namespace {

uint64_t lossKey(uint32_t id, bool extended) {
    return (uint64_t(extended) << 32) | id;
}

}  // namespace

void Line::lose(uint32_t id, bool extended, unsigned long count, unsigned long after) {
    if (count == 0) {
        losses_.erase(lossKey(id, extended));
        return;
    }
    losses_[lossKey(id, extended)] = Loss{after, count};
}

// Whether the frame that just ended on the line is lost.
bool Line::takeLoss(const Frame &f) {
    auto it = losses_.find(lossKey(f.id, f.extended));
    if (it == losses_.end()) return false;
    if (it->second.after > 0) {
        it->second.after--;
        return false;
    }
    if (--it->second.count == 0) losses_.erase(it);
    lost_++;
    return true;
}

int Line::inject(const Frame &f) {
    if (injected_.size() >= kMaxInjected) return EAGAIN;
    injected_.push_back(f);
    return 0;
}

// Exact to the nanosecond: a wait rounded up to whole milliseconds would notice each frame's
// end on the line up to 1 ms late and stretch every exchange.
int64_t Line::wakeNs() const {
    if (busy_) return opt_.pacing ? std::max<int64_t>(0, wireEnd_ - monotonicNs()) : 0;
    if (held_) return -1;
    if (!injected_.empty()) return 0;
    for (const auto &kv : nodes_)
        if (kv.second.state == State::Started && !kv.second.tx.empty()) return 0;
    return -1;
}

void Line::advance() {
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

void Line::complete() {
    busy_ = false;
    if (wireNode_ == 0) {
        if (!injected_.empty()) injected_.pop_front();
    } else if (Node *sender = find(wireNode_)) {
        if (sender->onWire && !sender->tx.empty()) sender->tx.pop_front();
        sender->onWire = false;
        sender->sent++;
    }
    carried_++;
    if (takeLoss(wire_)) return;
    clock_gettime(CLOCK_REALTIME, &carriedAt_);
    trace(wire_);
    const codrv::CanRecord r = toRecord(wire_);
    for (auto &kv : nodes_) {
        Node &n = kv.second;
        if (n.id == wireNode_ || n.state != State::Started || n.bitRate != opt_.bitRate) continue;
        deliver(n, r, &carriedAt_);
    }
}

void Line::trace(const Frame &f) {
    if (trace_ == nullptr) return;
    const timespec &ts = carriedAt_;
    std::fprintf(trace_, "(%010lld.%06ld) %s %s\n", static_cast<long long>(ts.tv_sec),
                 ts.tv_nsec / 1000, opt_.ifName.c_str(), formatFrame(f).c_str());
    std::fflush(trace_);
}

}  // namespace cansim::bus
