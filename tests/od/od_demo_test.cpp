// The demo device's dictionary after coCanOpenStackInit, checked entry by entry against its
// documented table, plus the dispatch to the service modules that hold entries.
#include <cstring>
#include <string>
#include <vector>

#include "demo_stack.h"

extern "C" {
#include "application.h"
#include "ico_emcy.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_sdoserver.h"
}

namespace {

constexpr UNSIGNED32 kVendorId = TARVO_VENDOR_ID;

enum class Read { Value, NotAvailable, Text };
constexpr UNSIGNED32 kNoDefault = 0xDEADBEEF;  // the width's default getter refuses the type

struct Entry {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    CO_DATA_TYPE_T type;
    UNSIGNED16 attr;
    UNSIGNED32 size;
    Read read;
    UNSIGNED32 value;  // after start-up (node-id 32)
    UNSIGNED32 def;    // what coOdGetDefaultVal_<width> gives
};

const Entry kEntries[] = {
    {0x1000, 0, CO_DTYPE_U32_VAR, 0x45, 4, Read::Value, 0x00820191, 0x00820191},
    {0x1001, 0, CO_DTYPE_U8_EMCY, 0x05, 1, Read::Value, 0, 0},
    {0x1003, 0, CO_DTYPE_U8_EMCY, 0x47, 1, Read::Value, 0, 0},
    {0x1003, 1, CO_DTYPE_U32_EMCY, 0x45, 4, Read::NotAvailable, 0, 0},  // history empty
    {0x1008, 0, CO_DTYPE_VS_CONST, 0x41, 36, Read::Text, 0, kNoDefault},
    {0x1014, 0, CO_DTYPE_U32_EMCY, 0x45, 4, Read::Value, 0x80 + 32, 0x80},
    {0x1015, 0, CO_DTYPE_U16_EMCY, 0x47, 2, Read::Value, 0, 0},
    {0x1017, 0, CO_DTYPE_U16_ERRCTRL, 0x07, 2, Read::Value, 1000, 1000},
    {0x1018, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 4, 4},
    {0x1018, 1, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, kVendorId, kVendorId},
    {0x1018, 2, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0, 0},
    {0x1018, 3, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0, 0},
    {0x1018, 4, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0, 0},
    {0x1029, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 2, 2},
    {0x1029, 1, CO_DTYPE_U8_ERRCTRL, 0x47, 1, Read::Value, 0, 0},
    {0x1029, 2, CO_DTYPE_U8_VAR, 0x07, 1, Read::Value, 0, 0},
    {0x1200, 0, CO_DTYPE_U8_CONST, 0xC5, 1, Read::Value, 2, 2},
    {0x1200, 1, CO_DTYPE_U32_SDO_SERVER, 0x45, 4, Read::Value, 0x600 + 32, kNoDefault},
    {0x1200, 2, CO_DTYPE_U32_SDO_SERVER, 0x45, 4, Read::Value, 0x580 + 32, kNoDefault},
    {0x1400, 0, CO_DTYPE_U8_CONST, 0xC5, 1, Read::Value, 5, 5},
    {0x1400, 1, CO_DTYPE_U32_RPDO, 0xC7, 4, Read::Value, 0x200 + 32, 0x200},
    {0x1400, 2, CO_DTYPE_U8_RPDO, 0x07, 1, Read::Value, 254, 254},
    {0x1400, 3, CO_DTYPE_U16_RPDO, 0x47, 2, Read::Value, 0, 0},
    {0x1400, 4, CO_DTYPE_U8_RPDO, 0x07, 1, Read::NotAvailable, 0, 0},  // no storage
    {0x1400, 5, CO_DTYPE_U16_RPDO, 0x47, 2, Read::Value, 0, 0},
    {0x1600, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 3, 3},
    {0x1600, 1, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0x62000108, 0x62000108},
    {0x1600, 2, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0x62000208, 0x62000208},
    {0x1600, 3, CO_DTYPE_U32_CONST, 0x45, 4, Read::Value, 0x62000308, 0x62000308},
    {0x1800, 0, CO_DTYPE_U8_CONST, 0xC5, 1, Read::Value, 5, 5},
    {0x1800, 1, CO_DTYPE_U32_TPDO, 0xC7, 4, Read::Value, 0x180 + 32, 0x180},
    {0x1800, 2, CO_DTYPE_U8_TPDO, 0x47, 1, Read::Value, 254, 254},
    {0x1800, 3, CO_DTYPE_U16_TPDO, 0x47, 2, Read::Value, 0, 0},
    {0x1800, 4, CO_DTYPE_U8_TPDO, 0x47, 1, Read::NotAvailable, 0, 0},  // no storage
    {0x1800, 5, CO_DTYPE_U16_TPDO, 0x47, 2, Read::Value, 1000, 1000},
    {0x1A00, 0, CO_DTYPE_U8_TMAP, 0x47, 1, Read::Value, 2, 2},
    {0x1A00, 1, CO_DTYPE_U32_TMAP, 0x47, 4, Read::Value, 0x30000110, 0x30000110},
    {0x1A00, 2, CO_DTYPE_U32_TMAP, 0x47, 4, Read::Value, 0x30000210, 0x30000210},
    {0x2001, 0, CO_DTYPE_VS_PTR, 0x01, 256, Read::Text, 0, kNoDefault},
    {0x2002, 0, CO_DTYPE_U32_VAR, 0x45, 4, Read::Value, 0, 0},
    {0x2003, 0, CO_DTYPE_VS_PTR, 0x41, 256, Read::Text, 0, kNoDefault},
    {0x2004, 0, CO_DTYPE_VS_PTR, 0x41, 256, Read::Text, 0, kNoDefault},
    {0x2100, 0, CO_DTYPE_VS_PTR, 0x43, 100, Read::Text, 0, kNoDefault},
    {0x3000, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 2, 2},
    {0x3000, 1, CO_DTYPE_U16_VAR, 0x15, 2, Read::Value, 0, 0},
    {0x3000, 2, CO_DTYPE_U16_VAR, 0x15, 2, Read::Value, 0, 2},
    {0x6200, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 3, 3},
    {0x6200, 1, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
    {0x6200, 2, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
    {0x6200, 3, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
    {0x6202, 0, CO_DTYPE_U8_CONST, 0x45, 1, Read::Value, 3, 3},
    {0x6202, 1, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
    {0x6202, 2, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
    {0x6202, 3, CO_DTYPE_U8_VAR, 0x77, 1, Read::Value, 0, 0},
};

// The entry's own width decides which of the typed calls reads it.
template <typename Get8, typename Get16, typename Get32>
RET_T readByWidth(const Entry &e, UNSIGNED32 *pValue, Get8 get8, Get16 get16, Get32 get32) {
    *pValue = 0;
    switch (e.size) {
        case 1: {
            UNSIGNED8 v = 0;
            const RET_T ret = get8(e.index, e.sub, &v);
            *pValue = v;
            return ret;
        }
        case 2: {
            UNSIGNED16 v = 0;
            const RET_T ret = get16(e.index, e.sub, &v);
            *pValue = v;
            return ret;
        }
        default:
            return get32(e.index, e.sub, pValue);
    }
}

RET_T readTyped(const Entry &e, UNSIGNED32 *pValue) {
    return readByWidth(e, pValue, coOdGetObj_u8, coOdGetObj_u16, coOdGetObj_u32);
}

RET_T readDefault(const Entry &e, UNSIGNED32 *pValue) {
    return readByWidth(e, pValue, coOdGetDefaultVal_u8, coOdGetDefaultVal_u16,
                       coOdGetDefaultVal_u32);
}

const CO_OBJECT_DESC_T *descOf(UNSIGNED16 index, UNSIGNED8 sub) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(index, sub, &pDesc), RET_OK) << std::hex << index;
    return pDesc;
}

// VAR entries without a default keep their values through every reset; put them back to
// their program-start value so that no test sees another's writes.
class DemoDictionary : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0), RET_OK);
        ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 0), RET_OK);
        ASSERT_EQ(coOdPutObj_u8(0x1029, 2, 0), RET_OK);
    }
};

