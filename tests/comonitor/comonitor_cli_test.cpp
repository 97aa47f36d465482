// The comonitor program: decoding candump logs, its options and exit statuses, and listening
// on a live bus without ever sending.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"

namespace {

using e2e::DemoProcess;
using e2e::TempDir;

// A short session: boot-up, NMT start, an expedited read, a short RPDO and its EMCY.
constexpr char kLog[] =
    "(1436509052.249713) vcan0 720#00\n"
    "\n"
    "(1436509052.349713) vcan0 000#0120\n"
    "(1436509052.449713) vcan0 721#05\n"
    "(1436509052.549713) vcan0 620#4018100100000000\n"
    "(1436509052.649713) vcan0 5A0#4318100178563412\n"
    "(1436509052.749713) vcan0 220#0102\n"
    "(1436509052.849713) vcan0 0A0#1082010100000000\n"
    "(1436509052.949713) vcan0 000#0200\n";

struct CliCase {
    std::vector<std::string> options;  // before -f LOG
    const char *out;
};

const CliCase kCliCases[] = {
    {{},
     "06:17:32.249713  Boot-up node 32\n"
     "06:17:32.349713  NMT Start remote node -> node 32\n"
     "06:17:32.449713  HB node 33 Operational\n"
     "06:17:32.549713  SDO request node 32: initiate upload 0x1018 sub 1\n"
     "06:17:32.649713  SDO response node 32: initiate upload expedited 0x1018 sub 1 = 78 56 34 "
     "12 (305419896, 0x12345678)\n"
     "06:17:32.749713  RPDO 1 of node 32: 01 02\n"
     "06:17:32.849713  EMCY node 32 code 0x8210 (PDO not processed due to length error) register "
     "0x01 (generic) manufacturer 01 00 00 00 00\n"
     "06:17:32.949713  NMT Stop remote node -> all nodes\n"},
    {{"--node", "33"},
     "06:17:32.449713  HB node 33 Operational\n"
     "06:17:32.949713  NMT Stop remote node -> all nodes\n"},
    {{"-v", "-n", "0x21"},
     "06:17:32.449713  721#05                HB node 33 Operational\n"
     "06:17:32.949713  000#0200              NMT Stop remote node -> all nodes\n"},
};

class ComonitorCli : public ::testing::Test {
protected:
    // Runs comonitor to its end; returns the exit status.
    int run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        std::vector<std::string> withTz = env;
        withTz.push_back("TZ=UTC0");  // time stamps as time of day, the same everywhere
        if (!mon.start(dir, args, withTz)) return -3;
        return mon.waitExit();
    }
    TempDir dir;
    DemoProcess mon{COMONITOR_PATH, "mon-"};
};

TEST_F(ComonitorCli, DecodesALogWithTheChosenOptions) {
    const std::string log = dir.file("bus.log");
    e2e::writeFile(log, kLog);
    for (const CliCase &c : kCliCases) {
        std::vector<std::string> args = c.options;
        args.push_back("-f");
        args.push_back(log);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run(args), 0) << mon.err();
        EXPECT_EQ(mon.out(), c.out);
        EXPECT_EQ(mon.err(), "");
    }
}

TEST_F(ComonitorCli, ReportsLinesThatAreNoFramesAndDecodesTheRest) {
    const std::string log = dir.file("bus.log");
    e2e::writeFile(log,
                   "(1436509052.249713) vcan0 720#00\n"
                   "720#7F\n"
                   "(1436509052.449713) vcan0 720#7F\n");
    EXPECT_EQ(run({"-f", log}), 1);
    EXPECT_EQ(mon.out(),
              "06:17:32.249713  Boot-up node 32\n"
              "06:17:32.449713  HB node 32 Pre-operational\n");
    EXPECT_NE(mon.err().find("line 2 is no candump -L frame"), std::string::npos) << mon.err();
}

