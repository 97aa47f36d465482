// Faults on the virtual bus, with the real device and a master on a paced 1000 kbit/s line:
// storms of controller status reports, a flood at full line rate, writes refused for 10 s and
// a restart of the bus. Afterwards the device must be as it was before: answering, on time, in
// order, no bigger, and with no transfer left open.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "soak_support.h"

namespace soak {
namespace {

using Bytes = std::vector<uint8_t>;
using cansim::Frame;
using comaster::NmtCommand;
using Outcome = SegmentedUpload::Outcome;

constexpr uint8_t kNode = e2e::kNode;
constexpr uint32_t kEmcyId = 0x080u + kNode;
constexpr uint32_t kTpdoId = 0x180u + kNode;
constexpr uint32_t kSdoResponseId = 0x580u + kNode;
constexpr uint32_t kHeartbeatId = 0x700u + kNode;

// A short heartbeat gives many periods to check in little time.
constexpr int64_t kHeartbeatUs = 100000;
const Bytes kHeartbeatBytes = {100, 0};  // 0x1017 in ms, little-endian
constexpr int64_t kTpdoUs = 1000000;     // event timer of the demo's transmit PDO
constexpr int64_t kTickUs = 5000;
// VmRSS may grow by a few pages (stdio buffers, a deeper stack once); a leak per fault
// event would be far beyond this after a thousand of them.
constexpr long kRssMarginKb = 64;
// The idle loop takes a few per cent at most even under the sanitizers; a spin takes a core.
constexpr double kBusyShare = 0.2;
constexpr size_t kTxQueue = 5;           // transmit buffers of the device (gen_define)
constexpr unsigned kCounterWrap = 5001;  // the demo's counters in 0x3000 run 0..5000

bool fromDevice(const Frame &f) {
    return !f.extended &&
           (f.id == kEmcyId || f.id == kTpdoId || f.id == kSdoResponseId || f.id == kHeartbeatId);
}

bool isHeartbeat(const Frame &f) {
    return f.id == kHeartbeatId && !f.rtr && !f.extended && f.len == 1 && f.data[0] != 0;
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
        n++;
    return n;
}

uint16_t le16(const Frame &f, int at) {
    return static_cast<uint16_t>(f.data[at] | f.data[at + 1] << 8);
}

uint32_t le32(const Frame &f, int at) {
    return le16(f, at) | static_cast<uint32_t>(le16(f, at + 2)) << 16;
}

class Soak : public e2e::DemoOnBus {
protected:
    // Bus paced at 1000 kbit/s with a trace, the device on it, heartbeat 100 ms, Operational;
    // then the reference values and the memory before the fault.
    void bootOperational() {
        trace_ = bus.dir() + "/trace.log";
        startBus({"-b", "1000", "-l", trace_});
        if (HasFatalFailure()) return;
        startDevice({"-n", "-b", "1000"});
        if (HasFatalFailure()) return;
        device_ = deviceBusNode();
        ASSERT_NE(device_, 0);
        pid_ = demo.pid();
        hostStalls_.start({pid_, bus.pid()});
        write(0x1017, 0, kHeartbeatBytes);
        nmtAndHeartbeat(NmtCommand::Start, 0x05);
        if (HasFatalFailure()) return;
        kernelLine_ = read(0x2001, 0);
        ASSERT_EQ(kernelLine_.size(), 256u);
        // every path the checks take has run once before memory is measured
        EXPECT_EQ(read(0x1017, 0), kHeartbeatBytes);
        master.pump(300);
        ASSERT_TRUE(sample(pid_, before_));
    }

    cansim::NodeInfo deviceInfo() {
        for (const cansim::NodeInfo &n : control.list()) {
            if (n.id == device_) return n;
        }
        ADD_FAILURE() << "the device is not on the bus";
        return {};
    }

