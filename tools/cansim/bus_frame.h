// The bus's own frame and its texts: the frame as it waits and travels on the line, its
// arbitration key, its device record, the candump "ID#DATA" text of the trace and of the
// control commands, and the numbers of those commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codrv_wire.h"

namespace cansim::bus {

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    bool rtr = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

// Bits the frame occupies on the line (worst-case stuffing).
unsigned frameBits(const Frame &f);
// Priority on the line: the lower key wins arbitration (dominant bits are 0).
uint32_t arbitrationKey(const Frame &f);

// The device record of a data frame, and a status record with these flags.
codrv::CanRecord toRecord(const Frame &f);
codrv::CanRecord statusRecord(uint32_t flags);

// candump text without time and interface: "123#1122", "12345678#" (more than 3 identifier
// digits: 29-bit), "123#R", "123#R2". parseFrame refuses what does not fit a classical frame.
std::string formatFrame(const Frame &f);
std::optional<Frame> parseFrame(const std::string &text);

// Decimal or 0x-hex with an optional sign; a leading zero is not an octal prefix ("010" is 10).
bool parseNumber(const std::string &s, long &out);
// Hex digit pairs into bytes, appended to out.
bool parseHex(const std::string &s, std::vector<uint8_t> &out);

}  // namespace cansim::bus
