#include "bus_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_bits.h"

namespace cansim::bus {

unsigned frameBits(const Frame &f) {
    return cansim::frameBits(f.extended, f.rtr, f.len);
}

uint32_t arbitrationKey(const Frame &f) {
    if (!f.extended) return (f.id & 0x7FFu) << 21 | (f.rtr ? 1u : 0u) << 20;
    const uint32_t base = (f.id >> 18) & 0x7FFu;
    return base << 21 | 1u << 20 | 1u << 19 | (f.id & 0x3FFFFu) << 1 | (f.rtr ? 1u : 0u);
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

}  // namespace cansim::bus
