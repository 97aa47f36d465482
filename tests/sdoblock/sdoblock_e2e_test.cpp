// The block transfer test device (tarvo-sdoblock, node 5) on the paced virtual bus, with an
// SDO client written in python from CiA 301 on Debian's python-can (block_client.py) as the
// independent other side: the 4 KiB domain read and written by block transfer, with and
// without CRC, and a segment lost on the line (cansim's lose fault) recovered in each
// direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr int kScriptMs = 60000;  // bound of one python session

class BlockOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pythonHasCan(dir, PYTHON_PATH));
        // paced as a real line at 250 kbit/s, with the socketcand endpoint on a free port
        port = startSocketcandBus(bus, control);
        ASSERT_FALSE(port.empty());
        ASSERT_TRUE(device.start(dir, {"-D", bus.socketPath()}));
        ASSERT_NE(device.waitOut("running\n"), std::string::npos) << device.out() << device.err();
    }
    void TearDown() override {
        device.stop();
        bus.stop();
    }

    // One python session; its last line.
    std::string client(const std::vector<std::string> &args) {
        DemoProcess py(PYTHON_PATH, "py" + std::to_string(++sessions) + "-");
        std::vector<std::string> all = {CLIENT_SCRIPT, "127.0.0.1", port, "5"};
        all.insert(all.end(), args.begin(), args.end());
        if (!py.start(dir, all, {"PYTHONPATH="})) return "<not started>";
        const int rc = py.waitExit(kScriptMs);
        const std::string out = py.out();
        const size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
        const std::string line = out.substr(last == std::string::npos ? 0 : last + 1);
        if (rc != 0) return "exit " + std::to_string(rc) + ": " + out + py.err();
        return line;
    }

    // The line the device printed for its n-th completed download.
    std::string written(size_t n) {
        size_t at = 0;
        for (size_t i = 0; i < n; i++) {
            at = device.waitOut("written ", at);
            if (at == std::string::npos) return "<no write line>";
        }
        const std::string out = device.out();
        return "written " + out.substr(at, out.find('\n', at) - at);
    }

    TempDir dir;
    cansim::BusProcess bus;
    cansim::Control control;
    DemoProcess device{SDOBLOCK_DEVICE_PATH, "device-"};
    std::string port;
    int sessions = 0;
};

// The device starts with byte i of 0x2000 = (i * 7 + 3) & 0xFF.
const std::vector<std::string> kUploadDomain = {"upload", "0x2000", "0", "127", "0"};

TEST_F(BlockOnBus, DomainReadAndWrittenWithAndWithoutCrc) {
    std::vector<std::string> up = kUploadDomain;
    up.insert(up.end(), {"1", "7", "3"});
    EXPECT_EQ(client(up), "upload 4096 bytes crc CB92 sub-blocks 5 repeated 0\n");
    up[5] = "0";  // no CRC
    EXPECT_EQ(client(up), "upload 4096 bytes crc CB92 sub-blocks 5 repeated 0\n");

    const std::string sent = client({"download", "0x2000", "0", "4096", "1", "11", "5"});
    ASSERT_EQ(sent.rfind("download 4096 bytes crc ", 0), 0u) << sent;
    EXPECT_EQ(sent.substr(sent.find("sub-blocks")), "sub-blocks 5 repeated 0\n");
    // what the device got, seen by the device itself
    EXPECT_EQ(written(1), "written 2000:0 4096 bytes crc " + sent.substr(24, 4));
    // and read back, in sub-blocks of 7 this time
    up = {"upload", "0x2000", "0", "7", "0", "1", "11", "5"};
    EXPECT_EQ(client(up),
              "upload 4096 bytes crc " + sent.substr(24, 4) + " sub-blocks 84 repeated 0\n");

    EXPECT_EQ(client({"download", "0x2000", "0", "4096", "0", "13", "1"}).substr(0, 14),
              "download 4096 ");
    EXPECT_NE(written(2).find(" 4096 bytes"), std::string::npos);
}

TEST_F(BlockOnBus, LostSegmentIsSentAgainInBothDirections) {
    // the 41st answer of the device after now: the initiate's, then segment 40 of sub-block 1
    ASSERT_EQ(control.command("lose 585 1 40"), "ok");
    std::vector<std::string> up = kUploadDomain;
    up.insert(up.end(), {"1", "7", "3"});
    EXPECT_EQ(client(up), "upload 4096 bytes crc CB92 sub-blocks 6 repeated 1\n");

    // the client's 51st request: the initiate, then segment 50
    ASSERT_EQ(control.command("lose 605 1 50"), "ok");
    const std::string sent = client({"download", "0x2000", "0", "4096", "1", "11", "5"});
    ASSERT_EQ(sent.rfind("download 4096 bytes crc ", 0), 0u) << sent;
    EXPECT_EQ(sent.substr(sent.find("sub-blocks")), "sub-blocks 6 repeated 1\n");
    EXPECT_EQ(written(1), "written 2000:0 4096 bytes crc " + sent.substr(24, 4));
    EXPECT_NE(control.command("stats").find(" lost=2"), std::string::npos);
}

TEST_F(BlockOnBus, ThresholdSwitchesAShortEntryToTheSegmentedUpload) {
    // 0x2003: 32 bytes of text
    const std::string text = "tarvo block transfer test device";
    EXPECT_EQ(client({"upload", "0x2003", "0", "16", "32", "1", "text"}),
              "switched 32 bytes " + text + "\n");
    EXPECT_EQ(client({"upload", "0x2003", "0", "16", "31", "1", "text"}),
              "upload 32 bytes crc 72CA sub-blocks 1 repeated 0 " + text + "\n");
}

}  // namespace
}  // namespace e2e
