// SDO transfer protocol as a client on the bus sees it: uploads, downloads, aborts and the
// transfer state machine of the demo device's server.
#include <algorithm>
#include <cstring>

#include "sdo_fixture.h"

extern "C" {
#include "application.h"
#include "ico_odaccess.h"
}

namespace {

// ---------------------------------------------------------------------------------------------
// Expedited uploads

class ExpeditedUpload : public SdoTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ExpeditedUpload, AnswersWithValueAndSizeBits) {
    EXPECT_EQ(exchange(GetParam().request), GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    DemoObjects, ExpeditedUpload,
    ::testing::Values(
        Exchange{"u8 error register", "4001100000000000", "5A0#4F01100000000000"},
        Exchange{"u8 output port", "4000620100000000", "5A0#4F00620100000000"},
        Exchange{"u16 heartbeat time 1000", "4017100000000000", "5A0#4B171000E8030000"},
        Exchange{"u32 device type", "4000100000000000", "5A0#4300100091018200"},
        Exchange{"u32 SDO request COB-ID", "4000120100000000", "5A0#4300120120060000"},
        Exchange{"u32 SDO response COB-ID", "4000120200000000", "5A0#43001202A0050000"},
        // only the class bits of byte 0 and the multiplexer count
        Exchange{"request with noise bits", "5F171000FFFFFFFF", "5A0#4B171000E8030000"}),
    exchangeName);

TEST_F(SdoTest, ThreeByteObjectUsesSizeBits0x47) {
    char text[3] = {'a', 'b', 'c'};
    ASSERT_EQ(coOdVisStringSet(0x2003, 0, text, 3), RET_OK);
    EXPECT_EQ(exchange("4003200000000000"), "5A0#4703200061626300");
}

TEST_F(SdoTest, UploadOfAnEmptyObjectIsOutOfMemory) {
    char text[1] = {'x'};
    ASSERT_EQ(coOdVisStringSet(0x2003, 0, text, 0), RET_OK);
    EXPECT_EQ(exchange("4003200000000000"), abortFrame(0x2003, 0, 0x05040005));
}

// ---------------------------------------------------------------------------------------------
// Segmented uploads

TEST_F(SdoTest, SevenByteUploadIsOneSegmentWithEndBit) {
    char text[7] = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    ASSERT_EQ(coOdVisStringSet(0x2003, 0, text, 7), RET_OK);
    EXPECT_EQ(exchange("4003200000000000"), "5A0#4103200007000000");
    EXPECT_EQ(exchange("6000000000000000"), "5A0#0141424344454647");
    // the transfer is over: a further segment request is refused
    EXPECT_EQ(exchange("7000000000000000"), abortFrame(0x2003, 0, 0x05040001));
}

TEST_F(SdoTest, EightByteUploadEndsWithOneByteSegment) {
    char text[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    ASSERT_EQ(coOdVisStringSet(0x2003, 0, text, 8), RET_OK);
    EXPECT_EQ(exchange("4003200000000000"), "5A0#4103200008000000");
    EXPECT_EQ(exchange("6000000000000000"), "5A0#0041424344454647");
    EXPECT_EQ(exchange("7000000000000000"), "5A0#1D48000000000000");
}

TEST_F(SdoTest, DeviceNameIs36BytesInSixSegments) {
    int exchanges = 0;
    const auto data = uploadSegmented(0x1008, 0, &exchanges);
    EXPECT_EQ(std::string(data.begin(), data.end()), "Linux CANopen slave with 401 profile");
    EXPECT_EQ(exchanges, 7);
}

TEST_F(SdoTest, Full256ByteUploadCarriesEveryByteInOrder) {
    auto *buf = static_cast<uint8_t *>(coOdGetObjAddr(0x2001, 0));
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 256; i++) buf[i] = static_cast<uint8_t>(i * 7 + 1);
    int exchanges = 0;
    const auto data = uploadSegmented(0x2001, 0, &exchanges);
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(0, std::memcmp(data.data(), buf, 256));
    EXPECT_EQ(exchanges, 38);  // initiate + 36 full segments + one of 4 bytes
}

TEST_F(SdoTest, LastSegmentOf256BytesHasFourBytesAndEndBit) {
    auto *buf = static_cast<uint8_t *>(coOdGetObjAddr(0x2001, 0));
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 0x5A, 256);
    ASSERT_EQ(exchange("4001200000000000"), "5A0#4101200000010000");
    for (int i = 0; i < 36; i++) {
        const bool odd = i & 1;
        ASSERT_EQ(exchange(odd ? "7000000000000000" : "6000000000000000"),
                  std::string("5A0#") + (odd ? "10" : "00") + "5A5A5A5A5A5A5A")
            << "segment " << i;
    }
    // 37th segment: toggle 0, 4 bytes: ((7 - 4) << 1) + 1 = 0x07
    EXPECT_EQ(exchange("6000000000000000"), "5A0#075A5A5A5A000000");
}

