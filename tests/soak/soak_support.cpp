/*
 * Helpers for soak tests, covering process figures from /proc, parsed bus traces, a CANopen SDO
 * segmented upload, a recorder of host scheduling delays and a source of constant bus load. An
 * upload opens with begin(), then alternates sendRequest() and await(), with take() judging each
 * reply and keeping the toggle, size and data between them. The recorder and the load source each
 * run one background thread, which start() launches after ending any earlier one and stop() joins.
 */
#include "soak_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace soak {

namespace {

// Lowest byte first, so 78 56 34 12 reads as 0x12345678. The casts come before the shifts because
// a promoted byte of 0x80 or more would not fit a signed int when shifted by 24.
uint32_t le32(const cansim::Frame &f, int at) {
    return static_cast<uint32_t>(f.data[at]) | static_cast<uint32_t>(f.data[at + 1]) << 8 |
           static_cast<uint32_t>(f.data[at + 2]) << 16 |
           static_cast<uint32_t>(f.data[at + 3]) << 24;
}

// A file that cannot be opened gives an empty string, which callers treat as no data.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int scale() {
    const char *s = getenv("TARVO_SOAK_SCALE");
    if (s == nullptr) return 1;
    const long v = strtol(s, nullptr, 10);
    // Text without a leading number parses as 0 and so also falls back to 1.
    return v >= 1 && v <= 10000 ? static_cast<int>(v) : 1;
}

int64_t realtimeUs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

long ticksPerSecond() {
    return sysconf(_SC_CLK_TCK);
}

// Returns false when the process is gone, and out is then untouched.
bool sample(pid_t pid, ProcSample &out) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    // pid (comm) state ppid ... : the name may hold blanks and parentheses
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    std::vector<std::string> fields;
    while (in >> field) fields.push_back(field);
    // fields[0] is the state (field 3 of the file); utime and stime are fields 14 and 15
    if (fields.size() < 13) return false;
    out.state = fields[0][0];
    // After the cut at the parenthesis, field n of the file sits at index n - 3, so 14 and 15
    // become 11 and 12.
    out.cpuTicks = std::stol(fields[11]) + std::stol(fields[12]);

    // Stays 0 when status has no VmRSS line, as for a zombie.
    out.rssKb = 0;
    std::istringstream status(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) out.rssKb = std::stol(line.substr(6));
    }
    return true;
}

// A zombie still has its /proc entry until it is reaped, so a successful sample alone does not
// prove life.
bool alive(pid_t pid) {
    ProcSample s;
    return pid > 0 && sample(pid, s) && s.state != 'Z' && s.state != 'X';
}

