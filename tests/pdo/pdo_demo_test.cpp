// Transmit and receive PDOs of the demo device (TPDO 1 on 0x1A0 carrying 0x3000 sub 1
// and 2, RPDO 1 on 0x220 carrying 0x6200 sub 1 to 3), driven through NMT, SDO and
// frames on the recording driver.

#include <gtest/gtest.h>

#include <cstdio>

#include "gen_objdict.h"
#include "pdo_test_util.h"

using namespace pdotest;

namespace {

using PdoDemoTest = PdoFixture;

void setCounters(UNSIGNED16 a, UNSIGNED16 b) {
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, a), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 2, b), RET_OK);
}

std::vector<UNSIGNED8> outputs() {
    std::vector<UNSIGNED8> v(3);
    for (UNSIGNED8 s = 1; s <= 3; s++) EXPECT_EQ(coOdGetObj_u8(0x6200, s, &v[s - 1u]), RET_OK);
    return v;
}

TEST_F(PdoDemoTest, EnteringOperationalSendsMappedCountersLittleEndian) {
    setCounters(0x1234, 0x03E8);
    start();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#3412E803"});

    setCounters(0x0001, 0xFFFE);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    run();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#0100FEFF"});
}

// The request checks and the transmission types of this build, in their order.
struct ReqCase {
    bool operational;
    UNSIGNED16 pdoNr;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    RET_T expected;
    bool sends;
};

class PdoRequestTest : public PdoFixture, public ::testing::WithParamInterface<ReqCase> {};

TEST_P(PdoRequestTest, RequestResult) {
    const ReqCase &c = GetParam();
    ASSERT_EQ(coOdPutObj_u8(0x1800, 2, c.transType), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, c.cobId), RET_OK);
    if (c.operational) start();
    sent();
    EXPECT_EQ(coPdoReqNr(c.pdoNr, 0), c.expected);
    run();
    EXPECT_EQ(withId(sent(), "1A0").size(), c.sends ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PdoRequestTest,
    ::testing::Values(
        // NMT state first, whatever else is wrong
        ReqCase{false, 1, 0x1A0, 254, RET_INVALID_NMT_STATE, false},
        ReqCase{false, 2, 0x800001A0, 1, RET_INVALID_NMT_STATE, false},
        ReqCase{true, 2, 0x1A0, 254, RET_INVALID_PARAMETER, false},
        // invalid COB-ID before the transmission type
        ReqCase{true, 1, 0x800001A0, 1, RET_COB_DISABLED, false},
        ReqCase{true, 1, 0x800001A0, 253, RET_COB_DISABLED, false},
        ReqCase{true, 1, 0x1A0, 0, RET_OK, false}, ReqCase{true, 1, 0x1A0, 240, RET_OK, false},
        ReqCase{true, 1, 0x1A0, 241, RET_OK, true}, ReqCase{true, 1, 0x1A0, 252, RET_OK, true},
        ReqCase{true, 1, 0x1A0, 253, RET_PARAMETER_INCOMPATIBLE, false},
        ReqCase{true, 1, 0x1A0, 254, RET_OK, true}, ReqCase{true, 1, 0x1A0, 255, RET_OK, true}),
    [](const auto &info) {
        const ReqCase &c = info.param;
        char name[64];
        std::snprintf(name, sizeof name, "%s_pdo%u_cob%08X_type%u", c.operational ? "op" : "preop",
                      static_cast<unsigned>(c.pdoNr), static_cast<unsigned>(c.cobId),
                      static_cast<unsigned>(c.transType));
        return std::string(name);
    });

TEST_F(PdoDemoTest, RemoteRequestAnsweredOnlyWhileOperationalAndAllowed) {
    setCounters(0x0102, 0x0304);
    receive("1A0#R");
    EXPECT_TRUE(withId(sent(), "1A0").empty()) << "pre-operational";

    start();
    sent();
    receive("1A0#R");
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#02010403"});

    // type 253 is refused for requests but served on remote request
    ASSERT_EQ(coOdPutObj_u8(0x1800, 2, 253), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_PARAMETER_INCOMPATIBLE);
    setCounters(0x0A0B, 0x0C0D);
    receive("1A0#R");
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#0B0A0D0C"});

    // synchronous types are never sent
    ASSERT_EQ(coOdPutObj_u8(0x1800, 2, 1), RET_OK);
    receive("1A0#R");
    EXPECT_TRUE(withId(sent(), "1A0").empty());

    // bit 30: no remote requests
    ASSERT_EQ(coOdPutObj_u8(0x1800, 2, 254), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x400001A0), RET_OK);
    sent();
    receive("1A0#R");
    EXPECT_TRUE(withId(sent(), "1A0").empty());
}

