// End-to-end figures of the real tarvo-demo on the paced virtual bus, in both timer modes
// (the demo itself ticking, and the same device tickless): SDO round trips against the time
// their frames occupy the line, and the device's CPU use and wake-ups while idle.
//
//   e2e_bench [--rates 1000,250] [--requests 500] [--uploads 50] [--idle-seconds 30]
//             [--cansim PATH] [--demo PATH] [--tickless PATH]
//
// Per bit rate and mode: a fresh bus paced at that rate and the device on it; the idle CPU in
// Pre-operational; expedited uploads of 0x1017; segmented uploads of 0x2001 (the kernel line,
// 256 bytes, 38 exchanges; no command runs for it); NMT start; the idle CPU in Operational
// (1 s heartbeat, 1 s TPDO). CPU is utime + stime from /proc/<pid>/stat and the scheduler's
// run time, as a share of one core; wake-ups are the voluntary context switches of
// /proc/<pid>/status, one per sleep of the single thread. On cansim the driver also sleeps
// once per frame it sends, for the bus's reply to the write (a CAN device's write does not):
// that share is shown, as the frames the device sent per second.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"
#include "master.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kNode = 32;

struct Options {
    std::vector<unsigned> rates = {1000, 250};
    int requests = 500;
    int uploads = 50;
    int idleSeconds = 30;
    std::string cansim = CANSIM_PATH;
    std::string demo = TARVO_DEMO_PATH;
    std::string tickless = TICKLESS_DEVICE_PATH;
};

// Bits a frame occupies on the line as the bus paces it.
unsigned lineBits(bool extended, bool rtr, unsigned len) {
    cansim::Frame f;
    f.extended = extended;
    f.rtr = rtr;
    f.len = static_cast<uint8_t>(len);
    return f.bits();
}

double lineMs(unsigned bits, unsigned kbit) {
    return double(bits) / double(kbit);  // kbit/s = bits per ms
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// utime + stime in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    if (f.size() < 13) return -1;
    return double(std::stol(f[11]) + std::stol(f[12])) / double(sysconf(_SC_CLK_TCK));
}

// Time on a CPU in seconds from the scheduler's own count (finer than the ticks); -1 if the
// kernel does not offer it.
double runSeconds(pid_t pid) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/schedstat"));
    unsigned long long ns = 0;
    if (!(in >> ns)) return -1;
    return double(ns) / 1e9;
}

// voluntary_ctxt_switches: each time the thread went to sleep, so each wake-up.
long sleeps(pid_t pid) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// A frame of the device (EMCY, TPDO, SDO response, heartbeat).
bool fromDevice(const cansim::Frame &f) {
    return f.id == 0x80u + kNode || f.id == 0x180u + kNode || f.id == 0x580u + kNode ||
           f.id == 0x700u + kNode;
}

struct Idle {
    double cpuShare = 0;  // utime + stime
    double runShare = 0;  // schedstat
    double wakeUps = 0;   // per second
    double frames = 0;    // sent by the device, per second
};

Idle idle(comaster::Master &master, pid_t pid, int seconds) {
    const double c0 = cpuSeconds(pid), r0 = runSeconds(pid);
    const long w0 = sleeps(pid);
    const auto t0 = Clock::now();
    const size_t from = master.mark();
    master.pump(seconds * 1000);
    long frames = 0;
    for (size_t i = from; i < master.log().size(); i++) frames += fromDevice(master.log()[i].frame);
    master.clearLog();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Idle r;
    r.cpuShare = (cpuSeconds(pid) - c0) / wall;
    r.runShare = r0 < 0 ? -1 : (runSeconds(pid) - r0) / wall;
    r.wakeUps = w0 < 0 ? -1 : double(sleeps(pid) - w0) / wall;
    r.frames = double(frames) / wall;
    return r;
}

struct Spread {
    double median = 0, p99 = 0;
};

Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, (v.size() * 99) / 100)];
    return s;
}

struct Row {
    unsigned kbit = 0;
    const char *mode = "";
    Spread expedited, segmented;
    double expeditedLine = 0, segmentedLine = 0;
    Idle preop, operational;
    int failures = 0;
};

