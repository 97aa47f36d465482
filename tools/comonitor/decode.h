// comonitor's decoder: one CAN frame to one line as a CANopen engineer reads it, by the
// pre-defined connection set of CiA 301. No state and no I/O, so every line can be checked
// from the frame alone.
#pragma once

#include <cstdint>
#include <string>

#include "client.h"

namespace comonitor {

using Frame = cansim::Frame;

// Node values of a decoded frame besides 1 to 127.
constexpr int kBroadcast = 0;  // concerns every node: NMT to all, SYNC, TIME
constexpr int kNoNode = -1;    // belongs to no node of the connection set

struct Decoded {
    std::string text;  // e.g. "HB node 32 Pre-operational"
    int node = kNoNode;
};

Decoded decode(const Frame &frame);

// Whether a decoded frame is shown by a filter on one node (--node): the node's own frames
// and the broadcasts.
bool concerns(const Decoded &decoded, int node);

// CiA 301 meaning of an emergency error code: the exact code when known, else its class
// ("generic error" for 0x1234).
const char *emcyText(uint16_t code);

// One line of a candump -L log: "(1436509052.249713) vcan0 720#7F".
struct LogEntry {
    int64_t seconds = 0;
    uint32_t micros = 0;
    std::string interface;
    Frame frame;
};

// false for anything else (blank lines included); entry is then unspecified.
bool parseLogLine(const std::string &line, LogEntry &entry);

}  // namespace comonitor