// ---------------------------------------------------------------------------------------------
// Downloads

TEST_F(SdoTest, ExpeditedDownloadWritesOutputPort) {
    EXPECT_EQ(exchange("2F006201A5000000"), "5A0#6000620100000000");
    UNSIGNED8 v = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &v), RET_OK);
    EXPECT_EQ(v, 0xA5);
}

TEST_F(SdoTest, ExpeditedDownloadWithoutSizeTakesObjectSize) {
    // 0x22: e = 1, s = 0 to the 2-byte EMCY inhibit time; bytes 6 and 7 are not part of it
    EXPECT_EQ(exchange("22151000D007FFFF"), "5A0#6015100000000000");
    UNSIGNED16 v = 0;
    ASSERT_EQ(coOdGetObj_u16(0x1015, 0, &v), RET_OK);
    EXPECT_EQ(v, 2000);
}

TEST_F(SdoTest, ExpeditedDownloadWithoutSizeToLongStringWritesTheFourBytes) {
    std::memset(notification, 'x', sizeof notification);
    EXPECT_EQ(exchange("220021004869212A"), "5A0#6000210000000000");
    EXPECT_EQ(std::string(notification, 4), "Hi!*");
    // the text is the value now: nothing of the old one is left behind it
    for (size_t i = 4; i < sizeof notification; i++) ASSERT_EQ(notification[i], 0) << i;
}

TEST_F(SdoTest, ExpeditedDownloadOfShortTextClearsTheRest) {
    std::memset(notification, 'x', sizeof notification);
    // 0x27: e = 1, s = 1, n = 1: three bytes
    EXPECT_EQ(exchange("2700210041424300"), "5A0#6000210000000000");
    EXPECT_EQ(std::string(notification), "ABC");
}

