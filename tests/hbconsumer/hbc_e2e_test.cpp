// The heartbeat consumer test device as a program on the virtual bus, with Debian's python-can
// (hbc_check.py) as the master and as the heartbeat producer it supervises: the 0x1016 rules
// over SDO, a producer that stops is reported within its consumer time and a tick (judged by
// bounded waits), the error behaviour, and supervision again after new heartbeats.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"

namespace {

constexpr int kScriptMs = 60000;  // bound of the whole python session

// The device with its hand-made tables, and as codevgen makes it from its EDS.
struct Device {
    const char *name;
    const char *path;
};
void PrintTo(const Device &d, std::ostream *os) {
    *os << d.name;
}
const Device kDevices[] = {{"HandMade", HBC_DEVICE_PATH}, {"FromEds", HBC_DEVICE_GEN_PATH}};

class HbConsumerOnBus : public ::testing::TestWithParam<Device> {};

TEST_P(HbConsumerOnBus, StoppedProducerIsReportedOnce) {
    e2e::TempDir dir;
    ASSERT_TRUE(e2e::pythonHasCan(dir, PYTHON_PATH));
    cansim::BusProcess bus;
    cansim::Control control;
    const std::string port = e2e::startSocketcandBus(bus, control);
    ASSERT_FALSE(port.empty());

    // python first, so that it sees the boot-up
    e2e::DemoProcess python(PYTHON_PATH, "py-");
    ASSERT_TRUE(python.start(dir, {HBC_CHECK_SCRIPT, "127.0.0.1", port, "0x30"}, {"PYTHONPATH="}));
    ASSERT_NE(python.waitOut("ready\n"), std::string::npos) << python.out() << python.err();
    e2e::DemoProcess device(GetParam().path, "device-");
    ASSERT_TRUE(device.start(dir, {"-D", bus.socketPath()}));

    EXPECT_EQ(python.waitExit(kScriptMs), 0) << "python said:\n" << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(
        python.out(), {"ready\n", "boot-up\n", "entries\n", "operational\n", "alive\n", "timeout\n",
                       "latency ", "pre-operational\n", "resumed\n", "done\n"}))
        << python.out() << python.err();
    // What the device's application was told, in order: the first heartbeat, the time-out
    // and the error behaviour, supervision again, the boot-up.
    EXPECT_TRUE(e2e::inOrder(device.out(),
                             {"NMT state 5\n", "heartbeat consumer: node 10 started, state 5\n",
                              "heartbeat consumer: node 10 timed out, state 0\n", "NMT state 127\n",
                              "heartbeat consumer: node 10 started, state 5\n",
                              "heartbeat consumer: node 10 boot-up, state 127\n"}))
        << device.out();
    EXPECT_EQ(device.out().find("timed out"), device.out().rfind("timed out")) << device.out();
    // node 5 (sub 1 by default) never sent a heartbeat: never supervised
    EXPECT_EQ(device.out().find("node 5 "), std::string::npos) << device.out();
    // for the record: how long after the last heartbeat python saw the EMCY
    const size_t at = python.out().find("latency ");
    if (at != std::string::npos) {
        RecordProperty("latency",
                       python.out().substr(at + 8, python.out().find('\n', at) - at - 8));
    }
    device.stop();
    python.stop();
    bus.stop();
}

INSTANTIATE_TEST_SUITE_P(Devices, HbConsumerOnBus, ::testing::ValuesIn(kDevices),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
