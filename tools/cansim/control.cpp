#include "control.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "socketcand_endpoint.h"

namespace cansim::bus {

std::string ControlInterface::command(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return "error EINVAL empty command";
    const std::string &cmd = w[0];
    auto node = [&](Node *&out) -> std::string {
        long id = 0;
        if (w.size() < 2 || !parseNumber(w[1], id)) return "error EINVAL node id expected";
        // Whole or not at all: an id beyond 32 bits names no node, not the one of its low bits.
        out = id > 0 && id <= 0xFFFFFFFFL ? line_.find(static_cast<uint32_t>(id)) : nullptr;
        return out == nullptr ? "error ENOENT no node " + w[1] : "";
    };
    Node *n = nullptr;
    std::string err;
    long a = 0, b = 0, len = 0;
    if (cmd == "list" && w.size() == 1) {
        std::ostringstream o;
        o << "ok " << line_.nodes().size();
        for (const auto &kv : line_.nodes()) {
            const Node &x = kv.second;
            o << "\nnode " << x.id << " state=" << stateName(x.state) << " bitrate=" << x.bitRate
              << " tx=" << x.tx.size() << " sent=" << x.sent << " received=" << x.received
              << " dropped=" << x.dropped << " refused=" << x.refused;
        }
        return o.str();
    }
    if (cmd == "stats" && w.size() == 1) {
        return "ok carried=" + std::to_string(line_.carried()) +
               " malformed=" + std::to_string(line_.malformed) +
               " nodes=" + std::to_string(line_.nodes().size()) +
               " lost=" + std::to_string(line_.lost());
    }
    if (cmd == "lose" && (w.size() == 3 || w.size() == 4)) {
        // the identifier as in a frame: hex, more than 3 digits for 29 bits
        const auto f = parseFrame(w[1] + "#");
        if (!f || !parseNumber(w[2], a) || a < 0 ||
            (w.size() == 4 && (!parseNumber(w[3], b) || b < 0)))
            return "error EINVAL usage: lose ID COUNT [AFTER]";
        line_.lose(f->id, f->extended, static_cast<unsigned long>(a),
                   w.size() == 4 ? static_cast<unsigned long>(b) : 0ul);
        return "ok";
    }
    if (cmd == "socketcand" && w.size() == 1) {
        if (socketcand_.endpoint().empty()) return "error ENOENT no socketcand endpoint";
        return "ok " + socketcand_.endpoint();
    }
    if (cmd == "hold" && w.size() == 1) {
        line_.hold(true);
        return "ok";
    }
    if (cmd == "release" && w.size() == 1) {
        line_.hold(false);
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
        line_.deliver(*n, statusRecord(static_cast<uint32_t>(a)));
        return "ok";
    }
    if (cmd == "record" && (w.size() == 5 || w.size() == 6)) {
        if (!(err = node(n)).empty()) return err;
        std::vector<uint8_t> data;
        if (!parseNumber(w[2], a) || a < 0 || a > 0xFFFFFFFFL || !parseNumber(w[3], b) || b < 0 ||
            b > 0xFFFFFFFFL || !parseNumber(w[4], len) || len < -32768 || len > 32767 ||
            (w.size() == 6 && !parseHex(w[5], data)) ||
            data.size() > sizeof(codrv::CanRecord::data))
            return "error EINVAL usage: record NODE FLAGS ID LENGTH [HEX]";
        codrv::CanRecord r = statusRecord(static_cast<uint32_t>(a));
        r.id = static_cast<uint32_t>(b);
        r.length = static_cast<int16_t>(len);
        std::copy(data.begin(), data.end(), r.data);
        line_.deliver(*n, r);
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
        for (long i = 0; i < a; i++) line_.deliver(*n, r);
        return "ok dropped=" + std::to_string(n->dropped - before);
    }
    if (cmd == "inject" && w.size() == 2) {
        auto f = parseFrame(w[1]);
        if (!f) return "error EINVAL bad frame";
        if (line_.inject(*f) != 0) return "error EAGAIN too many injected frames";
        return "ok";
    }
    return "error EINVAL unknown command: " + text.substr(0, 80);
}

}  // namespace cansim::bus