TEST_F(SdoTest, SegmentedDownloadOfText) {
    std::memset(notification, 'x', sizeof notification);
    const std::string text = "Hello, CANopen!";  // 15 bytes: 7 + 7 + 1
    EXPECT_EQ(exchange("210021000F000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange(downloadSegment(0, {'H', 'e', 'l', 'l', 'o', ',', ' '}, false)),
              "5A0#2000000000000000");
    EXPECT_EQ(exchange(downloadSegment(1, {'C', 'A', 'N', 'o', 'p', 'e', 'n'}, false)),
              "5A0#3000000000000000");
    EXPECT_EQ(exchange("0D21000000000000"), "5A0#2000000000000000");
    EXPECT_EQ(std::string(notification), text);
    for (size_t i = text.size(); i < sizeof notification; i++) ASSERT_EQ(notification[i], 0);
}

// The size indication is what the client sends: more is too long even where the object has
// room for it, and a last segment short of it is too short. Either way the object keeps its
// value.
TEST_F(SdoTest, SegmentedDownloadMustMatchItsSizeIndication) {
    struct Case {
        const char *what;
        const char *initiate;
        std::vector<std::string> segments;  // the last one is answered with the abort
        uint32_t code;
    } cases[] = {
        {"5 announced, 7 sent",
         "2100210005000000",
         {downloadSegment(0, {'B', 'B', 'B', 'B', 'B', 'B', 'B'}, false)},
         0x06070012},
        {"1 announced, 8 sent",
         "2100210001000000",
         {downloadSegment(0, {'1', '2', '3', '4', '5', '6', '7'}, false)},
         0x06070012},
        {"8 announced, 9 sent",
         "2100210008000000",
         {downloadSegment(0, {'1', '2', '3', '4', '5', '6', '7'}, false),
          downloadSegment(1, {'8', '9'}, true)},
         0x06070012},
        {"60 announced, 3 sent",
         "210021003C000000",
         {downloadSegment(0, {'B', 'B', 'B'}, true)},
         0x06070013},
        {"14 announced, 7 sent",
         "210021000E000000",
         {downloadSegment(0, {'B', 'B', 'B', 'B', 'B', 'B', 'B'}, false),
          downloadSegment(1, {}, true)},
         0x06070013},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(notification, 0, sizeof notification);
        std::memset(notification, 'A', 60);
        ASSERT_EQ(exchange(c.initiate), "5A0#6000210000000000");
        for (size_t i = 0; i + 1 < c.segments.size(); i++)
            ASSERT_EQ(exchange(c.segments[i]).substr(0, 6),
                      "5A0#" + std::string(i % 2 ? "30" : "20"));
        EXPECT_EQ(exchange(c.segments.back()), abortFrame(0x2100, 0, c.code));
        EXPECT_EQ(std::string(notification), std::string(60, 'A'));
        // and the server is free
        EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
    }
}

// A download that does not complete leaves the object as it was, however it ends; the write
// indication runs only for a complete one.
TEST_F(SdoTest, UnfinishedDownloadLeavesTheOldValue) {
    const std::string bs = downloadSegment(0, {'B', 'B', 'B', 'B', 'B', 'B', 'B'}, false);
    struct Case {
        const char *what;
        void (*end)();
    } cases[] = {
        {"client abort", [] { EXPECT_TRUE(request("8000210000000000").empty()); }},
        {"wrong toggle",
         [] { EXPECT_EQ(exchange("0042424242424242"), abortFrame(0x2100, 0, 0x05030000)); }},
        {"another initiate",
         [] { EXPECT_EQ(exchange("4000100000000000"), abortFrame(0x2100, 0, 0x05040001)); }},
        {"reset communication",
         [] {
             receive("000#8220");
             sent();
         }},
        {"client gone",
         [] {
             tick(sdoAbortedTicks());
             EXPECT_EQ(sdoSent(), std::vector<std::string>{abortFrame(0x2100, 0, 0x05040000)});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(notification, 0, sizeof notification);
        std::memset(notification, 'A', 60);
        ASSERT_EQ(exchange("210021000E000000"), "5A0#6000210000000000");  // 14 bytes
        ASSERT_EQ(exchange(bs), "5A0#2000000000000000");
        c.end();
        EXPECT_EQ(std::string(notification), std::string(60, 'A'));
    }
    // complete, the whole text is written at once
    ASSERT_EQ(exchange("210021000E000000"), "5A0#6000210000000000");
    ASSERT_EQ(exchange(bs), "5A0#2000000000000000");
    EXPECT_EQ(std::string(notification), std::string(60, 'A'));
    ASSERT_EQ(exchange(downloadSegment(1, {'B', 'B', 'B', 'B', 'B', 'B', 'B'}, true)),
              "5A0#3000000000000000");
    EXPECT_EQ(std::string(notification), std::string(14, 'B'));
}

// A segmented download to an entry larger than the staging space (the largest writable
// object the device declares) is refused at once: out of memory.
TEST_F(SdoTest, SegmentedDownloadLargerThanTheStageIsOutOfMemory) {
    char big[CO_SDO_SERVER_STAGE_SIZE + 1] = {};
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, big, sizeof big), RET_OK);
    EXPECT_EQ(exchange("2100210002000000"), abortFrame(0x2100, 0, 0x05040005));
    char fits[CO_SDO_SERVER_STAGE_SIZE] = {};
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, fits, sizeof fits), RET_OK);
    EXPECT_EQ(exchange("2100210002000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange(downloadSegment(0, {'o', 'k'}, true)), "5A0#2000000000000000");
    EXPECT_EQ(std::string(fits), "ok");
}

TEST_F(SdoTest, LastSegmentWithoutDataCompletesTheDownload) {
    struct Case {
        const char *initiate;
        const char *segments[2];
        const char *answers[2];
        const char *text;
    } cases[] = {
        // 0 bytes announced, 0x0F right away: t = 0, no data, end
        {"2100210000000000", {"0F00000000000000", nullptr}, {"5A0#2000000000000000", nullptr}, ""},
        // one full segment, then 0x1F: t = 1, no data, end
        {"2100210007000000",
         {"0041424344454647", "1F00000000000000"},
         {"5A0#2000000000000000", "5A0#3000000000000000"},
         "ABCDEFG"},
    };
    for (const auto &c : cases) {
        std::memset(notification, 'x', sizeof notification);
        ASSERT_EQ(exchange(c.initiate), "5A0#6000210000000000");
        for (int i = 0; i < 2 && c.segments[i]; i++)
            EXPECT_EQ(exchange(c.segments[i]), c.answers[i]) << c.text;
        EXPECT_EQ(std::string(notification), c.text);
        // free again: a new download is accepted
        EXPECT_EQ(exchange("2F00620101000000"), "5A0#6000620100000000");
    }
}

TEST_F(SdoTest, SegmentedDownloadToSmallNumberIsWrittenAtTheEnd) {
    // 2-byte EMCY inhibit time sent in two segments of one byte each
    EXPECT_EQ(exchange("2115100002000000"), "5A0#6015100000000000");
    EXPECT_EQ(exchange(downloadSegment(0, {0xB8}, false)), "5A0#2000000000000000");
    UNSIGNED16 v = 1;
    ASSERT_EQ(coOdGetObj_u16(0x1015, 0, &v), RET_OK);
    EXPECT_EQ(v, 0) << "nothing is written before the value is complete";
    EXPECT_EQ(exchange(downloadSegment(1, {0x0B}, true)), "5A0#3000000000000000");
    ASSERT_EQ(coOdGetObj_u16(0x1015, 0, &v), RET_OK);
    EXPECT_EQ(v, 3000);
}

TEST_F(SdoTest, SegmentedDownloadEndingShortOfANumberIsRefusedAndWritesNothing) {
    ASSERT_EQ(coOdPutObj_u16(0x1015, 0, 7), RET_OK);
    EXPECT_EQ(exchange("2115100002000000"), "5A0#6015100000000000");
    EXPECT_EQ(exchange(downloadSegment(0, {0x01}, true)), abortFrame(0x1015, 0, 0x06070010));
    UNSIGNED16 v = 0;
    ASSERT_EQ(coOdGetObj_u16(0x1015, 0, &v), RET_OK);
    EXPECT_EQ(v, 7);
}

// ---------------------------------------------------------------------------------------------
// Aborts a single request produces

class SingleRequestAbort : public SdoTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(SingleRequestAbort, IsAnsweredWithTheAbort) {
    EXPECT_EQ(exchange(GetParam().request), GetParam().response);
    // and the server is free afterwards
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
}

INSTANTIATE_TEST_SUITE_P(
    Demo, SingleRequestAbort,
    ::testing::Values(
        Exchange{"write read-only entry", "2300100001000000", "5A0#8000100002000106"},
        Exchange{"write constant sub 0", "2F00620005000000", "5A0#8000620002000106"},
        Exchange{"read unknown index", "4002100000000000", "5A0#8002100000000206"},
        Exchange{"write unknown index", "2F02100000000000", "5A0#8002100000000206"},
        Exchange{"read unknown sub-index", "4018100500000000", "5A0#8018100511000906"},
        Exchange{"read sub 1 of a VAR", "4000100100000000", "5A0#8000100111000906"},
        Exchange{"2 bytes to a 1-byte entry", "2B006201AAAA0000", "5A0#8000620110000706"},
        Exchange{"1 byte to a 2-byte number", "2F17100001000000", "5A0#8017100010000706"},
        Exchange{"segmented 5 bytes to 1 byte", "2100620105000000", "5A0#8000620110000706"},
        Exchange{"segmented 101 bytes to 100", "2100210065000000", "5A0#8000210010000706"},
        Exchange{"segmented without size", "2000210000000000", "5A0#8000210001000405"},
        Exchange{"block upload", "A000200100000000", "5A0#8000200101000405"},
        Exchange{"block download", "C017100000000000", "5A0#8017100001000405"},
        Exchange{"reserved", "E000620300000000", "5A0#8000620301000405"},
        Exchange{"upload segment, none open", "6000000000000000", "5A0#8000000001000405"},
        Exchange{"download segment, none open", "0000000000000000", "5A0#8000000001000405"}),
    exchangeName);

TEST_F(SdoTest, FailedWritesLeaveTheValue) {
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x11), RET_OK);
    request("2B00620122220000");  // too long
    request("2000620100000000");  // segmented without size
    UNSIGNED8 v = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &v), RET_OK);
    EXPECT_EQ(v, 0x11);
}

