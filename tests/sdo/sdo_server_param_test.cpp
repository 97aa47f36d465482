// SDO server parameters (0x1200), its initialisation and reset, the abort-code table and the
// application's read, check-write and write indications.
#include <algorithm>
#include <cstring>

#include "sdo_fixture.h"

extern "C" {
#include "application.h"
#include "ico_cobhandler.h"
}

namespace {

// ---------------------------------------------------------------------------------------------
// Abort codes

struct AbortRow {
    RET_T reason;
    uint32_t code;
};

// The codes as a client expects them (CiA 301).
const AbortRow kAbortCodes[] = {
    {RET_TOGGLE_MISMATCH, 0x05030000},
    {RET_SDO_TIMEOUT, 0x05040000},
    {RET_SDO_UNKNOWN_CCS, 0x05040001},
    {RET_SERVICE_BUSY, 0x05040001},
    {RET_SDO_WRONG_BLOCKSIZE, 0x05040002},
    {RET_SDO_WRONG_SEQ_NR, 0x05040003},
    {RET_SDO_CRC_ERROR, 0x05040004},
    {RET_OUT_OF_MEMORY, 0x05040005},
    {RET_SDO_TRANSFER_NOT_SUPPORTED, 0x06010000},
    {RET_NO_READ_PERM, 0x06010001},
    {RET_NO_WRITE_PERM, 0x06010002},
    {RET_IDX_NOT_FOUND, 0x06020000},
    {RET_OD_ACCESS_ERROR, 0x06040047},
    {RET_HARDWARE_ERROR, 0x06060000},
    {RET_SDO_DATA_TYPE_NOT_MATCH, 0x06070010},
    {RET_SDO_DATA_LEN_TOO_HIGH, 0x06070012},
    {RET_SDO_DATA_LEN_TOO_LOW, 0x06070013},
    {RET_SUBIDX_NOT_FOUND, 0x06090011},
    {RET_SDO_INVALID_VALUE, 0x06090030},
    {RET_MAP_ERROR, 0x06040041},
    {RET_MAP_LEN_ERROR, 0x06040042},
    {RET_PARAMETER_INCOMPATIBLE, 0x06040043},
    {RET_ERROR_STORE, 0x08000020},
    {RET_ERROR_PRESENT_DEVICE_STATE, 0x08000022},
    {RET_VALUE_NOT_AVAILABLE, 0x08000024},
};

uint32_t expectedCode(int reason) {
    for (const auto &row : kAbortCodes)
        if (row.reason == reason) return row.code;
    return 0x08000000;
}

TEST(SdoAbortCode, EveryResultMapsToItsCode) {
    for (int r = RET_OK; r <= RET_SDO_DATA_LEN_TOO_LOW + 5; r++)
        EXPECT_EQ(icoSdoAbortCode(static_cast<RET_T>(r)), expectedCode(r)) << "result " << r;
    // some unlisted results, spelled out
    EXPECT_EQ(icoSdoAbortCode(RET_DRV_TRANS_BUFFER_FULL), 0x08000000u);
    EXPECT_EQ(icoSdoAbortCode(RET_COB_DISABLED), 0x08000000u);
    EXPECT_EQ(icoSdoAbortCode(RET_INVALID_PARAMETER), 0x08000000u);
}

// ---------------------------------------------------------------------------------------------
// Indications

std::vector<std::string> calls;
RET_T readAnswer = RET_OK;
RET_T checkWriteAnswer = RET_OK;
RET_T writeAnswerA = RET_OK;
RET_T writeAnswerB = RET_OK;
RET_T executeAnswer = RET_OK;  // what every function returns in its executing pass
std::vector<std::string> checkWriteData;
void (*onReadExecute)() = nullptr;

std::string callText(const char *who, BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index,
                     UNSIGNED8 sub) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %u %04X %u", who, execute ? "exec" : "ask", sdoNr, index,
                  sub);
    return buf;
}

RET_T readInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 sub) {
    calls.push_back(callText("read", execute, sdoNr, index, sub));
    if (execute && onReadExecute) onReadExecute();
    return execute ? executeAnswer : readAnswer;
}

RET_T checkWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 sub,
                    const UNSIGNED8 *pData) {
    calls.push_back(callText("check", execute, sdoNr, index, sub));
    checkWriteData.push_back(hex(pData, 4));
    return execute ? executeAnswer : checkWriteAnswer;
}