TEST_F(PdoDemoTest, EventTimerSendsEvery200TicksWhileOperational) {
    start();
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u) << "sent at once";
    tick(199);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);
    tick(200);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);

    // an application request adds a frame and does not shift the period
    tick(100);
    setCounters(7, 8);
    ASSERT_EQ(coPdoReqNr(1, 0), RET_OK);
    tick(100);
    EXPECT_EQ(withId(sent(), "1A0"), (std::vector<std::string>{"1A0#07000800", "1A0#07000800"}));

    preOperational();
    tick(600);
    EXPECT_TRUE(withId(sent(), "1A0").empty()) << "stopped outside Operational";

    // a second start sends at once and restarts the period
    start();
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);
    tick(199);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);
}

TEST_F(PdoDemoTest, InvalidCobIdStopsEventTimerAtOnce) {
    start();
    tick(100);
    sent();
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x800001A0), RET_OK);
    tick(600);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
    EXPECT_EQ(coPdoReqNr(1, 0), RET_COB_DISABLED);

    // valid again: the timer runs from the write on
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x1A0), RET_OK);
    tick(199);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);
}

TEST_F(PdoDemoTest, EventTimeWrittenWhileValidRestartsTimer) {
    start();
    tick(150);
    EXPECT_EQ(sdoWrite(0x1800, 5, 500, 2), sdoDownloadOk(0x1800, 5));
    sent();
    tick(99);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);
    tick(100);
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);

    // event time 0: nothing periodic
    EXPECT_EQ(sdoWrite(0x1800, 5, 0, 2), sdoDownloadOk(0x1800, 5));
    tick(1000);
    EXPECT_TRUE(withId(sent(), "1A0").empty());
}

TEST_F(PdoDemoTest, ReqObjRequestsEveryPdoMappingTheObject) {
    start();
    sent();
    EXPECT_EQ(coPdoReqObj(0x3000, 2, 0), RET_OK);
    run();
    EXPECT_EQ(withId(sent(), "1A0").size(), 1u);

    EXPECT_EQ(coPdoReqObj(0x6200, 1, 0), RET_OK) << "not mapped in any TPDO";
    EXPECT_EQ(coPdoReqObj(0x5555, 0, 0), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coPdoReqObj(0x3000, 3, 0), RET_SUBIDX_NOT_FOUND);
    run();
    EXPECT_TRUE(withId(sent(), "1A0").empty());

    preOperational();
    EXPECT_EQ(coPdoReqObj(0x3000, 1, 0), RET_INVALID_NMT_STATE);
}

// The RPDO: length check with EMCY 0x8210, data in mapping order, extra bytes ignored.
struct RxCase {
    const char *name;
    const char *frame;
    bool applied;
    bool emcy;
};

class PdoReceiveTest : public PdoFixture, public ::testing::WithParamInterface<RxCase> {};