bool waitLoop(const e2e::DemoProcess &demo) {
    return demo.waitOut("== Going into application loop ==\n", 0, 10000) != std::string::npos;
}

bool measure(const Options &opt, unsigned kbit, const std::string &device, Row &row) {
    row.kbit = kbit;
    e2e::TempDir dir;
    e2e::prepareWorld(dir);
    cansim::BusProcess bus;
    if (!bus.start(opt.cansim, {"-b", std::to_string(kbit)})) {
        fprintf(stderr, "cansim did not start\n");
        return false;
    }
    comaster::CansimBus masterBus;
    if (masterBus.open(bus.socketPath()) != 0) return false;
    comaster::Master master(masterBus);
    e2e::DemoProcess demo(device);
    const size_t from = master.mark();
    if (!demo.start(dir, {"-n", "-b", std::to_string(kbit), "-D", bus.socketPath()}) ||
        !master.waitBootup(kNode, 10000, from) || !waitLoop(demo)) {
        fprintf(stderr, "tarvo-demo did not come up:\n%s%s", demo.out().c_str(),
                demo.err().c_str());
        return false;
    }
    const pid_t pid = demo.pid();
    master.pump(1000);  // start-up frames and the first notification are over

    row.preop = idle(master, pid, opt.idleSeconds);

    std::vector<uint8_t> data;
    for (int i = 0; i < 20; i++) (void)master.upload(kNode, 0x1017, 0, data);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < opt.requests; i++) {
        const auto t0 = Clock::now();
        const comaster::SdoResult r = master.upload(kNode, 0x1017, 0, data);
        const auto t1 = Clock::now();
        if (!r.ok() || data.size() != 2) {
            row.failures++;
            continue;
        }
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (master.log().size() > 10000) master.clearLog();
    }
    row.expedited = spread(times);
    // request and response, 8 bytes each
    row.expeditedLine = lineMs(2 * lineBits(false, false, 8), kbit);

    times.clear();
    for (int i = 0; i < opt.uploads; i++) {
        const auto t0 = Clock::now();
        const comaster::SdoResult r = master.upload(kNode, 0x2001, 0, data);
        const auto t1 = Clock::now();
        if (!r.ok() || data.size() != 256) {
            row.failures++;
            continue;
        }
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        master.clearLog();
    }
    row.segmented = spread(times);
    // initiate and 37 segments, each a request and a response of 8 bytes
    row.segmentedLine = lineMs(38 * 2 * lineBits(false, false, 8), kbit);

    if (master.nmt(comaster::NmtCommand::Start, kNode) != 0 ||
        !master.waitFor(
            [](const cansim::Frame &f) {
                return f.id == 0x700u + kNode && f.len == 1 && f.data[0] == 0x05;
            },
            3000, master.mark())) {
        fprintf(stderr, "no Operational heartbeat\n");
        return false;
    }
    master.pump(1000);
    row.operational = idle(master, pid, opt.idleSeconds);
    demo.stop();
    bus.stop();
    return true;
}

std::vector<unsigned> parseRates(const char *s) {
    std::vector<unsigned> v;
    std::istringstream in(s);
    for (std::string t; std::getline(in, t, ',');) v.push_back(std::stoul(t));
    return v;
}

