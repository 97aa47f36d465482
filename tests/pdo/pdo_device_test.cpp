// PDO cases the demo dictionary cannot reach, on a small test device: 32-bit mappable
// objects, a write-only and an oversized mappable object, a mapping object with more
// entries than a table holds, a PDO number outside the pre-defined connection set, and
// mapping tables supplied by the caller.

#include <gtest/gtest.h>

#include <cstring>

#include "pdo_test_util.h"

extern "C" {
#include "ico_cobhandler.h"
#include "ico_pdo.h"
}

using namespace pdotest;

namespace {

UNSIGNED8 varU8[3];    // 0x4001, 0x4010 sub 1, 0x1029 sub 2
UNSIGNED16 varU16[1];  // 0x4010 sub 2
UNSIGNED32 varU32[4];  // 0x4000 sub 1..3, 0x4010 sub 3
char text[16];         // 0x4002
VIS_STRING visString[1] = {text};
UNSIGNED32 visStringLen[1] = {sizeof text};

const UNSIGNED8 constU8[] = {0, 2, 3, 5, 254, 1};
const UNSIGNED16 constU16[] = {0, 100};
const UNSIGNED32 constU32[] = {0,     0x80,       0x600,      0x580,      0x200,
                               0x180, 0x40000000, 0x40000120, 0x40000220, 0x40000320};

const CO_OD_ASSIGN_T kAssign[] = {
    {0x1001, 1, 0, CO_ODTYPE_VAR, 0},     {0x1003, 2, 1, CO_ODTYPE_ARRAY, 1},
    {0x1014, 1, 0, CO_ODTYPE_VAR, 3},     {0x1015, 1, 0, CO_ODTYPE_VAR, 4},
    {0x1017, 1, 0, CO_ODTYPE_VAR, 5},     {0x1029, 3, 2, CO_ODTYPE_ARRAY, 6},
    {0x1200, 3, 2, CO_ODTYPE_STRUCT, 9},  {0x1400, 6, 5, CO_ODTYPE_STRUCT, 12},
    {0x1600, 4, 3, CO_ODTYPE_STRUCT, 18}, {0x1800, 6, 5, CO_ODTYPE_STRUCT, 22},
    {0x1804, 6, 5, CO_ODTYPE_STRUCT, 28}, {0x1A00, 4, 3, CO_ODTYPE_STRUCT, 34},
    {0x1A01, 5, 4, CO_ODTYPE_STRUCT, 38}, {0x1A04, 2, 1, CO_ODTYPE_STRUCT, 43},
    {0x4000, 4, 3, CO_ODTYPE_ARRAY, 45},  {0x4001, 1, 0, CO_ODTYPE_VAR, 49},
    {0x4002, 1, 0, CO_ODTYPE_VAR, 50},    {0x4010, 4, 3, CO_ODTYPE_ARRAY, 51},
};

// sub, type, tableIdx, attr, defValIdx, limits
const CO_OBJECT_DESC_T kDesc[] = {
    {0, CO_DTYPE_U8_EMCY, 0x1001, 0x05, 0, 0, 0},  // 0x1001
    {0, CO_DTYPE_U8_EMCY, 0x1003, 0x47, 0, 0, 0},  // 0x1003
    {1, CO_DTYPE_U32_EMCY, 0x1003, 0x45, 0, 0, 0},
    {0, CO_DTYPE_U32_EMCY, 0x1014, 0x45, 1, 0, 0},     // 0x1014
    {0, CO_DTYPE_U16_EMCY, 0x1015, 0x47, 0, 0, 0},     // 0x1015
    {0, CO_DTYPE_U16_ERRCTRL, 0x1017, 0x07, 0, 0, 0},  // 0x1017: no heartbeat
    {0, CO_DTYPE_U8_CONST, 1, 0x45, 1, 0, 0},          // 0x1029
    {1, CO_DTYPE_U8_ERRCTRL, 0x1029, 0x47, 0, 0, 0},
    {2, CO_DTYPE_U8_VAR, 2, 0x07, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, 1, 0xC5, 1, 0, 0},  // 0x1200
    {1, CO_DTYPE_U32_SDO_SERVER, 1, 0x45, 2, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, 0x45, 3, 0, 0},
    {0, CO_DTYPE_U8_CONST, 3, 0xC5, 3, 0, 0},  // 0x1400
    {1, CO_DTYPE_U32_RPDO, 1, 0xC7, 4, 0, 0},
    {2, CO_DTYPE_U8_RPDO, 1, 0x07, 4, 0, 0},
    {3, CO_DTYPE_U16_RPDO, 1, 0x47, 0, 0, 0},
    {4, CO_DTYPE_U8_RPDO, 1, 0x07, 0, 0, 0},
    {5, CO_DTYPE_U16_RPDO, 1, 0x47, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, 2, 0x45, 2, 0, 0},  // 0x1600: three entries
    {1, CO_DTYPE_U32_CONST, 0, 0x45, 0, 0, 0},
    {2, CO_DTYPE_U32_CONST, 0, 0x45, 0, 0, 0},
    {3, CO_DTYPE_U32_CONST, 0, 0x45, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, 3, 0xC5, 3, 0, 0},  // 0x1800: event time 100 ms
    {1, CO_DTYPE_U32_TPDO, 1, 0xC7, 5, 0, 0},
    {2, CO_DTYPE_U8_TPDO, 1, 0x47, 4, 0, 0},
    {3, CO_DTYPE_U16_TPDO, 1, 0x47, 0, 0, 0},
    {4, CO_DTYPE_U8_TPDO, 1, 0x47, 0, 0, 0},
    {5, CO_DTYPE_U16_TPDO, 1, 0x47, 1, 0, 0},
    {0, CO_DTYPE_U8_CONST, 3, 0xC5, 3, 0, 0},  // 0x1804: default COB-ID 0x40000000
    {1, CO_DTYPE_U32_TPDO, 5, 0xC7, 6, 0, 0},
    {2, CO_DTYPE_U8_TPDO, 5, 0x47, 4, 0, 0},
    {3, CO_DTYPE_U16_TPDO, 5, 0x47, 0, 0, 0},
    {4, CO_DTYPE_U8_TPDO, 5, 0x47, 0, 0, 0},
    {5, CO_DTYPE_U16_TPDO, 5, 0x47, 0, 0, 0},
    {0, CO_DTYPE_U8_TMAP, 1, 0x47, 1, 0, 0},  // 0x1A00: 0x4000 sub 1, 2 (sub 3 spare)
    {1, CO_DTYPE_U32_TMAP, 1, 0x47, 7, 0, 0},
    {2, CO_DTYPE_U32_TMAP, 1, 0x47, 8, 0, 0},
    {3, CO_DTYPE_U32_TMAP, 1, 0x47, 9, 0, 0},
    {0, CO_DTYPE_U8_TMAP, 2, 0x47, 5, 0, 0},  // 0x1A01: four entry sub-indices
    {1, CO_DTYPE_U32_TMAP, 2, 0x47, 7, 0, 0},
    {2, CO_DTYPE_U32_TMAP, 2, 0x47, 7, 0, 0},
    {3, CO_DTYPE_U32_TMAP, 2, 0x47, 7, 0, 0},
    {4, CO_DTYPE_U32_TMAP, 2, 0x47, 7, 0, 0},
    {0, CO_DTYPE_U8_TMAP, 5, 0x47, 0, 0, 0},  // 0x1A04: empty
    {1, CO_DTYPE_U32_TMAP, 5, 0x47, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, 2, 0x45, 2, 0, 0},  // 0x4000: three 32-bit values, r w n t p
    {1, CO_DTYPE_U32_VAR, 0, 0x37, 0, 0, 0},
    {2, CO_DTYPE_U32_VAR, 1, 0x37, 0, 0, 0},
    {3, CO_DTYPE_U32_VAR, 2, 0x37, 0, 0, 0},
    {0, CO_DTYPE_U8_VAR, 0, 0x16, 0, 0, 0},    // 0x4001: write-only, w n t
    {0, CO_DTYPE_VS_PTR, 0, 0x11, 0, 0, 0},    // 0x4002: 16-byte text, r t
    {0, CO_DTYPE_U8_CONST, 2, 0x45, 2, 0, 0},  // 0x4010: receive-only mappable, r w n p
    {1, CO_DTYPE_U8_VAR, 1, 0x27, 0, 0, 0},
    {2, CO_DTYPE_U16_VAR, 0, 0x27, 0, 0, 0},
    {3, CO_DTYPE_U32_VAR, 3, 0x27, 0, 0, 0},
};

CO_OD_DATA_VARIABLES_T makeVars() {
    CO_OD_DATA_VARIABLES_T v = {};
    v.odConst_u8 = constU8;
    v.odConst_u16 = constU16;
    v.odConst_u32 = constU32;
    v.odVar_u8 = varU8;
    v.odVar_u16 = varU16;
    v.odVar_u32 = varU32;
    v.odVisString = visString;
    v.odVisStringLen = visStringLen;
    return v;
}
const CO_OD_DATA_VARIABLES_T kVars = makeVars();

// 18 objects of its own; the other counts are the device's, which size the stack's tables.
const CO_SERVICE_INIT_VAL_T kInitVals = {
    {18},
    {CO_COB_CNT},
    {CO_TR_PDO_CNT},
    {CO_REC_PDO_CNT},
    {CO_SDO_SERVER_CNT},
    {CO_SDO_CLIENT_CNT},
    {CO_ERR_CTRL_CNT},
    {CO_EMCY_ERRHIST_CNT},
    {CO_EMCY_CONS_CNT},
    {CO_NODE_ID},
    {nullptr},
};

const PDO_REC_MAP_TABLE_T kRpdoPlain = {1, {{&varU8[1], 1, CO_TRUE, 0x40100108}}};

struct Boot {
    UNSIGNED16 tpdoNr = 1;
    const PDO_REC_MAP_TABLE_T *tTable = nullptr;
    const PDO_REC_MAP_TABLE_T *rTable = &kRpdoPlain;
};

class PdoDeviceTest : public PdoFixture {
protected:
    void SetUp() override { calls().clear(); }