    // The next step of the upload, its request sent again until the device's controller has
    // taken it: a controller being reset, or with its buffer full, loses frames from the line.
    Outcome stepDelivered(SegmentedUpload &up, unsigned long &sentAgain) {
        const int masterNode = masterBus.client().id();
        for (int attempt = 0; attempt < 200; attempt++) {
            const unsigned long before = deviceInfo().received;
            if (up.sendRequest() != 0) break;
            if (control.waitBuffered(masterNode, 0) != 0) break;
            if (deviceInfo().received > before) return up.await(2000);
            sentAgain++;
            master.pump(2);
        }
        return Outcome::NoResponse;
    }

    std::vector<TraceEntry> deviceFrames(int64_t fromUs, int64_t toUs) {
        std::vector<TraceEntry> out;
        for (const TraceEntry &e : readTrace(trace_)) {
            if (e.us > fromUs && e.us < toUs && fromDevice(e.frame)) out.push_back(e);
        }
        return out;
    }

    // Heartbeats between the two times, each with the state byte and none missing or doubled:
    // every period (from one heartbeat to the next) within half the heartbeat time. With
    // `timed`, the heartbeat also keeps its period to a tick: the mean period over the window
    // (the timer's rate) and the median deviation (the typical period). A single late period
    // is the host's, not the device's: a shared machine of two cores keeps the device or the
    // bus from running now and then, for longer than can be seen from here. Such periods are
    // counted and reported with the host stalls seen meanwhile, and fail nothing. Returns the
    // largest deviation.
    int64_t expectHeartbeatPeriods(int64_t fromUs, int64_t toUs, uint8_t state, size_t minPeriods,
                                   bool timed = true) {
        std::vector<int64_t> at;
        for (const TraceEntry &e : deviceFrames(fromUs, toUs)) {
            if (e.frame.id != kHeartbeatId) continue;
            EXPECT_TRUE(isHeartbeat(e.frame)) << e.frame.str();
            EXPECT_EQ(e.frame.data[0], state) << "heartbeat at " << e.us;
            at.push_back(e.us);
        }
        EXPECT_GE(at.size(), minPeriods + 1) << "heartbeats seen";
        if (at.size() < 2) return 0;
        std::vector<int64_t> offs;
        for (size_t i = 1; i < at.size(); i++) {
            const int64_t off = std::abs(at[i] - at[i - 1] - kHeartbeatUs);
            EXPECT_LT(off, kHeartbeatUs / 2)
                << "period " << i << " (ms): " << (at[i] - at[i - 1]) / 1000.0 << ", ending at "
                << at[i] << ": a heartbeat missing or doubled";
            if (off > kTickUs) {
                overATick_++;
                longestStallUs_ =
                    std::max(longestStallUs_, hostStalls_.longestUs(at[i - 1] - kTickUs, at[i]));
            }
            offs.push_back(off);
        }
        std::sort(offs.begin(), offs.end());
        if (timed) {
            const int64_t periods = static_cast<int64_t>(at.size() - 1);
            const int64_t meanUs = (at.back() - at.front()) / periods;
            EXPECT_LE(std::abs(meanUs - kHeartbeatUs), kTickUs)
                << "mean heartbeat period " << meanUs << " us over " << periods << " periods";
            EXPECT_LE(offs[offs.size() / 2], kTickUs) << "median deviation of the periods";
        }
        return offs.back();
    }

    // The state every fault must leave behind.
    void expectHealthy(uint8_t state) {
        ASSERT_TRUE(alive(pid_)) << demo.err();
        // answers, with the configuration it had and a fresh segmented transfer
        EXPECT_EQ(read(0x1017, 0), kHeartbeatBytes);
        EXPECT_EQ(read(0x2001, 0), kernelLine_);

        ProcSample s0, s1;
        ASSERT_TRUE(sample(pid_, s0));
        const int64_t t0 = realtimeUs();
        master.pump(1600);
        const int64_t t1 = realtimeUs();
        ASSERT_TRUE(sample(pid_, s1));
        const int64_t off = expectHeartbeatPeriods(t0, t1, state, 10);
        RecordProperty("heartbeat_period_worst_deviation_us", std::to_string(off));

        const double busy =
            double(s1.cpuTicks - s0.cpuTicks) / double(ticksPerSecond()) / (double(t1 - t0) / 1e6);
        EXPECT_LT(busy, kBusyShare) << "share of a core used while idle";
        EXPECT_LE(s1.rssKb, before_.rssKb + kRssMarginKb)
            << "VmRSS before " << before_.rssKb << " kB, after " << s1.rssKb << " kB";
        RecordProperty("rss_before_kb", std::to_string(before_.rssKb));
        RecordProperty("rss_after_kb", std::to_string(s1.rssKb));
    }

