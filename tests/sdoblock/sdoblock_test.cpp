// SDO block transfer on the test device (node 5: requests on 0x605, answers on 0x585), as a
// client on the bus sees it, through the receive ring and the transmit queue: block uploads
// and downloads of the 4 KiB domain 0x2000, sub-block sizes, CRC, the protocol switch
// threshold, lost segments sent again, the end phase, and each refusal with its abort code.
// The client side is written here from CiA 301; frames are data bytes of 8.
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "demo_stack.h"

extern "C" {
#include "co_queue.h"
#include "ico_sdoblock.h"
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRequest = 0x605;
constexpr uint32_t kAnswer = 0x585;
constexpr uint16_t kDomain = 0x2000;  // 4096 bytes, written in place
constexpr uint16_t kLabel = 0x2001;   // 300-byte text, staged
constexpr uint16_t kNumber = 0x2002;  // UNSIGNED32
constexpr uint16_t kText = 0x2003;    // read-only text, 32 bytes
constexpr size_t kDomainSize = 4096;

// CRC-16 as CiA 301 gives it for block transfer: polynomial 0x1021, initial value 0, bit by
// bit (the stack's own runs four bits at a time).
uint16_t crc16(const uint8_t *p, size_t n) {
    unsigned crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<unsigned>(p[i]) << 8;
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}
uint16_t crc16(const Bytes &b) {
    return crc16(b.data(), b.size());
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i * 13u + seed * 29u + 1u) & 0xFFu);
    return b;
}

using Frame = std::array<uint8_t, 8>;

std::string text(const Frame &f) {
    return frames::hex(f.data(), 8);
}