TEST_F(SdoTest, SegmentCarryingMoreThanRoomIsOutOfMemory) {
    // the collected value of a 1-byte object
    EXPECT_EQ(exchange("2100620101000000"), "5A0#6000620100000000");
    EXPECT_EQ(exchange("0001020304050607"), abortFrame(0x6200, 1, 0x05040005));

    // a string written in place: 14 of 15 bytes used, then 7 more
    char text[15] = {};
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, text, sizeof text), RET_OK);
    EXPECT_EQ(exchange("210021000F000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange("0041414141414141"), "5A0#2000000000000000");
    EXPECT_EQ(exchange("1042424242424242"), "5A0#3000000000000000");
    EXPECT_EQ(exchange("0043434343434343"), abortFrame(0x2100, 0, 0x05040005));
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\0')) << "nothing written";
}

// The application may give a string entry another buffer while a transfer is open: the
// transfer keeps the room it started with and never writes or reads past either buffer.
TEST_F(SdoTest, EntryGivenAnotherBufferDuringATransferIsNeverOverrun) {
    char small[3] = {};
    char large[20] = {};
    // started on 3 bytes (collected), continued after the switch to 20: still 3 bytes room
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, small, sizeof small), RET_OK);
    ASSERT_EQ(exchange("2100210003000000"), "5A0#6000210000000000");
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, large, sizeof large), RET_OK);
    EXPECT_EQ(exchange("0041424344454647"), abortFrame(0x2100, 0, 0x05040005));

    // started on 20 bytes (in place), continued after the switch to 3
    EXPECT_EQ(exchange("2100210014000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange("0041424344454647"), "5A0#2000000000000000");
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, small, sizeof small), RET_OK);
    EXPECT_EQ(exchange("1041424344454647"), abortFrame(0x2100, 0, 0x05040005));
    EXPECT_EQ(std::string(large, sizeof large), std::string(sizeof large, '\0'));

    // an upload of 20 bytes whose buffer shrinks to 3 after the first segment
    std::memcpy(large, "ABCDEFG", 7);
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, large, sizeof large), RET_OK);
    ASSERT_EQ(exchange("4000210000000000"), "5A0#4100210014000000");
    ASSERT_EQ(exchange("6000000000000000"), "5A0#0041424344454647");
    ASSERT_EQ(coOdVisStringSet(0x2100, 0, small, sizeof small), RET_OK);
    EXPECT_EQ(exchange("7000000000000000"), abortFrame(0x2100, 0, 0x05040005));
}

