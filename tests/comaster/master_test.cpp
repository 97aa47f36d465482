// The master engine's SDO client and capture, against a scripted SDO server in memory.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "master.h"

namespace {

using comaster::Frame;
using comaster::Master;
using comaster::SdoResult;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNode = 32;

// A minimal CiA 301 SDO server for node 32 that answers synchronously to every request and
// checks what the client sends. Faults can be switched on per test.
class FakeServer : public comaster::Bus {
public:
    std::map<std::pair<uint16_t, uint8_t>, Bytes> objects;
    bool silent = false;      // never answers
    bool badToggle = false;   // answers segments with the wrong toggle bit
    std::vector<Frame> sent;  // everything the client sent
    std::deque<Frame> pending;

    int send(const Frame &f) override {
        sent.push_back(f);
        if (f.id == 0x600u + kNode && !silent) serve(f);
        return 0;
    }
    bool receive(Frame &f, int) override {
        if (pending.empty()) return false;
        f = pending.front();
        pending.pop_front();
        return true;
    }

private:
    uint16_t index = 0;
    uint8_t sub = 0;
    Bytes upload;
    size_t offset = 0;
    uint8_t toggle = 0;
    enum { Idle, Up, Down } state = Idle;
    size_t downSize = 0;

    Frame reply(uint8_t cmd) {
        Frame r;
        r.id = 0x580u + kNode;
        r.len = 8;
        r.data[0] = cmd;
        r.data[1] = static_cast<uint8_t>(index);
        r.data[2] = static_cast<uint8_t>(index >> 8);
        r.data[3] = sub;
        return r;
    }
    void abort(uint32_t code) {
        Frame r = reply(0x80);
        for (int i = 0; i < 4; i++) r.data[4 + i] = static_cast<uint8_t>(code >> (8 * i));
        pending.push_back(r);
        state = Idle;
    }
    void serve(const Frame &f) {
        EXPECT_EQ(f.len, 8) << "SDO requests have 8 bytes";
        const uint8_t cmd = f.data[0];
        switch (cmd & 0xE0) {
            case 0x40: {  // initiate upload
                index = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
                sub = f.data[3];
                auto it = objects.find({index, sub});
                if (it == objects.end()) return abort(0x06020000);
                upload = it->second;
                if (upload.size() <= 4) {
                    Frame r = reply(static_cast<uint8_t>(0x43 | ((4 - upload.size()) << 2)));
                    std::copy(upload.begin(), upload.end(), r.data.begin() + 4);
                    pending.push_back(r);
                    return;
                }
                Frame r = reply(0x41);
                for (int i = 0; i < 4; i++)
                    r.data[4 + i] = static_cast<uint8_t>(upload.size() >> (8 * i));
                pending.push_back(r);
                state = Up;
                offset = 0;
                toggle = 0;
                return;
            }
            case 0x60: {  // upload segment
                if (state != Up) return abort(0x05040001);
                if ((cmd & 0x10) != toggle) return abort(0x05030000);
                const size_t n = std::min<size_t>(7, upload.size() - offset);
                const bool last = offset + n == upload.size();
                Frame r;
                r.id = 0x580u + kNode;
                r.len = 8;
                r.data[0] = static_cast<uint8_t>((badToggle ? toggle ^ 0x10 : toggle) |
                                                 ((7 - n) << 1) | (last ? 1 : 0));
                std::copy(upload.begin() + offset, upload.begin() + offset + n, r.data.begin() + 1);
                pending.push_back(r);
                offset += n;
                toggle ^= 0x10;
                if (last) state = Idle;
                return;
            }
            case 0x20: {  // initiate download
                index = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
                sub = f.data[3];
                if ((cmd & 0x02) != 0) {
                    EXPECT_NE(cmd & 0x01, 0) << "expedited downloads indicate their size";
                    const size_t n = 4 - ((cmd >> 2) & 3);
                    objects[{index, sub}] = Bytes(f.data.begin() + 4, f.data.begin() + 4 + n);
                    pending.push_back(reply(0x60));
                    return;
                }
                EXPECT_NE(cmd & 0x01, 0) << "segmented downloads indicate their size";
                downSize = f.data[4] | f.data[5] << 8 | f.data[6] << 16 | f.data[7] << 24;
                upload.clear();
                state = Down;
                toggle = 0;
                pending.push_back(reply(0x60));
                return;
            }
            case 0x00: {  // download segment
                if (state != Down) return abort(0x05040001);
                if ((cmd & 0x10) != toggle) return abort(0x05030000);
                const size_t n = 7 - ((cmd >> 1) & 7);
                upload.insert(upload.end(), f.data.begin() + 1, f.data.begin() + 1 + n);
                Frame r;
                r.id = 0x580u + kNode;
                r.len = 8;
                r.data[0] = static_cast<uint8_t>(0x20 | (badToggle ? toggle ^ 0x10 : toggle));
                pending.push_back(r);
                toggle ^= 0x10;
                if ((cmd & 1) != 0) {
                    EXPECT_EQ(upload.size(), downSize);
                    objects[{index, sub}] = upload;
                    state = Idle;
                }
                return;
            }
            case 0x80:  // client abort
                state = Idle;
                return;
            default:
                return abort(0x05040001);
        }
    }
};

Bytes pattern(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(0xA0 + i));
    return b;
}

class MasterSdo : public ::testing::TestWithParam<size_t> {
protected:
    FakeServer server;
    Master master{server};
};

