#include "frames.h"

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
    for (unsigned i = 0; i < frame.len && i < 8; i++) {
        std::snprintf(buf, sizeof buf, "%02X", frame.data[i]);
        s += buf;
    }
    return s;
}

}  // namespace frames