    // The start-up of a device with this dictionary; the PDO results are kept for the
    // test, the stack runs on whatever they were.
    void boot(const Boot &b = Boot{}) {
        std::memset(varU8, 0, sizeof varU8);
        std::memset(varU16, 0, sizeof varU16);
        std::memset(varU32, 0, sizeof varU32);
        fakedrv::reset();
        coCanOpenStackVarInit(&kInitVals);
        coOdInitOdPtr(kAssign, sizeof kAssign / sizeof kAssign[0], kDesc,
                      sizeof kDesc / sizeof kDesc[0], nullptr, &kVars);
        coTimerInit(5000);
        coLedInit();
        ASSERT_EQ(coSdoServerInit(1), RET_OK);
        ASSERT_EQ(coErrorCtrlInit(0, 0), RET_OK);
        ASSERT_EQ(coEmcyProducerInit(), RET_OK);
        tpdoResult = coPdoTransmitInit(b.tpdoNr, 254, 0, 100, 0, b.tTable);
        rpdoResult = coPdoReceiveInit(1, 254, 0, 0, b.rTable);
        ASSERT_EQ(coNmtInit(0), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        run();
        sent();
    }

    RET_T tpdoResult = RET_INTERNAL_ERROR;
    RET_T rpdoResult = RET_INTERNAL_ERROR;
};

TEST_F(PdoDeviceTest, EightMappedBytesFillTheFrame) {
    boot();
    ASSERT_EQ(tpdoResult, RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x4000, 1, 0x11223344), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x4000, 2, 0x55667788), RET_OK);
    start();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#4433221188776655"});
}

