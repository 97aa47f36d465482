// The Linux drivers' steps that need no device: the frame record, status decoding and the
// time arithmetic, with the tickless mode's tick count on a clock driven by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codrv_linux.h"

namespace {

using codrv::CanRecord;
using codrv::RecordKind;

CO_CAN_FRAME_T frame(UNSIGNED32 id, bool ext, bool rtr, std::vector<UNSIGNED8> data,
                     UNSIGNED8 len) {
    CO_CAN_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.canId = id;
    f.extended = ext ? CO_TRUE : CO_FALSE;
    f.rtr = rtr ? CO_TRUE : CO_FALSE;
    f.len = len;
    for (size_t i = 0; i < data.size() && i < 8; i++) f.data[i] = data[i];
    return f;
}

UNSIGNED32 u32At(const UNSIGNED8 *bytes, size_t offset) {
    return static_cast<UNSIGNED32>(bytes[offset] | bytes[offset + 1] << 8 |
                                   bytes[offset + 2] << 16 |
                                   static_cast<UNSIGNED32>(bytes[offset + 3]) << 24);
}

TEST(CanRecordTest, EncodedRecordHasTheDeviceLayout) {
    struct Case {
        CO_CAN_FRAME_T frame;
        UNSIGNED32 flags;
        UNSIGNED16 length;
        std::vector<UNSIGNED8> data;
    };
    const Case cases[] = {
        {frame(0x123, false, false, {0x11, 0x22, 0x33}, 3), 0x00, 3, {0x11, 0x22, 0x33}},
        {frame(0x1ABCDEF0, true, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8),
         0x04,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {frame(0x7FF, false, false, {}, 0), 0x00, 0, {}},
        // Remote request: flag bit 0, the length asked for, no data bytes.
        {frame(0x720, false, true, {0xEE, 0xEE}, 2), 0x01, 2, {}},
        {frame(0x12345, true, true, {}, 8), 0x05, 8, {}},
        // A queue frame never has more than 8 bytes; the record does not read past them.
        {frame(0x100, false, false, {9, 9, 9, 9, 9, 9, 9, 9}, 200),
         0x00,
         8,
         {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        CanRecord rec;
        std::memset(&rec, 0xA5, sizeof rec);
        codrv::encodeRecord(c.frame, rec);
        UNSIGNED8 bytes[sizeof rec];
        std::memcpy(bytes, &rec, sizeof rec);
        SCOPED_TRACE(c.frame.canId);
        EXPECT_EQ(u32At(bytes, 0), c.flags);
        EXPECT_EQ(u32At(bytes, 4), 0u);  // object word
        EXPECT_EQ(u32At(bytes, 8), c.frame.canId);
        EXPECT_EQ(u32At(bytes, 12), 0u);  // time stamp
        EXPECT_EQ(u32At(bytes, 16), 0u);
        EXPECT_EQ(bytes[20] | bytes[21] << 8, c.length);
        for (size_t i = 22; i < sizeof bytes; i++) {
            const size_t d = i - 22;
            EXPECT_EQ(bytes[i], d < c.data.size() ? c.data[d] : 0) << "offset " << i;
        }
    }
}

TEST(CanRecordTest, DecodingTakesDataRecordsAndNeverOverrunsTheFrame) {
    struct Case {
        UNSIGNED32 flags, id;
        INTEGER16 length;
        RecordKind kind;
        UNSIGNED8 len;
        bool ext, rtr;
    };
    const Case cases[] = {
        {0x00, 0x123, 3, RecordKind::DATA, 3, false, false},
        {0x01, 0x123, 0, RecordKind::DATA, 0, false, true},  // remote, len 0
        {0x01, 0x123, 4, RecordKind::DATA, 4, false, true},
        {0x04, 0x1234567, 8, RecordKind::DATA, 8, true, false},
        {0x05, 0x1FFFFFFF, 1, RecordKind::DATA, 1, true, true},
        {0x00, 0x100, 9, RecordKind::DATA, 8, false, false},   // cut to 8
        {0x00, 0x100, 64, RecordKind::DATA, 8, false, false},  // the whole data area: cut to 8
        {0x00, 0x100, 65, RecordKind::INVALID, 0, false, false},
        {0x00, 0x100, 0x108, RecordKind::INVALID, 0, false, false},
        {0x00, 0x100, -1, RecordKind::INVALID, 0, false, false},
        {0x00, 0x100, -32768, RecordKind::INVALID, 0, false, false},
        {0x22, 0xFFFFFFFF, 0, RecordKind::STATUS, 0, false, false},
        {0x00, 0xFFFFFFFF, 8, RecordKind::STATUS, 0, false, false},
    };
    for (const auto &c : cases) {
        CanRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.flags = c.flags;
        rec.id = c.id;
        rec.length = c.length;
        for (size_t i = 0; i < sizeof rec.data; i++) rec.data[i] = static_cast<UNSIGNED8>(i + 1);
        struct {
            CO_CAN_FRAME_T frame;
            UNSIGNED8 guard[64];
        } out;
        std::memset(&out, 0x5A, sizeof out);
        SCOPED_TRACE(testing::Message() << "id " << c.id << " length " << c.length);
        ASSERT_EQ(codrv::decodeRecord(rec, out.frame), c.kind);
        for (UNSIGNED8 g : out.guard) ASSERT_EQ(g, 0x5A);
        if (c.kind != RecordKind::DATA) {
            EXPECT_EQ(out.frame.canId, 0x5A5A5A5Au);  // left alone
            continue;
        }
        EXPECT_EQ(out.frame.canId, c.id);
        EXPECT_EQ(out.frame.len, c.len);
        EXPECT_EQ(out.frame.extended, c.ext ? CO_TRUE : CO_FALSE);
        EXPECT_EQ(out.frame.rtr, c.rtr ? CO_TRUE : CO_FALSE);
        for (UNSIGNED8 i = 0; i < 8; i++) EXPECT_EQ(out.frame.data[i], i < c.len ? i + 1 : 0);
    }
}

TEST(CanRecordTest, EncodeThenDecodeGivesTheFrameBack) {
    for (const auto &f : {frame(0x5A0, false, false, {0x41, 0, 0x20}, 3),
                          frame(0x10203040, true, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8),
                          frame(0x701, false, true, {}, 1)}) {
        CanRecord rec;
        codrv::encodeRecord(f, rec);
        CO_CAN_FRAME_T back;
        std::memset(&back, 0, sizeof back);
        ASSERT_EQ(codrv::decodeRecord(rec, back), RecordKind::DATA);
        EXPECT_EQ(back.canId, f.canId);
        EXPECT_EQ(back.extended, f.extended);
        EXPECT_EQ(back.rtr, f.rtr);
        EXPECT_EQ(back.len, f.len);
        if (!f.rtr) {
            EXPECT_EQ(std::memcmp(back.data, f.data, f.len), 0);
        }
    }
}

TEST(CanStatusTest, FlagsGiveStateEventRecoveryAndOverruns) {
    struct Case {
        UNSIGNED32 flags;
        CO_COMM_STATE_EVENT_T event;
        bool recover;
        unsigned overruns;
    };
    const Case cases[] = {
        {0x00, CO_COMM_STATE_EVENT_BUS_ON, false, 0},
        {0x20, CO_COMM_STATE_EVENT_BUS_OFF, true, 0},
        {0x22, CO_COMM_STATE_EVENT_BUS_OFF, true, 1},
        {0xA2, CO_COMM_STATE_EVENT_BUS_OFF, true, 2},
        {0x60, CO_COMM_STATE_EVENT_BUS_OFF, true, 0},  // bus off outranks passive
        {0x40, CO_COMM_STATE_EVENT_PASSIVE, false, 0},
        {0x10, CO_COMM_STATE_EVENT_PASSIVE, false, 0},
        {0x52, CO_COMM_STATE_EVENT_PASSIVE, false, 1},
        {0x02, CO_COMM_STATE_EVENT_BUS_ON, false, 1},
        {0x80, CO_COMM_STATE_EVENT_BUS_ON, false, 1},
        {0x82, CO_COMM_STATE_EVENT_BUS_ON, false, 2},
        {0x0D, CO_COMM_STATE_EVENT_BUS_ON, false, 0},  // bits without a status meaning
    };
    for (const auto &c : cases) {
        const codrv::StatusActions act = codrv::decodeStatus(c.flags);
        EXPECT_EQ(act.stateEvent, c.event) << std::hex << c.flags;
        EXPECT_EQ(act.recover, c.recover) << std::hex << c.flags;
        EXPECT_EQ(act.overruns, c.overruns) << std::hex << c.flags;
    }
}

TEST(DriverTimeTest, TickIntervalSplitsIntoSecondsAndNanoseconds) {
    struct Case {
        UNSIGNED32 us;
        time_t sec;
        long nsec;
    };
    const Case cases[] = {{5000, 0, 5000000}, {1500000, 1, 500000000},
                          {1, 0, 1000},       {999999, 0, 999999000},
                          {1000000, 1, 0},    {0xFFFFFFFFu, 4294, 967295000}};
    for (const auto &c : cases) {
        const timespec ts = codrv::tickInterval(c.us);
        EXPECT_EQ(ts.tv_sec, c.sec) << c.us;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.us;
    }
}

TEST(DriverTimeTest, WaitTimeoutSplitsIntoSecondsAndMicroseconds) {
    struct Case {
        UNSIGNED32 ms;
        time_t sec;
        suseconds_t usec;
    };
    const Case cases[] = {{0, 0, 0},    {2, 0, 2000},      {999, 0, 999000},
                          {1000, 1, 0}, {1500, 1, 500000}, {0xFFFFFFFFu, 4294967, 295000}};
    for (const auto &c : cases) {
        const timeval tv = codrv::waitTimeout(c.ms);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
    }
}

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kSecond = 1000 * kNsPerMs;

TEST(TicklessTimeTest, TicksAtCountsWholeIntervalsFromTheBase) {
    struct Case {
        const char *what;
        int64_t base, now;
        UNSIGNED32 us;
        int64_t ticks;
    };
    const int64_t b = 123 * kSecond + 456789;  // a base that is no whole number of ticks
    const Case cases[] = {
        {"before the base", b, b - 1, 5000, 0},
        {"at the base", b, b, 5000, 0},
        {"1 ns before the first tick", b, b + 5 * kNsPerMs - 1, 5000, 0},
        {"at the first tick", b, b + 5 * kNsPerMs, 5000, 1},
        {"1 ns before tick 200", b, b + kSecond - 1, 5000, 199},
        {"at tick 200", b, b + kSecond, 5000, 200},
        {"stopped for ten days", b, b + 10 * 86400 * kSecond + 7 * kNsPerMs, 5000,
         10 * 86400 * 200 + 1},
        {"1.5 s ticks", b, b + 4 * kSecond, 1500000, 2},
        {"1 us ticks", b, b + kNsPerMs, 1, 1000},
        {"no interval", b, b + kSecond, 0, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(codrv::ticksAt(c.base, c.now, c.us), c.ticks) << c.what;
}

// The one-shot is armed for a tick's instant: waking at that instant (not earlier, as a timer
// never expires early) counts exactly that tick, so the due timer is served on that wake-up.
TEST(TicklessTimeTest, ArmedInstantCountsExactlyItsTick) {
    struct Case {
        UNSIGNED32 us;
        int64_t tick;
    };
    // up to a year of 5 ms ticks; the longest interval a timer takes, some hundred times
    const Case cases[] = {{5000, 1},     {5000, 2},          {5000, 199},      {5000, 200},
                          {5000, 40000}, {5000, 6307200000}, {1, 1},           {1, 999999},
                          {1500000, 1},  {1500000, 3},       {4294967295u, 1}, {4294967295u, 300}};
    const int64_t bases[] = {0, 5 * kSecond + 1, 3600 * kSecond + 999999999};
    for (int64_t base : bases) {
        for (const Case &c : cases) {
            const int64_t at = codrv::tickInstantNs(base, c.tick, c.us);
            EXPECT_EQ(codrv::ticksAt(base, at, c.us), c.tick) << base << " " << c.us;
            EXPECT_EQ(codrv::ticksAt(base, at - 1, c.us), c.tick - 1) << base << " " << c.us;
            const timespec ts = codrv::fromNs(at);
            EXPECT_EQ(codrv::toNs(ts), at);
            EXPECT_GE(ts.tv_nsec, 0);
            EXPECT_LT(ts.tv_nsec, 1000000000);
        }
    }
}

TEST(TicklessTimeTest, TicksToCountIsTheCountAheadModulo32Bits) {
    struct Case {
        UNSIGNED32 given, elapsed, fresh;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1, 1},
        {200, 400, 200},
        {400, 200, 0},                  // a clock read from before the last hand-over
        {0xFFFFFFFEu, 3, 5},            // the count wraps
        {5, 0xFFFFFFFFu, 0},            // behind, across the wrap
        {0, 0x7FFFFFFFu, 0x7FFFFFFFu},  // the longest gap taken
        {0, 0x80000000u, 0},            // half the range ahead reads as behind
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codrv::ticksToCount(c.given, c.elapsed), c.fresh) << c.given << " " << c.elapsed;
    }
}

// The main thread and the signal handler read the clock and claim in any order; a handler
// may come between a clock read and the claim made from it (its read is then the newer).
// Whatever the order, the ticks claimed add up to the newest count: none lost, none twice.
TEST(TicklessTimeTest, ClaimsInAnyOrderCountEachTickOnce) {
    struct Claim {
        const char *who;
        UNSIGNED32 elapsed;  // the count its clock read gave
        UNSIGNED32 fresh;    // ticks it hands to the stack
    };
    const std::vector<std::vector<Claim>> runs = {
        // a wake-up at every due tick
        {{"handler", 40, 40}, {"main", 40, 0}, {"handler", 80, 40}, {"main", 80, 0}},
        // a frame wakes the main thread between two due ticks
        {{"main", 13, 13}, {"handler", 40, 27}, {"main", 41, 1}},
        // stopped for 3 s (600 ticks) and continued: the pending signal's handler counts them
        {{"main", 200, 200}, {"handler", 800, 600}, {"main", 800, 0}, {"main", 801, 1}},
        // the handler came after the main thread's clock read, before its claim
        {{"handler", 52, 52}, {"main", 50, 0}, {"main", 53, 1}},
        // across the wrap of the 32-bit count
        {{"main", 0x60000000u, 0x60000000u},
         {"main", 0xC0000000u, 0x60000000u},
         {"main", 0xFFFFFFF0u, 0x3FFFFFF0u},
         {"handler", 0x10u, 0x20u},
         {"main", 0x0Fu, 0}},
    };
    for (const std::vector<Claim> &run : runs) {
        std::atomic<UNSIGNED32> given{0};
        uint64_t total = 0;
        for (const Claim &c : run) {
            const UNSIGNED32 fresh = codrv::claimTicks(given, c.elapsed);
            EXPECT_EQ(fresh, c.fresh) << c.who << " at " << c.elapsed;
            total += fresh;
        }
        UNSIGNED32 newest = 0;
        for (const Claim &c : run) {
            if (codrv::ticksToCount(newest, c.elapsed) != 0u) newest = c.elapsed;
        }
        EXPECT_EQ(static_cast<UNSIGNED32>(total), newest);
        EXPECT_EQ(given.load(), newest);
    }
}

}  // namespace