    void TearDown() override {
        hostStalls_.stop();
        RecordProperty("heartbeat_periods_over_a_tick", std::to_string(overATick_));
        RecordProperty("longest_host_stall_in_them_us", std::to_string(longestStallUs_));
        DemoOnBus::TearDown();
    }

    HostStalls hostStalls_;
    size_t overATick_ = 0;
    int64_t longestStallUs_ = 0;
    std::string trace_;
    int device_ = 0;
    pid_t pid_ = -1;
    Bytes kernelLine_;
    ProcSample before_;
};

// 1000 bus-off reports in a row. Each makes the driver reset, clear and restart the controller;
// the stack reports the state once and applies the error behaviour once (0x1029 sub 1 = 0:
// Operational becomes Pre-operational). A segmented upload runs on through the storm; each
// of its steps also shows that the device has taken the reports sent before it.
TEST_F(Soak, BusOffReportsInARow) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    const unsigned long dropped = deviceInfo().dropped;
    unsigned long sentAgain = 0;

    SegmentedUpload up(master, kNode, 0x2001, 0);
    ASSERT_EQ(up.begin(), Outcome::More);
    const int total = 1000 * scale();
    constexpr int kBatch = 100;  // well inside what the device's socket holds
    for (int sent = 0; sent < total;) {
        for (int i = 0; i < kBatch && sent < total; i++, sent++) {
            ASSERT_EQ(control.status(device_, cansim::kStatusBusOff), 0);
        }
        Outcome o = stepDelivered(up, sentAgain);
        if (o == Outcome::Done) {
            EXPECT_EQ(up.data(), kernelLine_);
            o = up.begin();
        }
        ASSERT_EQ(o, Outcome::More) << outcomeName(o) << " after " << sent << " reports";
    }
    EXPECT_EQ(deviceInfo().dropped, dropped) << "every report reached the device";
    RecordProperty("requests_sent_again", std::to_string(sentAgain));

    // the last 21 of the controller requests: one recovery per report
    const std::vector<std::string> req = control.requests(device_);
    ASSERT_GE(req.size(), 63u);
    for (size_t i = req.size() - 63; i < req.size(); i += 3) {
        EXPECT_EQ(req[i] + " " + req[i + 1] + " " + req[i + 2], "reset clear start") << i;
    }

    // the controller is error active again
    ASSERT_EQ(control.status(device_, 0x00), 0);
    ASSERT_EQ(up.finish(), Outcome::Done);
    EXPECT_EQ(up.data(), kernelLine_);

    const size_t on = demo.waitOut("CAN: Bus On\n", console);
    ASSERT_NE(on, std::string::npos) << demo.out().substr(console);
    const std::string storm = demo.out().substr(console, on - console);
    EXPECT_EQ(count(storm, "CAN: Bus Off\n"), 1u) << "reported once, not per report";
    EXPECT_EQ(count(storm, "nmtInd: New NMT state 127\n"), 1u) << "error behaviour applied once";

    expectHealthy(0x7F);
}

// Overrun storms: status reports with the overrun flags (with and without error passive), and
// bursts of frames far beyond what the device buffers, so the bus loses the rest as an
// overrunning controller does. A segmented upload goes on between the storms.
TEST_F(Soak, OverrunStorms) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    const unsigned long dropped = deviceInfo().dropped;

    const uint32_t kFlags[] = {0x02, 0x80, 0x82, 0x42, 0x12, 0xC2};
    constexpr int kReports = 100;
    constexpr int kBurst = 2000;
    unsigned long lostInBursts = 0, lostRequests = 0;