TEST_F(PdoDeviceTest, TransmitMappingRefusals) {
    boot();
    runSteps({
        {0x1800, 1, 0x800001A0, 4, 0},
        {0x1A00, 0, 0, 1, 0},
        {0x1A00, 3, 0x40000320, 4, 0},
        {0x1A00, 0, 3, 1, kAbortMapLen},               // 12 bytes
        {0x1A00, 1, 0x40010008, 4, kAbortNoReadPerm},  // write-only
        {0x1A00, 1, 0x40020080, 4, kAbortMapLen},      // 16 bytes never fit a frame
        {0x1A00, 1, 0x40100108, 4, kAbortMapError},    // receive-only mappable
        {0x1A00, 1, 0x40000108, 4, 0},                 // the length field is not what is copied
        {0x1A00, 0, 1, 1, 0},
        {0x1800, 1, 0x1A0, 4, 0},
    });
    ASSERT_EQ(coOdPutObj_u32(0x4000, 1, 0x11223344), RET_OK);
    start();
    EXPECT_EQ(withId(sent(), "1A0"), std::vector<std::string>{"1A0#44332211"});
}

// Transmit tables supplied by the caller: valid ones are sent as they are; any table that
// does not fit a frame or disagrees with the dictionary is refused at start-up and never
// packed, whatever asks for it.
struct TxTableCase {
    const char *name;
    PDO_REC_MAP_TABLE_T table;
    RET_T init;
    const char *frame;  // nullptr: nothing may be sent
};