TEST_F(DemoDictionary, EveryEntryMatchesItsDocumentedRecord) {
    std::strcpy(uname, "Linux 6.1 test kernel");
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(testing::Message() << std::hex << e.index << " sub " << int(e.sub));
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        ASSERT_EQ(coOdGetObjDescPtr(e.index, e.sub, &pDesc), RET_OK);
        EXPECT_EQ(pDesc->dType, e.type);
        EXPECT_EQ(coOdGetObjAttribute(pDesc), e.attr);
        EXPECT_EQ(coOdGetObjSize(pDesc), e.size);

        std::vector<UNSIGNED8> raw(e.size + 4, 0xA5);
        const RET_T rawRet = icoOdGetObj(pDesc, raw.data(), 0, 0, CO_TRUE);
        if (e.read == Read::Text) {
            ASSERT_EQ(rawRet, RET_OK);
            const void *text = coOdGetObjAddr(e.index, e.sub);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::memcmp(raw.data(), text, e.size), 0);
            EXPECT_EQ(raw[e.size], 0xA5) << "copied beyond the size";
            UNSIGNED32 v = 0;
            EXPECT_EQ(coOdGetObj_u32(e.index, e.sub, &v), RET_OD_ACCESS_ERROR);
        } else {
            UNSIGNED32 typed = 0;
            const RET_T typedRet = readTyped(e, &typed);
            const RET_T want = e.read == Read::Value ? RET_OK : RET_VALUE_NOT_AVAILABLE;
            EXPECT_EQ(typedRet, want);
            EXPECT_EQ(rawRet, want);
            if (want == RET_OK) {
                UNSIGNED32 fromRaw = 0;
                std::memcpy(&fromRaw, raw.data(), e.size);
                EXPECT_EQ(typed, e.value);
                EXPECT_EQ(fromRaw, e.value);
                EXPECT_EQ(raw[e.size], 0xA5) << "copied beyond the size";
            }
        }

        UNSIGNED32 def = 0;
        const RET_T defRet = readDefault(e, &def);
        if (e.def == kNoDefault) {
            EXPECT_EQ(defRet, RET_SDO_DATA_TYPE_NOT_MATCH);
        } else {
            EXPECT_EQ(defRet, RET_OK);
            EXPECT_EQ(def, e.def);
        }
    }
}

