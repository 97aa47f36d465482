// The bus trace as a capture: the candump -L log of a session with the device opens in tshark,
// an independent tool, which decodes its frames as CANopen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Row = std::map<std::string, std::string>;

const char *const kFields[] = {
    "frame.protocols",
    "can.id",
    "can.flags.rtr",
    "canopen.nmt_ctrl.cd",
    "canopen.nmt_ctrl.node_id",
    "canopen.nmt_guard.state",
    "canopen.sdo.ccs",
    "canopen.sdo.scs",
    "canopen.sdo.main_idx",
    "canopen.sdo.sub_idx",
    "canopen.sdo.data.bytes",
    "canopen.pdo.data.bytes",
    "canopen.em.err_code",
    "canopen.em.err_reg",
    "canopen.em.err_field",
};

std::string findInPath(const std::string &program) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        const std::string candidate = (d.empty() ? "." : d) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// tshark's dissection of the log, one row of the fields above per frame.
std::vector<Row> dissect(const std::string &tshark, const e2e::TempDir &dir,
                         const std::string &log) {
    // HOME in the temporary directory: no profile of the user is read or written.
    std::string cmd = "HOME='" + dir.path() + "' '" + tshark + "' -r '" + log +
                      "' -d can.subdissector,canopen -T fields -E separator=/t";
    for (const char *f : kFields) cmd += std::string(" -e ") + f;
    cmd += " 2>'" + dir.file("tshark.err") + "'";
    std::vector<Row> rows;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return rows;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << e2e::readFile(dir.file("tshark.err"));
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Row row;
        std::stringstream cells(line);
        std::string cell;
        for (const char *f : kFields) {
            if (!std::getline(cells, cell, '\t')) cell.clear();
            row[f] = cell;
        }
        rows.push_back(row);
    }
    return rows;
}

unsigned long num(const Row &r, const char *field) {
    return std::strtoul(r.at(field).c_str(), nullptr, 0);
}

bool has(const Row &r, const char *field) {
    return !r.at(field).empty();
}

std::string hexToText(const std::string &hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        s += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return s;
}

class Capture : public e2e::DemoOnBus {
protected:
    // A comaster command that must succeed; its standard output.
    std::string comaster(const std::vector<std::string> &args) {
        std::vector<std::string> all{"-s", bus.socketPath()};
        all.insert(all.end(), args.begin(), args.end());
        e2e::DemoProcess cli(COMASTER_PATH, "comaster-");
        EXPECT_TRUE(cli.start(dir, all));
        EXPECT_EQ(cli.waitExit(), 0) << ::testing::PrintToString(args) << cli.err();
        return cli.out();
    }
};