// ---------------------------------------------------------------------------------------------
// The state machine

TEST_F(SdoTest, WrongToggleEndsTheTransfer) {
    struct Case {
        const char *what;
        const char *initiate;
        const char *initAnswer;
        const char *badSegment;
        const char *goodSegment;
        uint16_t index;
    } cases[] = {
        {"upload", "4008100000000000", "5A0#4108100024000000", "7000000000000000",
         "6000000000000000", 0x1008},
        {"download", "2100210008000000", "5A0#6000210000000000", "1041424344454647",
         "0041424344454647", 0x2100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exchange(c.initiate), c.initAnswer) << c.what;
        EXPECT_EQ(exchange(c.badSegment), abortFrame(c.index, 0, 0x05030000)) << c.what;
        // nothing open any more, not even for the toggle that would have been right
        EXPECT_EQ(exchange(c.goodSegment), abortFrame(c.index, 0, 0x05040001)) << c.what;
    }
}

TEST_F(SdoTest, SecondInitiateWhileOpenAbortsWithTheOpenMultiplexer) {
    const Exchange second[] = {
        {"upload", "4000100000000000", "5A0#4300100091018200"},
        {"download", "2F006201AA000000", "5A0#6000620100000000"},
    };
    for (const auto &s : second) {
        ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
        EXPECT_EQ(exchange(s.request), abortFrame(0x1008, 0, 0x05040001)) << s.what;
        // the open transfer ended; the same initiate now succeeds
        EXPECT_EQ(exchange(s.request), s.response) << s.what;
    }
}