TEST_F(DemoDictionary, HoldsExactlyTheDocumentedEntries) {
    EXPECT_EQ(sizeof(kEntries) / sizeof(kEntries[0]), 54u);
    std::vector<UNSIGNED16> indexes;
    for (const Entry &e : kEntries) {
        if (indexes.empty() || indexes.back() != e.index) indexes.push_back(e.index);
    }
    EXPECT_EQ(indexes.size(), 22u);
    for (UNSIGNED16 index : indexes) {
        unsigned subs = 0;
        for (const Entry &e : kEntries) subs += e.index == index ? 1u : 0u;
        EXPECT_EQ(icoOdGetNumberOfSubs(index), subs) << std::hex << index;
        for (unsigned sub = 0; sub <= 0xFF; sub++) {
            bool listed = false;
            for (const Entry &e : kEntries) listed |= e.index == index && e.sub == sub;
            const CO_OBJECT_DESC_T *pDesc = nullptr;
            EXPECT_EQ(coOdGetObjDescPtr(index, static_cast<UNSIGNED8>(sub), &pDesc),
                      listed ? RET_OK : RET_SUBIDX_NOT_FOUND)
                << std::hex << index << " sub " << sub;
        }
    }
    for (unsigned index = 0; index <= 0xFFFF; index++) {
        bool listed = false;
        for (UNSIGNED16 i : indexes) listed |= i == index;
        if (listed) continue;
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        ASSERT_EQ(coOdGetObjDescPtr(static_cast<UNSIGNED16>(index), 0, &pDesc), RET_IDX_NOT_FOUND)
            << std::hex << index;
    }
}