uint32_t le32(const Frame &f, int at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// An abort frame as the client receives it.
std::string abortOf(uint16_t index, uint8_t sub, uint32_t code) {
    return "80" + frames::mux(index, sub) + frames::le32(code);
}

class BlockTest : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        sent();
        domain = static_cast<uint8_t *>(coOdGetObjAddr(kDomain, 0));
        ASSERT_NE(domain, nullptr);
        const Bytes p = pattern(kDomainSize, 1);
        std::memcpy(domain, p.data(), p.size());
        // the dictionary's buffers outlive a stack start-up: the label back to its default
        char *label = static_cast<char *>(coOdGetObjAddr(kLabel, 0));
        ASSERT_NE(label, nullptr);
        std::memset(label, 0, 300);
        std::memcpy(label, "block", 5);
    }

    void TearDown() override {
        // a test may have given the domain another buffer
        EXPECT_EQ(coOdDomainAddrSet(kDomain, 0, domain, kDomainSize), RET_OK);
    }

    // Passes until the ring is empty and nothing more goes out (a sub-block can take many).
    static void settle() {
        size_t before = fakedrv::sent().size();
        for (int quiet = 0; quiet < 20;) {
            coCommTask();
            const size_t now = fakedrv::sent().size();
            const bool idle = now == before && fakedrv::pendingInDevice() == 0 &&
                              coQueueReceiveMessageAvailable() == CO_FALSE;
            quiet = idle ? quiet + 1 : 0;
            before = now;
        }
    }

    // Ticks with their passes until a tick brings no frame: after the driver held frames
    // back, a sub-block goes on from the next tick.
    static void settleTicking() {
        for (int t = 0; t < 100; t++) {
            const size_t before = fakedrv::sent().size();
            tick(1);
            settle();
            if (fakedrv::sent().size() == before) return;
        }
    }

    static void offer(const Frame &f) {
        CO_CAN_FRAME_T frame;
        std::memset(&frame, 0, sizeof frame);
        frame.canId = kRequest;
        frame.len = 8;
        std::memcpy(frame.data, f.data(), 8);
        fakedrv::offer(frame);
    }

    // The node's SDO answers since the last call (other frames left out).
    static std::vector<Frame> answers() {
        std::vector<Frame> out;
        for (const CO_CAN_FRAME_T &f : fakedrv::sent()) {
            if (f.canId != kAnswer) continue;
            EXPECT_EQ(f.len, 8) << frames::format(f);
            Frame a{};
            std::memcpy(a.data(), f.data, 8);
            out.push_back(a);
        }
        fakedrv::sent().clear();
        return out;
    }

    // One request; the answers it brought.
    static std::vector<Frame> request(const Frame &f) {
        offer(f);
        settle();
        return answers();
    }

    // A request answered by exactly one frame: its data, or a marker.
    static std::string exchange(const Frame &f) {
        const auto out = request(f);
        if (out.size() != 1) return "<" + std::to_string(out.size()) + " answers>";
        return text(out[0]);
    }

    static Frame frame(std::initializer_list<uint8_t> bytes) {
        Frame f{};
        size_t i = 0;
        for (uint8_t b : bytes) f[i++] = b;
        return f;
    }

    static Frame initUpload(uint16_t index, uint8_t sub, uint8_t blksize, bool crc, uint8_t pst) {
        return frame({static_cast<uint8_t>(0xA0 | (crc ? 0x04 : 0)), uint8_t(index & 0xFF),
                      uint8_t(index >> 8), sub, blksize, pst});
    }

    static Frame initDownload(uint16_t index, uint8_t sub, bool crc, const uint32_t *size) {
        Frame f = frame({static_cast<uint8_t>(0xC0 | (crc ? 0x04 : 0) | (size ? 0x02 : 0)),
                         uint8_t(index & 0xFF), uint8_t(index >> 8), sub});
        if (size) {
            for (int i = 0; i < 4; i++) f[4 + i] = static_cast<uint8_t>(*size >> (8 * i));
        }
        return f;
    }

    // Segmented upload after a protocol switch: its data.
    static Bytes segmentedRest(const Frame &init) {
        Bytes data;
        EXPECT_EQ(init[0], 0x41) << text(init);
        const uint32_t size = le32(init, 4);
        for (uint8_t t = 0; data.size() < size; t ^= 0x10) {
            const auto out = request(frame({static_cast<uint8_t>(0x60 | t)}));
            if (out.size() != 1) {
                ADD_FAILURE() << out.size() << " answers to an upload segment request";
                break;
            }
            const unsigned n = (out[0][0] & 1) ? 7 - ((out[0][0] >> 1) & 7) : 7;
            data.insert(data.end(), out[0].begin() + 1, out[0].begin() + 1 + n);
            if (out[0][0] & 1) break;
        }
        return data;
    }

    struct Upload {
        Bytes data;
        std::vector<size_t> subBlocks;  // segments the client received per sub-block
        std::string failure;            // the frame where it went wrong, empty when done
    };

    // A block upload as a CiA 301 client runs it, after the initiate was answered. The
    // segments with their numbers (1-based over the whole transfer) in lose never reach it;
    // nextBlksize gives the block size it asks for in each answer.
    static Upload uploadRest(const Frame &init, uint8_t blksize, bool crc,
                             const std::set<size_t> &lose = {},
                             const std::vector<uint8_t> &nextBlksize = {}) {
        Upload u;
        const bool crcBoth = crc && (init[0] & 0x04);
        if ((init[0] & 0xFB) != 0xC2) {
            u.failure = "initiate answered " + text(init);
            return u;
        }
        const uint32_t size = le32(init, 4);
        auto out = request(frame({0xA3}));
        size_t numbered = 0, acks = 0;
        for (;;) {
            unsigned expected = 1;
            bool lastIn = false, ended = false;
            size_t got = 0;
            Bytes block;
            for (const Frame &f : out) {
                if (ended) {
                    u.failure = "frame after the end of a sub-block: " + text(f);
                    return u;
                }
                if (lose.count(++numbered) != 0) continue;
                got++;
                const unsigned seqno = f[0] & 0x7F;
                const bool last = (f[0] & 0x80) != 0;
                if (seqno == expected && !lastIn) {
                    block.insert(block.end(), f.begin() + 1, f.end());
                    expected++;
                    lastIn = last;
                }
                ended = last || seqno == blksize;
            }
            if (!ended) {
                u.failure = "sub-block without its end, " + std::to_string(out.size()) + " frames";
                return u;
            }
            u.subBlocks.push_back(got);
            u.data.insert(u.data.end(), block.begin(), block.end());
            if (acks < nextBlksize.size()) blksize = nextBlksize[acks];
            acks++;
            out = request(frame({0xA2, static_cast<uint8_t>(expected - 1), blksize}));
            if (lastIn) break;
            if (out.empty()) {
                u.failure = "nothing after an answer";
                return u;
            }
        }
        // the end: bytes of the last segment without data, the CRC
        if (out.size() != 1 || (out[0][0] & 0xE3) != 0xC1) {
            u.failure = out.empty() ? "no end" : "end expected: " + text(out[0]);
            return u;
        }
        const unsigned n = (out[0][0] >> 2) & 7;
        if (n > u.data.size()) {
            u.failure = "end names more unused bytes than were sent";
            return u;
        }
        u.data.resize(u.data.size() - n);
        if (u.data.size() != size) {
            u.failure = "got " + std::to_string(u.data.size()) + " of " + std::to_string(size);
            return u;
        }
        const uint16_t crcSent = static_cast<uint16_t>(out[0][1] | out[0][2] << 8);
        if (crcBoth && crcSent != crc16(u.data)) {
            u.failure = "CRC " + std::to_string(crcSent) + " for data of CRC " +
                        std::to_string(crc16(u.data));
            return u;
        }
        if (!crcBoth && crcSent != 0) u.failure = "CRC bytes without CRC: " + text(out[0]);
        const auto after = request(frame({0xA1}));
        if (!after.empty()) u.failure = "answer to the end: " + text(after[0]);
        return u;
    }

    // The client's side of a block download after the initiate was answered: sub-blocks as
    // the server sizes them, the segments in lose not delivered, sent again from the last one
    // the server confirms. crcSent replaces the end's CRC when set. Returns the answer to the
    // end, or the first frame that was not what the client waits for.
    static std::string downloadRest(const Frame &init, const Bytes &data, bool crc,
                                    const std::set<size_t> &lose = {},
                                    const uint16_t *crcSent = nullptr,
                                    std::vector<unsigned> *acked = nullptr) {
        if ((init[0] & 0xFB) != 0xA0) return "initiate answered " + text(init);
        unsigned blksize = init[4];
        size_t offset = 0, numbered = 0;
        bool lastConfirmed = false;
        while (!lastConfirmed) {
            if (blksize < 1 || blksize > 127) return "block size " + std::to_string(blksize);
            size_t seg = 0;
            bool lastSent = false;
            while (seg < blksize && !lastSent) {
                const size_t at = offset + 7 * seg;
                lastSent = at + 7 >= data.size();
                Frame f{};
                f[0] = static_cast<uint8_t>((seg + 1) | (lastSent ? 0x80 : 0));
                for (size_t i = 0; i < 7 && at + i < data.size(); i++) f[1 + i] = data[at + i];
                seg++;
                if (lose.count(++numbered) == 0) offer(f);
            }
            settle();
            const auto out = answers();
            if (out.size() != 1) return std::to_string(out.size()) + " answers to a sub-block";
            if (out[0][0] != 0xA2) return text(out[0]);
            const unsigned ackseq = out[0][1];
            if (acked) acked->push_back(ackseq);
            if (ackseq > seg) return "ackseq beyond the sub-block: " + text(out[0]);
            lastConfirmed = lastSent && ackseq == seg;
            offset += 7 * ackseq;
            blksize = out[0][2];
        }
        const unsigned n = static_cast<unsigned>((7 - data.size() % 7) % 7);
        const uint16_t c = crcSent ? *crcSent : (crc ? crc16(data) : 0);
        const auto out = request(
            frame({static_cast<uint8_t>(0xC1 | n << 2), uint8_t(c & 0xFF), uint8_t(c >> 8)}));
        if (out.size() != 1) return std::to_string(out.size()) + " answers to the end";
        return text(out[0]);
    }

    static Bytes readDomain() { return Bytes(domain, domain + kDomainSize); }

    static uint8_t *domain;
};
uint8_t *BlockTest::domain = nullptr;