TEST_F(SdoTest, WrongSegmentKindEndsTheTransfer) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    EXPECT_EQ(exchange("0000000000000000"), abortFrame(0x1008, 0, 0x05040001));
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x1008, 0, 0x05040001));

    ASSERT_EQ(exchange("2100210008000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x2100, 0, 0x05040001));
    EXPECT_EQ(exchange("0041424344454647"), abortFrame(0x2100, 0, 0x05040001));
}

TEST_F(SdoTest, ClientAbortEndsTheTransferSilently) {
    ASSERT_EQ(exchange("2100210008000000"), "5A0#6000210000000000");
    EXPECT_TRUE(request("8000210000000000").empty());
    EXPECT_EQ(exchange("0041424344454647"), abortFrame(0x2100, 0, 0x05040001));

    // an abort with nothing open is not answered either
    EXPECT_TRUE(request("8000100000000000").empty());
}

TEST_F(SdoTest, BlockRequestDuringTransferCarriesItsOwnMultiplexer) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    EXPECT_EQ(exchange("A001200000000000"), abortFrame(0x2001, 0, 0x05040001));
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x2001, 0, 0x05040001));
}

TEST_F(SdoTest, FramesThatAreNotRequestsGetNoAnswer) {
    const char *frames[] = {
        "620#40001000000000",    // 7 bytes
        "620#4000100000",        // 5 bytes
        "620#",                  // empty
        "620#R8",                // remote frame
        "621#4000100000000000",  // another node's server
    };
    for (const char *f : frames) {
        receive(f);
        EXPECT_TRUE(sent().empty()) << f;
    }
    // a short frame does not disturb an open transfer
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    receive("620#60000000000000");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(exchange("6000000000000000"), "5A0#004C696E75782043");
}

TEST_F(SdoTest, OnlyPreOperationalAndOperationalServe) {
    struct Step {
        const char *nmt;
        bool answered;
    } steps[] = {
        {"000#0220", false},  // stopped
        {"000#8020", true},   // pre-operational
        {"000#0120", true},   // operational
        {"000#0200", false},  // stopped (all nodes)
    };
    for (const auto &s : steps) {
        receive(s.nmt);
        sent();
        const auto out = request("4000100000000000");
        EXPECT_EQ(out.size(), s.answered ? 1u : 0u) << s.nmt;
    }
}

TEST_F(SdoTest, StoppingKeepsTheOpenTransfer) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    receive("000#0220");
    sent();
    EXPECT_TRUE(request("6000000000000000").empty());
    receive("000#8020");
    sent();
    EXPECT_EQ(exchange("6000000000000000"), "5A0#004C696E75782043");
}

