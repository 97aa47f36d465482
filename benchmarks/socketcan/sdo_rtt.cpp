// SDO round trips of the real tarvo-demo over one line: a SocketCAN interface (-i IFACE) or, by
// default, a cansim bus without pacing. The master engine is the same both ways, so the figures
// differ by the line alone.
//
//   sdo_rtt [-i IFACE] [--requests N] [--uploads N] [--cansim PATH] [--demo PATH]
//
// Prints one line: expedited uploads of 0x1017 (median, p99) and 256-byte segmented uploads of
// 0x2001 (median), in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"
#include "master.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kNode = 32;

double at(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())))];
}

std::vector<double> uploads(comaster::Master &master, uint16_t index, size_t size, int n) {
    std::vector<double> ms;
    std::vector<uint8_t> data;
    for (int i = 0; i < n; i++) {
        const auto t0 = Clock::now();
        const comaster::SdoResult r = master.upload(kNode, index, 0, data);
        const auto t1 = Clock::now();
        if (r.ok() && data.size() == size) {
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        master.clearLog();
    }
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    std::string iface, cansimPath = CANSIM_PATH, demoPath = TARVO_DEMO_PATH;
    int requests = 500, segmented = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "-i") {
            iface = v;
        } else if (a == "--requests") {
            requests = std::atoi(v.c_str());
        } else if (a == "--uploads") {
            segmented = std::atoi(v.c_str());
        } else if (a == "--cansim") {
            cansimPath = v;
        } else if (a == "--demo") {
            demoPath = v;
        } else {
            fprintf(stderr,
                    "usage: sdo_rtt [-i IFACE] [--requests N] [--uploads N] "
                    "[--cansim PATH] [--demo PATH]\n");
            return 64;
        }
    }
    e2e::TempDir dir;
    e2e::prepareWorld(dir);
    cansim::BusProcess bus;
    comaster::CansimBus line;
    std::string device = iface;
    if (iface.empty()) {
        if (!bus.start(cansimPath, {"--no-pacing"})) {
            fprintf(stderr, "cansim did not start\n");
            return 1;
        }
        device = bus.socketPath();
    }
    const int rc = iface.empty() ? line.open(device) : line.openInterface(iface);
    if (rc != 0) {
        fprintf(stderr, "cannot join %s: %d\n", device.c_str(), rc);
        return 1;
    }
    comaster::Master master(line);
    e2e::DemoProcess demo(demoPath);
    const size_t from = master.mark();
    if (!demo.start(dir, {"-n", "-D", device}) || !master.waitBootup(kNode, 20000, from) ||
        demo.waitOut("== Going into application loop ==\n", 0, 20000) == std::string::npos) {
        fprintf(stderr, "tarvo-demo did not come up:\n%s%s", demo.out().c_str(),
                demo.err().c_str());
        return 1;
    }
    master.pump(1500);                     // start-up over
    (void)uploads(master, 0x1017, 2, 20);  // warm-up
    const auto expedited = uploads(master, 0x1017, 2, requests);
    const auto seg = uploads(master, 0x2001, 256, segmented);
    printf(
        "%-22s expedited median %.3f ms p99 %.3f ms (%zu/%d); 256-byte upload median %.2f ms "
        "(%zu/%d)\n",
        iface.empty() ? "cansim --no-pacing" : ("SocketCAN " + iface).c_str(), at(expedited, 0.5),
        at(expedited, 0.99), expedited.size(), requests, at(seg, 0.5), seg.size(), segmented);
    demo.stop();
    return expedited.size() == static_cast<size_t>(requests) ? 0 : 1;
}