    SegmentedUpload up(master, kNode, 0x2001, 0);
    ASSERT_EQ(up.begin(), Outcome::More);
    const int rounds = 10 * scale();
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < kReports; i++) {
            ASSERT_EQ(control.status(device_, kFlags[i % 6]), 0);
        }
        // held still during the burst, so it overruns however fast the device drains its socket
        ASSERT_EQ(kill(pid_, SIGSTOP), 0);
        const std::string reply = control.command("flood " + std::to_string(device_) + " " +
                                                  std::to_string(kBurst) + " 7FF#0011223344556677");
        ASSERT_EQ(kill(pid_, SIGCONT), 0);
        unsigned long lost = 0;
        ASSERT_EQ(sscanf(reply.c_str(), "ok dropped=%lu", &lost), 1) << reply;
        lostInBursts += lost;

        // the request may meet a buffer still full of the burst: the bus counts it as lost
        Outcome o = stepDelivered(up, lostRequests);
        if (o == Outcome::Done) {
            EXPECT_EQ(up.data(), kernelLine_);
            o = up.begin();
        }
        ASSERT_EQ(o, Outcome::More) << outcomeName(o) << " in round " << round;
    }
    EXPECT_GT(lostInBursts, 0u) << "the bursts overran the device's buffer";
    EXPECT_EQ(deviceInfo().dropped - dropped, lostInBursts + lostRequests)
        << "no status report was lost";
    RecordProperty("frames_lost_in_bursts", std::to_string(lostInBursts));
    RecordProperty("requests_sent_again", std::to_string(lostRequests));

    ASSERT_EQ(control.status(device_, 0x00), 0);
    ASSERT_EQ(up.finish(), Outcome::Done);
    EXPECT_EQ(up.data(), kernelLine_);

    ASSERT_NE(demo.waitOut("CAN: Bus On\n", console), std::string::npos);
    const std::string out = demo.out().substr(console);
    EXPECT_GE(count(out, "COMM-Event CAN Overrun\n"), 1u);
    EXPECT_GE(count(out, "CAN: Passiv\n"), 1u);
    // the last state reported is the last one the controller gave
    EXPECT_LT(out.rfind("CAN: Passiv\n"), out.rfind("CAN: Bus On\n"));
    EXPECT_EQ(count(out, "nmtInd: New NMT state"), 0u) << "overruns leave the NMT state alone";

    expectHealthy(0x05);
}

// Another node keeps the paced 1000 kbit/s line busy with frames for nobody on the device
// (lower priority than every frame of the device and the master, so they still get through)
// while the master reads on and on by SDO. The device must take every frame the line carries,
// answer every read and keep its heartbeat coming.
TEST_F(Soak, ReceiveFloodAtLineRate) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const unsigned long dropped = deviceInfo().dropped;
    const std::vector<Frame> flood = {Frame::parse("7FF#0011223344556677"), Frame::parse("77F#05"),
                                      Frame::parse("1FFFFFFF#DEADBEEF")};

    Flooder flooder;
    ASSERT_EQ(flooder.start(bus.socketPath(), flood), 0);
    ProcSample s0, s1;
    ASSERT_TRUE(sample(pid_, s0));
    const int64_t t0 = realtimeUs();
    const int reads = 300 * scale();
    for (int i = 0; i < reads; i++) {
        if (i % 30 == 0) {
            ASSERT_EQ(read(0x2001, 0), kernelLine_) << "segmented read " << i / 30;
        } else {
            ASSERT_EQ(read(0x1017, 0), kHeartbeatBytes) << "read " << i;
        }
    }
    const int64_t t1 = realtimeUs();
    ASSERT_TRUE(sample(pid_, s1));
    flooder.stop();
    RecordProperty("device_cpu_share_in_flood",
                   std::to_string(double(s1.cpuTicks - s0.cpuTicks) / double(ticksPerSecond()) /
                                  (double(t1 - t0) / 1e6)));

    EXPECT_EQ(deviceInfo().dropped, dropped) << "the device took every frame of the line";
    unsigned long floodFrames = 0, bits = 0;
    for (const TraceEntry &e : readTrace(trace_)) {
        if (e.us <= t0 || e.us >= t1) continue;
        bits += e.frame.bits();
        if (std::find(flood.begin(), flood.end(), e.frame) != flood.end()) floodFrames++;
    }
    EXPECT_GT(floodFrames, 0u);
    RecordProperty("flood_frames_per_s", std::to_string(floodFrames * 1000000 / (t1 - t0)));
    // the share of the line's time taken by all frames, flood, SDO and the device's own
    RecordProperty("line_busy_share", std::to_string(double(bits) / double(t1 - t0)));
    // While the flood runs the flooder and the bus keep two cores of the host busy, so only
    // the heartbeat's coming on and on is checked there (none missing, none doubled); its
    // timing is checked after the flood, to a tick, as after every fault.
    const int64_t off = expectHeartbeatPeriods(
        t0, t1, 0x05, static_cast<size_t>((t1 - t0) / kHeartbeatUs / 2), false);
    RecordProperty("heartbeat_period_worst_deviation_in_flood_us", std::to_string(off));

    expectHealthy(0x05);
}