const TxTableCase kTxTables[] = {
    {"two_32bit",
     {2, {{&varU32[0], 4, CO_TRUE, 0x40000120}, {&varU32[1], 4, CO_TRUE, 0x40000220}}},
     RET_OK,
     "1A0#4433221188776655"},
    {"twelve_bytes",
     {3,
      {{&varU32[0], 4, CO_TRUE, 0x40000120},
       {&varU32[1], 4, CO_TRUE, 0x40000220},
       {&varU32[2], 4, CO_TRUE, 0x40000320}}},
     RET_MAP_LEN_ERROR,
     nullptr},
    {"len_disagrees", {1, {{&varU32[0], 8, CO_TRUE, 0x40000120}}}, RET_MAP_LEN_ERROR, nullptr},
    {"count_beyond_table", {4, {{&varU32[0], 1, CO_TRUE, 0x40000120}}}, RET_MAP_LEN_ERROR, nullptr},
    // 250 + 3 + 3 wraps to 0 in eight bits
    {"sum_wraps",
     {3,
      {{&varU32[0], 250, CO_TRUE, 0x40000120},
       {&varU32[1], 3, CO_TRUE, 0x40000220},
       {&varU32[2], 3, CO_TRUE, 0x40000320}}},
     RET_MAP_LEN_ERROR,
     nullptr},
};

class PdoTxTableTest : public PdoDeviceTest, public ::testing::WithParamInterface<TxTableCase> {};

