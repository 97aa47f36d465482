// The LSS test device as a program on the virtual bus, with an LSS master written on Debian's
// python-can (lss_master.py) as the independent client: fastscan finds the device that has no
// node-id, gives it one, stores it, and after a restart of the program the device boots with
// it at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"
#include "lss_identity.h"

namespace {

constexpr int kScriptMs = 90000;  // bound of a whole python session
constexpr unsigned kNode = 0x2D;
constexpr uint32_t kSerial = 0x5EED1234u;  // not the default: fastscan must find what -S set

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(v));
    return text;
}

class LssOnBus : public ::testing::Test {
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
        ASSERT_TRUE(device.start(
            dir, {"-D", bus.socketPath(), "-s", dir.file("lss.store"), "-S", hex(kSerial)}));
        ASSERT_NE(device.waitOut("== Going into application loop ==\n"), std::string::npos)
            << device.out() << device.err();
    }

    e2e::TempDir dir;
    cansim::BusProcess bus;
    cansim::Control control;
    std::string port;
};

TEST_F(LssOnBus, FastscanNodeIdStoreAndRestartWithIt) {
    {
        e2e::DemoProcess python(PYTHON_PATH, "py-");
        ASSERT_NO_FATAL_FAILURE(startMaster(python, "configure"));
        e2e::DemoProcess device(LSS_DEVICE_PATH, "device-");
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
    e2e::DemoProcess device(LSS_DEVICE_PATH, "device2-");
    ASSERT_NO_FATAL_FAILURE(startDevice(device));
    EXPECT_EQ(python.waitExit(kScriptMs), 0) << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(python.out(), {"ready\n", "boot-up\n", "sdo\n", "lss\n", "done\n"}))
        << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(
        device.out(), {"node-id 45, NMT state 127\n", "LSS configuration\n", "LSS waiting\n"}))
        << device.out();
    device.stop();
}

}  // namespace