// The device's writes refused for 10 s, then accepted. The transmit queue holds 5 frames:
// a segment response answering a request sent just after the refusal began, then the frames
// the device produced next, as the queue takes them (one heartbeat, as an identical one is
// not queued twice; transmit PDOs with new counters; the SDO server's abort of the upload,
// which no request followed for its time-out). After the refusal these 5 leave first, in
// exactly that order; the upload the response belongs to is over.
TEST_F(Soak, WritesRefusedForTenSeconds) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    SegmentedUpload up(master, kNode, 0x2001, 0);

    // The phases of the heartbeat and the PDO, to pick a moment far from both.
    master.pump(1200);
    int64_t lastHb = 0, lastPdo = 0;
    for (const TraceEntry &e : deviceFrames(0, realtimeUs())) {
        if (isHeartbeat(e.frame)) lastHb = e.us;
        if (e.frame.id == kTpdoId) lastPdo = e.us;
    }
    ASSERT_NE(lastHb, 0);
    ASSERT_NE(lastPdo, 0);
    constexpr int64_t kRefusalUs = 10000000;
    // The SDO server aborts an idle transfer after its time-out (CO_SDO_SERVER_TIMEOUT_MS of
    // the demo, 1 s) and within a tenth more, in steps counted from the upload's start: the
    // abort is taken as the middle of that window, which must be apart from the others.
    constexpr int64_t kSdoTimeoutUs = 1000000;
    constexpr int64_t kAbortHalfWindowUs = kSdoTimeoutUs / 20;
    int64_t requestAt = 0;  // the segment request, at the refusal
    auto produced = [&](int64_t from, int64_t to) {
        std::vector<std::pair<int64_t, char>> p;
        const int64_t abortAt = requestAt + kSdoTimeoutUs + kAbortHalfWindowUs;
        if (abortAt >= from && abortAt < to) p.push_back({abortAt, 'A'});
        for (int64_t t = lastHb; t < to; t += kHeartbeatUs)
            if (t >= from) p.push_back({t, 'H'});
        for (int64_t t = lastPdo; t < to; t += kTpdoUs)
            if (t >= from) p.push_back({t, 'P'});
        std::sort(p.begin(), p.end());
        return p;
    };
    // What the queue takes after the segment response: the first heartbeat (later ones are
    // identical to it while it waits), every PDO, the SDO time-out's abort. The order is certain
    // only where none of these frames falls within the timers' jitter of the refusal or of another
    // one.
    constexpr int64_t kApartUs = 20000;
    auto queuedAfter = [&](int64_t refuseAt, std::vector<char> &queued) {
        requestAt = refuseAt;
        if (!produced(refuseAt - kApartUs, refuseAt + kApartUs + 5000).empty()) return false;
        queued = {'S'};
        int64_t last = refuseAt;
        bool heartbeatQueued = false;
        int64_t lastHalf = 0;
        for (const auto &p : produced(refuseAt, refuseAt + kRefusalUs)) {
            if (queued.size() == kTxQueue) break;
            if (p.second == 'H' && heartbeatQueued) continue;
            const int64_t half = p.second == 'A' ? kAbortHalfWindowUs : 0;
            if (p.first - half - (last + lastHalf) < kApartUs) return false;
            heartbeatQueued |= p.second == 'H';
            last = p.first;
            lastHalf = half;
            queued.push_back(p.second);
        }
        return true;
    };
    std::vector<char> expected;
    int64_t refuseAt = realtimeUs() + 300000;
    const int64_t latest = refuseAt + 2 * kTpdoUs;
    bool found = false;
    while (!(found = queuedAfter(refuseAt, expected)) && refuseAt < latest) refuseAt += 1000;
    ASSERT_TRUE(found) << "no moment apart from the periodic frames";
    ASSERT_EQ(expected.size(), kTxQueue);
    RecordProperty("queue_order", std::string(expected.begin(), expected.end()));

    // the upload is opened shortly before: the server waits only its time-out for a request
    master.pump(std::max(0, static_cast<int>((refuseAt - 200000 - realtimeUs()) / 1000)));
    ASSERT_EQ(up.begin(), Outcome::More);
    ASSERT_EQ(up.step(), Outcome::More);
    master.pump(std::max(0, static_cast<int>((refuseAt - realtimeUs()) / 1000)));
    ASSERT_EQ(control.refuse(device_, -1), 0);
    const int64_t refusedAt = realtimeUs();
    ASSERT_EQ(up.sendRequest(), 0);
    master.pump(static_cast<int>(kRefusalUs / 1000));
    const int64_t releasedAt = realtimeUs();
    ASSERT_EQ(control.refuse(device_, 0), 0);
    ASSERT_EQ(up.await(2000), Outcome::More) << "the response queued during the refusal";
    const Frame response = master.log()[up.lastResponseAt()].frame;
    master.pump(300);

    // Frames already in the bus's buffer when the refusal began may still finish then.
    EXPECT_TRUE(deviceFrames(refusedAt + 20000, releasedAt).empty())
        << "frames left the device while its writes were refused";
    const std::vector<TraceEntry> after = deviceFrames(releasedAt, realtimeUs());
    ASSERT_GE(after.size(), kTxQueue);
    std::vector<uint16_t> counters;
    for (size_t i = 0; i < kTxQueue; i++) {
        const Frame &f = after[i].frame;
        SCOPED_TRACE("frame " + std::to_string(i) + " after the refusal: " + f.str());
        switch (expected[i]) {
            case 'S':
                EXPECT_EQ(f, response);
                break;
            case 'H':
                EXPECT_EQ(f.str(), "720#05");
                break;
            case 'A':
                EXPECT_EQ(f.str(), "5A0#8001200000000405");  // 0x2001: 0x05040000, time-out
                break;
            case 'P':
                ASSERT_EQ(f.id, kTpdoId);
                ASSERT_EQ(f.len, 4);
                EXPECT_EQ(le16(f, 0) + le16(f, 2), 5000) << "counters of one moment";
                counters.push_back(le16(f, 0));
                break;
        }
    }
    // each PDO a second after the one before it: forward, by far less than a wrap
    for (size_t i = 1; i < counters.size(); i++) {
        const unsigned step = (counters[i] + kCounterWrap - counters[i - 1]) % kCounterWrap;
        EXPECT_GT(step, 0u);
        EXPECT_LT(step, kCounterWrap / 2) << "PDO " << i << " left before an older one";
    }

    // no request came for a second: the server ended the upload (its abort left in the
    // queue's order when the abort found a buffer, and the next request finds nothing open)
    EXPECT_EQ(up.step(), Outcome::Aborted);
    EXPECT_EQ(up.abortCode(), 0x05040001u);
    EXPECT_NE(demo.out().find("COMM-Event Tr Queue Full\n", console), std::string::npos);

    expectHealthy(0x05);
}

