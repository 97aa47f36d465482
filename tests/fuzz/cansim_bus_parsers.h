// cansim's own parsers, which tools/cansim/cansim.cpp keeps file-local, made callable for the
// fuzz target (cansim_bus_parsers.cpp compiles that file in, its main renamed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzcansim {

struct BusFrame {
    uint32_t id = 0;
    bool extended = false;
    bool rtr = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

// The "ID#DATA" parser of the control commands (flood, inject).
bool busParseFrame(const std::string &text, BusFrame &out);
// The trace format of a frame.
std::string busFormatFrame(const BusFrame &f);
// Numbers and hex strings of the control commands.
bool busParseNumber(const std::string &text, long &out);
bool busParseHex(const std::string &text, std::vector<uint8_t> &out);
// Bits on the wire and the arbitration key of a frame.
unsigned busFrameBits(const BusFrame &f);
uint32_t busArbitrationKey(const BusFrame &f);

}  // namespace fuzzcansim