RET_T writeIndA(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 sub) {
    calls.push_back(callText("writeA", execute, sdoNr, index, sub));
    return execute ? executeAnswer : writeAnswerA;
}

RET_T writeIndB(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 sub) {
    calls.push_back(callText("writeB", execute, sdoNr, index, sub));
    return execute ? executeAnswer : writeAnswerB;
}

class SdoIndication : public SdoTest {
protected:
    void SetUp() override {
        SdoTest::SetUp();
        calls.clear();
        checkWriteData.clear();
        readAnswer = checkWriteAnswer = writeAnswerA = writeAnswerB = executeAnswer = RET_OK;
        onReadExecute = nullptr;
    }
    static std::vector<std::string> takeCalls() {
        auto out = calls;
        calls.clear();
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST_F(SdoIndication, RegistriesHoldOneReadOneCheckWriteTwoWrite) {
    EXPECT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    EXPECT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    EXPECT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    EXPECT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndB), RET_OK);
    EXPECT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_EVENT_NO_RESSOURCE);
    // the refused registrations changed nothing: one read call per pass
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(takeCalls(), (Calls{"read ask 1 1000 0", "read exec 1 1000 0"}));
}

// A NULL registration takes its slot but is never called: the request is answered normally.
TEST_F(SdoIndication, NullRegistrationsAreSkipped) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(nullptr), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(nullptr), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(nullptr), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(exchange("2F00620107000000"), "5A0#6000620100000000");
    EXPECT_EQ(takeCalls(), (Calls{"writeA ask 1 6200 1", "writeA exec 1 6200 1"}));
}

TEST_F(SdoIndication, ReadIsAskedAndExecutedBeforeTheValueIsTaken) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    onReadExecute = [] { ASSERT_EQ(coOdPutObj_u32(0x2002, 0, 0x00012345), RET_OK); };
    EXPECT_EQ(exchange("4002200000000000"), "5A0#4302200045230100");
    EXPECT_EQ(takeCalls(), (Calls{"read ask 1 2002 0", "read exec 1 2002 0"}));

    // segmented: once at the initiate, not per segment
    ASSERT_EQ(exchange("4008100000000000"), "5A0#4108100024000000");
    ASSERT_EQ(exchange("6000000000000000").substr(0, 6), "5A0#00");
    EXPECT_EQ(takeCalls(), (Calls{"read ask 1 1008 0", "read exec 1 1008 0"}));
}

TEST_F(SdoIndication, ReadRefusalIsTheAbortAndSkipsTheExecutingPass) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    readAnswer = RET_ERROR_PRESENT_DEVICE_STATE;
    EXPECT_EQ(exchange("4000100000000000"), "5A0#8000100022000008");
    EXPECT_EQ(takeCalls(), (Calls{"read ask 1 1000 0"}));
    // a refused segmented upload opens nothing
    EXPECT_EQ(exchange("4008100000000000"), abortFrame(0x1008, 0, 0x08000022));
    readAnswer = RET_OK;
    EXPECT_EQ(exchange("6000000000000000"), abortFrame(0x1008, 0, 0x05040001));
}

TEST_F(SdoIndication, NoIndicationForEntriesTheServerRefusesItself) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    request("4002100000000000");  // unknown index
    request("2F00100001000000");  // read-only
    request("2B00620100000000");  // too long
    EXPECT_TRUE(takeCalls().empty());
}

// Every code of the abort table reaches the client when an indication returns its result.
TEST_F(SdoIndication, EveryResultOfARefusalBecomesItsAbortCode) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    for (int r = RET_INVALID_PARAMETER; r <= RET_SDO_DATA_LEN_TOO_LOW; r++) {
        readAnswer = static_cast<RET_T>(r);
        EXPECT_EQ(exchange("4017100000000000"), abortFrame(0x1017, 0, expectedCode(r)))
            << "result " << r;
    }
}

TEST_F(SdoIndication, ExecutingPassResultsAreIgnored) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    executeAnswer = RET_HARDWARE_ERROR;
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(exchange("2F00620177000000"), "5A0#6000620100000000");
}