void usage() {
    fprintf(stderr,
            "usage: e2e_bench [--rates 1000,250] [--requests N] [--uploads N] "
            "[--idle-seconds S] [--cansim PATH] [--demo PATH] [--tickless PATH]\n");
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--rates") {
            opt.rates = parseRates(v);
        } else if (a == "--requests") {
            opt.requests = atoi(v);
        } else if (a == "--uploads") {
            opt.uploads = atoi(v);
        } else if (a == "--idle-seconds") {
            opt.idleSeconds = atoi(v);
        } else if (a == "--cansim") {
            opt.cansim = v;
        } else if (a == "--demo") {
            opt.demo = v;
        } else if (a == "--tickless") {
            opt.tickless = v;
        } else {
            usage();
            return 2;
        }
    }

    // Both modes on each rate, one after the other, in the same run.
    std::vector<Row> rows;
    for (unsigned kbit : opt.rates) {
        for (int tickless = 0; tickless < 2; tickless++) {
            Row row;
            row.mode = tickless ? "tickless" : "ticking";
            if (!measure(opt, kbit, tickless ? opt.tickless : opt.demo, row)) return 1;
            rows.push_back(row);
        }
    }

    printf(
        "tarvo-demo on cansim, paced, ticking (the demo) and tickless; %d expedited uploads of "
        "0x1017, %d segmented uploads of 0x2001 (256 bytes, 38 exchanges); idle %d s per "
        "state\n\n",
        opt.requests, opt.uploads, opt.idleSeconds);
    printf("%-8s %-9s %-27s %10s %10s %10s %8s %8s\n", "kbit/s", "mode", "SDO", "median ms",
           "p99 ms", "line ms", "x line", "p99 x");
    for (const Row &r : rows) {
        printf("%-8u %-9s %-27s %10.3f %10.3f %10.3f %8.1f %8.1f\n", r.kbit, r.mode,
               "expedited round trip", r.expedited.median, r.expedited.p99, r.expeditedLine,
               r.expedited.median / r.expeditedLine, r.expedited.p99 / r.expeditedLine);
        printf("%-8u %-9s %-27s %10.3f %10.3f %10.3f %8.1f %8.1f\n", r.kbit, r.mode,
               "256-byte segmented upload", r.segmented.median, r.segmented.p99, r.segmentedLine,
               r.segmented.median / r.segmentedLine, r.segmented.p99 / r.segmentedLine);
    }
    printf("\n%-8s %-9s %-27s %16s %16s %-26s\n", "kbit/s", "mode", "idle", "pre-operational",
           "operational", "target (operational)");
    for (const Row &r : rows) {
        const bool tickless = std::strcmp(r.mode, "tickless") == 0;
        printf("%-8u %-9s %-27s %15.3f%% %15.3f%% %-26s\n", r.kbit, r.mode, "CPU, utime+stime",
               100 * r.preop.cpuShare, 100 * r.operational.cpuShare, tickless ? "< 0.1%" : "< 1%");
        if (r.preop.runShare >= 0) {
            printf("%-8u %-9s %-27s %15.3f%% %15.3f%% %-26s\n", r.kbit, r.mode,
                   "CPU, scheduler run time", 100 * r.preop.runShare, 100 * r.operational.runShare,
                   tickless ? "< 0.1%" : "");
        }
        printf("%-8u %-9s %-27s %16.1f %16.1f %-26s\n", r.kbit, r.mode, "wake-ups per second",
               r.preop.wakeUps, r.operational.wakeUps, tickless ? "<= 5" : "");
        printf("%-8u %-9s %-27s %16.1f %16.1f\n", r.kbit, r.mode, "  of them bus write replies",
               r.preop.frames, r.operational.frames);
    }
    // The medians of one mode differ from run to run by about 1 %: within 2 % is no slower.
    printf("\n%-8s %-36s %12s %12s %8s %8s\n", "kbit/s", "tickless against ticking", "ticking",
           "tickless", "ratio", "goal");
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        const Row &t = rows[i], &n = rows[i + 1];
        const double e = n.expedited.median / t.expedited.median;
        const double g = n.segmented.median / t.segmented.median;
        printf("%-8u %-36s %12.3f %12.3f %8.3f %8s\n", t.kbit, "expedited round trip, median ms",
               t.expedited.median, n.expedited.median, e, e <= 1.02 ? "met" : "missed");
        printf("%-8u %-36s %12.3f %12.3f %8.3f %8s\n", t.kbit, "segmented upload, median ms",
               t.segmented.median, n.segmented.median, g, g <= 1.02 ? "met" : "missed");
    }
    int failures = 0;
    for (const Row &r : rows) failures += r.failures;
    if (failures != 0) printf("\n%d SDO transfers failed and are left out\n", failures);
    return failures == 0 ? 0 : 1;
}
