// The bus's socketcand endpoint with Debian's python-can as the client: the real device seen
// and steered from python, and frames of every kind both ways (python_can_check.py does the
// python side and reports each step on its standard output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr int kScriptMs = 60000;  // bound of a whole python session

class PythonCan : public DemoOnBus {
protected:
    void SetUp() override { ASSERT_TRUE(pythonHasCan(dir, PYTHON_PATH)); }

    // The bus (paced, as a real line) with its endpoint on a free port.
    void startSocketcandBus(std::vector<std::string> args = {}) {
        args.push_back("-t");
        args.push_back("127.0.0.1:0");
        startBus(args);
        if (HasFatalFailure()) return;
        const std::string reply = control.command("socketcand");
        ASSERT_EQ(reply.rfind("ok 127.0.0.1:", 0), 0u) << reply;
        port = reply.substr(reply.rfind(':') + 1);
    }

    void startScript(const std::vector<std::string> &args) {
        std::vector<std::string> all = {CHECK_SCRIPT};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(python.start(dir, all, {"PYTHONPATH="}));
        ASSERT_NE(python.waitOut("ready\n"), std::string::npos) << report();
    }

    std::string report() const { return "python said:\n" + python.out() + python.err(); }

    std::string port;
    DemoProcess python{PYTHON_PATH, "py-"};
};

TEST_F(PythonCan, DeviceSeenAndSteeredFromPython) {
    ASSERT_NO_FATAL_FAILURE(startSocketcandBus());
    // python first, so that it sees the boot-up
    ASSERT_NO_FATAL_FAILURE(startScript({"device", "127.0.0.1", port}));
    ASSERT_NO_FATAL_FAILURE(startDevice({"-n"}));
    EXPECT_EQ(python.waitExit(kScriptMs), 0) << report();
    EXPECT_TRUE(
        inOrder(python.out(), {"ready\n", "boot-up\n", "heartbeat 7F\n", "heartbeat 05\n", "tpdo\n",
                               "sdo\n", "malformed\n", "still working\n", "done\n"}))
        << report();
    // The NMT start came from python: the device says so on its console.
    EXPECT_NE(demo.out().find("nmtInd: New NMT state 5\n"), std::string::npos) << demo.out();
}

TEST_F(PythonCan, FramesOfEveryKindBothWays) {
    ASSERT_NO_FATAL_FAILURE(startSocketcandBus({"--no-pacing"}));
    cansim::Client peer;
    ASSERT_EQ(peer.connect(bus.socketPath()), 0);
    ASSERT_EQ(peer.start(), 0);
    const std::string go = dir.file("go");
    ASSERT_NO_FATAL_FAILURE(startScript({"frames", "127.0.0.1", port, go}));

    // python-can to the line
    ASSERT_NE(python.waitOut("sent\n"), std::string::npos) << report();
    std::vector<std::string> got;
    cansim::Frame f;
    while (got.size() < 5 && peer.receive(f, kWaitMs)) got.push_back(f.str());
    EXPECT_EQ(got, (std::vector<std::string>{"123#", "7FF#0102030405060708", "18FF1234#010203",
                                             "00001234#AA", "321#R2"}));

    // the line to python-can, a burst included; python reads only after the go
    std::vector<std::string> frames = {"456#AABB", "00000456#CC", "1FFFFFFF#", "321#R1"};
    for (int i = 0; i < 300; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "1F0#%02X%02X", i & 0xFF, i >> 8);
        frames.push_back(text);
    }
    frames.push_back("7E0#FF");
    for (const std::string &text : frames) {
        int rc;
        while ((rc = peer.send(cansim::Frame::parse(text))) == EAGAIN) continue;
        ASSERT_EQ(rc, 0) << text;
    }
    writeFile(go, "go\n");
    EXPECT_EQ(python.waitExit(kScriptMs), 0) << report();
    EXPECT_TRUE(inOrder(python.out(), {"ready\n", "sent\n", "frames\n", "rtr\n", "done\n"}))
        << report();
}

}  // namespace
}  // namespace e2e
