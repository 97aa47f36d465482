// The second example device, tarvo-io16 (made from its EDS by codevgen), on a cansim bus:
// its dictionary read over SDO as the EDS describes it, its PDOs received, the RPDO written.
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using comaster::Frame;

constexpr uint8_t kIo16 = 16;

Bytes text(const std::string &s, size_t size) {
    Bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

Bytes real(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return le(bits, 4);
}

class Io16 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
        ASSERT_EQ(masterBus.open(bus.socketPath()), 0);
        const size_t from = master.mark();
        ASSERT_TRUE(device.start(dir, {"-D", bus.socketPath(), "-S", dir.file("io16.store")}));
        ASSERT_TRUE(master.waitBootup(kIo16, kWaitMs, from)) << device.out() << device.err();
        ASSERT_NE(device.waitOut("running\n"), std::string::npos) << device.out() << device.err();
    }
    void TearDown() override {
        device.stop();
        bus.stop();
    }

    Bytes read(uint16_t index, uint8_t sub) {
        Bytes data;
        const comaster::SdoResult r = master.upload(kIo16, index, sub, data);
        EXPECT_TRUE(r.ok()) << std::hex << index << " sub " << int(sub) << ": " << r.message();
        return data;
    }

    // The next frame on `id` at or after log position `from`.
    std::optional<comaster::TimedFrame> frameOn(uint32_t id, size_t from, size_t *at = nullptr) {
        return master.waitFor([id](const Frame &f) { return f.id == id; }, kWaitMs, from, at);
    }

    TempDir dir;
    cansim::BusProcess bus;
    comaster::CansimBus masterBus;
    comaster::Master master{masterBus};
    DemoProcess device{TARVO_IO16_PATH, "io16-"};
};

struct Known {
    uint16_t index;
    uint8_t sub;
    Bytes bytes;
};

