// The device's start-up on the bus and its command line.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using comaster::Frame;

const std::string kBanner = "CANopen CiA 401 Linux example, compiled Mar 20 2015\n";
const std::string kUsage =
    "CANopen CiA 401 Linux example, compiled Mar 20 2015 $Revision: 8809 $ \n"
    "use: slave* [-b bitrate] [-D device] [-n]\n"
    " -n\t\tdon't use process io via gpio\n";

std::vector<std::string> nodeFrames(const comaster::Master &m, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < m.log().size(); i++) out.push_back(m.log()[i].frame.str());
    return out;
}

class Startup : public DemoOnBus {};

// Paced bus: the first frames, the console and the heartbeat period as a master sees them.
TEST_F(Startup, MessagesFirstFramesAndHeartbeatPeriod) {
    startBus({});  // paced at 250 kbit/s: the timing is what is looked at here
    ASSERT_FALSE(HasFatalFailure());
    startDevice({"-n"});
    ASSERT_FALSE(HasFatalFailure());

    // boot-up, the first heartbeat and the sign-of-life EMCY, in this order, then heartbeats
    std::vector<comaster::TimedFrame> beats;
    constexpr uint32_t hbId = 0x700u + kNode;
    size_t at = 0;
    while (beats.size() < 5) {
        auto hb = master.waitFor([](const Frame &f) { return f.id == hbId; }, kHeartbeatWaitMs,
                                 at, &at);
        ASSERT_TRUE(hb) << "heartbeat " << beats.size();
        beats.push_back(*hb);
        at++;
    }
    std::vector<std::string> first = nodeFrames(master);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "720#00");
    EXPECT_EQ(first[1], "720#7F");
    EXPECT_EQ(first[2], "0A0#3412010102030405");
    for (size_t i = 1; i < beats.size(); i++) EXPECT_EQ(beats[i].frame.str(), "720#7F");

    // beats[1] is the first heartbeat, sent at once; from it on one per second
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const long total = duration_cast<milliseconds>(beats.back().at - beats[1].at).count();
    const long mean = total / static_cast<long>(beats.size() - 2);
    EXPECT_NEAR(mean, 1000, 50) << "mean heartbeat period";
    for (size_t i = 2; i < beats.size(); i++) {
        const long p = duration_cast<milliseconds>(beats[i].at - beats[i - 1].at).count();
        EXPECT_NEAR(p, 1000, 150) << "heartbeat period " << i;
    }

    const std::string sock = bus.socketPath();
    EXPECT_TRUE(inOrder(
        demo.out(),
        {kBanner, "successful initialized CAN driver " + sock + " with bit rate 250 Kbit/s\n",
         "successful initialized CANopen stack\n", "Establishing handler for signal ",
         "timer ID is 0x", "successful set up CANopen timer\n",
         "successful registered NMT indication\n", "successful registered CANopen Error control\n",
         "successful registered SDO read indication\n",
         "successful registered SDO write indication\n",
         "successful registered PDO write indication\n", "CAN: Bus On\n",
         "successfully enabled CAN driver\n", "Send out a dummy EMCY\n",
         "== Going into application loop ==\n"}));
    EXPECT_EQ(demo.out().find("successful initialized GPIO"), std::string::npos);
    EXPECT_EQ(demo.err().find("error"), std::string::npos) << demo.err();

    // the start-up notification: one argument, as it is
    auto calls = notifications(dir);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::vector<std::string>{"CANopen started"});
    EXPECT_EQ(zombieChildren(demo.pid()), 0) << "the notification program was waited for";
}

// 0x2002 holds the device's process id, 0x2001 the kernel's version line.
TEST_F(Startup, ProcessIdAndKernelVersion) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> pid = read(0x2002, 0);
    ASSERT_EQ(pid.size(), 4u);
    const uint32_t v = pid[0] | pid[1] << 8 | pid[2] << 16 | static_cast<uint32_t>(pid[3]) << 24;
    EXPECT_EQ(v, static_cast<uint32_t>(demo.pid()));

    std::string version = readFile("/proc/version");
    version = version.substr(0, version.find('\n') + 1);
    std::vector<uint8_t> text = read(0x2001, 0);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(std::string(text.begin(), text.begin() + version.size()), version);
    for (size_t i = version.size(); i < text.size(); i++) ASSERT_EQ(text[i], 0) << i;
}

