// The demo application's reactions: GPIO outputs, notifications, process data, CAN faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using comaster::Frame;
using comaster::NmtCommand;

class App : public DemoOnBus {
protected:
    // Notification calls once at least n were recorded (bounded wait).
    std::vector<std::vector<std::string>> waitNotifications(size_t n) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs + 5000);
        for (;;) {
            auto calls = notifications(dir);
            if (calls.size() >= n || std::chrono::steady_clock::now() >= deadline) return calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Lines the stand-in notify-send wrote to slow.log once they are `expected` (in any order:
    // the programs run side by side), or what is there after a bounded wait.
    std::vector<std::string> waitSlowLog(std::vector<std::string> expected, int extraMs) {
        std::sort(expected.begin(), expected.end());
        auto lines = [&] {
            std::vector<std::string> out;
            std::istringstream in(readFile(dir.file("slow.log")));
            for (std::string line; std::getline(in, line);) out.push_back(line);
            std::sort(out.begin(), out.end());
            return out;
        };
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs + extraMs);
        while (lines() != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines();
    }
    // Zombie children of the device once its main loop had the time to reap the programs that
    // ended (a program may still be between its last write and its exit on a loaded machine).
    int zombiesAfterReaping() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        int n = zombieChildren(demo.pid());
        while (n != 0 && std::chrono::steady_clock::now() < deadline) {
            master.pump(20);
            n = zombieChildren(demo.pid());
        }
        return n;
    }
    std::string pin(int n) {
        return readFile(dir.file("gpio/gpio" + std::to_string(n) + "/value"));
    }
};

// Port 1 drives GPIO 251 (bit 0) and 252 (bit 1) through the polarity of 0x6202.
TEST_F(App, OutputPortOneDrivesGpioWithPolarity) {
    boot({});  // with GPIO
    ASSERT_FALSE(HasFatalFailure());
    write(0x6202, 1, {0x01});
    const size_t console = demo.out().size();
    write(0x6200, 1, {0x03});
    EXPECT_NE(demo.waitOut("digout port: 1, value:0x02,   2\n", console), std::string::npos)
        << demo.out().substr(console);
    EXPECT_EQ(pin(251), "0");
    EXPECT_EQ(pin(252), "1");

    // every write rewrites both pins
    write(0x6202, 1, {0x00});
    write(0x6200, 1, {0x01});
    EXPECT_EQ(pin(251), "1");
    EXPECT_EQ(pin(252), "0");

    // ports 2 and 3 have no pins: printed, no pin touched
    const std::string before251 = pin(251), before252 = pin(252);
    const size_t c2 = demo.out().size();
    write(0x6200, 2, {0xFF});
    write(0x6200, 3, {0xFF});
    EXPECT_TRUE(inOrder(demo.out().substr(c2), {"digout port: 2, value:0xff, 255\n",
                                                "digout port: 3, value:0xff, 255\n"}));
    EXPECT_EQ(pin(251), before251);
    EXPECT_EQ(pin(252), before252);
}

// With -n the lines are printed but no GPIO file is written.
TEST_F(App, NoGpioWithOptionN) {
    boot({"-n"});
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    write(0x6200, 1, {0x03});
    EXPECT_NE(demo.waitOut("digout port: 1, value:0x03,   3\n", console), std::string::npos);
    EXPECT_FALSE(exists(dir.file("gpio/gpio251/value")));
    EXPECT_FALSE(exists(dir.file("gpio/gpio252/value")));
    EXPECT_EQ(readFile(dir.file("gpio/export")), "");
}

// Texts reach notify-send as exactly one argument, with nothing interpreted.
TEST_F(App, NotificationTextIsOneUninterpretedArgument) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> texts = {
        "hello from the bus",
        "it's \"quoted\"; touch pwned1 $(touch pwned2) `touch pwned3` | touch pwned4 & >pwned5",
        "  leading and trailing blanks  ",
        "-u critical",  // an option-like text stays the message
    };
    size_t expected = waitNotifications(1).size();  // the start-up one
    ASSERT_EQ(expected, 1u);
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        Bytes data(t.begin(), t.end());
        data.push_back('\0');  // shorter than the object: the terminator ends the text
        write(0x2100, 0, data);
        expected++;
        auto calls = waitNotifications(expected);
        ASSERT_EQ(calls.size(), expected);
        EXPECT_EQ(calls.back(), std::vector<std::string>{t});
    }
    for (const char *f : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"}) {
        EXPECT_FALSE(exists(dir.file(f))) << f << ": the text was run by a shell";
    }
}