TEST_F(SdoIndication, ExpeditedDownloadAsksCheckWriteWithTheDataThenWrite) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    EXPECT_EQ(exchange("2B151000D0070000"), "5A0#6015100000000000");
    EXPECT_EQ(takeCalls(), (Calls{"check ask 1 1015 0", "check exec 1 1015 0",
                                  "writeA ask 1 1015 0", "writeA exec 1 1015 0"}));
    EXPECT_EQ(checkWriteData, (std::vector<std::string>{"D0070000", "D0070000"}));
}

TEST_F(SdoIndication, CheckWriteRefusalWritesNothing) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    checkWriteAnswer = RET_SDO_INVALID_VALUE;
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x11), RET_OK);
    EXPECT_EQ(exchange("2F00620122000000"), abortFrame(0x6200, 1, 0x06090030));
    UNSIGNED8 v = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &v), RET_OK);
    EXPECT_EQ(v, 0x11);
    EXPECT_EQ(takeCalls(), (Calls{"check ask 1 6200 1"}));
}

// For a download of up to 4 bytes the write indication's refusal restores the old value.
TEST_F(SdoIndication, WriteRefusalRestoresSmallEntries) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    writeAnswerA = RET_ERROR_STORE;
    struct Case {
        const char *what;
        std::vector<std::string> requests;
        uint16_t index;
        uint8_t sub;
    } cases[] = {
        {"1 byte expedited", {"2F00620199000000"}, 0x6200, 1},
        {"2 bytes expedited", {"2B1710003412FFFF"}, 0x1017, 0},
        {"2 bytes without size", {"2217100034120000"}, 0x1017, 0},
        {"2 bytes segmented", {"2117100002000000", "0B34120000000000"}, 0x1017, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UNSIGNED8 before[4] = {0};
        UNSIGNED8 after[4] = {0};
        std::memcpy(before, coOdGetObjAddr(c.index, c.sub), c.index == 0x1017 ? 2 : 1);
        std::string last;
        for (const auto &r : c.requests) last = exchange(r);
        EXPECT_EQ(last, abortFrame(c.index, c.sub, 0x08000020));
        std::memcpy(after, coOdGetObjAddr(c.index, c.sub), c.index == 0x1017 ? 2 : 1);
        EXPECT_EQ(0, std::memcmp(before, after, 4));
        EXPECT_EQ(takeCalls().size(), 1u) << "asked once, not executed";
    }
}

TEST_F(SdoIndication, WriteRefusalOfASegmentedTextKeepsTheData) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    writeAnswerA = RET_SDO_INVALID_VALUE;
    ASSERT_EQ(exchange("2100210003000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange(downloadSegment(0, {'a', 'b', 'c'}, true)),
              abortFrame(0x2100, 0, 0x06090030));
    EXPECT_EQ(std::string(notification), "abc");
}

// A segmented download is indicated once, when it is complete; one that never completes is
// not indicated at all.
TEST_F(SdoIndication, SegmentedWriteIsIndicatedOnceWhenComplete) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    const std::string seg0 = downloadSegment(0, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, false);
    ASSERT_EQ(exchange("210021000E000000"), "5A0#6000210000000000");
    ASSERT_EQ(exchange(seg0), "5A0#2000000000000000");
    EXPECT_TRUE(takeCalls().empty());
    ASSERT_EQ(exchange(downloadSegment(1, {'h', 'i', 'j', 'k', 'l', 'm', 'n'}, true)),
              "5A0#3000000000000000");
    EXPECT_EQ(takeCalls(), (Calls{"writeA ask 1 2100 0", "writeA exec 1 2100 0"}));
    EXPECT_STREQ(notification, "abcdefghijklmn");

    ASSERT_EQ(exchange("210021000E000000"), "5A0#6000210000000000");
    ASSERT_EQ(exchange(seg0), "5A0#2000000000000000");
    EXPECT_TRUE(request("8000210000000000").empty());  // the client gives up
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_STREQ(notification, "abcdefghijklmn");
}