TEST_P(PdoReceiveTest, Frame) {
    const RxCase &c = GetParam();
    ASSERT_EQ(coEventRegister_PDO(pdoIndA), RET_OK);
    for (UNSIGNED8 s = 1; s <= 3; s++) ASSERT_EQ(coOdPutObj_u8(0x6200, s, 0x10u * s), RET_OK);
    start();
    sent();
    receive(c.frame);
    const auto out = sent();
    if (c.applied) {
        EXPECT_EQ(outputs(), (std::vector<UNSIGNED8>{0xA1, 0xB2, 0xC3}));
        EXPECT_EQ(calls(), std::vector<std::string>{"pdoA:1"});
    } else {
        EXPECT_EQ(outputs(), (std::vector<UNSIGNED8>{0x10, 0x20, 0x30}));
        EXPECT_TRUE(calls().empty());
    }
    // 0x8210, error register bit 0 (code >= 0x100), PDO number 1 low byte first
    EXPECT_EQ(withId(out, "0A0"), c.emcy ? std::vector<std::string>{"0A0#1082010100000000"}
                                         : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Frames, PdoReceiveTest,
                         ::testing::Values(RxCase{"exact", "220#A1B2C3", true, false},
                                           RxCase{"longer", "220#A1B2C3D4E5F60718", true, false},
                                           RxCase{"short", "220#0102", false, true},
                                           RxCase{"empty", "220#", false, true},
                                           // a remote frame carries no data: never
                                           // applied, but its length is still checked
                                           RxCase{"remote_len3", "220#R3", false, false},
                                           RxCase{"remote_len0", "220#R", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PdoDemoTest, ReceivedFramesIgnoredOutsideOperational) {
    ASSERT_EQ(coEventRegister_PDO(pdoIndA), RET_OK);
    for (const char *cmd : {"", "000#0220"}) {  // pre-operational, stopped
        if (*cmd != '\0') receive(cmd);
        sent();
        receive("220#A1B2C3");
        receive("220#01");
        EXPECT_EQ(outputs(), (std::vector<UNSIGNED8>{0, 0, 0}));
        EXPECT_TRUE(withId(sent(), "0A0").empty());
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(PdoDemoTest, DeadlineTimeoutIndicatedOncePerSilence) {
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(timeoutIndA), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x1400, 5, 500), RET_OK);
    start();
    tick(1000);
    EXPECT_TRUE(calls().empty()) << "monitoring starts with the first frame";

    receive("220#010203");
    tick(99);
    EXPECT_TRUE(calls().empty());
    tick(1);
    EXPECT_EQ(calls(), std::vector<std::string>{"timeoutA:1"});
    tick(500);
    EXPECT_EQ(calls().size(), 1u);

    // each accepted frame restarts the deadline; a short frame does not
    receive("220#010203");
    tick(60);
    receive("220#0102");
    tick(40);
    EXPECT_EQ(calls().size(), 2u);
    receive("220#010203");
    tick(60);
    receive("220#010203");
    tick(99);
    EXPECT_EQ(calls().size(), 2u);
    tick(1);
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(PdoDemoTest, IndicationsTwoSlotsEachCalledLastRegisteredFirst) {
    ASSERT_EQ(coEventRegister_PDO(pdoIndA), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoIndB), RET_OK);
    EXPECT_EQ(coEventRegister_PDO(pdoIndA), RET_EVENT_NO_RESSOURCE);
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(timeoutIndA), RET_OK);
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(timeoutIndB), RET_OK);
    EXPECT_EQ(coEventRegister_PDO_REC_EVENT(timeoutIndA), RET_EVENT_NO_RESSOURCE);

    ASSERT_EQ(coOdPutObj_u16(0x1400, 5, 100), RET_OK);
    start();
    receive("220#010203");
    tick(20);
    EXPECT_EQ(calls(), (std::vector<std::string>{"pdoB:1", "pdoA:1", "timeoutB:1", "timeoutA:1"}));
}

// CiA 301 remapping of TPDO 1 over SDO, with every refusal on the way.
TEST_F(PdoDemoTest, RemapTransmitPdoOverSdo) {
    start();
    runSteps({
        {0x1A00, 0, 0, 1, kAbortMapError},           // PDO valid
        {0x1A00, 1, 0x62000108, 4, kAbortMapError},  // PDO valid
        {0x1800, 1, 0x800001A0, 4, 0},               // invalidate
        {0x1A00, 1, 0x62000108, 4, kAbortMapError},  // entry count not 0
        {0x1A00, 0, 0, 1, 0},                        // mapping off
        {0x1A00, 1, 0x10000020, 4, kAbortMapError},  // 0x1000 is not mappable
        {0x1A00, 1, 0x00050008, 4, kAbortMapError},  // no dummy entries in a TPDO
        {0x1A00, 1, 0x30000310, 4, 0x06090011},      // no such sub-index
        {0x1A00, 1, 0x62000108, 4, 0},
        {0x1A00, 2, 0x62020108, 4, 0},
        {0x1A00, 0, 3, 1, kAbortMapLen},  // only two entry sub-indices
        {0x1A00, 0, 2, 1, 0},
        {0x1800, 1, 0x000001A0, 4, 0},  // valid again
        {0x1A00, 0, 0, 1, kAbortMapError},
    });
    EXPECT_EQ(sdo(sdoUpload(0x1A00, 2)), "5A0#43001A0208010262");

    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x5A), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6202, 1, 0xA5), RET_OK);
    sent();
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    run();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#5AA5"});
}