// ---------------------------------------------------------------------------------------------
// Block uploads of the 4 KiB domain

struct UploadCase {
    const char *what;
    uint8_t blksize;
    bool crc;
};

class BlockUpload : public BlockTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(BlockUpload, CarriesTheDomainInSubBlocksOfTheAskedSize) {
    const UploadCase &c = GetParam();
    const auto init = request(initUpload(kDomain, 0, c.blksize, c.crc, 0));
    ASSERT_EQ(init.size(), 1u);
    // sc set (the server computes the CRC), size indicated, then the size
    EXPECT_EQ(text(init[0]), "C6" + frames::mux(kDomain, 0) + frames::le32(kDomainSize));
    const Upload u = uploadRest(init[0], c.blksize, c.crc);
    ASSERT_EQ(u.failure, "");
    EXPECT_EQ(u.data, readDomain());
    // 4096 bytes = 585 segments of 7 and one of 1
    const size_t segments = 586;
    const size_t blocks = (segments + c.blksize - 1) / c.blksize;
    ASSERT_EQ(u.subBlocks.size(), blocks);
    for (size_t i = 0; i + 1 < blocks; i++)
        EXPECT_EQ(u.subBlocks[i], c.blksize) << "sub-block " << i;
    EXPECT_EQ(u.subBlocks.back(), segments - (blocks - 1) * c.blksize);
    // the server is free again
    EXPECT_EQ(exchange(frame({0x40, 0x02, 0x20, 0x00})), "4302200078563412");
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockUpload,
                         ::testing::Values(UploadCase{"blksize 1 with CRC", 1, true},
                                           UploadCase{"blksize 1 without CRC", 1, false},
                                           UploadCase{"blksize 7 with CRC", 7, true},
                                           UploadCase{"blksize 7 without CRC", 7, false},
                                           UploadCase{"blksize 127 with CRC", 127, true},
                                           UploadCase{"blksize 127 without CRC", 127, false}),
                         [](const ::testing::TestParamInfo<UploadCase> &i) {
                             return frames::caseName(i.param.what);
                         });

