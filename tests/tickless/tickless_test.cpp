// The demo device in the tickless timer mode on a paced virtual bus: the heartbeat, the
// transmit PDO's event timer and its inhibit time keep their times although the device
// sleeps between them, a stopped and continued device counts the time it was stopped, and
// it really sleeps. Times are the bus's own time stamps (its candump trace), and periods are
// judged over many of them (median and mean), never one alone.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "soak_support.h"

namespace e2e {
namespace {

using comaster::Frame;
using comaster::NmtCommand;
using soak::TraceEntry;
using Bytes = std::vector<uint8_t>;

// Every device of this file's fixtures is the tickless one.
const bool kTicklessSelected = setenv("TARVO_E2E_DEVICE", TICKLESS_DEVICE_PATH, 1) == 0;

constexpr uint32_t kHeartbeatId = 0x700u + kNode;
constexpr uint32_t kTpdoId = 0x180u + kNode;
constexpr double kTickMs = 5.0;

bool isHeartbeat(const Frame &f) {
    return f.id == kHeartbeatId && !f.rtr && f.len == 1 && f.data[0] != 0;
}
bool isTpdo(const Frame &f) {
    return f.id == kTpdoId && !f.rtr && f.len == 4;
}

double ms(const TraceEntry &a, const TraceEntry &b) {
    return double(b.us - a.us) / 1000.0;
}

std::vector<double> gaps(const std::vector<TraceEntry> &frames) {
    std::vector<double> g;
    for (size_t i = 1; i < frames.size(); i++) g.push_back(ms(frames[i - 1], frames[i]));
    return g;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The typical period and the mean over all of them are the given one, to one tick.
void expectPeriod(const std::vector<TraceEntry> &frames, double periodMs) {
    ASSERT_GE(frames.size(), 2u);
    const std::vector<double> g = gaps(frames);
    EXPECT_NEAR(median(g), periodMs, kTickMs) << "typical period";
    EXPECT_NEAR(ms(frames.front(), frames.back()) / double(g.size()), periodMs, kTickMs)
        << "mean period";
}

// voluntary_ctxt_switches of /proc/<pid>/status: one per sleep of the single thread.
long voluntarySwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

class TicklessTiming : public DemoOnBus {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTicklessSelected);
        ASSERT_EQ(deviceBinary(), TICKLESS_DEVICE_PATH);
        trace_ = dir.file("bus.log");
        startBus({"-l", trace_});  // paced at 250 kbit/s: timing is what is looked at
        ASSERT_FALSE(HasFatalFailure());
        startDevice();
    }

    // The frames that match, as the bus stamped them, over the next ms milliseconds.
    std::vector<TraceEntry> collect(bool (*match)(const Frame &), int ms) {
        const int64_t from = soak::realtimeUs();
        master.pump(ms);
        return traced(match, from);
    }
    // The frames that match, stamped at or after fromUs (CLOCK_REALTIME).
    std::vector<TraceEntry> traced(bool (*match)(const Frame &), int64_t fromUs) {
        std::vector<TraceEntry> out;
        for (const TraceEntry &e : soak::readTrace(trace_)) {
            if (e.us >= fromUs && match(e.frame)) out.push_back(e);
        }
        return out;
    }

