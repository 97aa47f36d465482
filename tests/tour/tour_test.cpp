// The guided tour (scripts/demo.sh) on the current build: it shows every step with the device's
// real answers, ends on its own when asked to or at Ctrl-C, and leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

constexpr int kTourMs = 120000;  // bound only; the tour takes a few seconds

// Processes whose command line names the path (the tour's bus, device, monitor, relays).
std::vector<std::string> processesUsing(const std::string &path) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmd = e2e::readFile(entry.path().string() + "/cmdline");
        for (char &c : cmd) {
            if (c == '\0') c = ' ';
        }
        if (cmd.find(path) != std::string::npos) found.push_back(cmd);
    }
    return found;
}

// The tour's temporary directory, as it names it when it starts the bus.
std::string workDir(const std::string &out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\\$ cansim -l (\\S+)/bus\\.log "))) return "";
    return m[1];
}

class Tour : public ::testing::Test {
protected:
    // The tour on this build: no package check, no build, no pauses, no desktop.
    void start(const std::vector<std::string> &extraEnv) {
        const std::vector<std::string> defaults = {"TARVO_BUILD_DIR=" TOUR_BUILD_DIR,
                                                   "TOUR_NO_BUILD=1",
                                                   "TOUR_PAUSE=0",
                                                   "TMPDIR=" + dir.path(),
                                                   "DISPLAY=",
                                                   "WAYLAND_DISPLAY=",
                                                   "TOUR_LIVE_SECONDS="};
        auto nameOf = [](const std::string &e) { return e.substr(0, e.find('=')); };
        std::vector<std::string> env = extraEnv;
        for (const std::string &d : defaults) {
            bool given = false;
            for (const std::string &e : extraEnv) given |= nameOf(e) == nameOf(d);
            if (!given) env.push_back(d);
        }
        ASSERT_TRUE(tour.start(dir, {}, env, TOUR_SOURCE_DIR));
    }

    // Nothing of the tour is left: its directory and its processes are gone.
    void expectCleanedUp() {
        const std::string out = tour.out();
        const std::string work = workDir(out);
        ASSERT_FALSE(work.empty()) << out;
        EXPECT_EQ(work.rfind(dir.path() + "/tarvo-", 0), 0u) << work;
        EXPECT_FALSE(e2e::exists(work));
        EXPECT_EQ(processesUsing(work), std::vector<std::string>{});
        EXPECT_NE(out.find("tour ended: bus, device and monitor stopped, " + work + " removed"),
                  std::string::npos)
            << out;
    }

    e2e::TempDir dir;
    e2e::DemoProcess tour{TOUR_SCRIPT, "tour-"};
};