TEST_P(PdoTxTableTest, Table) {
    const TxTableCase &c = GetParam();
    Boot b;
    b.tTable = &c.table;
    boot(b);
    EXPECT_EQ(tpdoResult, c.init);
    varU32[0] = 0x11223344;
    varU32[1] = 0x55667788;
    start();
    const RET_T req = coPdoReqNr(1, 0);
    receive("1A0#R");
    tick(40);  // two event periods
    const auto out = withId(sent(), "1A0");
    if (c.frame != nullptr) {
        EXPECT_EQ(req, RET_OK);
        ASSERT_FALSE(out.empty());
        for (const auto &f : out) EXPECT_EQ(f, c.frame);
    } else {
        EXPECT_EQ(req, RET_MAP_LEN_ERROR);
        EXPECT_TRUE(out.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, PdoTxTableTest, ::testing::ValuesIn(kTxTables),
                         [](const auto &info) { return std::string(info.param.name); });

// Receive tables: dummy entries advance the offset, every copy stays inside the frame,
// tables that disagree with the dictionary are refused and their COB stays off.
struct RxTableCase {
    const char *name;
    PDO_REC_MAP_TABLE_T table;
    RET_T init;
    const char *frame;
    UNSIGNED8 u8;    // 0x4010 sub 1 afterwards
    UNSIGNED16 u16;  // 0x4010 sub 2
    UNSIGNED32 u32;  // 0x4010 sub 3
    bool emcy;
};

const PDO_REC_MAP_TABLE_T kDummyFirst = {3,
                                         {{nullptr, 1, CO_TRUE, 0x00050008},
                                          {&varU8[1], 1, CO_TRUE, 0x40100108},
                                          {&varU16[0], 2, CO_TRUE, 0x40100210}}};
const PDO_REC_MAP_TABLE_T kEightOdd = {
    2, {{nullptr, 4, CO_TRUE, 0x00070020}, {&varU32[3], 4, CO_TRUE, 0x40100320}}};
const char kFull[] = "220#0102030405060708";

const RxTableCase kRxTables[] = {
    {"dummy_first", kDummyFirst, RET_OK, "220#FF112233", 0x11, 0x3322, 0, false},
    {"dummy_first_short", kDummyFirst, RET_OK, "220#FF1122", 0, 0, 0, true},
    {"dummy_then_u32", kEightOdd, RET_OK, kFull, 0, 0, 0x08070605, false},
    {"dummy_then_u32_short", kEightOdd, RET_OK, "220#01020304050607", 0, 0, 0, true},
    {"len_disagrees",
     {1, {{&varU8[1], 4, CO_TRUE, 0x40100108}}},
     RET_MAP_LEN_ERROR,
     kFull,
     0,
     0,
     0,
     false},
    {"dummy_len_disagrees",
     {1, {{nullptr, 2, CO_TRUE, 0x00050008}}},
     RET_MAP_LEN_ERROR,
     kFull,
     0,
     0,
     0,
     false},
    {"nine_bytes",
     {3,
      {{&varU32[3], 4, CO_TRUE, 0x40100320},
       {&varU32[3], 4, CO_TRUE, 0x40100320},
       {&varU8[1], 1, CO_TRUE, 0x40100108}}},
     RET_MAP_LEN_ERROR,
     kFull,
     0,
     0,
     0,
     false},
    {"dummy_index_0",
     {1, {{nullptr, 1, CO_TRUE, 0x00000008}}},
     RET_MAP_LEN_ERROR,
     kFull,
     0,
     0,
     0,
     false},
    {"transmit_only_object",
     {1, {{&varU8[0], 1, CO_TRUE, 0x40010008}}},
     RET_MAP_LEN_ERROR,
     kFull,
     0,
     0,
     0,
     false},
};

class PdoRxTableTest : public PdoDeviceTest, public ::testing::WithParamInterface<RxTableCase> {};

TEST_P(PdoRxTableTest, Table) {
    const RxTableCase &c = GetParam();
    Boot b;
    b.rTable = &c.table;
    boot(b);
    EXPECT_EQ(rpdoResult, c.init);
    ASSERT_EQ(coEventRegister_PDO(pdoIndA), RET_OK);
    start();
    sent();
    receive(c.frame);
    EXPECT_EQ(varU8[1], c.u8);
    EXPECT_EQ(varU16[0], c.u16);
    EXPECT_EQ(varU32[3], c.u32);
    EXPECT_EQ(varU8[0], 0u);
    const bool applied = c.init == RET_OK && !c.emcy;
    EXPECT_EQ(calls().size(), applied ? 1u : 0u);
    EXPECT_EQ(withId(sent(), "0A0"), c.emcy ? std::vector<std::string>{"0A0#1082010100000000"}
                                            : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Tables, PdoRxTableTest, ::testing::ValuesIn(kRxTables),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PdoDeviceTest, ReceiveInitWithoutTableRefusedBeforeTakingCob) {
    Boot b;
    b.rTable = nullptr;
    boot(b);
    EXPECT_EQ(rpdoResult, RET_INVALID_PARAMETER);
    // the handle the RPDO would have had went to NMT
    const CO_COB_T *pCob = icoCobGetPointer(5);
    ASSERT_NE(pCob, nullptr);
    EXPECT_EQ(pCob->service, CO_COB_SERVICE_NMT);
    EXPECT_EQ(icoRecPdoGetObjectAddr(1, 1), nullptr);
    EXPECT_FALSE(coPdoObjIsMapped(1, 0x4010, 1));
}

struct InitCase {
    UNSIGNED16 pdoNr;
    RET_T result;
};

class PdoTxInitTest : public PdoDeviceTest, public ::testing::WithParamInterface<InitCase> {};

// Refused PDOs are not counted: no record answers for them.
TEST_P(PdoTxInitTest, RefusedPdoNumberHasNoRecord) {
    Boot b;
    b.tpdoNr = GetParam().pdoNr;
    boot(b);
    EXPECT_EQ(tpdoResult, GetParam().result);
    EXPECT_EQ(icoTrPdoGetObjectAddr(b.tpdoNr, 1), nullptr);
    EXPECT_EQ(icoTrMapGetObjectAddr_R(b.tpdoNr, 4), nullptr);
    start();
    EXPECT_EQ(coPdoReqNr(b.tpdoNr, 0), RET_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Numbers, PdoTxInitTest,
                         ::testing::Values(InitCase{2, RET_MAP_LEN_ERROR},  // 0x1A01: 4 entries
                                           InitCase{0, RET_INVALID_PARAMETER},
                                           InitCase{513, RET_INVALID_PARAMETER}),
                         [](const auto &info) { return "Pdo" + std::to_string(info.param.pdoNr); });

TEST_F(PdoDeviceTest, PdoBeyondPredefinedSetGetsInvalidCobId) {
    Boot b;
    b.tpdoNr = 5;
    boot(b);
    ASSERT_EQ(tpdoResult, RET_OK);
    UNSIGNED32 cobId = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1804, 1, &cobId), RET_OK);
    EXPECT_EQ(cobId, 0xC0000000u);
    start();
    EXPECT_EQ(coPdoReqNr(5, 0), RET_COB_DISABLED);
}

}  // namespace