TEST_F(SdoIndication, SecondRegisteredWriteIndicationIsAskedFirst) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndA), RET_OK);
    ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeIndB), RET_OK);
    EXPECT_EQ(exchange("2F00620101000000"), "5A0#6000620100000000");
    EXPECT_EQ(takeCalls(), (Calls{"writeB ask 1 6200 1", "writeA ask 1 6200 1",
                                  "writeB exec 1 6200 1", "writeA exec 1 6200 1"}));

    writeAnswerB = RET_PARAMETER_INCOMPATIBLE;
    EXPECT_EQ(exchange("2F00620102000000"), abortFrame(0x6200, 1, 0x06040043));
    EXPECT_EQ(takeCalls(), (Calls{"writeB ask 1 6200 1"}));

    writeAnswerB = RET_OK;
    writeAnswerA = RET_MAP_ERROR;
    EXPECT_EQ(exchange("2F00620103000000"), abortFrame(0x6200, 1, 0x06040041));
    EXPECT_EQ(takeCalls(), (Calls{"writeB ask 1 6200 1", "writeA ask 1 6200 1"}));
    UNSIGNED8 v = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &v), RET_OK);
    EXPECT_EQ(v, 1);
}

// A segmented download to an entry of at most 4 bytes is checked like an expedited one, with
// the collected value, once it is complete.
TEST_F(SdoIndication, SmallSegmentedDownloadIsCheckedWithItsData) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    EXPECT_EQ(exchange("2100620101000000"), "5A0#6000620100000000");
    EXPECT_TRUE(takeCalls().empty()) << "the size indication is no value";
    EXPECT_EQ(exchange(downloadSegment(0, {0x5C}, true)), "5A0#2000000000000000");
    EXPECT_EQ(takeCalls(), (Calls{"check ask 1 6200 1", "check exec 1 6200 1"}));
    EXPECT_EQ(checkWriteData, (std::vector<std::string>{"5C000000", "5C000000"}));
}

// A larger one is collected and written when complete: the application decides at the
// initiate, before any data arrives, and is given the size indication.
TEST_F(SdoIndication, LargeSegmentedDownloadIsCheckedAtTheInitiate) {
    ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkWriteInd), RET_OK);
    std::strcpy(notification, "old");
    checkWriteAnswer = RET_ERROR_PRESENT_DEVICE_STATE;
    EXPECT_EQ(exchange("2100210009000000"), abortFrame(0x2100, 0, 0x08000022));
    EXPECT_EQ(exchange("0041424344454647"), abortFrame(0x2100, 0, 0x05040001));
    EXPECT_STREQ(notification, "old");
    EXPECT_EQ(checkWriteData, (std::vector<std::string>{"09000000"}));

    checkWriteAnswer = RET_OK;
    takeCalls();
    EXPECT_EQ(exchange("2100210009000000"), "5A0#6000210000000000");
    EXPECT_EQ(exchange("0041424344454647"), "5A0#2000000000000000");
    EXPECT_EQ(exchange(downloadSegment(1, {'H', 'I'}, true)), "5A0#3000000000000000");
    EXPECT_STREQ(notification, "ABCDEFGHI");
    EXPECT_EQ(takeCalls(), (Calls{"check ask 1 2100 0", "check exec 1 2100 0"}));
}

// ---------------------------------------------------------------------------------------------
// Initialisation, defaults and reset

TEST_F(SdoTest, ServerRecordAndDefaults) {
    EXPECT_EQ(coSdoServerInit(2), RET_INVALID_PARAMETER);  // the one record is in use
    auto *rec = static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 1));
    auto *tr = static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 2));
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(*rec, 0x620u);
    EXPECT_EQ(*tr, 0x5A0u);
    EXPECT_NE(icoSdoGetObjectAddr(1, 3), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(1, 0), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(1, 4), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(2, 1), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(0, 1), nullptr);
}

TEST_F(SdoTest, DynamicallyAllocatedCobIdIsDroppedAtReset) {
    auto *rec = static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 1));
    auto *tr = static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 2));
    *rec |= 0x40000000u;
    icoSdoServerReset();
    EXPECT_EQ(*rec, 0x80000000u);
    EXPECT_EQ(*tr, 0x80000000u);
    EXPECT_TRUE(request("4000100000000000").empty());

    // reset communication gives server 1 its defaults before the reset
    receive("000#8220");
    sent();
    EXPECT_EQ(*rec, 0x620u);
    EXPECT_EQ(*tr, 0x5A0u);
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
}