// What tarvo-io16.eds says, with node-id 16.
const std::vector<Known> kKnown = {
    {0x1000, 0, le(0x00030191, 4)},
    {0x1003, 0, {0x00}},
    {0x1008, 0, text("tarvo io16", 10)},
    {0x100A, 0, text("0.1.0", 5)},
    {0x1010, 0, {0x04}},
    {0x1010, 1, le(1, 4)},
    {0x1011, 4, le(1, 4)},
    {0x1014, 0, le(0x80 + kIo16, 4)},
    {0x1017, 0, le(500, 2)},
    {0x1018, 2, le(0x16, 4)},
    {0x1018, 3, le(0x00010000, 4)},
    {0x1029, 0, {0x01}},
    {0x1200, 1, le(0x600 + kIo16, 4)},
    {0x1200, 2, le(0x580 + kIo16, 4)},
    {0x1400, 0, {0x05}},
    {0x1400, 1, le(0x200 + kIo16, 4)},
    {0x1400, 2, {0xFF}},
    {0x1600, 0, {0x02}},
    {0x1600, 1, le(0x00050008, 4)},
    {0x1600, 2, le(0x62000108, 4)},
    {0x1800, 1, le(0x180 + kIo16, 4)},
    {0x1800, 3, le(50, 2)},
    {0x1800, 5, le(1000, 2)},
    {0x1801, 1, le(0x280 + kIo16, 4)},
    {0x1801, 5, le(500, 2)},
    {0x1A00, 0, {0x02}},
    {0x1A00, 2, le(0x60000208, 4)},
    {0x1A01, 1, le(0x20000020, 4)},
    {0x1A01, 2, le(0x20010010, 4)},
    {0x2001, 0, le(215, 2)},
    {0x2002, 0, real(1.5f)},
    {0x2003, 0, text("io16", 16)},
    {0x2004, 0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    {0x2005, 0, {0x02}},
    {0x2005, 2, le(0, 2)},
    {0x6000, 0, {0x02}},
    {0x6000, 1, {0x00}},
    {0x6000, 2, {0xFF}},
    {0x6200, 0, {0x01}},
    {0x6200, 1, {0x00}},
};

TEST_F(Io16, DictionaryIsWhatTheEdsSays) {
    for (const Known &k : kKnown) {
        EXPECT_EQ(read(k.index, k.sub), k.bytes) << std::hex << k.index << " sub " << int(k.sub);
    }
}

TEST_F(Io16, AccessAsTheEdsSays) {
    struct Refused {
        uint16_t index;
        uint8_t sub;
        Bytes data;
        uint32_t abort;
    };
    const Refused refused[] = {
        {0x2000, 0, le(1, 4), 0x06010002},      // ro: attempt to write a read-only object
        {0x1008, 0, text("x", 1), 0x06010002},  // const
        {0x1400, 4, {0x00}, 0x06090011},        // sub-index 4 is not in the EDS
        {0x2006, 0, {0x00}, 0x06020000},        // no such object
        {0x2002, 0, le(1, 2), 0x06070010},      // a REAL32 takes 4 bytes
    };
    for (const Refused &r : refused) {
        const comaster::SdoResult res = master.download(kIo16, r.index, r.sub, r.data);
        EXPECT_EQ(res.status, comaster::SdoResult::Abort) << std::hex << r.index;
        EXPECT_EQ(res.abortCode, r.abort) << std::hex << r.index << " sub " << int(r.sub);
    }
    ASSERT_TRUE(master.download(kIo16, 0x2002, 0, real(2.25f)).ok());
    EXPECT_EQ(read(0x2002, 0), real(2.25f));
    ASSERT_TRUE(master.download(kIo16, 0x1017, 0, le(200, 2)).ok());
    EXPECT_EQ(read(0x1017, 0), le(200, 2));
}

TEST_F(Io16, PdosAfterStart) {
    const size_t from = master.mark();
    ASSERT_EQ(master.nmt(comaster::NmtCommand::Start, kIo16), 0);
    // TPDO 1: the 16 inputs (outputs 0x00 read back, and their complement).
    const auto tpdo1 = frameOn(0x180 + kIo16, from);
    ASSERT_TRUE(tpdo1) << "no TPDO 1";
    EXPECT_EQ(tpdo1->frame.len, 2);
    EXPECT_EQ(tpdo1->frame.data[0], 0x00);
    EXPECT_EQ(tpdo1->frame.data[1], 0xFF);
    // TPDO 2: operating time (4 bytes) and temperature 21.5 degC, every 500 ms.
    size_t at = 0;
    const auto first = frameOn(0x280 + kIo16, from, &at);
    ASSERT_TRUE(first) << "no TPDO 2";
    EXPECT_EQ(first->frame.len, 6);
    EXPECT_EQ(first->frame.data[4], 215 & 0xFF);
    EXPECT_EQ(first->frame.data[5], 215 >> 8);
    // Its event timer repeats it; the operating time does not run backwards.
    const auto second = frameOn(0x280 + kIo16, at + 1);
    ASSERT_TRUE(second) << "TPDO 2 not repeated";
    uint32_t t1 = 0, t2 = 0;
    std::memcpy(&t1, first->frame.data.data(), 4);
    std::memcpy(&t2, second->frame.data.data(), 4);
    EXPECT_LE(t1, t2);

    // RPDO 1: a byte the dummy entry skips, then the outputs. The inputs follow at once.
    const size_t sent = master.mark();
    ASSERT_EQ(master.send(Frame::parse("210#EE5A")), 0);
    const auto changed = master.waitFor(
        [](const Frame &f) {
            return f.id == 0x180 + kIo16 && f.len == 2 && f.data[0] == 0x5A && f.data[1] == 0xA5;
        },
        kWaitMs, sent);
    ASSERT_TRUE(changed) << "the inputs did not follow the RPDO";
    EXPECT_EQ(read(0x6200, 1), Bytes{0x5A});
    EXPECT_EQ(read(0x2005, 1), le(1, 2));
    EXPECT_EQ(read(0x2005, 2), le(1, 2));
}

TEST_F(Io16, HeartbeatFollowsTheState) {
    ASSERT_TRUE(master.waitHeartbeat(kIo16, kWaitMs, 0));
    const size_t from = master.mark();
    ASSERT_EQ(master.nmt(comaster::NmtCommand::Start, kIo16), 0);
    const auto hb = master.waitFor(
        [](const Frame &f) { return f.id == 0x700 + kIo16 && f.len == 1 && f.data[0] == 0x05; },
        kHeartbeatWaitMs, from);
    EXPECT_TRUE(hb) << "no heartbeat in OPERATIONAL";
    EXPECT_NE(device.waitOut("NMT state 5\n"), std::string::npos) << device.out();
}

}  // namespace
}  // namespace e2e
