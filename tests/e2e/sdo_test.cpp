// The device's object dictionary as an SDO client sees it.
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

#ifndef TARVO_VENDOR_ID
#define TARVO_VENDOR_ID 0
#endif

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

// Objects whose value after start-up is known, with their exact bytes.
struct Known {
    uint16_t index;
    uint8_t sub;
    Bytes bytes;
};

const std::vector<Known> kKnown = {
    {0x1000, 0, le(0x00820191, 4)},
    {0x1001, 0, {0x00}},
    {0x1003, 0, {0x01}},             // the start-up EMCY is in the history
    {0x1003, 1, le(0x01021234, 4)},  // its code and the first two manufacturer bytes
    {0x1014, 0, le(0xA0, 4)},
    {0x1015, 0, le(0, 2)},
    {0x1017, 0, le(1000, 2)},
    {0x1018, 0, {0x04}},
    {0x1018, 1, le(TARVO_VENDOR_ID, 4)},
    {0x1018, 2, le(0, 4)},
    {0x1018, 3, le(0, 4)},
    {0x1018, 4, le(0, 4)},
    {0x1029, 0, {0x02}},
    {0x1029, 1, {0x00}},
    {0x1029, 2, {0x00}},
    {0x1200, 0, {0x02}},
    {0x1200, 1, le(0x620, 4)},
    {0x1200, 2, le(0x5A0, 4)},
    {0x1400, 0, {0x05}},
    {0x1400, 1, le(0x220, 4)},
    {0x1400, 2, {0xFE}},
    {0x1400, 3, le(0, 2)},
    {0x1400, 5, le(0, 2)},
    {0x1600, 0, {0x03}},
    {0x1600, 1, le(0x62000108, 4)},
    {0x1600, 2, le(0x62000208, 4)},
    {0x1600, 3, le(0x62000308, 4)},
    {0x1800, 0, {0x05}},
    {0x1800, 1, le(0x1A0, 4)},
    {0x1800, 2, {0xFE}},
    {0x1800, 3, le(0, 2)},
    {0x1800, 5, le(1000, 2)},
    {0x1A00, 0, {0x02}},
    {0x1A00, 1, le(0x30000110, 4)},
    {0x1A00, 2, le(0x30000210, 4)},
    {0x2100, 0, Bytes(100, 0)},
    {0x3000, 0, {0x02}},
    {0x6200, 0, {0x03}},
    {0x6200, 1, {0x00}},
    {0x6200, 2, {0x00}},
    {0x6200, 3, {0x00}},
    {0x6202, 0, {0x03}},
    {0x6202, 1, {0x00}},
    {0x6202, 2, {0x00}},
    {0x6202, 3, {0x00}},
};

class Sdo : public DemoOnBus {};

TEST_F(Sdo, ReadsEveryKnownObject) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    for (const Known &k : kKnown) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << k.index << " sub " << int(k.sub));
        Bytes got = read(k.index, k.sub);
        EXPECT_EQ(got, k.bytes);
    }
    // device name: 36 bytes, no terminating zero counted
    EXPECT_EQ(text(read(0x1008, 0)), "Linux CANopen slave with 401 profile");
}

// 0x2003 and 0x2004 run their program on every read: new text each time, with the trace.
TEST_F(Sdo, UptimeAndDateAreFreshOnEveryRead) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    struct Info {
        uint16_t index;
        const char *announce;
    };
    for (const Info &info : {Info{0x2003, "client is reading the uptime\n"},
                             Info{0x2004, "client is reading the date\n"}}) {
        SCOPED_TRACE(info.announce);
        std::vector<std::string> texts;
        for (int round = 0; round < 2; round++) {
            const size_t out = demo.out().size();
            const size_t err = demo.err().size();
            Bytes b = read(info.index, 0);
            ASSERT_EQ(b.size(), 256u);
            const std::string s = text(b).substr(0, text(b).find('\0'));
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(s.back(), '\n') << "the line keeps its line feed";
            for (size_t i = s.size(); i < b.size(); i++) ASSERT_EQ(b[i], 0) << i;
            EXPECT_NE(demo.waitOut(info.announce, out), std::string::npos);
            EXPECT_NE(demo.waitErr(", 256\n", err), std::string::npos) << demo.err();
            EXPECT_NE(demo.waitErr(">" + s + "<\n", err), std::string::npos) << demo.err();
            EXPECT_TRUE(inOrder(demo.err().substr(err), {"pipe open 0x", " OK, 256\n", ">"}));
            texts.push_back(s);
            if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        EXPECT_NE(texts[0], texts[1]) << "a second read a second later gives a newer text";
    }
}