TEST_F(Capture, TsharkDecodesTheLogOfASessionAsCanopen) {
    const std::string tshark = findInPath("tshark");
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh)";

    const std::string log = dir.file("bus.log");
    startBus({"--no-pacing", "-l", log});
    ASSERT_FALSE(HasFatalFailure());
    startDevice();
    ASSERT_FALSE(HasFatalFailure());

    const size_t started = master.mark();
    comaster({"nmt", "start", "32"});
    const std::string vendor = comaster({"sdo", "read", "32", "0x1018", "1", "u32"});
    comaster({"sdo", "write", "32", "0x6200", "1", "u8", "5"});
    const std::string kernel = comaster({"sdo", "read", "32", "0x2001", "0", "string"});
    // Operational: the heartbeat says so and the counters' PDO flows.
    ASSERT_TRUE(master.waitFor(
        [](const comaster::Frame &f) { return f.id == 0x720 && f.len == 1 && f.data[0] == 5; },
        e2e::kHeartbeatWaitMs, started));
    ASSERT_TRUE(master.waitFor([](const comaster::Frame &f) { return f.id == 0x1A0; },
                               e2e::kHeartbeatWaitMs, started));
    demo.stop();
    ASSERT_EQ(bus.stop(), 0);

    const std::vector<Row> rows = dissect(tshark, dir, log);
    const std::string text = e2e::readFile(log);
    ASSERT_EQ(rows.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
        << e2e::readFile(dir.file("tshark.err"));

    bool bootup = false, preop = false, operational = false, nmtStart = false, emcy = false;
    bool vendorRead = false, outputWritten = false, pdo = false, segmentedAnnounced = false;
    std::string segments;
    for (const Row &r : rows) {
        // every frame of the session is a CANopen frame to tshark
        EXPECT_NE(r.at("frame.protocols").find("canopen"), std::string::npos)
            << r.at("frame.protocols") << " id " << r.at("can.id");
        const unsigned long id = num(r, "can.id");
        if (id == 0x720 && has(r, "canopen.nmt_guard.state")) {
            const unsigned long state = num(r, "canopen.nmt_guard.state");
            bootup |= state == 0x00;
            preop |= state == 0x7F;
            operational |= state == 0x05;
        }
        if (id == 0x000) {
            nmtStart |=
                num(r, "canopen.nmt_ctrl.cd") == 0x01 && num(r, "canopen.nmt_ctrl.node_id") == 32;
        }
        if (id == 0x0A0) {
            // the device's start-up sign of life
            emcy |= num(r, "canopen.em.err_code") == 0x1234 &&
                    r.at("canopen.em.err_field") == "0102030405";
        }
        if (id == 0x1A0) {
            // the two counters of 0x3000, one rising and one falling: they add up to 5000;
            // only the PDO sent at the NMT start may come before the application's first write
            const std::string data = r.at("canopen.pdo.data.bytes");
            ASSERT_EQ(data.size(), 8u) << data;
            const auto le16 = [&](size_t at) {
                return std::strtoul(data.substr(at + 2, 2).c_str(), nullptr, 16) << 8 |
                       std::strtoul(data.substr(at, 2).c_str(), nullptr, 16);
            };
            if (pdo || data != "00000000") {
                EXPECT_EQ(le16(0) + le16(4), 5000u) << data;
            }
            pdo = true;
        }
        if (id == 0x5A0 && has(r, "canopen.sdo.scs")) {
            const unsigned long scs = num(r, "canopen.sdo.scs");
            const unsigned long index =
                has(r, "canopen.sdo.main_idx") ? num(r, "canopen.sdo.main_idx") : 0;
            const std::string data = r.at("canopen.sdo.data.bytes");
            if (scs == 2 && index == 0x1018 && num(r, "canopen.sdo.sub_idx") == 1) {
                // expedited: the value comaster printed, little-endian
                char expect[9];
                const unsigned long v = std::strtoul(vendor.c_str(), nullptr, 10);
                snprintf(expect, sizeof expect, "%02lx%02lx%02lx%02lx", v & 0xFF, v >> 8 & 0xFF,
                         v >> 16 & 0xFF, v >> 24 & 0xFF);
                EXPECT_EQ(data, expect);
                vendorRead = true;
            }
            if (scs == 3 && index == 0x6200 && num(r, "canopen.sdo.sub_idx") == 1) {
                outputWritten = true;
            }
            if (scs == 2 && index == 0x2001) {
                EXPECT_EQ(data, "00010000");  // segmented, 256 bytes
                segmentedAnnounced = true;
            }
            if (scs == 0) segments += hexToText(data);
        }
    }
    EXPECT_TRUE(bootup);
    EXPECT_TRUE(preop);
    EXPECT_TRUE(operational);
    EXPECT_TRUE(nmtStart);
    EXPECT_TRUE(emcy);
    EXPECT_TRUE(pdo);
    EXPECT_TRUE(vendorRead);
    EXPECT_TRUE(outputWritten);
    EXPECT_TRUE(segmentedAnnounced);
    // tshark's segments of the upload carry the kernel text comaster received
    ASSERT_FALSE(kernel.empty());
    EXPECT_EQ(segments.substr(0, kernel.size()), kernel);
}

}  // namespace
