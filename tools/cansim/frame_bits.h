// Bits a classical CAN frame occupies on the line, with the worst-case number of stuff bits
// over start of frame to CRC, then CRC delimiter, acknowledge, end of frame and intermission.
// The bus paces by it; tools use it for the time frames take on the line.
#pragma once

namespace cansim {

constexpr unsigned frameBits(bool extended, bool rtr, unsigned len) {
    const unsigned stuffed = (extended ? 54u : 34u) + (rtr ? 0u : 8u * len);
    return stuffed + (stuffed - 1u) / 4u + 13u;
}

}  // namespace cansim