// Sizes around the segment and the sub-block: the end names 7 - (size mod 7) unused bytes, none
// for a multiple of 7; 889 bytes fill a sub-block of 127 exactly.
class SizedTransfer : public BlockTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        BlockTest::SetUp();
        buf = pattern(GetParam(), 4);
        ASSERT_EQ(coOdDomainAddrSet(kDomain, 0, buf.data(), static_cast<UNSIGNED32>(buf.size())),
                  RET_OK);
    }
    Bytes buf;
};

TEST_P(SizedTransfer, UploadEndsWithTheRightUnusedBytes) {
    const auto init = request(initUpload(kDomain, 0, 127, true, 0));
    ASSERT_EQ(init.size(), 1u);
    // every sub-block confirmed whole: the answer to the last is the end
    auto out = request(frame({0xA3}));
    for (int blocks = 1; out.size() > 1 || (out.size() == 1 && out[0][0] < 0xC0); blocks++) {
        ASSERT_LE(blocks, 2);
        out = request(frame({0xA2, static_cast<uint8_t>(out.size()), 127}));
    }
    const auto &end = out;
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0][0], 0xC1 | ((7 - GetParam() % 7) % 7) << 2) << text(end[0]);
    EXPECT_EQ(end[0][1] | end[0][2] << 8, crc16(buf));
}

TEST_P(SizedTransfer, RoundTripKeepsEveryByte) {
    const Bytes want = buf;
    const auto init = request(initUpload(kDomain, 0, 127, true, 0));
    ASSERT_EQ(init.size(), 1u);
    const Upload u = uploadRest(init[0], 127, true);
    ASSERT_EQ(u.failure, "");
    EXPECT_EQ(u.data, want);
    const Bytes data = pattern(GetParam(), 5);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const auto dn = request(initDownload(kDomain, 0, true, &size));
    ASSERT_EQ(dn.size(), 1u);
    EXPECT_EQ(downloadRest(dn[0], data, true), "A100000000000000");
    EXPECT_EQ(buf, data);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SizedTransfer,
                         ::testing::Values(1u, 6u, 7u, 8u, 14u, 888u, 889u, 890u),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return "size_" + std::to_string(i.param);
                         });

TEST_F(BlockTest, UploadFollowsTheBlockSizeOfEachAnswer) {
    const auto init = request(initUpload(kText, 0, 2, true, 0));
    ASSERT_EQ(init.size(), 1u);
    // 32 bytes: 5 segments; 2, then 1, then the rest in one
    const Upload u = uploadRest(init[0], 2, true, {}, {1, 127});
    ASSERT_EQ(u.failure, "");
    EXPECT_EQ(std::string(u.data.begin(), u.data.end()), "tarvo block transfer test device");
    EXPECT_EQ(u.subBlocks, (std::vector<size_t>{2, 1, 2}));
}