// A text that fills all 100 bytes has no terminator: shown whole and not one byte more.
TEST_F(App, FullLengthNotificationWithoutTerminator) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    std::string t;
    for (int i = 0; i < 100; i++) t += static_cast<char>('A' + i % 26);
    ASSERT_EQ(waitNotifications(1).size(), 1u);  // the start-up one ends first
    write(0x2100, 0, Bytes(t.begin(), t.end()));
    auto calls = waitNotifications(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::vector<std::string>{t});
    EXPECT_EQ(read(0x2100, 0), Bytes(t.begin(), t.end()));
}

// No notify-send at all: the write is still confirmed and the device goes on.
TEST_F(App, MissingNotifySendChangesNothing) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    std::remove(dir.file("bin/notify-send").c_str());
    startDevice({"-n"}, {"PATH=" + dir.file("bin")});
    ASSERT_FALSE(HasFatalFailure());
    const size_t errBefore = demo.err().size();
    write(0x2100, 0, {'h', 'i', 0});
    EXPECT_EQ(read(0x2100, 0)[0], 'h');
    EXPECT_TRUE(master.waitHeartbeat(kNode, kHeartbeatWaitMs, master.mark()));
    EXPECT_EQ(demo.err().substr(errBefore), "");
}

// A notification program that takes its time holds the device up only briefly: the write is
// confirmed within the master's time-out, heartbeats go on, and the program is reaped later.
TEST_F(App, SlowNotifySendDoesNotStallTheDevice) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    writeFile(dir.file("bin/notify-send"),
              "#!/bin/sh\nsleep 5\necho \"$1\" >> \"$(dirname \"$0\")/../slow.log\"\n", 0755);
    startDevice();
    ASSERT_FALSE(HasFatalFailure());
    // The program takes 5 s; an answer well before that shows the device did not wait for it
    // (the margin absorbs a loaded machine).
    master.setSdoTimeout(3000);
    write(0x2100, 0, {'s', 'l', 'o', 'w', 0});
    const size_t from = master.mark();
    EXPECT_TRUE(master.waitHeartbeat(kNode, kHeartbeatWaitMs, from));
    // both calls (start-up and this one) end, and neither stays a zombie; both sleep 5 s, so
    // which of them writes first is the host's choice
    const std::vector<std::string> expected = {"CANopen started", "slow"};
    EXPECT_EQ(waitSlowLog(expected, 5000), expected) << readFile(dir.file("slow.log"));
    EXPECT_EQ(zombiesAfterReaping(), 0);
}

// A notification program that hangs (a desktop that does not answer) never holds the device:
// every write is confirmed at once and heartbeats go on; once eight notifications run, the
// next ones are dropped with a console line. Each is reaped when it ends.
TEST_F(App, HangingNotifySendNeverHoldsTheDevice) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    writeFile(dir.file("bin/notify-send"),
              "#!/bin/sh\nsleep 6\necho \"$1\" >> \"$(dirname \"$0\")/../slow.log\"\n", 0755);
    startDevice();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    std::vector<std::string> shown = {"CANopen started"};
    for (int i = 0; i < 10; i++) {
        const std::string t = "note " + std::to_string(i);
        Bytes data(t.begin(), t.end());
        data.push_back('\0');
        write(0x2100, 0, data);  // within the master's usual second
        if (i < 7) shown.push_back(t);
    }
    EXPECT_TRUE(master.waitHeartbeat(kNode, kHeartbeatWaitMs, master.mark()));
    // the start-up one and seven writes run; the last three found the table full
    const std::string out = demo.out().substr(console);
    size_t dropped = 0;
    const std::string line = "notification dropped: 8 notifications still running\n";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        dropped++;
    EXPECT_EQ(dropped, 3u) << out;

    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(waitSlowLog(shown, 6000), shown);
    EXPECT_EQ(zombiesAfterReaping(), 0);
}