// A client that goes away leaves its transfer open only until the time-out: then the server
// aborts it (0x05040000, with the transfer's multiplexer), and the next client is served.
TEST_F(SdoTest, IdleTransferIsAbortedAfterTheTimeout) {
    struct Case {
        const char *what;
        const char *initiate;
        const char *answer;
        uint16_t index;
    } cases[] = {
        {"upload", "4008100000000000", "5A0#4108100024000000", 0x1008},
        {"download", "2100210014000000", "5A0#6000210000000000", 0x2100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(exchange(c.initiate), c.answer);
        tick(sdoTimeoutTicks() - 1u);
        EXPECT_TRUE(sdoSent().empty()) << "not before the time-out";
        tick(sdoAbortedTicks() - sdoTimeoutTicks() + 1u);
        EXPECT_EQ(sdoSent(), std::vector<std::string>{abortFrame(c.index, 0, 0x05040000)});
        EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
        tick(2u * sdoTimeoutTicks());
        EXPECT_TRUE(sdoSent().empty()) << "aborted once";
    }
}

// Every request served restarts the time-out: a slow but live client is never cut off, and
// a transfer that ended leaves no timer behind.
TEST_F(SdoTest, EachRequestRestartsTheTimeout) {
    const unsigned slow = sdoTimeoutTicks() - 2u;
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    uint8_t t = 0;
    for (int i = 0; i < 6; i++, t ^= 1) {  // 36 bytes: six segments
        tick(slow);
        sent();
        const auto out = request(t ? "7000000000000000" : "6000000000000000");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0].substr(4, 2), "80") << "segment " << i << ": " << out[0];
    }
    tick(2u * sdoTimeoutTicks());
    EXPECT_TRUE(sdoSent().empty());
}

// In Stopped no SDO frame may leave and an open transfer stays open: the time-out's abort
// waits until the node serves SDO again.
TEST_F(SdoTest, TimeoutAbortWaitsForTheEndOfStopped) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    receive("000#0220");
    sent();
    tick(3u * sdoTimeoutTicks());
    EXPECT_TRUE(sdoSent().empty());
    receive("000#8020");
    tick(sdoTimeoutTicks());
    EXPECT_EQ(sdoSent(), std::vector<std::string>{abortFrame(0x1008, 0, 0x05040000)});
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x1008, 0, 0x05040001)) << "ended";
}

TEST_F(SdoTest, ResetCommunicationDropsOpenTransferWithoutAFrame) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    receive("000#8220");
    for (const auto &f : sent()) EXPECT_NE(f.substr(0, 4), "5A0#") << f;
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x1008, 0, 0x05040001));
}

// ---------------------------------------------------------------------------------------------
// A full transmit queue

class FullQueue : public SdoTest {
protected:
    // Occupy all five transmit buffers with frames the device refuses.
    static void fillQueue() {
        fakedrv::refuseWrites(-1);
        const uint8_t filler[8] = {0xEE, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 5; i++) ASSERT_EQ(icoTransmitMessage(0, filler, 0), RET_OK);
        ASSERT_EQ(icoTransmitMessage(0, filler, 0), RET_DRV_TRANS_BUFFER_FULL);
    }
    // Let the device accept again; the frames it then sends, fillers left out.
    static std::vector<std::string> drain() {
        fakedrv::refuseWrites(0);
        run(10);
        std::vector<std::string> out;
        for (const auto &f : sent())
            if (f != "5A0#EE00000000000000") out.push_back(f);
        return out;
    }
};

TEST_F(FullQueue, RefusedInitiateResponseLeavesNoUploadOpen) {
    fillQueue();
    receive("620#4008100000000000");
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x1008, 0, 0x05040001));
}