TEST_F(Startup, BitRateOption) {
    startBus({"--no-pacing", "-b", "125"});
    ASSERT_FALSE(HasFatalFailure());
    startDevice({"-n", "-b", "125"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(demo.out().find("successful initialized CAN driver " + bus.socketPath() +
                              " with bit rate 125 Kbit/s\n"),
              std::string::npos)
        << demo.out();
    bool configured = false;
    for (const std::string &r : control.requests(deviceBusNode())) configured |= r == "bitrate=125";
    EXPECT_TRUE(configured);
}

// A bit rate the drivers cannot set is refused before anything is touched, with the rates
// that can be set, instead of being cut or read as 0 and passed on.
TEST_F(Startup, UnsupportedBitRateIsRefused) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    for (const char *rate : {"abc", "65786", "0", "-4294967046", "125x", "", "99"}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(demo.start(dir, {"-n", "-b", rate, "-D", bus.socketPath()}));
        EXPECT_EQ(demo.waitExit(), 1);
        EXPECT_EQ(demo.err(), std::string("bit rate ") + rate +
                                  " not supported: use 10, 20, 50, 100, 125, 250, 500, 800 or "
                                  "1000 (Kbit/s)\n");
        EXPECT_EQ(demo.out(), kBanner);
        EXPECT_EQ(control.list().size(), 1u);  // the CAN device was never opened
    }
}

// Relative paths are used as they are.
TEST_F(Startup, RelativeDevicePathUnchanged) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(symlink(bus.socketPath().c_str(), dir.file("can").c_str()), 0);
    const size_t from = master.mark();
    ASSERT_TRUE(demo.start(dir, {"-n", "-D", "./can"}));
    EXPECT_TRUE(master.waitBootup(kNode, kWaitMs, from));
    EXPECT_NE(demo.waitOut("successful initialized CAN driver ./can with bit rate 250 Kbit/s\n"),
              std::string::npos)
        << demo.out() << demo.err();
}

// A device name of up to 49 characters is used; a longer one is refused with its whole name,
// never cut to another device's name (a link at the cut name leads to the bus here).
TEST_F(Startup, DeviceNameLongerThan49IsRefused) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    std::string longPath = dir.path() + "/";
    ASSERT_LT(longPath.size(), 40u);
    while (longPath.size() < 60) longPath += 'd';
    const std::string cut = longPath.substr(0, 49);
    ASSERT_EQ(symlink(bus.socketPath().c_str(), cut.c_str()), 0);

    ASSERT_TRUE(demo.start(dir, {"-n", "-D", longPath}));
    EXPECT_EQ(demo.waitExit(), 1);
    EXPECT_EQ(demo.err(), "CAN device name " + longPath + " too long: at most 49 characters\n");
    EXPECT_EQ(control.list().size(), 1u);            // nothing was opened
    const std::string below = std::string(45, 'c');  // "/dev/" makes it 50
    ASSERT_TRUE(demo.start(dir, {"-n", "-D", below}));
    EXPECT_EQ(demo.waitExit(), 1);
    EXPECT_EQ(demo.err(), "CAN device name /dev/" + below + " too long: at most 49 characters\n");

    const size_t from = master.mark();
    ASSERT_TRUE(demo.start(dir, {"-n", "-D", cut}));
    EXPECT_TRUE(master.waitBootup(kNode, kWaitMs, from)) << demo.out() << demo.err();
    EXPECT_NE(demo.waitOut("successful initialized CAN driver " + cut + " with bit rate"),
              std::string::npos)
        << demo.out();
}

// A device that opens but is no CAN device: the start-up ends with a status that is not 0,
// and standard error says which step failed.
TEST_F(Startup, FailedStartUpSaysWhichStep) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    writeFile(dir.file("plain-file"), "not a CAN device\n");
    ASSERT_TRUE(demo.start(dir, {"-n", "-D", "./plain-file"}));
    const int status = demo.waitExit();
    EXPECT_GT(status, 0);
    EXPECT_NE(demo.err().find("./plain-file"), std::string::npos)
        << "status " << status << ", stderr: " << demo.err();
}

