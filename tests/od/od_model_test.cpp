// Binding, lookup, addresses and sizes on the test dictionary.
#include <vector>

#include "od_expect.h"
#include "od_fixture.h"

namespace {

// Start value for output pointers: if a failed lookup leaves this address in place, nothing was
// stored, which a null start value could not tell from a stored null.
const CO_OBJECT_DESC_T kSentinel = {};

// Index present in the first n assignment records of the test dictionary?
bool inPrefix(UNSIGNED16 index, UNSIGNED16 n) {
    // A plain linear scan shares no logic with the lookup under test, so it can decide which
    // indexes ought to be found.
    for (UNSIGNED16 i = 0; i < n; i++) {
        if (testod::assignTable()[i].index == index) return true;
    }
    return false;
}

TEST_F(TestDictionary, EveryRecordIsFoundAtItsOwnPositionAndNoOtherIndexExists) {
    const CO_OD_ASSIGN_T *assign = testod::assignTable();
    for (UNSIGNED16 i = 0; i < testod::assignCount(); i++) {
        for (UNSIGNED8 k = 0; k < assign[i].numberOfSubs; k++) {
            // k counts description positions from the object's first one, not sub-indexes. An
            // object with gaps has fewer records than its last sub-index suggests, so the
            // sub-index to look up is read from the record itself.
            const CO_OBJECT_DESC_T *expected = &testod::descTable()[assign[i].odDescIdx + k];
            const CO_OBJECT_DESC_T *pDesc = nullptr;
            ASSERT_EQ(coOdGetObjDescPtr(assign[i].index, expected->subIndex, &pDesc), RET_OK);
            EXPECT_EQ(pDesc, expected);
        }
    }
    // The counter is wider than 16 bits on purpose: an UNSIGNED16 would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (unsigned index = 0; index <= 0xFFFF; index++) {
        if (inPrefix(static_cast<UNSIGNED16>(index), testod::assignCount())) continue;
        const CO_OBJECT_DESC_T *pDesc = &kSentinel;
        // ASSERT stops at the first wrong index; EXPECT could print tens of thousands of failures.
        ASSERT_EQ(coOdGetObjDescPtr(static_cast<UNSIGNED16>(index), 0, &pDesc), RET_IDX_NOT_FOUND)
            << std::hex << index;
        EXPECT_EQ(pDesc, &kSentinel) << "nothing stored on error";
    }
}

// Small dictionaries (one record, two, ...) exercise the bisection's bounds.
TEST_F(TestDictionary, SmallDictionariesFindExactlyTheirIndexes) {
    for (UNSIGNED16 n = 1; n <= 6; n++) {
        const CO_OD_ASSIGN_T &last = testod::assignTable()[n - 1];
        // The full assignment table is passed with a shortened count, so records after the first n
        // still lie in memory but must not be found. The description count is where the last kept
        // record's range ends: a start of 4 with 2 records would give 6.
        coOdInitOdPtr(testod::assignTable(), n, testod::descTable(),
                      static_cast<UNSIGNED16>(last.odDescIdx + last.numberOfSubs), nullptr,
                      &testod::variables());
        for (unsigned index = 0; index <= 0xFFFF; index++) {
            const CO_OBJECT_DESC_T *pDesc = nullptr;
            const RET_T ret = coOdGetObjDescPtr(static_cast<UNSIGNED16>(index), 0, &pDesc);
            // Success is expected for sub-index 0, so each of the first six objects in the test
            // dictionary must have one.
            ASSERT_EQ(ret, inPrefix(static_cast<UNSIGNED16>(index), n) ? RET_OK : RET_IDX_NOT_FOUND)
                << "n=" << n << " index " << std::hex << index;
        }
    }
}

TEST_F(TestDictionary, LookupEdgeCases) {
    struct Case {
        UNSIGNED16 index;
        UNSIGNED8 sub;
        RET_T result;
    };
    const Case cases[] = {
        {0x0FFF, 0, RET_OK},             // first record
        {0xA000, 0, RET_OK},             // last record
        {0x0000, 0, RET_IDX_NOT_FOUND},  // below the first
        {0x0FFE, 0, RET_IDX_NOT_FOUND},
        {0xA001, 0, RET_IDX_NOT_FOUND},  // above the last
        {0xFFFF, 0, RET_IDX_NOT_FOUND},
        {0x1004, 0, RET_IDX_NOT_FOUND},  // between two records
        {0x1001, 1, RET_OK},
        {0x1001, 2, RET_SUBIDX_NOT_FOUND},  // gap
        {0x1001, 3, RET_OK},
        {0x1001, 4, RET_SUBIDX_NOT_FOUND},  // one above the last sub-index
        {0x1001, 0xFF, RET_SUBIDX_NOT_FOUND},
        {0x0FFF, 1, RET_SUBIDX_NOT_FOUND},  // VAR object, sub-index 1
        {0xA000, 1, RET_SUBIDX_NOT_FOUND},
        {0x2001, 14, RET_OK},
        {0x2001, 15, RET_SUBIDX_NOT_FOUND},
    };
    for (const Case &c : cases) {
        const CO_OBJECT_DESC_T *pDesc = &kSentinel;
        EXPECT_EQ(coOdGetObjDescPtr(c.index, c.sub, &pDesc), c.result)
            << std::hex << c.index << " sub " << int(c.sub);
        if (c.result == RET_OK) {
            // The EXPECT above does not stop on a mismatch; a failed lookup leaves pDesc at the
            // sentinel, so this read still has a valid target.
            EXPECT_EQ(pDesc->subIndex, c.sub);
        } else {
            EXPECT_EQ(pDesc, &kSentinel);
        }
    }
}