TEST_F(Tour, ShowsEachCapabilityWithTheDevicesAnswersAndEndsOnItsOwn) {
    start({"TOUR_LIVE_SECONDS=2"});
    ASSERT_EQ(tour.waitExit(kTourMs), 0) << tour.out() << tour.err();
    const std::string out = tour.out();
    EXPECT_EQ(tour.err(), "");

    char vendor[16];
    snprintf(vendor, sizeof vendor, "%lu", static_cast<unsigned long>(TARVO_VENDOR_ID));
    std::string kernel = e2e::readFile("/proc/version");
    kernel = kernel.substr(0, kernel.find('\n'));
    EXPECT_TRUE(e2e::inOrder(
        out, {
                 // boot-up
                 "720#00                Boot-up node 32\n",
                 "HB node 32 Pre-operational\n",
                 "EMCY node 32 code 0x1234 (generic error) register 0x01 (generic) "
                 "manufacturer 01 02 03 04 05\n",
                 "device  == Going into application loop ==\n",
                 // what the newcomer sees is explained: the start-up EMCY is no fault
                 "is the demo's sign of life",
                 // heartbeat and NMT start
                 "$ comaster wait heartbeat 32\n  node 32: heartbeat 127 (pre-operational)\n",
                 "$ comaster nmt start 32\n  NMT start sent to node 32\n",
                 "NMT Start remote node -> node 32\n",
                 "device  nmtInd: New NMT state 5\n",
                 // the counters' PDO
                 "1A0#",
                 "TPDO 1 of node 32: ",
                 "they add up to 5000)\n",
                 // identity
                 std::string("$ comaster sdo read 32 0x1018 1 u32\n  ") + vendor + "\n",
                 "$ comaster sdo read 32 0x1018 4 u32\n  0\n",
                 "$ comaster sdo read 32 0x1008 0 string\n  Linux CANopen slave with 401 profile\n",
                 "SDO response node 32: initiate upload segmented 0x1008 sub 0, size 36\n",
                 // and the zeros of the identity are a maker's settings, said where they are
                 "the vendor ID is the build\n   setting -DTARVO_VENDOR_ID",
                 "od_const_u32 in\n   example/slave_linux/tarvo-demo/gen_objdict.cpp",
                 // Linux objects
                 "$ comaster sdo read 32 0x2001 0 string\n  " + kernel + "\n",
                 "$ comaster sdo read 32 0x2002 0 u32\n  ",
                 "$ comaster sdo read 32 0x2003 0 string\n",
                 " up ",
                 "$ comaster sdo read 32 0x2004 0 string\n",
                 "SDO response node 32: initiate upload segmented 0x2001 sub 0, size 256\n",
                 "device  client is reading the uptime\n",
                 "device  client is reading the date\n",
                 // the notification
                 "$ comaster sdo write 32 0x2100 0 string \"Hello from the tarvo tour\"\n"
                 "  written 25 bytes to node 32 0x2100 sub 0\n",
                 "SDO request node 32: initiate download segmented 0x2100 sub 0, size 25\n",
                 "device  notify-send: Hello from the tarvo tour\n",
                 // outputs by SDO and by RPDO
                 "$ comaster sdo read 32 0x6200 1 u8\n  3\n",
                 "device  digout port: 1, value:0x03,   3\n",
                 "RPDO 1 of node 32: 0A 0B 0C\n",
                 "device  pdoInd: pdo 1 received\n",
                 "device  digout port: 3, value:0x0c,  12\n",
                 // the short RPDO and its EMCY
                 "RPDO 1 of node 32: 01 02\n",
                 "EMCY node 32 code 0x8210 (PDO not processed due to length error) register "
                 "0x01 (generic) manufacturer 01 00 00 00 00\n",
                 // the live view
                 "The live view ends after 2 s.\n",
                 "HB node 32 Operational\n",
             }));
    // the process id served in 0x2002 is a number
    EXPECT_TRUE(std::regex_search(out, std::regex("sdo read 32 0x2002 0 u32\n  [1-9][0-9]*\n")));
    expectCleanedUp();
}

TEST_F(Tour, CtrlCInTheLiveViewStopsEverything) {
    start({});
    const size_t live = tour.waitOut("Ctrl-C ends the tour.\n", 0, kTourMs);
    ASSERT_NE(live, std::string::npos) << tour.out() << tour.err();
    // the live monitor is running: it shows the next heartbeat
    ASSERT_NE(tour.waitOut("HB node 32 Operational\n", live), std::string::npos) << tour.out();
    ASSERT_EQ(kill(tour.pid(), SIGINT), 0);
    EXPECT_EQ(tour.waitExit(), 130) << tour.out() << tour.err();
    expectCleanedUp();
}

TEST_F(Tour, RefusesSettingsThatAreNoSeconds) {
    for (const char *bad : {"TOUR_PAUSE=abc", "TOUR_LIVE_SECONDS=-1", "TOUR_PAUSE=1s"}) {
        SCOPED_TRACE(bad);
        start({bad});
        EXPECT_EQ(tour.waitExit(), 64);
        EXPECT_NE(tour.err().find("are seconds"), std::string::npos) << tour.err();
        EXPECT_EQ(workDir(tour.out()), "");
    }
}

}  // namespace