    std::string trace_;
};

// Operational: heartbeat and TPDO, each every 1000 ms, to one tick, over eight periods.
TEST_F(TicklessTiming, HeartbeatAndEventTimerKeepTheirPeriods) {
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    const int64_t from = soak::realtimeUs();
    master.pump(8500);
    const std::vector<TraceEntry> beats = traced(isHeartbeat, from);
    const std::vector<TraceEntry> pdos = traced(isTpdo, from);
    ASSERT_GE(beats.size(), 8u);
    ASSERT_GE(pdos.size(), 8u);
    {
        SCOPED_TRACE("heartbeat");
        expectPeriod(beats, 1000.0);
    }
    {
        SCOPED_TRACE("TPDO");
        expectPeriod(pdos, 1000.0);
    }
    for (const TraceEntry &p : pdos) {
        const unsigned rising = p.frame.data[0] | p.frame.data[1] << 8;
        const unsigned falling = p.frame.data[2] | p.frame.data[3] << 8;
        EXPECT_EQ(rising + falling, 5000u) << p.frame.str();
    }
}

// A new heartbeat time takes effect at once and holds: 250 ms, four a second.
TEST_F(TicklessTiming, ChangedHeartbeatTime) {
    ASSERT_FALSE(HasFatalFailure());
    write(0x1017, 0, {250, 0});
    master.pump(300);  // a heartbeat of the old time may still be under way
    const std::vector<TraceEntry> beats = collect(isHeartbeat, 3100);
    ASSERT_GE(beats.size(), 10u);
    expectPeriod(beats, 250.0);
}

// Remote requests for TPDO 1 every 20 ms for a quarter of a second: with an inhibit time of
// 100 ms the first is answered at once and the newest request held back then every 100 ms,
// to a tick (a lost inhibit time would answer every request).
TEST_F(TicklessTiming, InhibitTimeSpacesTheTransmitPdo) {
    ASSERT_FALSE(HasFatalFailure());
    // the inhibit time changes only while the PDO is not valid
    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x80});
    write(0x1800, 3, {0xE8, 0x03});  // 1000 x 100 us
    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x00});
    write(0x1800, 5, {0, 0});  // no event timer: only the requests send
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    master.pump(300);  // the TPDO sent by the start and its inhibit time are over
    std::vector<double> g;
    for (int burst = 0; burst < 4; burst++) {
        const int64_t from = soak::realtimeUs();
        for (int i = 0; i < 13; i++) {
            Frame rtr;
            rtr.id = kTpdoId;
            rtr.rtr = true;
            rtr.len = 4;
            ASSERT_EQ(master.send(rtr), 0);
            master.pump(20);
        }
        master.pump(400);
        const std::vector<TraceEntry> answers = traced(isTpdo, from);
        ASSERT_GE(answers.size(), 3u) << "burst " << burst;
        EXPECT_LE(answers.size(), 5u) << "burst " << burst;
        for (double d : gaps(answers)) g.push_back(d);
    }
    EXPECT_GT(*std::min_element(g.begin(), g.end()), 50.0);
    EXPECT_NEAR(median(g), 100.0, kTickMs);
}

// Stopped for 3 s just after a heartbeat and continued: the time stopped was counted, so the
// overdue heartbeat leaves at once (a lost count would hold it 700 ms more); it was counted
// once, so the heartbeats go on at 1000 ms after it.
TEST_F(TicklessTiming, StoppedAndContinuedCountsTheStopOnce) {
    ASSERT_FALSE(HasFatalFailure());
    write(0x1800, 5, {0, 0});  // the heartbeat is the only timer (green LED steady)
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    auto hb = master.waitFor(isHeartbeat, kHeartbeatWaitMs, master.mark());
    ASSERT_TRUE(hb);
    master.pump(300);
    ASSERT_EQ(kill(demo.pid(), SIGSTOP), 0);
    master.pump(3000);
    const int64_t continued = soak::realtimeUs();
    ASSERT_EQ(kill(demo.pid(), SIGCONT), 0);
    master.pump(4500);
    const std::vector<TraceEntry> beats = traced(isHeartbeat, continued);
    ASSERT_GE(beats.size(), 4u);
    EXPECT_LT(double(beats[0].us - continued) / 1000.0, 350.0)
        << "the heartbeat due while the device was stopped";
    expectPeriod(beats, 1000.0);
}

// Operational with its 1 s heartbeat and 1 s TPDO, the device sleeps between them: a few
// wake-ups a second (frames, timers), where the ticking demo wakes hundreds of times.
TEST_F(TicklessTiming, SleepsBetweenItsTimers) {
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    master.pump(500);
    const long before = voluntarySwitches(demo.pid());
    ASSERT_GE(before, 0);
    const auto t0 = std::chrono::steady_clock::now();
    master.pump(4000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = double(voluntarySwitches(demo.pid()) - before) / seconds;
    EXPECT_LT(rate, 20.0) << "wake-ups per second";
    // and still answers at once
    EXPECT_EQ(read(0x1017, 0), (Bytes{0xE8, 0x03}));
}

}  // namespace
}  // namespace e2e
