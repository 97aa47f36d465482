// Limit checks, change dispatch, default values and reset on the test dictionary. The
// rows that call a service are tested on the demo device (od_demo_test.cpp).
#include <cstring>

#include "od_expect.h"
#include "od_fixture.h"

namespace {

TEST_F(TestDictionary, LimitCheckOfTypesWithoutService) {
    const UNSIGNED8 data[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
        if (expect::in(expect::kLimitService, t)) continue;
        SCOPED_TRACE("dType " + std::to_string(t));
        // Without CO_OD_HAS_LIMITS every value passes.
        EXPECT_EQ(icoOdCheckObjLimits(perType(t), data), RET_OK);
        // With it the generic check lets only its own types through.
        const bool passes =
            expect::in(expect::kLimitNone, t) || expect::in(expect::kGenericAcceptsLimits, t);
        EXPECT_EQ(icoOdCheckObjLimits(perType(t, testod::kPerTypeLimits), data),
                  passes ? RET_OK : RET_OD_ACCESS_ERROR);
    }
}

TEST_F(TestDictionary, WritesOfTypesWithoutServiceReportNothing) {
    for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
        if (expect::in(expect::kChangeService, t)) continue;
        EXPECT_EQ(icoEventObjectChanged(perType(t)), RET_OK) << "dType " << t;
    }
}

struct DefaultCall {
    const char *name;
    const expect::TypeList *accepts;
    UNSIGNED32 expected;  // the constant at defValIdx 1 of the call's table
    std::size_t width;
    RET_T (*invoke)(UNSIGNED16, UNSIGNED8, void *);
};

template <typename T, RET_T (*F)(UNSIGNED16, UNSIGNED8, T *)>
RET_T defaultVia(UNSIGNED16 index, UNSIGNED8 sub, void *p) {
    return F(index, sub, static_cast<T *>(p));
}

TEST_F(TestDictionary, DefaultGettersAcceptExactlyTheirTypes) {
    const DefaultCall calls[] = {
        {"u8", &expect::kDefaultU8, 0x22, 1, defaultVia<UNSIGNED8, coOdGetDefaultVal_u8>},
        {"u16", &expect::kDefaultU16, 0x2222, 2, defaultVia<UNSIGNED16, coOdGetDefaultVal_u16>},
        {"u32", &expect::kDefaultU32, 0x22222222, 4, defaultVia<UNSIGNED32, coOdGetDefaultVal_u32>},
    };
    for (const DefaultCall &call : calls) {
        for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
            SCOPED_TRACE(std::string(call.name) + " dType " + std::to_string(t));
            UNSIGNED32 value = 0xA5A5A5A5;
            const RET_T ret = call.invoke(static_cast<UNSIGNED16>(testod::kPerType + t), 0, &value);
            UNSIGNED32 expected = 0xA5A5A5A5;
            if (expect::in(*call.accepts, t)) {
                EXPECT_EQ(ret, RET_OK);
                std::memcpy(&expected, &call.expected, call.width);  // little-endian host
            } else {
                EXPECT_EQ(ret, RET_SDO_DATA_TYPE_NOT_MATCH);
            }
            EXPECT_EQ(value, expected);
        }
    }
    UNSIGNED8 v8 = 0;
    EXPECT_EQ(coOdGetDefaultVal_u8(0x1004, 0, &v8), RET_IDX_NOT_FOUND);
    // The default bit is not consulted: 0x2001 sub 7 has none but a defValIdx.
    UNSIGNED32 v32 = 0;
    EXPECT_EQ(coOdGetDefaultVal_u32(0x2001, 7, &v32), RET_OK);
    EXPECT_EQ(v32, 0x33333333u);
}

