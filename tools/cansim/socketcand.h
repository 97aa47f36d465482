// The socketcand protocol as cansim's TCP endpoint speaks it (raw mode): splitting a client's
// byte stream into messages, parsing one message, and the text of the bus's messages.
// Pure functions: no I/O, no state; every input gives a result, bad input an error reason.
//
//     std::string_view rest = received;
//     for (;;) {
//         const socketcand::Split s = socketcand::split(rest);
//         if (s.piece == socketcand::Piece::Incomplete) break;      // keep rest, read more
//         if (s.piece == socketcand::Piece::Message) {
//             const socketcand::Request rq = socketcand::parseMessage(rest.substr(0, s.length));
//             ...  // rq.command, rq.bus, rq.frame, rq.error
//         }
//         rest.remove_prefix(s.length);                           // Blanks, Junk, TooLong too
//     }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cansim::socketcand {

constexpr size_t kMaxMessage = 256;  // longest message taken, '<' to '>' included
constexpr size_t kMaxBusName = 16;   // longest bus name in "< open NAME >"
constexpr uint16_t kDefaultPort = 29536;

// One classical CAN frame.
struct CanFrame {
    uint32_t id = 0;
    bool extended = false;  // 29-bit identifier
    bool rtr = false;       // remote frame: len is the requested length, no data
    uint8_t len = 0;        // 0 to 8
    std::array<uint8_t, 8> data{};

    bool operator==(const CanFrame &o) const;
    bool operator!=(const CanFrame &o) const { return !(*this == o); }
};

// What the start of a client's stream holds.
enum class Piece {
    Blanks,      // blanks between messages (ignored)
    Message,     // one complete message, '<' to '>'
    Incomplete,  // the start of a message (or nothing): wait for more bytes
    Junk,        // bytes outside any message, or a '<' that another '<' cut short
    TooLong,     // a '<' without '>' within kMaxMessage bytes
};
struct Split {
    Piece piece;
    size_t length;  // bytes of the stream that form the piece (0 only for Incomplete)
};
Split split(std::string_view stream);

enum class Command {
    Open,     // "< open BUS >"
    RawMode,  // "< rawmode >"
    BcmMode,  // "< bcmmode >"
    Echo,     // "< echo >"
    Send,     // "< send ID LEN DATA... >" or "< sendrtr ID LEN >"
    Invalid,  // anything else: error holds the reason
};
struct Request {
    Command command = Command::Invalid;
    std::string bus;    // Open
    CanFrame frame;     // Send
    std::string error;  // Invalid: reason, printable and free of '<' and '>'
};

// One message as split() delivers it. Identifiers are hex; more than 3 digits make a 29-bit
// identifier. LEN and every data byte are 1 or 2 hex digits. A send with a length but no data
// bytes is a remote frame of that length (what python-can sends for one).
Request parseMessage(std::string_view message);

// "< frame ID SECS.USECS DATA >" (DATA one unbroken upper-case hex string, ID 3 hex digits, 8
// for 29-bit; two blanks before '>' for no data) or, for a remote frame,
// "< rtr ID SECS.USECS LEN >". No trailing padding.
std::string frameMessage(const CanFrame &frame, int64_t seconds, uint32_t microseconds);
// "< error REASON >"; characters that would break the message become '?'.
std::string errorMessage(std::string_view reason);

}  // namespace cansim::socketcand
