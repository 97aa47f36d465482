// libFuzzer target for cansim's message parsers that can be called without a socket: the
// socketcand protocol (a client's byte stream split into messages, each parsed, and the
// bus's own messages), the "ID#DATA" frame text of the client library (cansim::Frame::parse,
// used by tools and tests) and of the bus's control commands (bus_frame.h), compared with each
// other, and the bus's number and hex parsers. The first input byte selects the parser, the rest is
// its input.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bus_frame.h"
#include "client.h"
#include "socketcand.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "\n*** fuzz_cansim_msg: %s: \"%s\"\n", what, text.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

bool sameFrame(const cansim::Frame &c, const cansim::bus::Frame &b) {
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
    const std::optional<cansim::bus::Frame> parsed = cansim::bus::parseFrame(text);
    const bool busOk = parsed.has_value();
    if (clientOk != busOk)
        fail(clientOk ? "only the client accepts" : "only the bus accepts", text);
    if (!clientOk) return;
    const cansim::bus::Frame &b = *parsed;
    if (!sameFrame(c, b)) fail("client and bus read different frames", text);
    if (c.len > 8 || c.id > (c.extended ? 0x1FFFFFFFu : 0x7FFu)) fail("frame out of range", text);

    // Printing and parsing again gives the same frame, in both implementations.
    const std::string s = c.str();
    if (cansim::bus::formatFrame(b) != s) fail("client and bus print differently", text);
    cansim::Frame again;
    try {
        again = cansim::Frame::parse(s);
    } catch (const std::invalid_argument &) {
        fail("client does not parse its own output", s);
    }
    if (again != c) fail("printed frame parses to another frame", s);
    const std::optional<cansim::bus::Frame> b2 = cansim::bus::parseFrame(s);
    if (!b2 || !sameFrame(c, *b2)) fail("bus reads the output differently", s);

    const unsigned bits = cansim::bus::frameBits(b);
    const unsigned minBits = c.extended ? 67u : 47u;
    if (bits < minBits || bits > 160u) fail("frame length in bits out of range", text);
}

void numberText(const std::string &text) {
    long v = 0;
    (void)cansim::bus::parseNumber(text, v);
    std::vector<uint8_t> bytes;
    if (!cansim::bus::parseHex(text, bytes)) return;
    if (bytes.size() * 2u != text.size()) fail("hex string and bytes differ in length", text);
    for (size_t i = 0; i < bytes.size(); i++) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (std::toupper(static_cast<unsigned char>(text[2 * i])) != hex[0] ||
            std::toupper(static_cast<unsigned char>(text[2 * i + 1])) != hex[1])
            fail("hex byte read wrongly", text);
    }
}

namespace sc = cansim::socketcand;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bus's answers must themselves be one well-formed message each.
void expectOneMessage(const std::string &text, const std::string &from) {
    const sc::Split s = sc::split(text);
    if (s.piece != sc::Piece::Message || s.length != text.size())
        fail("the bus's message is not one message", from + " -> " + text);
}

// The message that sends f, in the canonical form: same digits for the identifier kind.
std::string sendMessage(const sc::CanFrame &f) {
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, f.extended ? "< %s %08X %X" : "< %s %03X %X",
                          f.rtr ? "sendrtr" : "send", static_cast<unsigned>(f.id), f.len);
    for (unsigned i = 0; !f.rtr && i < f.len; i++)
        n += std::snprintf(buf + n, sizeof buf - n, " %02X", f.data[i]);
    std::snprintf(buf + n, sizeof buf - n, " >");
    return buf;
}

void socketcandMessage(std::string_view message) {
    const std::string text(message);
    const sc::Request rq = sc::parseMessage(message);
    switch (rq.command) {
        case sc::Command::Invalid:
            if (rq.error.empty()) fail("refused without a reason", text);
            for (char c : rq.error)
                if (c == '<' || c == '>' || c < 0x20 || c > 0x7E)
                    fail("reason not printable or with '<' '>'", text);
            expectOneMessage(sc::errorMessage(rq.error), text);
            break;
        case sc::Command::Open:
            if (rq.bus.empty() || rq.bus.size() > sc::kMaxBusName) fail("bus name length", text);
            for (char c : rq.bus)
                if (isBlank(c) || c == '<' || c == '>')
                    fail("bus name with a blank or '<' '>'", text);
            break;
        case sc::Command::Send: {
            const sc::CanFrame &f = rq.frame;
            if (f.len > 8 || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
                fail("frame out of range", text);
            if (f.rtr && message.find("sendrtr") == std::string_view::npos && f.len == 0)
                fail("remote frame of length 0 from a plain send", text);
            const std::string again = sendMessage(f);
            const sc::Request rq2 = sc::parseMessage(again);
            if (rq2.command != sc::Command::Send || rq2.frame != f)
                fail("the canonical send of a parsed frame parses differently",
                     text + " / " + again);
            expectOneMessage(sc::frameMessage(f, 1436509052, 249713), text);
            break;
        }
        default:
            break;
    }
}

// A client's byte stream, piece by piece, as the bus reads it.
void socketcandStream(std::string_view stream) {
    const std::string all(stream);
    while (!stream.empty()) {
        const sc::Split s = sc::split(stream);
        if (s.piece == sc::Piece::Incomplete) {
            if (s.length != 0 || stream.front() != '<' || stream.size() >= sc::kMaxMessage ||
                stream.find_first_of("<>", 1) != std::string_view::npos)
                fail("incomplete, but a piece could be taken", all);
            return;
        }
        if (s.length == 0 || s.length > stream.size()) fail("piece of impossible length", all);
        const std::string_view piece = stream.substr(0, s.length);
        switch (s.piece) {
            case sc::Piece::Blanks:
                for (char c : piece)
                    if (!isBlank(c)) fail("blanks piece with other characters", all);
                break;
            case sc::Piece::Message:
                if (piece.front() != '<' || piece.back() != '>' || s.length > sc::kMaxMessage ||
                    piece.substr(1, s.length - 2).find_first_of("<>") != std::string_view::npos)
                    fail("message piece is not one message", all);
                socketcandMessage(piece);
                break;
            case sc::Piece::Junk:
                /* up to the next '<'; a '<' cut short by another has no '>' either */
                if (piece.substr(1).find('<') != std::string_view::npos ||
                    (piece.front() == '<' && piece.find('>') != std::string_view::npos))
                    fail("junk piece swallows the start of a message", all);
                break;
            case sc::Piece::TooLong:
                if (piece.front() != '<' || s.length != sc::kMaxMessage ||
                    piece.find_first_of("<>", 1) != std::string_view::npos)
                    fail("too-long piece of the wrong size", all);
                break;
            default:
                break;
        }
        stream.remove_prefix(s.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            frameText(text);
            break;
        case 1:
            numberText(text);
            break;
        default:
            socketcandStream(text);
            break;
    }
    return 0;
}