TEST_F(DemoDictionary, EdgeCases) {
    UNSIGNED32 v32 = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1018, 5, &v32), RET_SUBIDX_NOT_FOUND);
    UNSIGNED8 v8 = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1002, 0, &v8), RET_IDX_NOT_FOUND);
    // The stored lengths, not the texts'.
    EXPECT_EQ(coOdGetObjSize(descOf(0x1008, 0)), 36u);
    std::strcpy(uname, "short");
    EXPECT_EQ(coOdGetObjSize(descOf(0x2001, 0)), 256u);
    char name[40] = {};
    ASSERT_EQ(icoOdGetObj(descOf(0x1008, 0), name, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(std::string(name), "Linux CANopen slave with 401 profile");
    UNSIGNED16 hb = 0;
    EXPECT_EQ(coOdGetObj_u16(0x1017, 0, &hb), RET_OK);
    EXPECT_EQ(hb, 1000);
    // The application writes a read-only counter; constants stay constant.
    EXPECT_EQ(coOdPutObj_u16(0x3000, 1, 1234), RET_OK);
    UNSIGNED16 counter = 0;
    EXPECT_EQ(coOdGetObj_u16(0x3000, 1, &counter), RET_OK);
    EXPECT_EQ(counter, 1234);
    EXPECT_EQ(coOdPutObj_u32(0x1600, 1, 0), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_u8(0x1018, 0, 9), RET_OD_ACCESS_ERROR);
}

TEST_F(DemoDictionary, MappingQueries) {
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    EXPECT_EQ(icoOdGetObjTrMapData(0x6200, 1, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, coOdGetObjAddr(0x6200, 1));
    EXPECT_EQ(len, 1);
    EXPECT_EQ(numeric, CO_TRUE);
    EXPECT_EQ(icoOdGetObjRecMapData(0x6200, 1, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, coOdGetObjAddr(0x6200, 1));
    EXPECT_EQ(icoOdGetObjTrMapData(0x3000, 1, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(icoOdGetObjRecMapData(0x3000, 1, &pVar, &len, &numeric), RET_MAP_ERROR);
    EXPECT_EQ(icoOdGetObjTrMapData(0x1000, 0, &pVar, &len, &numeric), RET_MAP_ERROR);
    EXPECT_EQ(icoOdGetObjRecMapData(0x1000, 0, &pVar, &len, &numeric), RET_MAP_ERROR);
}

// The receive PDO's prepared mapping points at the variables of 0x6200 sub 1 to 3.
TEST_F(DemoDictionary, PreparedReceiveMappingMatchesTheDictionary) {
    const UNSIGNED32 kMapping[3] = {0x62000108, 0x62000208, 0x62000308};
    for (UNSIGNED8 i = 0; i < 3; i++) {
        void *pVar = nullptr;
        UNSIGNED8 len = 0;
        BOOL_T numeric = CO_FALSE;
        ASSERT_EQ(
            icoOdGetObjRecMapData(0x6200, static_cast<UNSIGNED8>(i + 1), &pVar, &len, &numeric),
            RET_OK);
        UNSIGNED32 constant = 0;
        ASSERT_EQ(coOdGetObj_u32(0x1600, static_cast<UNSIGNED8>(i + 1), &constant), RET_OK);
        EXPECT_EQ(constant, kMapping[i]);
        EXPECT_EQ(pVar, coOdGetObjAddr(0x6200, static_cast<UNSIGNED8>(i + 1)));
        EXPECT_EQ(len * 8u, kMapping[i] & 0xFFu);
    }
}

// Limit checks of service entries reach the owning service with the entry's numbers and the
// value in host order: the dictionary's answer equals the service's own.
TEST_F(DemoDictionary, LimitChecksAreTheOwningServicesAnswers) {
    using Direct = RET_T (*)(UNSIGNED32 v32);
    struct Case {
        UNSIGNED16 index;
        UNSIGNED8 sub;
        Direct direct;
    };
    const Case cases[] = {
        {0x1200, 1, [](UNSIGNED32 v) { return icoSdoCheckObjLimitCobId(1, 1, v); }},
        {0x1200, 2, [](UNSIGNED32 v) { return icoSdoCheckObjLimitCobId(1, 2, v); }},
        {0x1400, 1, [](UNSIGNED32 v) { return icoRecPdoCheckObjLimitCobid(1, v); }},
        {0x1400, 2, [](UNSIGNED32 v) { return icoRecPdoCheckObjLimit_u8(1, 2, UNSIGNED8(v)); }},
        {0x1400, 3, [](UNSIGNED32) { return icoRecPdoCheckObjLimit_u16(1, 3); }},
        {0x1400, 5, [](UNSIGNED32) { return icoRecPdoCheckObjLimit_u16(1, 5); }},
        {0x1800, 1, [](UNSIGNED32 v) { return icoTrPdoCheckObjLimitCobid(1, v); }},
        {0x1800, 2, [](UNSIGNED32 v) { return icoTrPdoCheckObjLimit_u8(1, 2, UNSIGNED8(v)); }},
        {0x1800, 3, [](UNSIGNED32) { return icoTrPdoCheckObjLimit_u16(1, 3); }},
        {0x1800, 5, [](UNSIGNED32) { return icoTrPdoCheckObjLimit_u16(1, 5); }},
        {0x1A00, 0, [](UNSIGNED32 v) { return icoTrMapCheckObjLimitMapTable(1, 0, UNSIGNED8(v)); }},
        {0x1A00, 1, [](UNSIGNED32 v) { return icoTrMapCheckObjLimitMapEntry(1, v); }},
        {0x1003, 0, [](UNSIGNED32 v) { return icoEmcyCheckObjLimitHist(0, UNSIGNED8(v)); }},
        {0x1014, 0, [](UNSIGNED32 v) { return icoEmcyCheckObjLimitCobid(0x1014, 0, v); }},
        // No check for these.
        {0x1015, 0, [](UNSIGNED32) { return RET_OK; }},
        {0x1017, 0, [](UNSIGNED32) { return RET_OK; }},
        {0x1029, 1, [](UNSIGNED32) { return RET_OK; }},
        {0x6200, 1, [](UNSIGNED32) { return RET_OK; }},
    };
    const UNSIGNED32 values[] = {0,          1,          0xFD,       0xFE,       0x000001A5,
                                 0x800001A5, 0x30000110, 0x30000120, 0x80000000, 0xFFFFFFFF};
    auto compareAll = [&](const char *state) {
        for (const Case &c : cases) {
            for (UNSIGNED32 v : values) {
                const UNSIGNED8 data[4] = {UNSIGNED8(v), UNSIGNED8(v >> 8), UNSIGNED8(v >> 16),
                                           UNSIGNED8(v >> 24)};
                EXPECT_EQ(icoOdCheckObjLimits(descOf(c.index, c.sub), data), c.direct(v))
                    << state << ": " << std::hex << c.index << " sub " << int(c.sub) << " value "
                    << v;
            }
        }
    };
    const UNSIGNED8 type254[4] = {254, 0, 0, 0};
    const UNSIGNED8 type1[4] = {1, 0, 0, 0};
    compareAll("PDOs valid");
    // A transmission type change while the PDO is valid is refused by the PDO.
    EXPECT_EQ(icoOdCheckObjLimits(descOf(0x1800, 2), type254), RET_SDO_INVALID_VALUE);

    // Invalid PDOs accept more; the answers must still be the services' own.
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x800001A0), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1400, 1, 0x80000220), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x1A00, 0, 0), RET_OK);  // mapping open for new entries
    compareAll("PDOs invalid");
    EXPECT_EQ(icoOdCheckObjLimits(descOf(0x1800, 2), type254), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(descOf(0x1800, 2), type1), RET_SDO_INVALID_VALUE);
}

// A typed COB-ID write reaches the PDO twice (invalid, then the new identifier), and the
// PDO then sends on the new identifier.
TEST_F(DemoDictionary, CobIdWriteIsTakenOverByThePdo) {
    ASSERT_EQ(coOdSetCobid(0x1800, 1, 0x1A5), RET_OK);
    UNSIGNED32 cobId = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1800, 1, &cobId), RET_OK);
    EXPECT_EQ(cobId, 0x1A5u);
    receive("000#0120");  // start node 32
    sent();
    tick(1000000 / CO_TIMER_INTERVAL + 2);  // one event period and a little
    bool onNew = false, onOld = false;
    for (const std::string &f : sent()) {
        onNew |= f.rfind("1A5#", 0) == 0;
        onOld |= f.rfind("1A0#", 0) == 0;
    }
    EXPECT_TRUE(onNew);
    EXPECT_FALSE(onOld);
}