// The first object's records start at description position 0 with sub-index 1: a search
// for sub-index 0 runs below position 0 and must stop there.
TEST_F(TestDictionary, SubIndexBelowFirstDescriptionRecordIsNotFound) {
    // 0x2000 owns description positions 0 and 1 with sub-indexes 1 and 2; 0x2001 owns position 2
    // with sub-index 5.
    static const CO_OD_ASSIGN_T assign[] = {{0x2000, 2, 2, CO_ODTYPE_ARRAY, 0},
                                            {0x2001, 1, 0, CO_ODTYPE_VAR, 2}};
    static const CO_OBJECT_DESC_T desc[] = {{1, CO_DTYPE_U8_VAR, 0, CO_OD_READABLE, 0, 0, 0},
                                            {2, CO_DTYPE_U8_VAR, 1, CO_OD_READABLE, 0, 0, 0},
                                            {5, CO_DTYPE_U8_VAR, 2, CO_OD_READABLE, 0, 0, 0}};
    coOdInitOdPtr(assign, 2, desc, 3, nullptr, &testod::variables());
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 0, &pDesc), RET_SUBIDX_NOT_FOUND);
    // The search must also stop at the start of a later object: position 1 lies just below this
    // one but belongs to 0x2000.
    EXPECT_EQ(coOdGetObjDescPtr(0x2001, 0, &pDesc), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2001, 5, &pDesc), RET_OK);
    EXPECT_EQ(pDesc, &desc[2]);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 2, &pDesc), RET_OK);
    EXPECT_EQ(pDesc, &desc[1]);
}

TEST_F(TestDictionary, NumberOfSubs) {
    // The result counts records, so a gap lowers it: 3 here although the highest sub-index is 3.
    // An unknown index gives 0 rather than an error code.
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1001), 3);  // 0, 1, 3
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1002), 4);  // 0 to 3
    EXPECT_EQ(icoOdGetNumberOfSubs(0x0FFF), 1);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1004), 0);
    EXPECT_EQ(icoOdGetNumberOfSubs(0xFFFF), 0);
}

TEST_F(TestDictionary, EmptyDictionaryFindsNothing) {
    // A count of 0 comes with null tables, so each call below has to give up before it reads any
    // of them.
    coOdInitOdPtr(nullptr, 0, nullptr, 0, nullptr, nullptr);
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x1000, 0, &pDesc), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x0000, 0, &pDesc), RET_IDX_NOT_FOUND);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1000), 0);
    EXPECT_EQ(coOdGetObjAddr(0x1000, 0), nullptr);
    UNSIGNED8 v = 0;
    EXPECT_EQ(coOdGetObj_u8(0x0FFF, 0, &v), RET_IDX_NOT_FOUND);
    icoOdReset(0x0000, 0xFFFF);  // nothing to reset, nothing touched
}

// A table whose description ranges leave the description array is not bound: lookups fail
// instead of reading beyond the array, and no default is written.
TEST_F(TestDictionary, BindingRefusesRangesOutsideTheDescriptionArray) {
    struct Broken {
        const char *what;
        UNSIGNED8 numberOfSubs;
        UNSIGNED16 odDescIdx;
    };
    // The array below has two descriptions, at positions 0 and 1. Start 1 with 2 records would end
    // at 3, start 2 is already outside, and an object with 0 records is refused even though its
    // start is valid.
    const Broken cases[] = {
        {"range past the end", 2, 1}, {"no records", 0, 0}, {"start past the end", 1, 2}};
    for (const Broken &b : cases) {
        // Only the second record is broken. Looking up the valid 0x1000 therefore shows that the
        // whole table is refused, not just the bad record.
        const CO_OD_ASSIGN_T assign[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                         {0x2000, b.numberOfSubs, 0, CO_ODTYPE_VAR, b.odDescIdx}};
        const CO_OBJECT_DESC_T desc[] = {
            {0, CO_DTYPE_U8_VAR, 1, CO_OD_READABLE | CO_OD_HAS_DEFAULT, 0, 0, 0},
            {0, CO_DTYPE_U8_VAR, 2, CO_OD_READABLE | CO_OD_HAS_DEFAULT, 0, 0, 0}};
        // The first description refers to this slot and has a default, so an accepted binding
        // would replace the marker.
        testod::varU8[1] = 0xEE;
        coOdInitOdPtr(assign, 2, desc, 2, nullptr, &testod::variables());
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        EXPECT_EQ(coOdGetObjDescPtr(0x1000, 0, &pDesc), RET_IDX_NOT_FOUND) << b.what;
        EXPECT_EQ(testod::varU8[1], 0xEE) << b.what;
    }
    // The same table with a sound range binds and writes its defaults.
    const CO_OD_ASSIGN_T good[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                   {0x2000, 1, 0, CO_ODTYPE_VAR, 1}};
    const CO_OBJECT_DESC_T desc[] = {
        {0, CO_DTYPE_U8_VAR, 1, CO_OD_READABLE | CO_OD_HAS_DEFAULT, 0, 0, 0},
        {0, CO_DTYPE_U8_VAR, 2, CO_OD_READABLE | CO_OD_HAS_DEFAULT, 0, 0, 0}};
    coOdInitOdPtr(good, 2, desc, 2, nullptr, &testod::variables());
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 0, &pDesc), RET_OK);
    // The slot still held 0xEE from the last refused case, so this proves that the marker checks
    // above would notice a written default.
    EXPECT_EQ(testod::varU8[1], testod::constU8[0]);
}