TEST_F(SdoTest, NewCobIdsTakeEffectAtOnce) {
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x80000620u), RET_OK);
    EXPECT_TRUE(request("4000100000000000").empty());
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x6A0u), RET_OK);
    receive("6A0#4000100000000000");
    EXPECT_EQ(sent(), std::vector<std::string>{"5A0#4300100091018200"});

    ASSERT_EQ(coOdSetCobid(0x1200, 2, 0x6B0u), RET_OK);
    receive("6A0#4000100000000000");
    EXPECT_EQ(sent(), std::vector<std::string>{"6B0#4300100091018200"});
    // 29-bit identifiers
    ASSERT_EQ(coOdSetCobid(0x1200, 2, 0x20012345u), RET_OK);
    receive("6A0#4000100000000000");
    EXPECT_EQ(sent(), std::vector<std::string>{"00012345#4300100091018200"});

    // reset communication brings the defaults back
    receive("000#8220");
    sent();
    EXPECT_EQ(exchange("4000100000000000"), "5A0#4300100091018200");
}

TEST_F(SdoTest, ChangeHookByServerAndSubIndex) {
    EXPECT_EQ(icoSdoObjChanged(1, 1), RET_OK);
    EXPECT_EQ(icoSdoObjChanged(1, 3), RET_OK);
    EXPECT_EQ(icoSdoObjChanged(2, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoSdoCheckObjLimitNode(1), RET_OK);
    EXPECT_EQ(icoSdoCheckObjLimitNode(2), RET_SDO_TRANSFER_NOT_SUPPORTED);
}

TEST_F(SdoTest, CobIdLimitRules) {
    struct Case {
        uint16_t server;
        uint8_t sub;
        uint32_t value;
        RET_T expected;
    };
    // both COB-IDs valid (the defaults)
    const Case whileValid[] = {
        {1, 1, 0x6A0, RET_SDO_INVALID_VALUE},  // valid over valid
        {1, 1, 0x620, RET_SDO_INVALID_VALUE},  // even the same one
        {1, 2, 0x6B0, RET_SDO_INVALID_VALUE},
        {1, 1, 0x80000000, RET_OK},  // invalidating is always allowed
        {1, 2, 0x800005A0, RET_OK},
        {1, 3, 0x80000000, RET_SUBIDX_NOT_FOUND},
        {1, 0, 0x80000000, RET_SUBIDX_NOT_FOUND},
        {2, 1, 0x80000000, RET_SDO_TRANSFER_NOT_SUPPORTED},
        {0, 1, 0x6A0, RET_SDO_TRANSFER_NOT_SUPPORTED},
    };
    for (const auto &c : whileValid)
        EXPECT_EQ(icoSdoCheckObjLimitCobId(c.server, c.sub, c.value), c.expected)
            << std::hex << c.sub << " " << c.value;

    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x80000620u), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1200, 2, 0x800005A0u), RET_OK);
    const Case whileInvalid[] = {
        {1, 1, 0x6A0, RET_OK},
        {1, 2, 0x6B0, RET_OK},
        {1, 1, 0x181, RET_OK},
        {1, 1, 0x600, RET_OK},       // the exception
        {1, 2, 0x580, RET_OK},       // the exception
        {1, 1, 0x20000620, RET_OK},  // 29-bit: the ranges are 11-bit identifiers
        {1, 1, 0x000, RET_SDO_INVALID_VALUE},
        {1, 1, 0x050, RET_SDO_INVALID_VALUE},
        {1, 1, 0x620, RET_SDO_INVALID_VALUE},  // inside 0x601..0x67F
        {1, 2, 0x5A0, RET_SDO_INVALID_VALUE},  // inside 0x581..0x5FF
        {1, 1, 0x6E0, RET_SDO_INVALID_VALUE},
        {1, 2, 0x701, RET_SDO_INVALID_VALUE},
        {1, 2, 0x7FF, RET_SDO_INVALID_VALUE},
    };
    for (const auto &c : whileInvalid)
        EXPECT_EQ(icoSdoCheckObjLimitCobId(c.server, c.sub, c.value), c.expected)
            << std::hex << c.sub << " " << c.value;
}

// ---------------------------------------------------------------------------------------------
// A small dictionary of the test's own, bound over the demo's once the stack runs: the server
// parameters writable over SDO and entries the demo lacks.