TEST_P(MasterSdo, UploadReturnsTheWholeValue) {
    const Bytes value = pattern(GetParam());
    server.objects[{0x2000, 1}] = value;
    Bytes got;
    SdoResult r = master.upload(kNode, 0x2000, 1, got);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(got, value);
    EXPECT_EQ(server.sent.front().str(), "620#4000200100000000");
}

TEST_P(MasterSdo, DownloadStoresTheWholeValue) {
    const Bytes value = pattern(GetParam());
    SdoResult r = master.download(kNode, 0x2100, 0, value);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ((server.objects[{0x2100, 0}]), value);
    const uint8_t first = server.sent.front().data[0];
    if (GetParam() <= 4) {
        EXPECT_EQ(first, 0x23 | ((4 - GetParam()) << 2)) << "expedited with size";
        EXPECT_EQ(server.sent.size(), 1u);
    } else {
        EXPECT_EQ(first, 0x21) << "segmented with size";
        EXPECT_EQ(server.sent.size(), 1 + (GetParam() + 6) / 7);
    }
}

// Expedited sizes, one segment, exact multiples of 7 and the device's 256-byte strings.
INSTANTIATE_TEST_SUITE_P(Sizes, MasterSdo, ::testing::Values(1, 2, 3, 4, 5, 7, 8, 14, 15, 100, 256),
                         [](const auto &info) { return std::to_string(info.param) + "Bytes"; });

TEST(MasterSdoErrors, ServerAbortIsReportedWithItsMeaning) {
    FakeServer server;
    Master master(server);
    Bytes got;
    SdoResult r = master.upload(kNode, 0x1234, 0, got);
    EXPECT_EQ(r.status, SdoResult::Abort);
    EXPECT_EQ(r.abortCode, 0x06020000u);
    EXPECT_EQ(r.message(), "SDO abort 0x06020000: object does not exist in the object dictionary");
}

TEST(MasterSdoErrors, SilenceTimesOutAndAbortsTheTransfer) {
    FakeServer server;
    server.silent = true;
    Master master(server);
    master.setSdoTimeout(20);
    Bytes got;
    SdoResult r = master.upload(kNode, 0x1000, 0, got);
    EXPECT_EQ(r.status, SdoResult::Timeout);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[1].str(), "620#8000100000000405");
}

TEST(MasterSdoErrors, WrongToggleEndsTheTransfer) {
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        FakeServer server;
        server.badToggle = true;
        server.objects[{0x2001, 0}] = pattern(20);
        Master master(server);
        Bytes got;
        SdoResult r = upload ? master.upload(kNode, 0x2001, 0, got)
                             : master.download(kNode, 0x2001, 0, pattern(20));
        EXPECT_EQ(r.status, SdoResult::Protocol);
        EXPECT_EQ(r.abortCode, 0x05030000u);
        EXPECT_EQ(server.sent.back().data[0], 0x80) << "the client aborted";
    }
}

TEST(MasterCapture, WaitsFindLoggedAndNewFrames) {
    FakeServer bus;
    Master master(bus);
    bus.pending.push_back(Frame::parse("720#00"));
    bus.pending.push_back(Frame::parse("720#7F"));
    bus.pending.push_back(Frame::parse("1A0#01020304"));
    auto boot = master.waitBootup(kNode, 100, 0);
    ASSERT_TRUE(boot);
    auto hb = master.waitHeartbeat(kNode, 100, 0);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->frame.str(), "720#7F");
    EXPECT_FALSE(master.waitBootup(kNode, 10, master.mark())) << "only frames after the mark";
    EXPECT_EQ(master.log().size(), 3u);
    EXPECT_EQ(master.log()[2].frame.str(), "1A0#01020304");
    EXPECT_LE(master.log()[0].at, master.log()[2].at);
}

TEST(MasterHelpers, NmtFrames) {
    FakeServer bus;
    Master master(bus);
    using comaster::NmtCommand;
    const std::pair<NmtCommand, const char *> cases[] = {
        {NmtCommand::Start, "000#0120"},          {NmtCommand::Stop, "000#0220"},
        {NmtCommand::PreOperational, "000#8020"}, {NmtCommand::ResetNode, "000#8120"},
        {NmtCommand::ResetComm, "000#8220"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(master.nmt(c.first, kNode), 0);
        EXPECT_EQ(bus.sent.back().str(), c.second);
    }
    ASSERT_EQ(master.nmt(NmtCommand::Start, 0), 0);
    EXPECT_EQ(bus.sent.back().str(), "000#0100");
}

TEST(MasterHelpers, HexAndAbortTexts) {
    Bytes b;
    EXPECT_TRUE(comaster::parseHex("0a1B ff", b));
    EXPECT_EQ(b, (Bytes{0x0A, 0x1B, 0xFF}));
    EXPECT_EQ(comaster::hex(b), "0A1BFF");
    EXPECT_TRUE(comaster::parseHex("", b));
    EXPECT_TRUE(b.empty());
    for (const char *bad : {"1", "0g", "1 2", "0x12"})
        EXPECT_FALSE(comaster::parseHex(bad, b)) << bad;
    EXPECT_STREQ(comaster::abortText(0x06010002), "attempt to write a read only object");
    EXPECT_STREQ(comaster::abortText(0x12345678), "unknown abort code");
    EXPECT_STREQ(comaster::nmtStateName(0x7F), "pre-operational");
}

}  // namespace
