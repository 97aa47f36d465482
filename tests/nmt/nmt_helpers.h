// Small helpers shared by the NMT, error control, EMCY and LED tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace nmttest {

// The frames of one identifier ("720"), in the order they were sent.
inline std::vector<std::string> withId(const std::vector<std::string> &frames,
                                       const std::string &id) {
    std::vector<std::string> out;
    for (const auto &f : frames)
        if (f.compare(0, id.size() + 1, id + "#") == 0) out.push_back(f);
    return out;
}

inline std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

}  // namespace nmttest
