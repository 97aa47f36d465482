// comaster: a small CANopen master (NMT, SDO client, heartbeat and boot-up supervision, PDO
// send, frame capture) for the virtual bus. The engine of the comaster command line and of
// the end-to-end tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client.h"

namespace comaster {

using Frame = cansim::Frame;
using Clock = std::chrono::steady_clock;

// Where the master's frames go and come from.
class Bus {
public:
    virtual ~Bus() = default;
    // 0 or an errno value.
    virtual int send(const Frame &frame) = 0;
    // Next frame within timeoutMs (0 = only what is there already).
    virtual bool receive(Frame &frame, int timeoutMs) = 0;
    // Wait until every frame sent has left for the line: 0 or an errno value.
    virtual int flush(int timeoutMs) {
        (void)timeoutMs;
        return 0;
    }
};

// A node on a cansim bus, or on a SocketCAN interface.
class CansimBus : public Bus {
public:
    // Attach to the bus socket and start the controller: 0 or errno.
    int open(const std::string &socketPath, int timeoutMs = 2000);
    // The same on a SocketCAN interface (can0, vcan0): 0 or errno.
    int openInterface(const std::string &ifname);
    int send(const Frame &frame) override;
    bool receive(Frame &frame, int timeoutMs) override;
    // A node that leaves the bus loses what its controller still holds, so a short-lived
    // master flushes before it goes.
    int flush(int timeoutMs) override;
    cansim::Client &client() { return client_; }

private:
    cansim::Client client_;
    std::string socketPath_;
};

// A frame as the master received it.
struct TimedFrame {
    Frame frame;
    Clock::time_point at;
};

enum class NmtCommand : uint8_t {
    Start = 0x01,
    Stop = 0x02,
    PreOperational = 0x80,
    ResetNode = 0x81,
    ResetComm = 0x82,
};

// CiA 301 text of an SDO abort code ("unknown abort code" for others).
const char *abortText(uint32_t code);
// Name of a heartbeat state byte: "boot-up", "stopped", "operational", "pre-operational".
const char *nmtStateName(uint8_t state);

// Abort codes the client itself sends.
constexpr uint32_t kAbortTimeout = 0x05040000u;
constexpr uint32_t kAbortToggle = 0x05030000u;
constexpr uint32_t kAbortCommand = 0x05040001u;
constexpr uint32_t kAbortLength = 0x06070010u;

struct SdoResult {
    enum Status {
        Ok,
        Abort,     // the server aborted: abortCode is its code
        Timeout,   // no response in time: the client aborted with kAbortTimeout
        Protocol,  // a response broke the protocol: the client aborted with abortCode
        BusError,  // the request could not be sent
    };
    Status status = Ok;
    uint32_t abortCode = 0;
    bool ok() const { return status == Ok; }
    // Readable one-line description, e.g. "SDO abort 0x06020000: object does not exist ...".
    std::string message() const;
};

class Master {
public:
    explicit Master(Bus &bus) : bus_(bus) {}

    // Time to wait for each SDO response (default 1000 ms).
    void setSdoTimeout(int ms) { sdoTimeoutMs_ = ms; }

    // NMT command to one node, 0 = all nodes. 0 or errno.
    int nmt(NmtCommand command, uint8_t node);
    // Any frame (PDO, boot-up of a pretended node, ...). 0 or errno.
    int send(const Frame &frame);

    // SDO upload (read): expedited or segmented, as the server chooses.
    SdoResult upload(uint8_t node, uint16_t index, uint8_t subIndex, std::vector<uint8_t> &data);
    // SDO download (write): expedited for 1 to 4 bytes unless segmented is forced.
    SdoResult download(uint8_t node, uint16_t index, uint8_t subIndex,
                       const std::vector<uint8_t> &data, bool forceSegmented = false);
    // One raw SDO request and the server's next frame on 0x580 + node.
    bool sdoExchange(uint8_t node, const Frame &request, Frame &response);

    // Capture: every frame the master receives is kept with its time of arrival.
    const std::vector<TimedFrame> &log() const { return log_; }
    // Position of the next frame to arrive, for the waits below.
    size_t mark() const { return log_.size(); }
    void clearLog() { log_.clear(); }
    // Receive for ms milliseconds, logging everything.
    void pump(int ms);
    // First frame at or after log position `from` that matches, waiting at most timeoutMs
    // for new ones. The position found is stored in *at when given.
    std::optional<TimedFrame> waitFor(const std::function<bool(const Frame &)> &match,
                                      int timeoutMs, size_t from, size_t *at = nullptr);
    // Boot-up message (0x700 + node, one byte 0x00) at or after `from`.
    std::optional<TimedFrame> waitBootup(uint8_t node, int timeoutMs, size_t from);
    // Heartbeat (0x700 + node, one byte, not a boot-up) at or after `from`.
    std::optional<TimedFrame> waitHeartbeat(uint8_t node, int timeoutMs, size_t from);

private:
    bool receiveOne(int timeoutMs);
    // Next frame on 0x580 + node after log position *from; advances *from past it.
    bool sdoResponse(uint8_t node, size_t *from, Frame &response);
    void sdoAbort(uint8_t node, uint16_t index, uint8_t subIndex, uint32_t code);

    Bus &bus_;
    std::vector<TimedFrame> log_;
    int sdoTimeoutMs_ = 1000;
};

// Bytes as upper-case hex without separators ("0A1B").
std::string hex(const std::vector<uint8_t> &bytes);
// Parse hex bytes ("0a1b", "0A 1B"); false on odd digit count or other characters.
bool parseHex(const std::string &text, std::vector<uint8_t> &bytes);

}  // namespace comaster
