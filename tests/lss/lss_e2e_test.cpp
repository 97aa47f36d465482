// The LSS test device as a program on the virtual bus, with an LSS master written on Debian's
// python-can (lss_master.py) as the independent client: fastscan finds the device that has no
// node-id, gives it one, stores it, and after a restart of the program the device boots with
// it at once. The device with its hand-made tables, and as codevgen makes it from its EDS.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"
#include "lss_identity.h"

namespace {

constexpr int kScriptMs = 90000;  // bound of a whole python session
constexpr unsigned kNode = 0x2D;
// Not the hand-made tables' default, so fastscan must find what -S set; the EDS has it.
constexpr uint32_t kSerial = 0x5EED1234u;

struct Device {
    const char *name;
    const char *path;
    bool setSerial;  // -S: the serial number is a variable of its dictionary
};
void PrintTo(const Device &d, std::ostream *os) {
    *os << d.name;
}
const Device kDevices[] = {{"HandMade", LSS_DEVICE_PATH, true},
                           {"FromEds", LSS_DEVICE_GEN_PATH, false}};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(v));
    return text;
}

class LssOnBus : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override {
        e2e::DemoProcess probe(PYTHON_PATH, "probe-");
        ASSERT_TRUE(probe.start(dir, {"-c", "import can"}));
        ASSERT_EQ(probe.waitExit(), 0)
            << PYTHON_PATH " cannot import can (install python3-can: scripts/install-deps.sh)\n"
            << probe.err();
        ASSERT_TRUE(bus.start(CANSIM_PATH, {"-t", "127.0.0.1:0"}));
        ASSERT_EQ(control.connect(bus.socketPath()), 0);
        const std::string reply = control.command("socketcand");
        ASSERT_EQ(reply.rfind("ok 127.0.0.1:", 0), 0u) << reply;
        port = reply.substr(reply.rfind(':') + 1);
    }

    void TearDown() override { bus.stop(); }

    // The master in the given mode; it says "ready" once it is on the bus.
    void startMaster(e2e::DemoProcess &python, const std::string &mode) {
        ASSERT_TRUE(
            python.start(dir,
                         {LSS_MASTER_SCRIPT, mode, "127.0.0.1", port, hex(kNode), hex(kLssVendor),
                          hex(kLssProduct), hex(kLssRevision), hex(kSerial)},
                         {"PYTHONPATH="}));
        ASSERT_NE(python.waitOut("ready\n"), std::string::npos) << python.out() << python.err();
    }

    void startDevice(e2e::DemoProcess &device) {
        std::vector<std::string> args = {"-D", bus.socketPath(), "-s", dir.file("lss.store")};
        if (GetParam().setSerial) {
            args.push_back("-S");
            args.push_back(hex(kSerial));
        }
        ASSERT_TRUE(device.start(dir, args));
        ASSERT_NE(device.waitOut("== Going into application loop ==\n"), std::string::npos)
            << device.out() << device.err();
    }

    e2e::TempDir dir;
    cansim::BusProcess bus;
    cansim::Control control;
    std::string port;
};

TEST_P(LssOnBus, FastscanNodeIdStoreAndRestartWithIt) {
    {
        e2e::DemoProcess python(PYTHON_PATH, "py-");
        ASSERT_NO_FATAL_FAILURE(startMaster(python, "configure"));
        e2e::DemoProcess device(GetParam().path, "device-");
        ASSERT_NO_FATAL_FAILURE(startDevice(device));
        EXPECT_EQ(python.waitExit(kScriptMs), 0) << python.out() << python.err();
        EXPECT_TRUE(e2e::inOrder(
            python.out(),
            {"ready\n", "non-configured slave\n", "silent\n", "fastscan\n", "inquiry\n",
             "configured\n", "stored\n", "boot-up\n", "heartbeat\n", "sdo\n", "done\n"}))
            << python.out() << python.err();
        EXPECT_TRUE(e2e::inOrder(
            device.out(),
            {"node-id 255, NMT state 128\n", "LSS configuration\n", "NMT state 129, node-id 45\n",
             "NMT state 127, node-id 45\n", "LSS waiting\n"}))
            << device.out();
        device.stop();
    }
    // in the store driver's file, which the restarted program reads
    ASSERT_TRUE(e2e::exists(dir.file("lss.store")));

    // the real program again, with its store
    e2e::DemoProcess python(PYTHON_PATH, "py2-");
    ASSERT_NO_FATAL_FAILURE(startMaster(python, "restarted"));
    e2e::DemoProcess device(GetParam().path, "device2-");
    ASSERT_NO_FATAL_FAILURE(startDevice(device));
    EXPECT_EQ(python.waitExit(kScriptMs), 0) << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(python.out(), {"ready\n", "boot-up\n", "sdo\n", "lss\n", "done\n"}))
        << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(
        device.out(), {"node-id 45, NMT state 127\n", "LSS configuration\n", "LSS waiting\n"}))
        << device.out();
    device.stop();
}

INSTANTIATE_TEST_SUITE_P(Devices, LssOnBus, ::testing::ValuesIn(kDevices),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