TEST_F(FullQueue, RefusedSegmentResponseEndsTheDownload) {
    std::memset(notification, 'x', sizeof notification);
    ASSERT_EQ(exchange("2100210008000000"), "5A0#6000210000000000");
    fillQueue();
    receive("620#0041424344454647");
    EXPECT_TRUE(drain().empty());
    // the transfer is over, and the segment's data was never written
    EXPECT_EQ(std::string(notification, sizeof notification),
              std::string(sizeof notification, 'x'));
    EXPECT_EQ(exchange("1048000000000000"), abortFrame(0x2100, 0, 0x05040001));
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
}

TEST_F(FullQueue, RefusedUploadSegmentEndsTheUpload) {
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    fillQueue();
    receive("620#6000000000000000");
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(exchange("7000000000000000"), abortFrame(0x1008, 0, 0x05040001));
}

TEST_F(FullQueue, AbortWaitsInTheQueueWhileTheDeviceRefuses) {
    // four fillers: the abort finds the last buffer and leaves after them
    fakedrv::refuseWrites(-1);
    const uint8_t filler[8] = {0xEE, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) ASSERT_EQ(icoTransmitMessage(0, filler, 0), RET_OK);
    receive("620#4002100000000000");
    EXPECT_EQ(drain(), std::vector<std::string>{abortFrame(0x1002, 0, 0x06020000)});
}

// ---------------------------------------------------------------------------------------------
// Decision behind skipping the limit check of a segmented initiate: every entry of the demo
// dictionary that can only be downloaded in segments (more than 4 bytes) is a string or a
// domain, for which the limit check has nothing to check.

// The staging space of segmented downloads is sized to the largest writable entry of the
// dictionary: every writable entry fits, and none is left unused.
TEST(SdoDictionary, StageHoldsTheLargestWritableEntry) {
    fakedrv::reset();
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    UNSIGNED32 largest = 0;
    for (const CO_OD_ASSIGN_T &a : od_assign) {
        for (unsigned sub = 0; sub <= a.highestSub; sub++) {
            const CO_OBJECT_DESC_T *d = nullptr;
            if (coOdGetObjDescPtr(a.index, static_cast<UNSIGNED8>(sub), &d) != RET_OK) continue;
            if ((coOdGetObjAttribute(d) & CO_OD_WRITABLE) == 0u) continue;
            largest = std::max(largest, coOdGetObjSize(d));
        }
    }
    EXPECT_EQ(largest, CO_SDO_SERVER_STAGE_SIZE);
}

TEST(SdoDictionary, EntriesLargerThanFourBytesHaveNoLimitCheck) {
    fakedrv::reset();
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    const uint16_t indexes[] = {0x1000, 0x1001, 0x1003, 0x1008, 0x1014, 0x1015, 0x1017, 0x1018,
                                0x1029, 0x1200, 0x1400, 0x1600, 0x1800, 0x1A00, 0x2001, 0x2002,
                                0x2003, 0x2004, 0x2100, 0x3000, 0x6200, 0x6202};
    int large = 0;
    for (uint16_t index : indexes) {
        const UNSIGNED8 subs = icoOdGetNumberOfSubs(index);
        ASSERT_GT(subs, 0) << std::hex << index;
        for (unsigned sub = 0; sub < 256; sub++) {
            const CO_OBJECT_DESC_T *d = nullptr;
            if (coOdGetObjDescPtr(index, static_cast<UNSIGNED8>(sub), &d) != RET_OK) continue;
            if (coOdGetObjSize(d) <= 4) continue;
            large++;
            EXPECT_TRUE(d->dType == CO_DTYPE_VS_PTR || d->dType == CO_DTYPE_VS_CONST ||
                        d->dType == CO_DTYPE_OS_PTR || d->dType == CO_DTYPE_DOMAIN)
                << std::hex << index << " sub " << sub;
            const UNSIGNED8 any[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(icoOdCheckObjLimits(d, any), RET_OK) << std::hex << index;
        }
    }
    EXPECT_EQ(large, 5);  // 0x1008, 0x2001, 0x2003, 0x2004, 0x2100
}

}  // namespace