TEST_F(PdoDemoTest, CommunicationParameterChangeRules) {
    runSteps({
        {0x1800, 2, 254, 1, kAbortInvalid},    // type while valid
        {0x1800, 3, 10, 2, kAbortInvalid},     // inhibit while valid
        {0x1800, 1, 0x182, 4, kAbortInvalid},  // another identifier while valid
        {0x1800, 1, 0x1A0, 4, 0},              // the same one is fine
        {0x1800, 1, 0x80000182, 4, 0},
        {0x1800, 2, 254, 1, 0},
        {0x1800, 2, 1, 1, kAbortInvalid},  // no synchronous types
        {0x1800, 2, 252, 1, kAbortInvalid},
        {0x1800, 2, 253, 1, 0},
        {0x1800, 3, 10, 2, 0},
        {0x1800, 4, 0, 1, 0x06090011},         // no such entry while invalid
        {0x1800, 1, 0x701, 4, kAbortInvalid},  // restricted identifiers
        {0x1800, 1, 0x581, 4, kAbortInvalid},
        {0x1800, 1, 0x000, 4, kAbortInvalid},
        {0x1800, 1, 0x40000701, 4, kAbortInvalid},  // bit 30 does not hide it
        {0x1800, 1, 0x800, 4, kAbortInvalid},       // not an 11-bit identifier
        {0x1800, 1, 0x20000701, 4, 0},              // 29-bit: not restricted
        {0x1800, 1, 0x80000182, 4, 0},
        {0x1800, 1, 0x182, 4, 0},
        {0x1800, 4, 0, 1, kAbortInvalid},    // while valid
        {0x1400, 2, 253, 1, kAbortInvalid},  // receive: valid
        {0x1400, 1, 0x80000220, 4, 0},
        {0x1400, 2, 253, 1, kAbortInvalid},  // receive: 254 and 255 only
        {0x1400, 2, 255, 1, 0},
        {0x1400, 1, 0x6E0, 4, kAbortInvalid},
        {0x1400, 1, 0x230, 4, 0},
    });
    EXPECT_EQ(sdo(sdoUpload(0x1800, 4)), sdoAbort(0x1800, 4, kAbortNoData));
    UNSIGNED8 v = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1800, 4, &v), RET_VALUE_NOT_AVAILABLE);

    // the new identifiers are in use
    start();
    EXPECT_TRUE(withId(sent(), "182").empty()) << "type 253 is not sent on start";
    receive("182#R");
    EXPECT_EQ(withId(sent(), "182").size(), 1u);
    receive("230#A1B2C3");
    EXPECT_EQ(outputs(), (std::vector<UNSIGNED8>{0xA1, 0xB2, 0xC3}));
}

TEST_F(PdoDemoTest, ResetCommunicationRestoresDefaults) {
    runSteps({
        {0x1800, 1, 0x80000190, 4, 0},
        {0x1800, 5, 50, 2, 0},
        {0x1A00, 0, 0, 1, 0},
        {0x1A00, 1, 0x62000108, 4, 0},
        {0x1A00, 0, 1, 1, 0},
        {0x1400, 1, 0x80000230, 4, 0},
    });
    receive("000#8220");
    UNSIGNED32 u32 = 0;
    UNSIGNED16 u16 = 0;
    UNSIGNED8 u8 = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1800, 1, &u32), RET_OK);
    EXPECT_EQ(u32, 0x1A0u);
    EXPECT_EQ(coOdGetObj_u16(0x1800, 5, &u16), RET_OK);
    EXPECT_EQ(u16, 1000u);
    EXPECT_EQ(coOdGetObj_u8(0x1A00, 0, &u8), RET_OK);
    EXPECT_EQ(u8, 2u);
    EXPECT_EQ(coOdGetObj_u32(0x1A00, 1, &u32), RET_OK);
    EXPECT_EQ(u32, 0x30000110u);
    EXPECT_EQ(coOdGetObj_u32(0x1400, 1, &u32), RET_OK);
    EXPECT_EQ(u32, 0x220u);

    setCounters(0x1111, 0x2222);
    start();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#11112222"});
    receive("220#0A0B0C");
    EXPECT_EQ(outputs(), (std::vector<UNSIGNED8>{0x0A, 0x0B, 0x0C}));
}

TEST_F(PdoDemoTest, MappedObjectQuery) {
    EXPECT_TRUE(coPdoObjIsMapped(1, 0x6200, 1));
    EXPECT_TRUE(coPdoObjIsMapped(1, 0x6200, 3));
    EXPECT_FALSE(coPdoObjIsMapped(2, 0x6200, 1));
    EXPECT_FALSE(coPdoObjIsMapped(1, 0x6202, 1));
    EXPECT_FALSE(coPdoObjIsMapped(1, 0x6200, 0));
    EXPECT_FALSE(coPdoObjIsMapped(1, 0x7777, 1));
}