// A typed write of the heartbeat time reaches error control: 0 stops the heartbeat.
TEST_F(DemoDictionary, HeartbeatTimeWriteIsTakenOverByErrorControl) {
    auto heartbeats = [](const std::vector<std::string> &frames) {
        unsigned n = 0;
        for (const std::string &f : frames) n += f.rfind("720#", 0) == 0 ? 1u : 0u;
        return n;
    };
    sent();
    tick(2 * 1000000 / CO_TIMER_INTERVAL);
    EXPECT_GE(heartbeats(sent()), 1u);
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 0), RET_OK);
    UNSIGNED16 hb = 1;
    ASSERT_EQ(coOdGetObj_u16(0x1017, 0, &hb), RET_OK);
    EXPECT_EQ(hb, 0);
    sent();
    tick(2 * 1000000 / CO_TIMER_INTERVAL);
    EXPECT_EQ(heartbeats(sent()), 0u);
}

// Reset application restores the outputs and the process id but not the counters or the
// error behaviour's VAR entry, which have no default bit.
TEST_F(DemoDictionary, ResetApplicationRange) {
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 77), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 5), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6202, 3, 6), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x2002, 0, 4242), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x1029, 2, 1), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1000, 0, 0), RET_OK);
    icoOdReset(0x2000, 0x9FFF);
    UNSIGNED8 v8 = 0xFF;
    UNSIGNED16 v16 = 0;
    UNSIGNED32 v32 = 0xFF;
    EXPECT_EQ(coOdGetObj_u16(0x3000, 1, &v16), RET_OK);
    EXPECT_EQ(v16, 77);
    EXPECT_EQ(coOdGetObj_u8(0x6200, 1, &v8), RET_OK);
    EXPECT_EQ(v8, 0);
    EXPECT_EQ(coOdGetObj_u8(0x6202, 3, &v8), RET_OK);
    EXPECT_EQ(v8, 0);
    EXPECT_EQ(coOdGetObj_u32(0x2002, 0, &v32), RET_OK);
    EXPECT_EQ(v32, 0u);
    EXPECT_EQ(coOdGetObj_u8(0x1029, 2, &v8), RET_OK);
    EXPECT_EQ(v8, 1);
    EXPECT_EQ(coOdGetObj_u32(0x1000, 0, &v32), RET_OK);
    EXPECT_EQ(v32, 0u) << "0x1000 belongs to reset communication";
    icoOdReset(0x1000, 0x1FFF);
    EXPECT_EQ(coOdGetObj_u32(0x1000, 0, &v32), RET_OK);
    EXPECT_EQ(v32, 0x00820191u);
    EXPECT_EQ(coOdGetObj_u8(0x1029, 2, &v8), RET_OK);
    EXPECT_EQ(v8, 1);
}

}  // namespace