TEST_F(BlockTest, UploadEndNamesTheUnusedBytesOfTheLastSegment) {
    // 32 bytes = 4 x 7 + 4: three bytes of the fifth segment are no data; CRC of the text
    request(initUpload(kText, 0, 127, true, 0));
    const auto seg = request(frame({0xA3}));
    ASSERT_EQ(seg.size(), 5u);
    EXPECT_EQ(text(seg[4]), "8576696365000000");  // last bit, seqno 5, "vice", zeros
    const auto end = request(frame({0xA2, 5, 127}));
    ASSERT_EQ(end.size(), 1u);
    const std::string t = "tarvo block transfer test device";
    const uint16_t crc = crc16(reinterpret_cast<const uint8_t *>(t.data()), t.size());
    EXPECT_EQ(text(end[0]), frames::hex({0xC1 | 3 << 2, crc & 0xFFu,
                                         static_cast<uint32_t>(crc) >> 8, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(request(frame({0xA1})).empty());
}

TEST_F(BlockTest, CrcIsCiA301s) {
    // the check value of this CRC (polynomial 0x1021, initial 0) for "123456789"
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(icoSdoBlockCrc(0, digits, sizeof digits), 0x31C3);
    // continued in pieces as the transfers compute it
    EXPECT_EQ(icoSdoBlockCrc(icoSdoBlockCrc(0, digits, 4), digits + 4, 5), 0x31C3);
    const Bytes p = pattern(1000, 3);
    EXPECT_EQ(icoSdoBlockCrc(0, p.data(), p.size()), crc16(p));
}

// ---------------------------------------------------------------------------------------------
// Protocol switch threshold

struct SwitchCase {
    const char *what;
    uint16_t index;
    uint8_t pst;
    const char *answer;  // first two characters of the initiate's answer
};

class ProtocolSwitch : public BlockTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ProtocolSwitch, AtOrBelowThresholdTheUploadIsNotABlockOne) {
    const SwitchCase &c = GetParam();
    const auto init = request(initUpload(c.index, 0, 16, true, c.pst));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(text(init[0]).substr(0, 2), c.answer) << text(init[0]);
    if (std::string(c.answer) == "41") {
        const Bytes data = segmentedRest(init[0]);
        EXPECT_EQ(std::string(data.begin(), data.end()), "tarvo block transfer test device");
    } else if (std::string(c.answer) == "C6") {
        const Upload u = uploadRest(init[0], 16, true);
        EXPECT_EQ(u.failure, "");
    }
    EXPECT_EQ(exchange(frame({0x40, 0x01, 0x10, 0x00})), "4F01100000000000");  // free
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ProtocolSwitch,
    ::testing::Values(SwitchCase{"number below threshold is expedited", kNumber, 8, "43"},
                      SwitchCase{"number at threshold is expedited", kNumber, 4, "43"},
                      SwitchCase{"number above threshold is a block", kNumber, 3, "C6"},
                      SwitchCase{"threshold 0 never switches", kNumber, 0, "C6"},
                      SwitchCase{"text at threshold is segmented", kText, 32, "41"},
                      SwitchCase{"text above threshold is a block", kText, 31, "C6"},
                      SwitchCase{"largest threshold", kText, 127, "41"}),
    [](const ::testing::TestParamInfo<SwitchCase> &i) { return frames::caseName(i.param.what); });

// ---------------------------------------------------------------------------------------------
// Lost segments

struct LossCase {
    const char *what;
    uint8_t blksize;
    std::set<size_t> lose;  // numbered over the whole transfer, 1-based
};

class LostUploadSegment : public BlockTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostUploadSegment, IsSentAgainFromTheLastOneConfirmed) {
    const LossCase &c = GetParam();
    const auto init = request(initUpload(kDomain, 0, c.blksize, true, 0));
    ASSERT_EQ(init.size(), 1u);
    const Upload u = uploadRest(init[0], c.blksize, true, c.lose);
    ASSERT_EQ(u.failure, "");
    EXPECT_EQ(u.data, readDomain());
}

INSTANTIATE_TEST_SUITE_P(Losses, LostUploadSegment,
                         ::testing::Values(LossCase{"mid sub-block", 127, {60}},
                                           LossCase{"first of a sub-block", 127, {128}},
                                           LossCase{"two in one sub-block", 127, {5, 9}},
                                           LossCase{"in two sub-blocks", 7, {3, 12}},
                                           LossCase{"first segment of all", 20, {1}}),
                         [](const ::testing::TestParamInfo<LossCase> &i) {
                             return frames::caseName(i.param.what);
                         });

TEST_F(BlockTest, LostUploadSegmentIsRepeatedWithFreshNumbers) {
    request(initUpload(kText, 0, 5, false, 0));
    auto seg = request(frame({0xA3}));
    ASSERT_EQ(seg.size(), 5u);
    // segment 3 lost: 4 and 5 are passed over, the answer confirms 2
    const auto again = request(frame({0xA2, 2, 5}));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], (Frame{0x01, 'a', 'n', 's', 'f', 'e', 'r', ' '}));  // bytes 14..20
    EXPECT_EQ(again[2][0], 0x83);                                           // now the last one
}

class LostDownloadSegment : public BlockTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostDownloadSegment, IsConfirmedUpToTheGapAndTakenWhenSentAgain) {
    const LossCase &c = GetParam();
    const Bytes data = pattern(kDomainSize, 7);
    const uint32_t size = kDomainSize;
    const auto init = request(initDownload(kDomain, 0, true, &size));
    ASSERT_EQ(init.size(), 1u);
    std::vector<unsigned> acked;
    EXPECT_EQ(downloadRest(init[0], data, true, c.lose, nullptr, &acked), "A100000000000000");
    EXPECT_EQ(readDomain(), data);
    ASSERT_FALSE(acked.empty());
    EXPECT_EQ(acked[0], *c.lose.begin() - 1) << "the first answer confirms up to the gap";
}

INSTANTIATE_TEST_SUITE_P(Losses, LostDownloadSegment,
                         ::testing::Values(LossCase{"mid sub-block", 127, {60}},
                                           LossCase{"first of all", 127, {1}},
                                           LossCase{"two in one sub-block", 127, {5, 9}}),
                         [](const ::testing::TestParamInfo<LossCase> &i) {
                             return frames::caseName(i.param.what);
                         });

// ---------------------------------------------------------------------------------------------
// Block downloads

struct DownloadCase {
    const char *what;
    bool crc;
    bool sized;
};

