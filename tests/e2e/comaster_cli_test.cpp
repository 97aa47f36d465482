// The comaster command line against the running device.
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

struct CliResult {
    int status;
    std::string out, err;
};

class ComasterCli : public DemoOnBus {
protected:
    CliResult run(std::vector<std::string> args, bool withSocket = true) {
        if (withSocket) args.insert(args.begin(), {"-s", bus.socketPath()});
        DemoProcess cli(COMASTER_PATH, "comaster-");
        EXPECT_TRUE(cli.start(dir, args));
        CliResult r;
        r.status = cli.waitExit();
        r.out = cli.out();
        r.err = cli.err();
        return r;
    }
};

struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact stdout, when status is 0
    std::string err;  // part of stderr, otherwise
};

TEST_F(ComasterCli, CommandsOutputsAndStatuses) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<CliCase> cases = {
        {{"wait", "heartbeat", "32"}, 0, "node 32: heartbeat 127 (pre-operational)\n", ""},
        {{"sdo", "read", "32", "0x1000", "0", "u32"}, 0, "8520081\n", ""},
        {{"sdo", "read", "32", "0x1017", "0"}, 0, "E803\n", ""},
        {{"sdo", "read", "32", "0x1008", "0", "string"},
         0,
         "Linux CANopen slave with 401 profile\n",
         ""},
        {{"sdo", "write", "32", "0x6200", "2", "u8", "0x5A"},
         0,
         "written 1 byte to node 32 0x6200 sub 2\n",
         ""},
        {{"sdo", "read", "32", "0x6200", "2", "u8"}, 0, "90\n", ""},
        {{"sdo", "read", "32", "0x1017", "0", "i8"}, 3, "", "the node sent 2 bytes, i8 needs 1"},
        {{"sdo", "write", "32", "0x1000", "0", "u32", "1"},
         1,
         "",
         "SDO abort 0x06010002: attempt to write a read only object"},
        {{"sdo", "read", "32", "0x1002", "0"},
         1,
         "",
         "SDO abort 0x06020000: object does not exist in the object dictionary"},
        {{"-t", "200", "sdo", "read", "33", "0x1000", "0"}, 2, "", "SDO time-out"},
        {{"-t", "200", "wait", "bootup", "32"}, 2, "", "no bootup of node 32 within 200 ms"},
        {{"nmt", "start", "32"}, 0, "NMT start sent to node 32\n", ""},
        {{"pdo", "send", "0x220", "010203"}, 0, "sent 220#010203\n", ""},
        // an identifier above 0x7FF goes out as a 29-bit frame, and the output says so
        {{"pdo", "send", "0x800", "00"},
         0,
         "sent 00000800#00 (29-bit identifier: ID is above 0x7FF)\n",
         ""},
        {{"sdo", "read", "32", "0x6200", "3", "u8"}, 0, "3\n", ""},
        {{"nmt", "preop", "0"}, 0, "NMT preop sent to all nodes\n", ""},
        {{"sdo", "read", "32"}, 64, "", "sdo read NODE INDEX SUB [TYPE]"},
        {{"nmt", "jump", "32"}, 64, "", "nmt start|stop|preop|reset-node|reset-comm NODE"},
        {{"sdo", "write", "32", "0x6200", "1", "u8", "256"}, 64, "", "VALUE does not fit TYPE"},
        {{"pdo", "send", "0x220", "0102030405060708FF"}, 64, "", "HEX must be 0 to 8 bytes"},
    };
    for (const CliCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
}

// A long text goes segmented and arrives as the notification.
TEST_F(ComasterCli, SegmentedStringWrite) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    CliResult r =
        run({"sdo", "write", "32", "0x2100", "0", "string", "a text of more than 7 bytes"});
    EXPECT_EQ(r.status, 0) << r.err;
    CliResult back = run({"sdo", "read", "32", "0x2100", "0", "string"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "a text of more than 7 bytes\n");
}

// wait bootup sees the device come up; without a bus the status says so.
TEST_F(ComasterCli, WaitForBootupAndMissingBus) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    DemoProcess waiter(COMASTER_PATH, "waiter-");
    ASSERT_TRUE(waiter.start(dir, {"-s", bus.socketPath(), "-t", "5000", "wait", "bootup", "32"}));
    // the waiter is on the bus before the device starts
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (control.list().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(control.list().size(), 2u);
    startDevice();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(waiter.waitExit(), 0) << waiter.err();
    EXPECT_EQ(waiter.out(), "node 32: boot-up\n");

    CliResult r = run({"-s", dir.file("no-such-bus"), "nmt", "start", "32"}, false);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot attach to the bus"), std::string::npos) << r.err;
    // a path that is no bus socket is named as such, not as a refused connection
    writeFile(dir.file("notes.txt"), "not a bus\n");
    r = run({"-s", dir.file("notes.txt"), "nmt", "start", "32"}, false);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot attach to the bus at " + dir.file("notes.txt") +
                         ": not a bus socket (a regular file)"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace e2e
