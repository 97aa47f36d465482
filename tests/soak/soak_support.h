// Helpers of the fault and soak runs: the run's scale, the device process's resource use,
// the bus trace, a segmented upload driven one exchange at a time, and a flooding node.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "master.h"

namespace soak {

// TARVO_SOAK_SCALE (whole number, default 1): counts and durations of the runs are multiplied
// by it; the 10 s refusal is not.
int scale();

// CLOCK_REALTIME in microseconds: the clock of the bus trace's time stamps.
int64_t realtimeUs();

// What /proc tells about a process.
struct ProcSample {
    long cpuTicks = 0;  // utime + stime, in clock ticks
    long rssKb = 0;     // VmRSS
    char state = '?';   // 'R', 'S', ..., 'Z' once it has ended
};
bool sample(pid_t pid, ProcSample &out);
long ticksPerSecond();
// Running (not ended, not a zombie).
bool alive(pid_t pid);

// One line of the bus's candump -L trace.
struct TraceEntry {
    int64_t us = 0;  // time stamp, CLOCK_REALTIME microseconds
    cansim::Frame frame;
};
// Every complete line of the trace file; lines that do not parse fail the calling test.
std::vector<TraceEntry> readTrace(const std::string &path);

// A segmented SDO upload driven exchange by exchange, so that a fault can strike in the
// middle of it.
class SegmentedUpload {
public:
    enum class Outcome { More, Done, Aborted, NoResponse, Protocol };

    SegmentedUpload(comaster::Master &master, uint8_t node, uint16_t index, uint8_t sub)
        : master_(master), node_(node), index_(index), sub_(sub) {}

    // Initiate: the server must answer with a sized segmented upload.
    Outcome begin(int timeoutMs = 2000);
    // Send the next segment request without waiting (a response is then awaited by await()).
    int sendRequest();
    // The response to the request sent last.
    Outcome await(int timeoutMs);
    // sendRequest() and await() together.
    Outcome step(int timeoutMs = 2000) {
        if (sendRequest() != 0) return Outcome::NoResponse;
        return await(timeoutMs);
    }
    // Steps until the end.
    Outcome finish(int timeoutMs = 2000);

    const std::vector<uint8_t> &data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t abortCode() const { return abortCode_; }
    bool done() const { return done_; }
    // Index in the master's log of the last response.
    size_t lastResponseAt() const { return lastAt_; }

private:
    Outcome take(const cansim::Frame &f, bool initiate);

    comaster::Master &master_;
    uint8_t node_;
    uint16_t index_;
    uint8_t sub_;
    uint8_t toggle_ = 0;
    uint32_t size_ = 0;
    uint32_t abortCode_ = 0;
    bool done_ = false;
    size_t requestMark_ = 0;
    size_t lastAt_ = 0;
    std::vector<uint8_t> data_;
};

const char *outcomeName(SegmentedUpload::Outcome o);

// Watches how long the host kept the given processes (the device, the bus) waiting for a CPU,
// from their scheduler statistics, and how late it wakes a thread of this process on a 1 ms
// clock; each wait over half a millisecond is noted with its time. A device cannot keep time
// better than the host schedules it, so timing checks allow what these waits took.
class HostStalls {
public:
    ~HostStalls() { stop(); }
    void start(std::vector<pid_t> watched);
    void stop();
    // The longest wait noted between the two CLOCK_REALTIME times, in microseconds.
    int64_t longestUs(int64_t fromUs, int64_t toUs);

private:
    struct Stall {
        int64_t us, lateUs;
    };
    void note(int64_t lateNs);

    std::thread thread_;
    std::atomic<bool> run_{false};
    std::mutex mutex_;
    std::vector<Stall> stalls_;
};

// A node that keeps the line busy with the given frames, in turn, as fast as the bus takes
// them, on its own thread and its own connection.
class Flooder {
public:
    ~Flooder() { stop(); }
    // 0 or errno of the attach.
    int start(const std::string &socketPath, std::vector<cansim::Frame> frames);
    void stop();

private:
    std::thread thread_;
    std::atomic<bool> run_{false};
};

}  // namespace soak
