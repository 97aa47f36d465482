// The LSS address of the LSS test device (0x1018 sub 1..4), for its dictionary and for the
// tests that look for it. The serial number is a variable the application may set before the
// stack starts; the others are constants.
#pragma once

#include <cstdint>

constexpr uint32_t kLssVendor = 0x12345678u;
constexpr uint32_t kLssProduct = 0x00004C55u;
constexpr uint32_t kLssRevision = 0x00010003u;
constexpr uint32_t kLssSerialDefault = 0x0BADCAFEu;  // the variable's value at program start
