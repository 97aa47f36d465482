// The Linux drivers' steps that need no device: the frame record, status decoding and the
// time arithmetic.
#include <gtest/gtest.h>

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

}  // namespace