class BlockDownload : public BlockTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(BlockDownload, WritesTheDomainInSubBlocksOf127) {
    const DownloadCase &c = GetParam();
    const Bytes data = pattern(kDomainSize, 9);
    const uint32_t size = kDomainSize;
    const auto init = request(initDownload(kDomain, 0, c.crc, c.sized ? &size : nullptr));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(text(init[0]), "A4" + frames::mux(kDomain, 0) + "7F000000");
    std::vector<unsigned> acked;
    EXPECT_EQ(downloadRest(init[0], data, c.crc, {}, nullptr, &acked), "A100000000000000");
    EXPECT_EQ(readDomain(), data);
    // 586 segments: four full sub-blocks and one of 78
    EXPECT_EQ(acked, (std::vector<unsigned>{127, 127, 127, 127, 78}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockDownload,
                         ::testing::Values(DownloadCase{"with CRC", true, true},
                                           DownloadCase{"without CRC", false, true},
                                           DownloadCase{"without size indication", true, false}),
                         [](const ::testing::TestParamInfo<DownloadCase> &i) {
                             return frames::caseName(i.param.what);
                         });

TEST_F(BlockTest, DownloadOfANumberIsWrittenWhole) {
    const uint32_t size = 4;
    const auto init = request(initDownload(kNumber, 0, true, &size));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(downloadRest(init[0], {0x11, 0x22, 0x33, 0x44}, true), "A100000000000000");
    UNSIGNED32 v = 0;
    ASSERT_EQ(coOdGetObj_u32(kNumber, 0, &v), RET_OK);
    EXPECT_EQ(v, 0x44332211u);
}

TEST_F(BlockTest, DownloadOfATextReplacesItWhole) {
    const std::string t = "a new label";
    const uint32_t size = static_cast<uint32_t>(t.size());
    const auto init = request(initDownload(kLabel, 0, true, &size));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(downloadRest(init[0], Bytes(t.begin(), t.end()), true), "A100000000000000");
    const char *label = static_cast<const char *>(coOdGetObjAddr(kLabel, 0));
    EXPECT_EQ(std::string(label), t);  // the rest of the old text cleared
}

TEST_F(BlockTest, DownloadWithoutSizeTakesWhatTheClientSent) {
    const auto init = request(initDownload(kLabel, 0, true, nullptr));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(downloadRest(init[0], {'h', 'i'}, true), "A100000000000000");
    EXPECT_EQ(std::string(static_cast<const char *>(coOdGetObjAddr(kLabel, 0))), "hi");
}

TEST_F(BlockTest, WrongCrcAbortsAndTheStagedValueStays) {
    const std::string t = "must not arrive";
    const uint32_t size = static_cast<uint32_t>(t.size());
    const auto init = request(initDownload(kLabel, 0, true, &size));
    ASSERT_EQ(init.size(), 1u);
    const Bytes data(t.begin(), t.end());
    const uint16_t wrong = static_cast<uint16_t>(crc16(data) ^ 0x0100);
    EXPECT_EQ(downloadRest(init[0], data, true, {}, &wrong), abortOf(kLabel, 0, 0x05040004));
    EXPECT_EQ(std::string(static_cast<const char *>(coOdGetObjAddr(kLabel, 0))), "block");
}

TEST_F(BlockTest, CrcIsNotCheckedWhenTheClientHasNone) {
    const std::string t = "no crc";
    const uint32_t size = static_cast<uint32_t>(t.size());
    const auto init = request(initDownload(kLabel, 0, false, &size));
    ASSERT_EQ(init.size(), 1u);
    const uint16_t any = 0xBEEF;
    EXPECT_EQ(downloadRest(init[0], Bytes(t.begin(), t.end()), false, {}, &any),
              "A100000000000000");
}

// ---------------------------------------------------------------------------------------------
// Refusals

struct Refusal {
    const char *what;
    std::vector<Frame> before;  // requests that set the scene, answers not checked
    Frame request;
    const char *answer;  // the answer's data bytes
};

class BlockRefusal : public BlockTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BlockRefusal, AbortsWithItsCode) {
    const Refusal &r = GetParam();
    for (const Frame &f : r.before) request(f);
    EXPECT_EQ(exchange(r.request), r.answer);
    // the server is free again
    EXPECT_EQ(exchange(frame({0x40, 0x02, 0x20, 0x00})), "4302200078563412");
}

const uint32_t kSize12 = 12;

Frame F(std::initializer_list<uint8_t> bytes) {
    Frame f{};
    size_t i = 0;
    for (uint8_t b : bytes) f[i++] = b;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BlockRefusal,
    ::testing::Values(
        Refusal{"upload blksize 0", {}, F({0xA4, 0x00, 0x20, 0x00, 0, 0}), "8000200002000405"},
        Refusal{"upload blksize 128", {}, F({0xA4, 0x00, 0x20, 0x00, 128, 0}), "8000200002000405"},
        Refusal{"answer with blksize 0",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                F({0xA2, 10, 0}),
                "8000200002000405"},
        Refusal{"answer with blksize 128",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                F({0xA2, 10, 128}),
                "8000200002000405"},
        Refusal{"answer confirms more than was sent",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                F({0xA2, 11, 10}),
                "8000200003000405"},
        Refusal{"download segment number 0",
                {F({0xC6, 0x01, 0x20, 0x00, 12, 0, 0, 0})},
                F({0x00, 1, 2, 3, 4, 5, 6, 7}),
                "8001200003000405"},
        Refusal{"upload of an unknown entry",
                {},
                F({0xA4, 0x99, 0x29, 0x00, 10, 0}),
                "8099290000000206"},
        Refusal{"download to a read-only entry",
                {},
                F({0xC6, 0x03, 0x20, 0x00, 3, 0, 0, 0}),
                "8003200002000106"},
        Refusal{"download longer than the entry",
                {},
                F({0xC6, 0x02, 0x20, 0x00, 5, 0, 0, 0}),
                "8002200010000706"},
        Refusal{"download shorter than a number",
                {},
                F({0xC6, 0x02, 0x20, 0x00, 2, 0, 0, 0}),
                "8002200010000706"},
        Refusal{"start without an initiate", {}, F({0xA3}), "8000000001000405"},
        Refusal{"answer without a sub-block",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0})},
                F({0xA2, 0, 10}),
                "8000200001000405"},
        Refusal{"upload end before the last sub-block",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                F({0xA1}),
                "8000200001000405"},
        Refusal{"block upload while a segmented download is open",
                {F({0x21, 0x01, 0x20, 0x00, 12, 0, 0, 0})},
                F({0xA4, 0x00, 0x20, 0x00, 10, 0}),
                "8001200001000405"},
        Refusal{"segmented upload while a block upload is open",
                {F({0xA4, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                F({0x40, 0x02, 0x20, 0x00}),
                "8000200001000405"},
        Refusal{
            "segmented request during a block download",
            {F({0xC6, 0x01, 0x20, 0x00, 12, 0, 0, 0}), F({0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
             F({0x82, 'h', 'i', 'j', 'k', 'l', 0, 0})},
            F({0x60}),
            "8001200001000405"},
        Refusal{"reserved specifier", {}, F({0xE0, 0x00, 0x20, 0x00}), "8000200001000405"}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return frames::caseName(i.param.what); });

TEST_F(BlockTest, DataBeyondTheSizeIndicationIsTooLong) {
    const auto init = request(initDownload(kLabel, 0, false, &kSize12));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(downloadRest(init[0], Bytes(20, 'x'), false), abortOf(kLabel, 0, 0x06070012));
}

TEST_F(BlockTest, DataShortOfTheSizeIndicationIsTooShort) {
    const auto init = request(initDownload(kLabel, 0, false, &kSize12));
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(downloadRest(init[0], Bytes(5, 'x'), false), abortOf(kLabel, 0, 0x06070013));
}

TEST_F(BlockTest, ClientAbortsEndBothTransfersSilently) {
    request(initDownload(kLabel, 0, false, &kSize12));
    request(F({0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
    EXPECT_TRUE(request(F({0x80, 0x01, 0x20, 0x00, 0, 0, 0, 0x08})).empty());
    EXPECT_EQ(std::string(static_cast<const char *>(coOdGetObjAddr(kLabel, 0))), "block");
    request(initUpload(kDomain, 0, 127, false, 0));
    EXPECT_FALSE(request(F({0xA3})).empty());
    EXPECT_TRUE(request(F({0x80, 0x00, 0x20, 0x00, 0, 0, 0, 0x08})).empty());
    // nothing follows, the server is free
    EXPECT_EQ(exchange(frame({0x40, 0x02, 0x20, 0x00})), "4302200078563412");
}

// ---------------------------------------------------------------------------------------------
// Time-out and the transmit queue

struct IdleCase {
    const char *what;
    std::vector<Frame> requests;
    uint16_t index;
};

class BlockIdle : public BlockTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(BlockIdle, AClientThatFallsSilentIsTimedOut) {
    const IdleCase &c = GetParam();
    for (const Frame &f : c.requests) request(f);
    // 1000 ms: not before it (ticks of 5 ms), then within a tenth more
    tick(199);
    EXPECT_TRUE(answers().empty());
    tick(22);
    EXPECT_EQ(answers(), std::vector<Frame>{F({0x80, uint8_t(c.index & 0xFF), uint8_t(c.index >> 8),
                                               0, 0x00, 0x00, 0x04, 0x05})});
    EXPECT_EQ(exchange(frame({0x40, 0x02, 0x20, 0x00})), "4302200078563412");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, BlockIdle,
    ::testing::Values(
        IdleCase{"upload not started", {F({0xA0, 0x00, 0x20, 0x00, 10, 0})}, kDomain},
        IdleCase{"upload sub-block not answered",
                 {F({0xA0, 0x00, 0x20, 0x00, 10, 0}), F({0xA3})},
                 kDomain},
        IdleCase{"download without segments", {F({0xC2, 0x01, 0x20, 0x00, 12, 0, 0, 0})}, kLabel},
        IdleCase{"download sub-block broken off",
                 {F({0xC2, 0x01, 0x20, 0x00, 12, 0, 0, 0}),
                  F({0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})},
                 kLabel},
        IdleCase{
            "download end missing",
            {F({0xC2, 0x01, 0x20, 0x00, 12, 0, 0, 0}), F({0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
             F({0x82, 'h', 'i', 'j', 'k', 'l', 0, 0})},
            kLabel}),
    [](const ::testing::TestParamInfo<IdleCase> &i) { return frames::caseName(i.param.what); });

std::vector<CO_COMM_STATE_EVENT_T> commEvents;
void recordCommEvent(CO_COMM_STATE_EVENT_T e) {
    commEvents.push_back(e);
}

TEST_F(BlockTest, SubBlockLeavesATransmitBufferToTheOtherServices) {
    commEvents.clear();
    ASSERT_EQ(coEventRegister_COMM_EVENT(recordCommEvent), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 10), RET_OK);  // a heartbeat every 10 ms
    request(initUpload(kDomain, 0, 127, false, 0));
    fakedrv::refuseWrites(-1);  // nothing leaves: the queue fills
    offer(F({0xA3}));
    tick(4);
    // of 8 buffers the sub-block takes 7, the heartbeat the last
    EXPECT_GT(fakedrv::refusedCount(), 0u);
    for (CO_COMM_STATE_EVENT_T e : commEvents) EXPECT_NE(e, CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW);
    fakedrv::refuseWrites(0);
    settleTicking();
    std::vector<Frame> segments;
    bool heartbeat = false;
    for (const CO_CAN_FRAME_T &f : fakedrv::sent()) {
        if (f.canId == 0x705) heartbeat = true;
        if (f.canId == kAnswer) {
            Frame a{};
            std::memcpy(a.data(), f.data, 8);
            segments.push_back(a);
        }
    }
    fakedrv::sent().clear();
    EXPECT_TRUE(heartbeat);
    ASSERT_EQ(segments.size(), 127u);
    for (size_t i = 0; i < segments.size(); i++) ASSERT_EQ(segments[i][0], i + 1) << i;
    for (CO_COMM_STATE_EVENT_T e : commEvents) EXPECT_NE(e, CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW);
}

TEST_F(BlockTest, FullQueueLetsTheTaskWaitForTheNextTick) {
    request(initUpload(kDomain, 0, 127, false, 0));
    fakedrv::refuseWrites(-1);  // the driver keeps what the queue gives it
    offer(F({0xA3}));
    run(4);
    // nothing to do before the next tick: a tickless driver may sleep
    EXPECT_NE(coTimerNextDue(), 0u);
    fakedrv::refuseWrites(0);
    settleTicking();
    EXPECT_EQ(answers().size(), 127u);
}

TEST_F(BlockTest, SubBlockOnASlowLineIsNotTakenForASilentClient) {
    request(initUpload(kDomain, 0, 127, false, 0));
    fakedrv::refuseWrites(-1);
    offer(F({0xA3}));
    run(2);
    // one segment leaves every other tick: the sub-block takes 1.27 s, longer than the
    // time-out, which counts from the server's last segment while it sends
    std::vector<Frame> out;
    for (int t = 0; t < 300 && out.size() < 127; t++) {
        coTimerTick();
        run(2);
        if (t % 2 == 0) {
            fakedrv::refuseWrites(0);
            coCommTask();
            fakedrv::refuseWrites(-1);
        }
        for (const Frame &f : answers()) out.push_back(f);
    }
    fakedrv::refuseWrites(0);
    ASSERT_EQ(out.size(), 127u);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i][0], i + 1) << text(out[i]);
    EXPECT_EQ(request(F({0xA2, 127, 127})).size(), 127u);
}

TEST_F(BlockTest, NothingGoesOutInStopped) {
    request(initUpload(kDomain, 0, 127, false, 0));
    fakedrv::refuseWrites(-1);
    offer(F({0xA3}));
    run(2);
    fakedrv::offer(frames::parse("000#0205"));  // NMT stop
    run(4);
    fakedrv::refuseWrites(0);
    settle();
    const auto before = answers().size();  // what was queued before the stop
    EXPECT_LT(before, 127u);
    tick(10);
    EXPECT_TRUE(answers().empty());
}

}  // namespace