// TPDO 1 with an inhibit time of 200 ms, asked for far more often: by its event timer every
// 100 ms and by remote requests of another node at 50 a second. The PDO leaves at most once per
// inhibit time, with fresh counters, and never takes the transmit queue from the others:
// heartbeats keep their period and every SDO read is answered.
TEST_F(Soak, InhibitedTransmitPdo) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    constexpr int64_t kInhibitUs = 200000;
    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x80});  // invalid while the parameters change
    write(0x1800, 3, {0xD0, 0x07});              // 2000 x 100 us
    write(0x1800, 5, {100, 0});                  // ms
    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x00});
    const int64_t t0 = realtimeUs();
    const int runMs = 4000 * scale();
    int reads = 0;
    for (int waited = 0; waited < runMs; waited += 20) {
        ASSERT_EQ(master.send(Frame::parse("1A0#R")), 0);
        master.pump(20);
        if (waited % 200 == 0) {
            ASSERT_EQ(read(0x1017, 0), kHeartbeatBytes) << "read " << reads;
            reads++;
        }
    }
    const int64_t t1 = realtimeUs();

    std::vector<TraceEntry> pdos;
    for (const TraceEntry &e : deviceFrames(t0, t1))
        if (e.frame.id == kTpdoId && !e.frame.rtr) pdos.push_back(e);
    EXPECT_GE(pdos.size(), static_cast<size_t>(runMs * 1000 / kInhibitUs / 2)) << "not starved";
    unsigned lastCounter = pdos.empty() ? 0u : le16(pdos[0].frame, 0);
    for (size_t i = 1; i < pdos.size(); i++) {
        const Frame &f = pdos[i].frame;
        EXPECT_EQ(le16(f, 0) + le16(f, 2), 5000) << f.str();
        // one inhibit time apart (less a tick of the timer, and what the host held the bus or
        // the device back by for the earlier frame)
        const int64_t gap = pdos[i].us - pdos[i - 1].us;
        EXPECT_GE(gap + kTickUs + hostStalls_.longestUs(pdos[i - 1].us - kTickUs, pdos[i].us),
                  kInhibitUs)
            << "PDO " << i;
        // the data waiting out the inhibit time was replaced by newer data: it moves on
        const unsigned c = le16(f, 0);
        EXPECT_NE(c, lastCounter) << "PDO " << i;
        lastCounter = c;
    }
    const int64_t off =
        expectHeartbeatPeriods(t0, t1, 0x05, static_cast<size_t>(runMs / 100 / 2), false);
    RecordProperty("heartbeat_period_worst_deviation_with_inhibited_pdo_us", std::to_string(off));
    RecordProperty("inhibited_pdos", std::to_string(pdos.size()));
    EXPECT_EQ(demo.out().find("COMM-Event Tr Queue Overflow", console), std::string::npos)
        << demo.out().substr(console);

    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x80});
    write(0x1800, 3, {0, 0});
    write(0x1800, 5, {0xE8, 0x03});
    write(0x1800, 1, {0xA0, 0x01, 0x00, 0x00});
    expectHealthy(0x05);
}