// Without the constant table of its width a default cannot be given.
TEST_F(TestDictionary, DefaultGetterWithoutConstantTable) {
    CO_OD_DATA_VARIABLES_T vars = testod::variables();
    vars.odConst_u16 = nullptr;
    testod::bind(vars);
    UNSIGNED16 v = 0x1234;
    EXPECT_EQ(coOdGetDefaultVal_u16(testod::kPerType + CO_DTYPE_U16_VAR, 0, &v),
              RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(v, 0x1234);
    // The reset of such an entry leaves the value alone.
    testod::varU16[2] = 0xBEEF;
    icoOdReset(0x2001, 0x2001);
    EXPECT_EQ(testod::varU16[2], 0xBEEF);
}

// Index ranges of the binding and the two NMT resets, bounds inclusive.
TEST_F(TestDictionary, ResetRanges) {
    struct Range {
        const char *who;
        UNSIGNED16 low, high;
    };
    const Range ranges[] = {
        {"binding", 0, 0},  // coOdInitOdPtr
        {"reset communication", 0x1000, 0x1FFF},
        {"reset application", 0x2000, 0x9FFF},
    };
    // Expected: which probe (by index) each range resets.
    auto inside = [](const Range &r, UNSIGNED16 index) {
        if (std::string(r.who) == "binding") return index >= 0x1000 && index <= 0x9FFF;
        return index >= r.low && index <= r.high;
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.who);
        for (const testod::ResetProbe &p : testod::kResetProbes) testod::varU8[p.slot] = 0xEE;
        if (std::string(r.who) == "binding") {
            testod::bind();
        } else {
            icoOdReset(r.low, r.high);
        }
        for (const testod::ResetProbe &p : testod::kResetProbes) {
            EXPECT_EQ(testod::varU8[p.slot], inside(r, p.index) ? p.defaultValue : 0xEE)
                << std::hex << p.index;
        }
    }
}

// The reset writes defaults of every VAR and PTR number type with the default bit, with its
// own width, and leaves everything else alone.
TEST_F(TestDictionary, ResetWritesEachNumberTypeAndNothingElse) {
    testod::fillStorage(0xE0);
    const UNSIGNED32 u32Before = testod::varU32[2];  // entry without the default bit
    UNSIGNED16 u16Before[4];
    std::memcpy(u16Before, testod::varU16, sizeof u16Before);
    char visBefore[16];  // string with the default bit
    std::memcpy(visBefore, testod::visBuf, sizeof visBefore);
    // Position 0 of each table belongs to other entries.
    const INTEGER8 i8Before = testod::varI8[0];
    const INTEGER16 i16Before = testod::varI16[0];
    const INTEGER32 i32Before = testod::appI32[0];
    const UNSIGNED8 u8Before = testod::appU8[0];

    icoOdReset(0x2001, 0x2001);

    EXPECT_EQ(testod::varU16[2], testod::constU16[2]);
    EXPECT_EQ(testod::appU16[1], testod::constU16[2]);
    EXPECT_EQ(testod::varI8[1], testod::constI8[2]);
    EXPECT_EQ(testod::varI16[1], testod::constI16[2]);
    EXPECT_EQ(testod::varI32[1], testod::constI32[2]);
    EXPECT_EQ(testod::varR32[1], testod::constR32[2]);
    EXPECT_EQ(testod::appI32[1], testod::constI32[2]);
    EXPECT_EQ(testod::appR32[1], testod::constR32[2]);
    EXPECT_EQ(testod::appU8[1], testod::constU8[2]);
    EXPECT_EQ(testod::appI8[1], testod::constI8[2]);
    EXPECT_EQ(testod::appI16[1], testod::constI16[2]);
    EXPECT_EQ(testod::appU32[1], testod::constU32[2]);

    EXPECT_EQ(testod::varU32[2], u32Before);
    EXPECT_EQ(testod::varU16[0], u16Before[0]);
    EXPECT_EQ(testod::varU16[1], u16Before[1]);
    EXPECT_EQ(testod::varU16[3], u16Before[3]);
    EXPECT_EQ(std::memcmp(testod::visBuf, visBefore, sizeof visBefore), 0);
    EXPECT_EQ(testod::varI8[0], i8Before);
    EXPECT_EQ(testod::varI16[0], i16Before);
    EXPECT_EQ(testod::appI32[0], i32Before);
    EXPECT_EQ(testod::appU8[0], u8Before);
}

}  // namespace