TEST_F(ComonitorCli, RefusesBadUseWithItsExitStatuses) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{"-f", dir.file("missing.log")}, 2, "cannot open"},
        {{"-s", dir.file("no-bus")}, 2, "cannot join the bus"},
        {{"-s", dir.path()}, 2, "not a bus socket (a directory)"},
        {{"-f"}, 64, "comonitor: option needs a value: -f"},
        {{"--node", "0", "-f", "-"}, 64, "NODE must be 1 to 127"},
        {{"--node", "128", "-f", "-"}, 64, "NODE must be 1 to 127"},
        {{"--node", "3x", "-f", "-"}, 64, "NODE must be 1 to 127"},
        {{"-f", "-", "extra"}, 64, "unexpected argument extra"},
        {{}, 64, "no bus socket"},
        {{"-x"}, 64, "comonitor: unknown option -x\nusage: comonitor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run(c.args, {"CANSIM_SOCKET="}), c.status);
        EXPECT_NE(mon.err().find(c.err), std::string::npos) << mon.err();
        EXPECT_EQ(mon.out(), "");
    }
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(mon.out().find("usage: comonitor"), std::string::npos);
}

// Live: the monitor is one more node on the bus that receives everything and sends nothing.
TEST(ComonitorLive, PrintsEveryFrameOfTheBusAndNeverSends) {
    TempDir dir;
    cansim::BusProcess bus;
    ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
    DemoProcess mon{COMONITOR_PATH, "mon-"};
    ASSERT_TRUE(mon.start(dir, {"-v", "-s", bus.socketPath()}));
    ASSERT_NE(mon.waitErr("comonitor: listening on " + bus.socketPath() + "\n"), std::string::npos)
        << mon.err();

    cansim::Client node;
    ASSERT_EQ(node.connect(bus.socketPath()), 0);
    ASSERT_EQ(node.start(), 0);
    const char *frames[] = {"720#00", "000#0120", "5A0#8018100511000906", "720#R", "12345678#1122"};
    for (const char *f : frames) ASSERT_EQ(node.send(cansim::Frame::parse(f)), 0);
    ASSERT_NE(mon.waitOut("unknown frame 0x12345678 (29-bit): 11 22\n"), std::string::npos)
        << mon.out();
    const std::string out = mon.out();
    EXPECT_TRUE(e2e::inOrder(
        out, {"720#00                Boot-up node 32\n",
              "000#0120              NMT Start remote node -> node 32\n",
              "5A0#8018100511000906  SDO response node 32: abort 0x1018 sub 5, code 0x06090011: "
              "sub-index does not exist\n",
              "720#R                 Node guarding request -> node 32\n",
              "12345678#1122         unknown frame 0x12345678 (29-bit): 11 22\n"}));
    // each line starts with its time of day
    const std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d{6}  \\S.*");
    size_t start = 0, lines = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_TRUE(std::regex_match(out.substr(start, end - start), line))
            << out.substr(start, end - start);
        lines++;
    }
    EXPECT_EQ(lines, std::size(frames));

    cansim::Control control;
    ASSERT_EQ(control.connect(bus.socketPath()), 0);
    unsigned monitors = 0;
    for (const cansim::NodeInfo &n : control.list()) {
        if (n.id == node.id()) continue;
        monitors++;
        EXPECT_EQ(n.state, "started");
        EXPECT_EQ(n.sent, 0u);
        EXPECT_EQ(n.received, std::size(frames));
    }
    EXPECT_EQ(monitors, 1u);

    // Ctrl-C ends a second monitor with 128 + SIGINT, as the shell shows for a program it ends.
    DemoProcess interrupted{COMONITOR_PATH, "int-"};
    ASSERT_TRUE(interrupted.start(dir, {"-s", bus.socketPath()}));
    ASSERT_NE(interrupted.waitErr("comonitor: listening on "), std::string::npos)
        << interrupted.err();
    ASSERT_EQ(kill(interrupted.pid(), SIGINT), 0);
    EXPECT_EQ(interrupted.waitExit(), 130);

    // When the bus ends, so does the monitor, with status 0.
    control.close();
    node.close();
    bus.stop();
    EXPECT_EQ(mon.waitExit(), 0);
    EXPECT_NE(mon.err().find("comonitor: the bus has ended"), std::string::npos) << mon.err();
}

}  // namespace