TEST_F(TestDictionary, SizeOfEveryDataType) {
    for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
        // kSize is indexed by the enum value, so its rows must keep the order of CO_DATA_TYPE_T.
        EXPECT_EQ(coOdGetObjSize(perType(t)), expect::kSize[t]) << "dType " << t;
    }
    // The stored length, not the text's: a short text in the 0x110-byte buffer.
    EXPECT_EQ(coOdGetObjSize(descOf(0x1003, 2)), 0x110u);
}

TEST_F(TestDictionary, ValueAddressOfEveryDataType) {
    for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
        // Value address: the writable place; constants, declared-only widths and absent
        // services have none. A constant string is its own text.
        const bool hasValueAddress = expect::in(expect::kVar, t) || expect::in(expect::kPtr, t) ||
                                     (t >= CO_DTYPE_VS_PTR && t <= CO_DTYPE_DOMAIN);
        // The range test above relies on the string types and the domain being adjacent in the
        // enum; a type inserted between them would be expected to have an address too.
        void *expected =
            hasValueAddress ? testod::storageOf(static_cast<CO_DATA_TYPE_T>(t)) : nullptr;
        EXPECT_EQ(coOdGetObjAddr(static_cast<UNSIGNED16>(testod::kPerType + t), 0), expected)
            << "dType " << t;
    }
    // Null covers both kinds of failed lookup: an unknown index, and a missing sub-index of a
    // known object.
    EXPECT_EQ(coOdGetObjAddr(0x1004, 0), nullptr);
    EXPECT_EQ(coOdGetObjAddr(0x1001, 2), nullptr);
}

TEST_F(TestDictionary, AbsentValueTablesGiveNoSizeAndNoAddress) {
    const CO_OD_DATA_VARIABLES_T none = {};
    // The descriptions stay bound and only the value tables are gone, so perType still succeeds
    // below. Binding also applies defaults, which must cope with the absent tables.
    testod::bind(none);
    for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
        const CO_OBJECT_DESC_T *pDesc = perType(t);
        // Service types keep their size because it does not depend on the value tables. The check
        // needs them contiguous in the enum; the R32 types come after U32_STORE and so count as
        // plain values.
        const bool service = t >= CO_DTYPE_U8_SDO_SERVER && t <= CO_DTYPE_U32_STORE;
        EXPECT_EQ(coOdGetObjSize(pDesc), service ? expect::kSize[t] : 0u) << "dType " << t;
        EXPECT_EQ(coOdGetObjAddr(static_cast<UNSIGNED16>(testod::kPerType + t), 0), nullptr);
        UNSIGNED8 buf[4] = {};
        // Reading and writing report a missing place with different codes, and constants and
        // declared-only widths give the same pair.
        EXPECT_EQ(icoOdGetObj(pDesc, buf, 0, 0, CO_TRUE), RET_VALUE_NOT_AVAILABLE) << t;
        EXPECT_EQ(icoOdPutObj(pDesc, buf, 0, 0, CO_TRUE), RET_INVALID_PARAMETER) << t;
    }
}

TEST_F(TestDictionary, AttributeIsTheRecordsAttr) {
    EXPECT_EQ(coOdGetObjAttribute(descOf(0x1002, 1)), 0x77);
    EXPECT_EQ(coOdGetObjAttribute(descOf(0x1002, 2)), 0x15);
    // The comparison is exact, so an extra attribute bit fails as surely as a missing one.
    EXPECT_EQ(coOdGetObjAttribute(perType(CO_DTYPE_U8_VAR, testod::kPerTypeLimits)),
              CO_OD_READABLE | CO_OD_WRITABLE | CO_OD_NUMERIC | CO_OD_HAS_LIMITS);
}

}  // namespace
