// Frame helpers for tests: build frames from "ID#DATA" text and print them the same way.
#pragma once

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
#include "co_queue.h"
}

namespace frames {

// "720#7F", "12345678#0102" (more than 3 hex digits = 29-bit), "720#R" (remote, len 0),
// "720#R2" (remote with len 2).
CO_CAN_FRAME_T parse(const std::string &text);
// 11-bit data frame.
CO_CAN_FRAME_T make(uint32_t id, std::initializer_list<uint8_t> data);
// Inverse of parse(): identifier in upper-case hex (3 digits, or 8 for 29-bit), data in hex.
std::string format(const CO_CAN_FRAME_T &frame);

// Bytes as upper-case hex digits without separators, as the DATA of "ID#DATA".
std::string hex(const uint8_t *bytes, size_t n);
// The low byte of each value: hex({0x2B, index, index >> 8}).
std::string hex(std::initializer_list<uint32_t> bytes);
// SDO multiplexer (index little-endian, then sub-index) and a 32-bit value little-endian, in hex.
std::string mux(uint16_t index, uint8_t sub);
std::string le32(uint32_t v);

// A parameterised case's name made of text: its letters and digits, each other run as one '_'
// ("1A0#R2" -> "1A0_R2", "read sub 1 of a VAR" -> "read_sub_1_of_a_VAR").
std::string caseName(const std::string &text);

// The frames of one identifier ("720") out of a list of "ID#DATA" strings, in their order.
std::vector<std::string> withId(const std::vector<std::string> &frames, const std::string &id);

}  // namespace frames