constexpr UNSIGNED16 R = CO_OD_READABLE, W = CO_OD_WRITABLE, N = CO_OD_NUMERIC,
                     L = CO_OD_HAS_LIMITS;

const CO_OD_ASSIGN_T kAssign[] = {
    {0x1200, 4, 3, CO_ODTYPE_STRUCT, 0}, {0x1201, 1, 3, CO_ODTYPE_STRUCT, 4},
    {0x2000, 1, 0, CO_ODTYPE_VAR, 5},    {0x2006, 1, 0, CO_ODTYPE_VAR, 6},
    {0x2007, 1, 0, CO_ODTYPE_VAR, 7},    {0x2008, 1, 0, CO_ODTYPE_VAR, 8},
    {0x2009, 1, 0, CO_ODTYPE_VAR, 9},
};
const CO_OBJECT_DESC_T kDesc[] = {
    {0, CO_DTYPE_U8_CONST, 0, R | N, 0, 0, 0},
    {1, CO_DTYPE_U32_SDO_SERVER, 1, R | W | N, 0, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, R | W | N, 0, 0, 0},
    {3, CO_DTYPE_U8_SDO_SERVER, 1, R | W | N, 0, 0, 0},
    {3, CO_DTYPE_U8_SDO_SERVER, 2, R | W | N, 0, 0, 0},  // a server that does not exist
    {0, CO_DTYPE_U8_VAR, 0, W | N, 0, 0, 0},             // write-only
    {0, CO_DTYPE_U32_SYNC, 0, R | W | N | L, 0, 0, 0},   // limits on a type without a check
    {0, CO_DTYPE_OS_PTR, 0, R | W | N, 0, 0, 0},         // an 8-byte number
    {0, CO_DTYPE_OS_PTR, 1, R | W, 0, 0, 0},             // 8 octets
    {0, CO_DTYPE_DOMAIN, 0, R | W, 0, 0, 0},             // larger than the stage
};
const UNSIGNED8 kConstU8[] = {3};
UNSIGNED8 varU8[1];
OCTET_STRING octets0[8];
OCTET_STRING octets1[8];
OCTET_STRING *octetStrings[] = {octets0, octets1};
UNSIGNED32 octetLens[] = {8, 8};
CO_DOMAIN_PTR domain0;
CO_DOMAIN_PTR *domains[] = {&domain0};
UNSIGNED32 domainLens[] = {0};
UNSIGNED8 domainBytes[CO_SDO_SERVER_STAGE_SIZE * 2];

class SdoOwnDictionary : public SdoTest {
protected:
    void SetUp() override {
        SdoTest::SetUp();
        static CO_OD_DATA_VARIABLES_T vars;
        std::memset(&vars, 0, sizeof vars);
        vars.odConst_u8 = kConstU8;
        vars.odVar_u8 = varU8;
        vars.odOctetString = octetStrings;
        vars.odOctetStringLen = octetLens;
        vars.domainPtr = domains;
        vars.domainLen = domainLens;
        domain0 = domainBytes;
        domainLens[0] = sizeof domainBytes;
        std::memset(domainBytes, 'd', sizeof domainBytes);
        coOdInitOdPtr(kAssign, sizeof kAssign / sizeof kAssign[0], kDesc,
                      sizeof kDesc / sizeof kDesc[0], nullptr, &vars);
        std::memset(octets0, 'o', sizeof octets0);
        std::memset(octets1, 'o', sizeof octets1);
    }
};

class OwnDictionaryRequest : public SdoOwnDictionary,
                             public ::testing::WithParamInterface<Exchange> {};

