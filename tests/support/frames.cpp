#include "frames.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace frames {

CO_CAN_FRAME_T parse(const std::string &text) {
    CO_CAN_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    const auto hash = text.find('#');
    if (hash == std::string::npos) throw std::invalid_argument("no '#' in frame: " + text);
    const std::string id = text.substr(0, hash);
    f.canId = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    f.extended = id.size() > 3 ? CO_TRUE : CO_FALSE;
    std::string data = text.substr(hash + 1);
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        f.rtr = CO_TRUE;
        f.len = data.size() > 1 ? static_cast<uint8_t>(std::atoi(data.c_str() + 1)) : 0;
        return f;
    }
    std::string hex;
    for (char c : data)
        if (c != '.' && c != ' ') hex += c;
    if (hex.size() % 2 != 0 || hex.size() > 16) throw std::invalid_argument("bad data: " + text);
    f.len = static_cast<uint8_t>(hex.size() / 2);
    for (size_t i = 0; i < f.len; i++)
        f.data[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return f;
}

CO_CAN_FRAME_T make(uint32_t id, std::initializer_list<uint8_t> data) {
    CO_CAN_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.canId = id;
    for (uint8_t b : data)
        if (f.len < 8) f.data[f.len++] = b;
    return f;
}

std::string format(const CO_CAN_FRAME_T &frame) {
    char buf[40];
    if (frame.extended)
        std::snprintf(buf, sizeof buf, "%08X#", static_cast<unsigned>(frame.canId));
    else
        std::snprintf(buf, sizeof buf, "%03X#", static_cast<unsigned>(frame.canId));
    std::string s(buf);
    if (frame.rtr) {
        s += 'R';
        if (frame.len) s += std::to_string(frame.len);
        return s;
    }
    return s + hex(frame.data, frame.len < 8 ? frame.len : 8);
}

std::string hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string hex(std::initializer_list<uint32_t> bytes) {
    std::string s;
    for (uint32_t v : bytes) {
        const uint8_t b = static_cast<uint8_t>(v);
        s += hex(&b, 1);
    }
    return s;
}

std::string mux(uint16_t index, uint8_t sub) {
    return hex({index, static_cast<uint32_t>(index >> 8), sub});
}

std::string le32(uint32_t v) {
    return hex({v, v >> 8, v >> 16, v >> 24});
}

std::string caseName(const std::string &text) {
    std::string name;
    bool gap = false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += c;
    }
    return name;
}

std::vector<std::string> withId(const std::vector<std::string> &frames, const std::string &id) {
    std::vector<std::string> out;
    for (const auto &f : frames)
        if (f.compare(0, id.size() + 1, id + "#") == 0) out.push_back(f);
    return out;
}

}  // namespace frames
