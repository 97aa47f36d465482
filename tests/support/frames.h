// Frame helpers for tests: build frames from "ID#DATA" text and print them the same way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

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

}  // namespace frames
