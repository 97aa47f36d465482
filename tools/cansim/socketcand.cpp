#include "socketcand.h"

#include <cstdio>
#include <vector>

namespace cansim::socketcand {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to maxDigits hex digits, nothing else.
bool parseHex(std::string_view text, size_t maxDigits, uint32_t &out) {
    if (text.empty() || text.size() > maxDigits) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) i++;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) i++;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

Request invalid(std::string reason) {
    Request r;
    r.error = std::move(reason);
    return r;
}

// A client's word, fit to be quoted in an error message.
std::string quoted(std::string_view word) {
    std::string out;
    for (char c : word.substr(0, 16)) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
        out += plain ? c : '?';
    }
    return out;
}

bool knownButUnsupported(std::string_view cmd) {
    static constexpr std::string_view kOthers[] = {
        "add",         "update",      "delete",     "filter",    "muxfilter", "subscribe",
        "unsubscribe", "controlmode", "statistics", "isotpmode", "isotpconf", "sendpdu"};
    for (std::string_view o : kOthers)
        if (cmd == o) return true;
    return false;
}

// ID and LEN of a send or sendrtr; false with the reason in error.
bool parseIdAndLength(std::string_view id, std::string_view len, CanFrame &f, std::string &error) {
    uint32_t v = 0;
    if (!parseHex(id, 8, v)) {
        error = "bad identifier";
        return false;
    }
    f.extended = id.size() > 3;
    if (v > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) {
        error = "identifier out of range";
        return false;
    }
    f.id = v;
    if (!parseHex(len, 2, v) || v > 8) {
        error = "bad length";
        return false;
    }
    f.len = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

bool CanFrame::operator==(const CanFrame &o) const {
    if (id != o.id || extended != o.extended || rtr != o.rtr || len != o.len) return false;
    if (rtr) return true;
    for (unsigned i = 0; i < len; i++)
        if (data[i] != o.data[i]) return false;
    return true;
}

Split split(std::string_view stream) {
    if (stream.empty()) return {Piece::Incomplete, 0};
    if (isBlank(stream[0])) {
        size_t n = 1;
        while (n < stream.size() && isBlank(stream[n])) n++;
        return {Piece::Blanks, n};
    }
    if (stream[0] != '<') {
        const size_t next = stream.find('<');
        return {Piece::Junk, next == std::string_view::npos ? stream.size() : next};
    }
    for (size_t i = 1; i < stream.size(); i++) {
        if (i >= kMaxMessage) return {Piece::TooLong, i};
        if (stream[i] == '>') return {Piece::Message, i + 1};
        if (stream[i] == '<') return {Piece::Junk, i};
    }
    if (stream.size() >= kMaxMessage) return {Piece::TooLong, stream.size()};
    return {Piece::Incomplete, 0};
}

Request parseMessage(std::string_view message) {
    if (message.size() < 2 || message.size() > kMaxMessage || message.front() != '<' ||
        message.back() != '>')
        return invalid("malformed message");
    const std::string_view inner = message.substr(1, message.size() - 2);
    for (char c : inner) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '<' || c == '>' || u > 0x7E || (u < 0x20 && !isBlank(c)))
            return invalid("bad character in message");
    }
    const std::vector<std::string_view> w = words(inner);
    if (w.empty()) return invalid("empty message");
    const std::string_view cmd = w[0];
    Request r;
    if (cmd == "open") {
        if (w.size() != 2) return invalid("usage: open BUS");
        if (w[1].size() > kMaxBusName) return invalid("bus name too long");
        r.command = Command::Open;
        r.bus = std::string(w[1]);
        return r;
    }
    if (cmd == "rawmode" || cmd == "bcmmode" || cmd == "echo") {
        if (w.size() != 1) return invalid(std::string(cmd) + " takes no arguments");
        r.command = cmd == "rawmode"   ? Command::RawMode
                    : cmd == "bcmmode" ? Command::BcmMode
                                       : Command::Echo;
        return r;
    }
    if (cmd == "send") {
        if (w.size() < 3) return invalid("usage: send ID LEN DATA...");
        if (!parseIdAndLength(w[1], w[2], r.frame, r.error)) return r;
        const size_t bytes = w.size() - 3;
        if (bytes == 0 && r.frame.len > 0) {
            r.frame.rtr = true;
        } else if (bytes != r.frame.len) {
            return invalid("length " + std::to_string(r.frame.len) + " but " +
                           std::to_string(bytes) + " data bytes");
        }
        for (size_t i = 0; i < bytes; i++) {
            uint32_t v = 0;
            if (!parseHex(w[3 + i], 2, v)) return invalid("bad data byte");
            r.frame.data[i] = static_cast<uint8_t>(v);
        }
        r.command = Command::Send;
        return r;
    }
    if (cmd == "sendrtr") {
        if (w.size() != 3) return invalid("usage: sendrtr ID LEN");
        if (!parseIdAndLength(w[1], w[2], r.frame, r.error)) return r;
        r.frame.rtr = true;
        r.command = Command::Send;
        return r;
    }
    if (knownButUnsupported(cmd)) return invalid("not supported: " + quoted(cmd));
    return invalid("unknown command " + quoted(cmd));
}

std::string frameMessage(const CanFrame &f, int64_t seconds, uint32_t microseconds) {
    char head[64];
    std::snprintf(head, sizeof head, f.extended ? "%08X %lld.%06u" : "%03X %lld.%06u",
                  static_cast<unsigned>(f.id), static_cast<long long>(seconds),
                  static_cast<unsigned>(microseconds % 1000000u));
    if (f.rtr) return "< rtr " + std::string(head) + " " + std::to_string(f.len) + " >";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "< frame " + std::string(head) + " ";
    for (unsigned i = 0; i < f.len && i < 8; i++) {
        out += kHex[f.data[i] >> 4];
        out += kHex[f.data[i] & 0x0F];
    }
    return out + " >";
}

std::string errorMessage(std::string_view reason) {
    std::string out = "< error ";
    for (char c : reason) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '<' || c == '>' || u < 0x20 || u > 0x7E) ? '?' : c;
    }
    return out + " >";
}

}  // namespace cansim::socketcand