// Standard output a pipe that nobody reads: the device goes on answering at once, lines that do
// not fit are dropped, and their number is told once the pipe takes lines again. When the
// reader goes away, the device lives on.
TEST_F(App, ConsolePipeNeverStallsOrKillsTheDevice) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkfifo(dir.file("console").c_str(), 0600), 0);
    int rd = open(dir.file("console").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    ASSERT_GT(fcntl(rd, F_SETPIPE_SZ, 4096), 0);  // the smallest pipe: soon full
    auto drain = [&rd] {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) got.append(buf, n);
        return got;
    };

    // the demo itself, its standard output the pipe
    DemoProcess piped("/bin/sh", "piped-");
    const size_t from = master.mark();
    ASSERT_TRUE(piped.start(
        dir, {"-c", "exec \"$0\" \"$@\" >console", TARVO_DEMO_PATH, "-n", "-D", bus.socketPath()}));
    ASSERT_TRUE(master.waitBootup(kNode, kWaitMs, from)) << piped.err();
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));

    // some 150 bytes of console per RPDO: far more than the pipe holds
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(master.send(Frame::parse(i % 2 ? "220#010203" : "220#030201")), 0);
        if (i % 4 == 3) master.pump(2);
    }
    std::vector<uint8_t> v;
    comaster::SdoResult r = master.upload(kNode, 0x1000, 0, v);
    EXPECT_TRUE(r.ok()) << "with the console full: " << r.message();
    EXPECT_TRUE(master.waitHeartbeat(kNode, kHeartbeatWaitMs, master.mark()));

    // read it empty; the next line is preceded by the count of those lost
    drain();
    write(0x6200, 2, {0x55});
    std::string after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (after.find("digout port: 2, value:0x55,  85\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        after += drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(after, m, std::regex("console: ([0-9]+) lines dropped\n")))
        << after;
    EXPECT_GT(std::stoul(m[1]), 0u);
    EXPECT_LT(static_cast<size_t>(m.position(0)), after.find("digout port: 2, value:0x55"))
        << after;

    // the reader is gone: writing the console must not end the device
    close(rd);
    for (int i = 0; i < 5; i++) ASSERT_EQ(master.send(Frame::parse("220#010203")), 0);
    master.pump(200);
    r = master.upload(kNode, 0x1000, 0, v);
    EXPECT_TRUE(r.ok()) << "after the reader left: " << r.message();
    EXPECT_EQ(piped.waitExit(300), -1) << "the device ended; stderr: " << piped.err();
}

// RPDO 1 (0x220) sets the three ports: indication line, three digout lines, LED line.
TEST_F(App, ReceivePdoSetsOutputs) {
    boot({});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    const size_t console = demo.out().size();
    ASSERT_EQ(master.send(Frame::parse("220#030A0B")), 0);
    const size_t end = demo.waitOut("digout port: 3, value:0x0b,  11\n", console);
    ASSERT_NE(end, std::string::npos) << demo.out().substr(console);
    const std::string out = demo.out().substr(console);
    EXPECT_TRUE(inOrder(out, {"pdoInd: pdo 1 received\n", "digout port: 1, value:0x03,   3\n",
                              "digout port: 2, value:0x0a,  10\n",
                              "digout port: 3, value:0x0b,  11\n", "> \033[1m\033[32m"}));
    EXPECT_EQ(pin(251), "1");
    EXPECT_EQ(pin(252), "1");
    EXPECT_EQ(read(0x6200, 2), Bytes{0x0A});

    // too short: EMCY 0x8210 with the PDO number, nothing written, no indication
    const size_t from = master.mark();
    const size_t console2 = demo.out().size();
    ASSERT_EQ(master.send(Frame::parse("220#0102")), 0);
    auto emcy = master.waitFor([](const Frame &f) { return f.id == 0xA0; }, kWaitMs, from);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(emcy->frame.str(), "0A0#1082010100000000");
    EXPECT_EQ(read(0x6200, 1), Bytes{0x03});
    EXPECT_EQ(demo.out().find("pdoInd", console2), std::string::npos);
}

// RPDOs are not processed before the node is operational.
TEST_F(App, ReceivePdoIgnoredInPreOperational) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(master.send(Frame::parse("220#010203")), 0);
    master.pump(200);
    EXPECT_EQ(read(0x6200, 1), Bytes{0x00});
    EXPECT_EQ(demo.out().find("pdoInd"), std::string::npos);
}

