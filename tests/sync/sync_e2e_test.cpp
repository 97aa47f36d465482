// The SYNC test device as a program on the virtual bus, with Debian's python-can as the
// master (sync_check.py): SYNC produced by the master drives TPDOs of type 1 and 3 and the
// synchronous RPDO; the SYNC time-out EMCY; the node as SYNC producer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "e2e_support.h"

namespace {

constexpr int kScriptMs = 60000;  // bound of the whole python session

TEST(SyncOnBus, MasterSyncDrivesTheSynchronousPdos) {
    e2e::TempDir dir;
    ASSERT_TRUE(e2e::pythonHasCan(dir, PYTHON_PATH));
    cansim::BusProcess bus;
    cansim::Control control;
    const std::string port = e2e::startSocketcandBus(bus, control);
    ASSERT_FALSE(port.empty());

    // python first, so that it sees the boot-up
    e2e::DemoProcess python(PYTHON_PATH, "py-");
    ASSERT_TRUE(python.start(dir, {SYNC_CHECK_SCRIPT, "127.0.0.1", port, "0x11"}, {"PYTHONPATH="}));
    ASSERT_NE(python.waitOut("ready\n"), std::string::npos) << python.out() << python.err();
    e2e::DemoProcess device(SYNC_DEVICE_PATH, "device-");
    ASSERT_TRUE(device.start(dir, {"-D", bus.socketPath()}));

    EXPECT_EQ(python.waitExit(kScriptMs), 0) << "python said:\n" << python.out() << python.err();
    EXPECT_TRUE(e2e::inOrder(python.out(), {"ready\n", "boot-up\n", "type 1\n", "type 3\n",
                                            "rpdo\n", "timeout\n", "producer\n", "done\n"}))
        << python.out() << python.err();
    // the device's application was told once, at the SYNC after the RPDO
    EXPECT_EQ(device.out().find("RPDO 1 applied: output 0x1234\n"),
              device.out().rfind("RPDO 1 applied"))
        << device.out();
    EXPECT_NE(device.out().find("RPDO 1 applied: output 0x1234\n"), std::string::npos)
        << device.out();
    device.stop();
    python.stop();
    bus.stop();
}

}  // namespace
