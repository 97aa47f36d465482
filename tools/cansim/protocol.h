// Wire protocol between cansim and its nodes (see README.md). Shared by the bus and the
// client library; the stack's Linux driver has its own copy of these few values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cansim::wire {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian");

// The CAN device frame record, unchanged.
struct DeviceRecord {
    uint32_t flags;
    uint32_t object;
    uint32_t id;
    uint32_t tsSec;
    uint32_t tsUsec;
    int16_t length;
    uint8_t data[64];
    uint8_t fill[2];
};
static_assert(offsetof(DeviceRecord, flags) == 0);
static_assert(offsetof(DeviceRecord, object) == 4);
static_assert(offsetof(DeviceRecord, id) == 8);
static_assert(offsetof(DeviceRecord, tsSec) == 12);
static_assert(offsetof(DeviceRecord, tsUsec) == 16);
static_assert(offsetof(DeviceRecord, length) == 20);
static_assert(offsetof(DeviceRecord, data) == 22);
static_assert(offsetof(DeviceRecord, fill) == 86);
static_assert(sizeof(DeviceRecord) == 88);

constexpr uint32_t kFlagRemote = 0x01;
constexpr uint32_t kFlagExtended = 0x04;
constexpr uint32_t kStatusId = 0xFFFFFFFFu;

// First message on every connection.
constexpr uint32_t kMagic = 0x4D495343u;  // "CSIM"
enum Role : uint32_t { kRoleEvents = 1, kRoleRequests = 2, kRoleControl = 3 };
struct Hello {
    uint32_t magic;
    uint32_t role;
    uint32_t node;    // kRoleRequests: the node named in the welcome
    uint32_t cookie;  // kRoleRequests: its cookie
};
// The bus's answer to a hello.
struct Welcome {
    uint32_t magic;
    int32_t result;  // 0 or errno
    uint32_t node;
    uint32_t cookie;
    uint32_t txBufferSize;
};

// Messages on the request connection; every one is answered by a Reply with its seq.
enum Op : uint32_t { kOpWrite = 1, kOpControl = 2 };
struct WriteRequest {
    uint32_t op;  // kOpWrite
    uint32_t seq;
    DeviceRecord record;
};
struct ControlRequest {
    uint32_t op;  // kOpControl
    uint32_t seq;
    uint32_t request;  // 0 command, 1 configuration
    uint32_t words[6];
};
struct Reply {
    uint32_t op;  // the request's op | kReplyBit
    uint32_t seq;
    int32_t result;  // 0 or errno
};
constexpr uint32_t kReplyBit = 0x80u;
static_assert(sizeof(WriteRequest) == 96);
static_assert(sizeof(ControlRequest) == 36);
static_assert(sizeof(Reply) == 12);

// Control requests of the device.
constexpr uint32_t kRequestCommand = 0;
constexpr uint32_t kRequestConfig = 1;
enum Command : uint32_t { kCmdStart = 1, kCmdStop = 2, kCmdReset = 3, kCmdClear = 4 };
constexpr uint32_t kConfigBitRate = 3;

// Bits a classical frame occupies on the line, with the worst-case number of stuff bits over
// start of frame to CRC, then CRC delimiter, acknowledge, end of frame and intermission. The
// bus paces by it; tools use it for the time frames take on the line.
constexpr unsigned frameBits(bool extended, bool rtr, unsigned len) {
    const unsigned stuffed = (extended ? 54u : 34u) + (rtr ? 0u : 8u * len);
    return stuffed + (stuffed - 1u) / 4u + 13u;
}

}  // namespace cansim::wire