// After the start command TPDO 1 goes out at once, then every second; the counters in it add
// up to 5000.
TEST_F(App, TransmitPdoAfterStart) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    master.pump(200);
    for (const comaster::TimedFrame &t : master.log()) EXPECT_NE(t.frame.id, 0x1A0u);

    const size_t from = master.mark();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(master.nmt(NmtCommand::Start, kNode), 0);
    std::vector<comaster::TimedFrame> pdos;
    size_t at = from;
    while (pdos.size() < 4) {
        auto p =
            master.waitFor([](const Frame &f) { return f.id == 0x1A0; }, kHeartbeatWaitMs, at, &at);
        ASSERT_TRUE(p) << "TPDO " << pdos.size();
        pdos.push_back(*p);
        at++;
    }
    for (const comaster::TimedFrame &p : pdos) {
        ASSERT_EQ(p.frame.len, 4);
        const unsigned rising = p.frame.data[0] | p.frame.data[1] << 8;
        const unsigned falling = p.frame.data[2] | p.frame.data[3] << 8;
        EXPECT_EQ(rising + falling, 5000u) << p.frame.str();
    }
    // the first one answers the start command at once, the others follow the event timer
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LT(duration_cast<milliseconds>(pdos[0].at - sent).count(), 300);
    const long mean =
        duration_cast<milliseconds>(pdos.back().at - pdos[0].at).count() / (long)(pdos.size() - 1);
    EXPECT_NEAR(mean, 1000, 50);
}

// Status records injected by the bus reach the CAN-state lines, the overrun line and the red
// LED.
TEST_F(App, CanFaultsOnTheConsole) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const int node = deviceBusNode();
    ASSERT_NE(node, 0);

    size_t console = demo.out().size();
    ASSERT_EQ(control.status(node, cansim::kStatusPassive), 0);
    ASSERT_NE(demo.waitOut("CAN: Passiv\n", console), std::string::npos)
        << demo.out().substr(console);

    console = demo.out().size();
    ASSERT_EQ(control.status(node, cansim::kStatusBusOff | cansim::kStatusOverrun), 0);
    EXPECT_NE(demo.waitOut("CAN: Bus Off\n", console), std::string::npos)
        << demo.out().substr(console);
    EXPECT_NE(demo.waitOut("COMM-Event CAN Overrun\n", console), std::string::npos);
    // red LED on while bus off
    master.pump(500);
    const std::string out = demo.out();
    const size_t lastLed = out.rfind("> \033[1m\033[32m");
    ASSERT_NE(lastLed, std::string::npos);
    const std::string redOn = "  \033[1m\033[31mO\033[0m\r";
    EXPECT_EQ(out.compare(lastLed + 12, redOn.size(), redOn), 0) << "red LED on after bus off";

    console = demo.out().size();
    ASSERT_EQ(control.status(node, 0), 0);
    EXPECT_NE(demo.waitOut("CAN: Bus On\n", console), std::string::npos)
        << demo.out().substr(console);
    // the node is still alive on the bus
    EXPECT_TRUE(master.waitHeartbeat(kNode, kHeartbeatWaitMs, master.mark()));
    // CAN states reach only the CAN-state indication; the communication-event indication
    // hears of the queues (and the overrun) only
    EXPECT_EQ(demo.out().find("COMM-Event Bus"), std::string::npos);
}

}  // namespace
}  // namespace e2e