// Masters that go away in the middle of a transfer: segmented downloads of 0x2100 and uploads
// of 0x2001 left open, one after the other. The server aborts each once it has been idle for
// its time-out (0x05040000, with the transfer's multiplexer), the text keeps its old value, and
// the next master's first request is served.
TEST_F(Soak, AbandonedTransfers) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const std::string kept = "kept";
    write(0x2100, 0, Bytes(kept.begin(), kept.end() + 1));
    const Bytes before = read(0x2100, 0);
    constexpr int64_t kTimeoutUs = 1000000;  // CO_SDO_SERVER_TIMEOUT_MS of the demo
    const int rounds = 6 * scale();
    for (int i = 0; i < rounds; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        const bool download = i % 2 == 0;
        const uint16_t index = download ? 0x2100 : 0x2001;
        Frame response;
        ASSERT_TRUE(master.sdoExchange(
            kNode, Frame::parse(download ? "620#2100210014000000" : "620#4001200000000000"),
            response));
        ASSERT_EQ(response.data[0], download ? 0x60 : 0x41) << response.str();
        const size_t from = master.mark();
        ASSERT_TRUE(master.sdoExchange(
            kNode, Frame::parse(download ? "620#0042424242424242" : "620#6000000000000000"),
            response));
        ASSERT_EQ(response.data[0] & 0xE0, download ? 0x20 : 0x00) << response.str();
        const auto sentAt = std::chrono::steady_clock::now();
        // the master is gone: the server's abort comes after its time-out
        auto abort = master.waitFor(
            [](const Frame &f) { return f.id == kSdoResponseId && f.data[0] == 0x80; },
            static_cast<int>(kTimeoutUs / 1000) + 2000, from + 1);
        ASSERT_TRUE(abort) << "no abort";
        const uint8_t mux[3] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0};
        EXPECT_EQ(std::memcmp(&abort->frame.data[1], mux, 3), 0) << abort->frame.str();
        EXPECT_EQ(le32(abort->frame, 4), 0x05040000u) << abort->frame.str();
        EXPECT_GE(
            std::chrono::duration_cast<std::chrono::microseconds>(abort->at - sentAt).count() +
                kTickUs,
            kTimeoutUs)
            << "aborted before the time-out";
        // the next master is served at once
        EXPECT_EQ(read(0x1017, 0), kHeartbeatBytes);
    }
    EXPECT_EQ(read(0x2100, 0), before) << "an unfinished download changed the text";
    expectHealthy(0x05);
}