TEST_P(OwnDictionaryRequest, IsAnswered) {
    EXPECT_EQ(exchange(GetParam().request), GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OwnDictionaryRequest,
    ::testing::Values(
        Exchange{"read write-only entry", "4000200000000000", "5A0#8000200001000106"},
        Exchange{"limits on a type without check", "2306200001000000", "5A0#8006200047000406"},
        Exchange{"write node-id of no server", "2F01120305000000", "5A0#8001120300000106"},
        Exchange{"read node-id of no server", "4001120300000000", "5A0#8001120324000008"},
        Exchange{"write node-id of server 1", "2F00120305000000", "5A0#6000120300000000"},
        Exchange{"8-byte number without size", "2207200001020304", "5A0#8007200010000706"},
        Exchange{"4 bytes to an 8-byte number", "2307200001020304", "5A0#8007200010000706"},
        Exchange{"valid request COB-ID over valid", "2300120180060000", "5A0#8000120130000906"},
        Exchange{"valid response COB-ID over valid", "23001202B0050000", "5A0#8000120230000906"}),
    exchangeName);

TEST_F(SdoOwnDictionary, ExpeditedWithoutSizeToOctetsWritesFourBytes) {
    EXPECT_EQ(exchange("2208200061626364"), "5A0#6008200000000000");
    EXPECT_EQ(std::string(octets1, 8), "abcdoooo");
}

// A domain is the application's buffer of a size set at run time, larger than any stage: it
// is written as the segments arrive, and the application hears of it once it is complete.
TEST_F(SdoOwnDictionary, DomainIsDownloadedInPlace) {
    const uint32_t n = CO_SDO_SERVER_STAGE_SIZE + 5u;
    EXPECT_EQ(exchange("21092000" + le32(n)), "5A0#6009200000000000");
    uint8_t t = 0;
    for (uint32_t done = 0; done < n; done += 7, t ^= 1) {
        const uint32_t k = std::min<uint32_t>(7u, n - done);
        std::vector<uint8_t> seg(k, static_cast<uint8_t>('0' + done / 7 % 10));
        EXPECT_EQ(exchange(downloadSegment(t, seg, done + k == n)).substr(0, 6),
                  t ? "5A0#30" : "5A0#20");
        EXPECT_EQ(domainBytes[done], '0' + done / 7 % 10) << "written as it arrives";
    }
    EXPECT_EQ(domainBytes[n], 'd');
}

TEST_F(SdoOwnDictionary, ClientNodeIdIsReadBack) {
    ASSERT_EQ(exchange("2F00120305000000"), "5A0#6000120300000000");
    EXPECT_EQ(exchange("4000120300000000"), "5A0#4F00120305000000");
}

// The size indication of a segmented download is not the value: it is not checked as a
// COB-ID, the collected data is.
TEST_F(SdoOwnDictionary, SegmentedCobIdDownloadChecksTheData) {
    // bytes 4..7 = 4 would be a valid identifier over a valid one
    EXPECT_EQ(exchange("2100120104000000"), "5A0#6000120100000000");
    EXPECT_EQ(exchange(downloadSegment(0, {0xA0, 0x06, 0, 0}, true)),
              abortFrame(0x1200, 1, 0x06090030));
    EXPECT_EQ(*static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 1)), 0x620u);

    // invalidating is accepted and takes effect: requests on 0x620 are not received any more
    EXPECT_EQ(exchange("2100120104000000"), "5A0#6000120100000000");
    EXPECT_EQ(exchange(downloadSegment(0, {0x20, 0x06, 0, 0x80}, true)), "5A0#2000000000000000");
    EXPECT_EQ(*static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 1)), 0x80000620u);
    EXPECT_TRUE(request("4000120100000000").empty());
}

TEST_F(SdoOwnDictionary, CobIdsChangedOverSdoAreInvalidatedFirst) {
    auto trCobId = [] { return *static_cast<UNSIGNED32 *>(icoSdoGetObjectAddr(1, 2)); };
    // invalidate the request COB-ID: confirmed, then nothing arrives on 0x620
    EXPECT_EQ(exchange("2300120120060080"), "5A0#6000120100000000");
    EXPECT_TRUE(request("4000120100000000").empty());
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x6A0u), RET_OK);

    // invalidate the response COB-ID: accepted, but there is no COB left to confirm it on
    receive("6A0#23001202A0050080");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(trCobId(), 0x800005A0u);
    // a restricted identifier is refused (the abort has no COB either)
    receive("6A0#23001202C0050000");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(trCobId(), 0x800005A0u);
    // a free one is taken, and the response already leaves on it
    receive("6A0#23001202B0060000");
    EXPECT_EQ(sent(), std::vector<std::string>{"6B0#6000120200000000"});
    // and now it is valid: changing it again needs invalidating first
    receive("6A0#23001202C0060000");
    EXPECT_EQ(sent(), std::vector<std::string>{"6B0#8000120230000906"});
    EXPECT_EQ(trCobId(), 0x6B0u);
}

}  // namespace