TEST_F(PdoDemoTest, SecondInitRefused) {
    EXPECT_EQ(coPdoTransmitInit(2, 254, 0, 0, 0, nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(coPdoReceiveInit(2, 254, 0, 0, &mapTableRPDO1), RET_INVALID_PARAMETER);
}

// A typed write reaches the entry count without any check: whatever it holds, packing
// stays inside the frame and a mapping longer than the table is refused, on request, on
// remote request and on the event timer alike.
TEST_F(PdoDemoTest, EntryCountBeyondTableNeverSent) {
    start();
    sent();
    ASSERT_EQ(coOdPutObj_u8(0x1A00, 0, 200), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_MAP_LEN_ERROR);
    EXPECT_EQ(coPdoReqObj(0x3000, 1, 0), RET_MAP_LEN_ERROR);
    receive("1A0#R");
    tick(400);
    EXPECT_TRUE(withId(sent(), "1A0").empty());

    // three entries (the third never resolved) stay within the COB's length
    ASSERT_EQ(coOdPutObj_u8(0x1A00, 0, 3), RET_OK);
    setCounters(0x0102, 0x0304);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    run();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#02010403"});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A TPDO held back by its inhibit time keeps one waiting frame, the newest, so it never fills
// the transmit queue: heartbeats and SDO answers go on however often the PDO is asked for.

struct InhibitCase {
    const char *what;
    UNSIGNED16 inhibit;    // 0x1800 sub 3, 100 us
    UNSIGNED16 eventTime;  // 0x1800 sub 5, ms
    unsigned rtrEvery;     // ticks between remote requests from another node; 0: none
};

void PrintTo(const InhibitCase &c, std::ostream *os) {
    *os << c.what;
}

class InhibitedTpdo : public PdoFixture, public ::testing::WithParamInterface<InhibitCase> {};

TEST_P(InhibitedTpdo, NeverStarvesHeartbeatOrSdo) {
    const InhibitCase &c = GetParam();
    runSteps({
        {0x1800, 1, 0x800001A0, 4, 0},
        {0x1800, 3, c.inhibit, 2, 0},
        {0x1800, 5, c.eventTime, 2, 0},
        {0x1800, 1, 0x000001A0, 4, 0},
    });
    start();
    sent();

    // 8 s as the demo's main loop runs them: the counters change on every pass
    const unsigned inhibitTicks = (c.inhibit * 100u + 4999u) / 5000u;
    unsigned heartbeats = 0, answered = 0, asked = 0, pdos = 0, ticks = 0;
    for (UNSIGNED16 i = 0; ticks < 1600; i++) {
        setCounters(i, static_cast<UNSIGNED16>(5000 - i));
        coTimerTick();
        run(3);
        ticks++;
        if (c.rtrEvery != 0 && ticks % c.rtrEvery == 0) receive("1A0#R");
        if (ticks % 100 == 50) {
            asked++;
            receive(sdoUpload(0x1017, 0));
        }
        for (const std::string &f : sent()) {
            if (f == "720#05") heartbeats++;
            if (f == "5A0#4B171000E8030000") answered++;
            if (f.compare(0, 4, "1A0#") == 0) pdos++;
        }
    }
    EXPECT_GE(heartbeats, 7u) << "heartbeat every second";
    EXPECT_EQ(answered, asked) << "every SDO read answered";
    // at most one PDO per inhibit time, and the PDO is not starved either
    EXPECT_LE(pdos, ticks / inhibitTicks + 1u);
    EXPECT_GE(pdos, ticks / (inhibitTicks + 2u) / 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InhibitedTpdo,
    ::testing::Values(InhibitCase{"EventTimerFasterThanInhibit", 2000, 100, 0},
                      InhibitCase{"RemoteRequestsFasterThanInhibit", 1000, 1000, 4},
                      InhibitCase{"BothAtOnce", 2000, 50, 3}),
    [](const ::testing::TestParamInfo<InhibitCase> &i) { return std::string(i.param.what); });

// The frame that waits out the inhibit time is the newest one asked for.
TEST_F(PdoDemoTest, InhibitedTpdoSendsTheNewestDataAfterTheInhibitTime) {
    runSteps({
        {0x1800, 1, 0x800001A0, 4, 0},
        {0x1800, 3, 100, 2, 0},  // 10 ms: two ticks
        {0x1800, 5, 0, 2, 0},
        {0x1800, 1, 0x000001A0, 4, 0},
    });
    setCounters(1, 1);
    start();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#01000100"});
    for (UNSIGNED16 v = 2; v <= 4; v++) {
        setCounters(v, v);
        ASSERT_EQ(coPdoReqNr(1, 0), RET_OK);
        run();
    }
    EXPECT_TRUE(withId(sent(), "1A0").empty()) << "held by the inhibit time";
    tick(3);
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#04000400"});
    tick(3);
    EXPECT_TRUE(withId(sent(), "1A0").empty()) << "the older requests were replaced";
}