std::vector<TraceEntry> readTrace(const std::string &path) {
    std::vector<TraceEntry> out;
    const std::string text = readAll(path);
    size_t at = 0;
    // Text after the last newline is ignored, so a half-written final line is not reported as a
    // failure.
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        long long sec = 0, usec = 0;
        char iface[32], frame[64];
        // The widths leave room for the terminator in each buffer. With 12 and 000345 in the
        // parentheses, the entry gets 12000345 microseconds.
        if (sscanf(line.c_str(), "(%lld.%6lld) %31s %63s", &sec, &usec, iface, frame) != 4) {
            ADD_FAILURE() << "trace line does not parse: " << line;
            continue;
        }
        TraceEntry e;
        e.us = sec * 1000000 + usec;
        try {
            e.frame = cansim::Frame::parse(frame);
        } catch (const std::exception &ex) {
            ADD_FAILURE() << "trace frame does not parse: " << line << ": " << ex.what();
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// ---- SegmentedUpload ----

const char *outcomeName(SegmentedUpload::Outcome o) {
    switch (o) {
        case SegmentedUpload::Outcome::More:
            return "more";
        case SegmentedUpload::Outcome::Done:
            return "done";
        case SegmentedUpload::Outcome::Aborted:
            return "aborted";
        case SegmentedUpload::Outcome::NoResponse:
            return "no response";
        case SegmentedUpload::Outcome::Protocol:
            return "protocol error";
    }
    return "?";
}

SegmentedUpload::Outcome SegmentedUpload::begin(int timeoutMs) {
    cansim::Frame f;
    f.id = 0x600u + node_;
    f.len = 8;
    f.data[0] = 0x40;
    f.data[1] = static_cast<uint8_t>(index_ & 0xFF);
    f.data[2] = static_cast<uint8_t>(index_ >> 8);
    f.data[3] = sub_;
    // Marked before sending, so that a reply arriving before waitFor() runs still counts.
    requestMark_ = master_.mark();
    if (master_.send(f) != 0) return Outcome::NoResponse;
    const uint32_t id = 0x580u + node_;
    auto r = master_.waitFor([id](const cansim::Frame &x) { return x.id == id && !x.rtr; },
                             timeoutMs, requestMark_, &lastAt_);
    if (!r) return Outcome::NoResponse;
    // Moves past the reply just used, so it cannot be matched again.
    requestMark_ = lastAt_ + 1;
    return take(r->frame, true);
}

int SegmentedUpload::sendRequest() {
    cansim::Frame f;
    f.id = 0x600u + node_;
    f.len = 8;
    // The command alternates between 0x60 and 0x70. take() flips the toggle after accepting a
    // segment, so until then a repeated request asks with the same toggle.
    f.data[0] = static_cast<uint8_t>(0x60 | toggle_);
    requestMark_ = master_.mark();
    return master_.send(f);
}

SegmentedUpload::Outcome SegmentedUpload::await(int timeoutMs) {
    const uint32_t id = 0x580u + node_;
    auto r = master_.waitFor([id](const cansim::Frame &x) { return x.id == id && !x.rtr; },
                             timeoutMs, requestMark_, &lastAt_);
    // On a timeout the mark stays put, so another await() can still pick up a late reply.
    if (!r) return Outcome::NoResponse;
    requestMark_ = lastAt_ + 1;
    return take(r->frame, false);
}

// The timeout is handed to each step, not spread over the whole upload.
SegmentedUpload::Outcome SegmentedUpload::finish(int timeoutMs) {
    Outcome o = Outcome::More;
    while (o == Outcome::More) o = step(timeoutMs);
    return o;
}

SegmentedUpload::Outcome SegmentedUpload::take(const cansim::Frame &f, bool initiate) {
    if (f.len != 8) return Outcome::Protocol;
    const uint8_t cmd = f.data[0];
    if (cmd == 0x80) {
        abortCode_ = le32(f, 4);
        return Outcome::Aborted;
    }
    if (initiate) {
        const bool sameObject =
            f.data[1] == (index_ & 0xFF) && f.data[2] == (index_ >> 8) && f.data[3] == sub_;
        // a sized segmented upload, not an expedited one
        if ((cmd & 0xE0) != 0x40 || (cmd & 0x03) != 0x01 || !sameObject) return Outcome::Protocol;
        // A command of 0x41 gets here, while 0x43 is refused for its expedited bit. The announced
        // size is what the later segments are checked against.
        size_ = le32(f, 4);
        data_.clear();
        toggle_ = 0;
        done_ = false;
        return Outcome::More;
    }
    if ((cmd & 0xE0) != 0x00 || (cmd & 0x10) != toggle_) return Outcome::Protocol;
    // Bits 1 to 3 count the unused bytes, so n is 0 to 7 and stays inside the frame. For a size of
    // 10, a first segment of 0x00 brings 7 bytes and a last one of 0x19 brings 3.
    const size_t n = 7u - ((cmd >> 1) & 0x07u);
    data_.insert(data_.end(), f.data.begin() + 1, f.data.begin() + 1 + n);
    if (data_.size() > size_) return Outcome::Protocol;
    toggle_ ^= 0x10;
    if ((cmd & 0x01) == 0) return Outcome::More;
    done_ = true;
    // The last segment must land exactly on the announced size; a shorter total is a protocol
    // error.
    return data_.size() == size_ ? Outcome::Done : Outcome::Protocol;
}

// ---- HostStalls ----

namespace {

constexpr int64_t kStallNs = 500000;

// Nanoseconds the process has waited on a run queue (second field of schedstat); -1 if the
// kernel does not tell.
int64_t runQueueWaitNs(pid_t pid) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/schedstat"));
    long long onCpu = 0, waited = 0;
    if (!(in >> onCpu >> waited)) return -1;
    return waited;
}

}  // namespace

// Delays up to the threshold are dropped. The lock is needed because longestUs() may read while
// the thread is still recording.
void HostStalls::note(int64_t lateNs) {
    if (lateNs <= kStallNs) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stalls_.push_back({realtimeUs(), lateNs / 1000});
}

void HostStalls::start(std::vector<pid_t> watched) {
    // The old thread must be joined first, since assigning to a joinable std::thread terminates
    // the program.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalls_.clear();
    }
    run_ = true;
    thread_ = std::thread([this, watched = std::move(watched)]() {
        constexpr int64_t kStepNs = 1000000;
        std::vector<int64_t> waited;
        // The kernel's counters are running totals, so a baseline is needed before differences
        // mean anything.
        for (pid_t pid : watched) waited.push_back(runQueueWaitNs(pid));
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (run_.load()) {
            // Absolute deadlines keep the 1 ms beat from drifting with the time the loop body
            // takes.
            next.tv_nsec += kStepNs;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            // After a signal the same absolute deadline still holds, so the sleep is simply
            // repeated.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t late =
                (int64_t(now.tv_sec) - next.tv_sec) * 1000000000 + (now.tv_nsec - next.tv_nsec);
            note(late);
            if (late > kStallNs) next = now;  // a new beat from here, no burst of catching up
            for (size_t i = 0; i < watched.size(); i++) {
                const int64_t w = runQueueWaitNs(watched[i]);
                // Both readings must be valid, or a -1 would be taken for a counter value.
                if (w >= 0 && waited[i] >= 0) note(w - waited[i]);
                waited[i] = w;
            }
        }
    });
}