// Both counters always add up to 5000: the falling one read between two reads of the rising
// one lies between them, and every transmit PDO carries a consistent pair.
TEST_F(Sdo, CountersAddUpTo5000) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 20; i++) {
        const uint32_t a = value(read(0x3000, 1));
        const uint32_t b = value(read(0x3000, 2));
        const uint32_t c = value(read(0x3000, 1));
        ASSERT_LE(a, 5000u);
        ASSERT_LE(b, 5000u);
        ASSERT_LE(c, 5000u);
        const uint32_t atB = 5000 - b;  // the rising counter when sub 2 was read
        // cyclic 0..5000: atB lies on the way from a to c
        const uint32_t span = (c + 5001 - a) % 5001;
        const uint32_t pos = (atB + 5001 - a) % 5001;
        EXPECT_LE(pos, span) << "a=" << a << " b=" << b << " c=" << c;
    }
}

struct AbortCase {
    const char *what;
    uint16_t index;
    uint8_t sub;
    bool write;
    Bytes data;
    uint32_t code;
};

TEST_F(Sdo, AbortCodes) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<AbortCase> cases = {
        {"write read-only device type", 0x1000, 0, true, le(1, 4), 0x06010002},
        {"write constant mapping", 0x1600, 1, true, le(0x62000108, 4), 0x06010002},
        {"write counter", 0x3000, 1, true, le(7, 2), 0x06010002},
        {"write kernel version", 0x2001, 0, true, {'x'}, 0x06010002},
        {"read missing index", 0x1002, 0, false, {}, 0x06020000},
        {"write missing index", 0x5000, 0, true, {1}, 0x06020000},
        {"read missing sub-index", 0x1018, 5, false, {}, 0x06090011},
        {"read missing output port", 0x6200, 4, false, {}, 0x06090011},
        {"two bytes to an 8-bit output", 0x6200, 1, true, {1, 2}, 0x06070010},
        {"four bytes to the heartbeat time", 0x1017, 0, true, le(1000, 4), 0x06070010},
        {"101 bytes to the notification", 0x2100, 0, true, Bytes(101, 'a'), 0x06070010},
        {"read of a parameter without storage", 0x1400, 4, false, {}, 0x08000024},
    };
    for (const AbortCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data;
        comaster::SdoResult r = c.write ? master.download(kNode, c.index, c.sub, c.data)
                                        : master.upload(kNode, c.index, c.sub, data);
        EXPECT_EQ(r.status, comaster::SdoResult::Abort) << r.message();
        EXPECT_EQ(r.abortCode, c.code) << std::hex << r.abortCode;
    }
    // the refused writes changed nothing
    EXPECT_EQ(read(0x1017, 0), le(1000, 2));
    EXPECT_EQ(read(0x6200, 1), Bytes{0x00});
}

// Written outputs and polarities read back; the console shows the port.
TEST_F(Sdo, OutputsAndPolarityWriteAndReadBack) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    for (uint8_t sub = 1; sub <= 3; sub++) {
        SCOPED_TRACE(int(sub));
        const uint8_t out = static_cast<uint8_t>(0x10 * sub + 5);
        const uint8_t pol = static_cast<uint8_t>(0x0F);
        write(0x6202, sub, {pol});
        const size_t console = demo.out().size();
        write(0x6200, sub, {out});
        EXPECT_EQ(read(0x6200, sub), Bytes{out});
        EXPECT_EQ(read(0x6202, sub), Bytes{pol});
        char line[64];
        const uint8_t shown = out ^ pol;
        snprintf(line, sizeof line, "digout port:%2d, value:0x%02x, %3d\n", sub, shown, shown);
        EXPECT_NE(demo.waitOut(line, console), std::string::npos) << demo.out().substr(console);
    }
}

}  // namespace
}  // namespace e2e