// Devices that do not exist: the driver's message names the path as built from -D.
struct MissingDevice {
    const char *name;
    std::vector<std::string> args;
    std::string device;
    bool gpio;
};

class MissingDeviceTest : public ::testing::TestWithParam<MissingDevice> {};

TEST_P(MissingDeviceTest, ExitsWithDriverMessage) {
    TempDir dir;
    prepareWorld(dir);
    DemoProcess demo;
    ASSERT_TRUE(demo.start(dir, GetParam().args));
    EXPECT_EQ(demo.waitExit(), 1);
    EXPECT_NE(demo.err().find("Error opening CAN device " + GetParam().device + "\n"),
              std::string::npos)
        << demo.err();
    EXPECT_NE(demo.err().find("open: "), std::string::npos) << demo.err();
    EXPECT_EQ(demo.out().find(kBanner), 0u);
    const bool gpioLine =
        demo.out().find("successful initialized GPIO pins for digital out\n") != std::string::npos;
    EXPECT_EQ(gpioLine, GetParam().gpio);
    EXPECT_EQ(readFile(dir.file("gpio/export")), GetParam().gpio ? "251252" : "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, MissingDeviceTest,
    ::testing::Values(MissingDevice{"NoOptions", {}, "/dev/can0", true},
                      MissingDevice{"NameBelowDev", {"-n", "-D", "can1"}, "/dev/can1", false},
                      MissingDevice{"AbsolutePath", {"-n", "-D", "/dev/can2"}, "/dev/can2", false}),
    [](const ::testing::TestParamInfo<MissingDevice> &info) { return info.param.name; });

// -h, an unknown option and a missing argument: banner and usage, status 0, and neither the
// GPIO pins nor the bus are touched although -D names the bus.
class UsageTest : public DemoOnBus,
                  public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageTest, PrintsUsageAndTouchesNothing) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args{"-D", bus.socketPath()};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    ASSERT_TRUE(demo.start(dir, args));
    EXPECT_EQ(demo.waitExit(), 0);
    EXPECT_EQ(demo.out(), kBanner + kUsage);
    EXPECT_EQ(readFile(dir.file("gpio/export")), "");
    EXPECT_EQ(control.list().size(), 1u);  // only the master
    EXPECT_TRUE(notifications(dir).empty());
}

std::string usageCaseName(const ::testing::TestParamInfo<std::vector<std::string>> &info) {
    static const char *const names[] = {"Help", "UnknownOption", "MissingArgument", "HelpFirst"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageTest,
                         ::testing::Values(std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"-x"},
                                           std::vector<std::string>{"-b"},
                                           std::vector<std::string>{"-h", "-n"}),
                         usageCaseName);

// GPIO set-up without -n.
class Gpio : public DemoOnBus {};

TEST_F(Gpio, MissingExportFileEndsStartUp) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(dir.file("nogpio").c_str(), 0755), 0);
    ASSERT_TRUE(
        demo.start(dir, {"-D", bus.socketPath()}, {"TARVO_GPIO_ROOT=" + dir.file("nogpio")}));
    EXPECT_EQ(demo.waitExit(), 1);
    EXPECT_EQ(demo.err(),
              "Can not set or reserve gpio pins\n"
              "Try calling as root, or disable io with parameter \"-n\"\n");
    EXPECT_EQ(demo.out(), kBanner);
    EXPECT_EQ(control.list().size(), 1u);  // the CAN device was never opened
}

TEST_F(Gpio, PinsExportedAsOutputs) {
    startBus();
    ASSERT_FALSE(HasFatalFailure());
    startDevice({});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(inOrder(demo.out(), {kBanner, "successful initialized GPIO pins for digital out\n",
                                     "successful initialized CAN driver "}));
    EXPECT_EQ(readFile(dir.file("gpio/export")), "251252");
    EXPECT_EQ(readFile(dir.file("gpio/gpio251/direction")), "out");
    EXPECT_EQ(readFile(dir.file("gpio/gpio252/direction")), "out");
}

}  // namespace
}  // namespace e2e