void HostStalls::stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
}

// Gives the full length of the longest stall overlapping the window, or 0 if there is none. The
// bounds are wall-clock microseconds, as from realtimeUs(). A 3000 us stall noted at 10000 spans
// 7000 to 10000 and so counts for a window of 5000 to 8000.
int64_t HostStalls::longestUs(int64_t fromUs, int64_t toUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t longest = 0;
    for (const Stall &s : stalls_) {
        // noted when it ended: the wait itself lay just before
        if (s.us >= fromUs && s.us - s.lateUs <= toUs) longest = std::max(longest, s.lateUs);
    }
    return longest;
}

// ---- Flooder ----

int Flooder::start(const std::string &socketPath, std::vector<cansim::Frame> frames) {
    stop();
    auto client = std::make_unique<cansim::Client>();
    // Connecting before the thread exists lets an error go straight back to the caller, with no
    // thread left running. frames must not be empty, as the loop indexes it and takes a remainder
    // by its size.
    if (int rc = client->connect(socketPath)) return rc;
    if (int rc = client->start()) return rc;
    run_ = true;
    thread_ = std::thread([this, c = std::move(client), frames = std::move(frames)]() {
        // What the line carries back to this node is never read: the bus drops it.
        size_t next = 0;
        while (run_.load()) {
            const int rc = c->send(frames[next]);
            // The index moves on only after a successful send, so on EAGAIN the same frame is
            // tried again at once and the order holds.
            if (rc == 0) {
                next = (next + 1) % frames.size();
            } else if (rc != EAGAIN) {
                break;  // the bus went away
            }
        }
    });
    return 0;
}

void Flooder::stop() {
    run_ = false;
    // A thread that ended by itself when the bus went away is still joinable and is collected
    // here.
    if (thread_.joinable()) thread_.join();
}

}  // namespace soak
