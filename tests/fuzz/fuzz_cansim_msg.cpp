// libFuzzer target for cansim's message parsers that can be called without a socket: the
// "ID#DATA" frame text of the client library (cansim::Frame::parse, used by tools and tests)
// and of the bus's control commands, compared with each other; the bus's number and hex
// parsers. The first input byte selects the parser, the rest is its text.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cansim_bus_parsers.h"
#include "client.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "\n*** fuzz_cansim_msg: %s: \"%s\"\n", what, text.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

bool sameFrame(const cansim::Frame &c, const fuzzcansim::BusFrame &b) {
    if (c.id != b.id || c.extended != b.extended || c.rtr != b.rtr || c.len != b.len) return false;
    return c.rtr || std::memcmp(c.data.data(), b.data, c.len) == 0;
}

void frameText(const std::string &text) {
    bool clientOk = false;
    cansim::Frame c;
    try {
        c = cansim::Frame::parse(text);
        clientOk = true;
    } catch (const std::invalid_argument &) {
    }
    fuzzcansim::BusFrame b;
    const bool busOk = fuzzcansim::busParseFrame(text, b);
    if (clientOk != busOk) fail(clientOk ? "only the client accepts" : "only the bus accepts", text);
    if (!clientOk) return;
    if (!sameFrame(c, b)) fail("client and bus read different frames", text);
    if (c.len > 8 || c.id > (c.extended ? 0x1FFFFFFFu : 0x7FFu)) fail("frame out of range", text);

    // Printing and parsing again gives the same frame, in both implementations.
    const std::string s = c.str();
    if (fuzzcansim::busFormatFrame(b) != s) fail("client and bus print differently", text);
    cansim::Frame again;
    try {
        again = cansim::Frame::parse(s);
    } catch (const std::invalid_argument &) {
        fail("client does not parse its own output", s);
    }
    if (again != c) fail("printed frame parses to another frame", s);
    fuzzcansim::BusFrame b2;
    if (!fuzzcansim::busParseFrame(s, b2) || !sameFrame(c, b2)) fail("bus reads the output differently", s);

    const unsigned bits = fuzzcansim::busFrameBits(b);
    const unsigned minBits = c.extended ? 67u : 47u;
    if (bits < minBits || bits > 160u) fail("frame length in bits out of range", text);
}

void numberText(const std::string &text) {
    long v = 0;
    (void)fuzzcansim::busParseNumber(text, v);
    std::vector<uint8_t> bytes;
    if (!fuzzcansim::busParseHex(text, bytes)) return;
    if (bytes.size() * 2u != text.size()) fail("hex string and bytes differ in length", text);
    for (size_t i = 0; i < bytes.size(); i++) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (std::toupper(static_cast<unsigned char>(text[2 * i])) != hex[0] ||
            std::toupper(static_cast<unsigned char>(text[2 * i + 1])) != hex[1])
            fail("hex byte read wrongly", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 2) {
        case 0:
            frameText(text);
            break;
        default:
            numberText(text);
            break;
    }
    return 0;
}