// The bus process stops and a new one starts on the same socket path. The driver reports the
// lost bus once as bus off (error behaviour: Pre-operational) and then stops watching the dead
// connection. If it attaches to the new bus the device must be fully back; if it cannot, it
// must stay alive, idle and no bigger.
TEST_F(Soak, BusRestart) {
    bootOperational();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();

    EXPECT_EQ(bus.stop(), 0);
    const size_t off = demo.waitOut("CAN: Bus Off\n", console);
    ASSERT_NE(off, std::string::npos) << demo.out().substr(console);
    ASSERT_NE(demo.waitOut("nmtInd: New NMT state 127\n", console), std::string::npos);

    trace_ = bus.dir() + "/trace-restarted.log";
    ASSERT_TRUE(bus.start(CANSIM_PATH, {"-b", "1000", "-l", trace_}));
    ASSERT_EQ(masterBus.open(bus.socketPath()), 0);
    ASSERT_EQ(control.connect(bus.socketPath()), 0);

    const int observeMs = 3000 * scale();
    ProcSample s0, s1;
    ASSERT_TRUE(sample(pid_, s0));
    const int64_t t0 = realtimeUs();
    int back = 0;
    for (int waited = 0; waited < observeMs && back == 0; waited += 100) {
        master.pump(100);
        back = deviceBusNode();
    }
    if (back != 0) {
        RecordProperty("reconnected", "yes");
        device_ = back;
        hostStalls_.start({pid_, bus.pid()});
        expectHealthy(0x7F);
        return;
    }
    RecordProperty("reconnected", "no");
    const int64_t t1 = realtimeUs();
    ASSERT_TRUE(sample(pid_, s1));
    EXPECT_TRUE(alive(pid_)) << demo.err();
    const double busy =
        double(s1.cpuTicks - s0.cpuTicks) / double(ticksPerSecond()) / (double(t1 - t0) / 1e6);
    EXPECT_LT(busy, kBusyShare) << "share of a core used without a bus";
    EXPECT_LE(s1.rssKb, before_.rssKb + kRssMarginKb);
    EXPECT_EQ(count(demo.out().substr(console), "CAN: Bus Off\n"), 1u) << "reported once";
    RecordProperty("cpu_share_without_bus", std::to_string(busy));
}

}  // namespace
}  // namespace soak
