// Typed and byte-oriented access, setters and the PDO mapping queries on the test dictionary.
#include <cstring>
#include <vector>

#include "od_expect.h"
#include "od_fixture.h"

namespace {

using Invoke = RET_T (*)(UNSIGNED16 index, UNSIGNED8 sub, void *pValue);

template <typename T, RET_T (*F)(UNSIGNED16, UNSIGNED8, T *)>
RET_T getVia(UNSIGNED16 index, UNSIGNED8 sub, void *pValue) {
    return F(index, sub, static_cast<T *>(pValue));
}
template <typename T, RET_T (*F)(UNSIGNED16, UNSIGNED8, T)>
RET_T putVia(UNSIGNED16 index, UNSIGNED8 sub, void *pValue) {
    T v;
    std::memcpy(&v, pValue, sizeof v);
    return F(index, sub, v);
}

struct TypedCall {
    const char *name;
    bool write;
    std::size_t width;
    const expect::TypeList *accepts;
    Invoke invoke;
};

const TypedCall kTypedCalls[] = {
    {"coOdGetObj_u8", false, 1, &expect::kGetU8, getVia<UNSIGNED8, coOdGetObj_u8>},
    {"coOdGetObj_u16", false, 2, &expect::kGetU16, getVia<UNSIGNED16, coOdGetObj_u16>},
    {"coOdGetObj_u32", false, 4, &expect::kGetU32, getVia<UNSIGNED32, coOdGetObj_u32>},
    {"coOdGetObj_i8", false, 1, &expect::kGetI8, getVia<INTEGER8, coOdGetObj_i8>},
    {"coOdGetObj_i16", false, 2, &expect::kGetI16, getVia<INTEGER16, coOdGetObj_i16>},
    {"coOdGetObj_i32", false, 4, &expect::kGetI32, getVia<INTEGER32, coOdGetObj_i32>},
    {"coOdGetObj_r32", false, 4, &expect::kGetR32, getVia<REAL32, coOdGetObj_r32>},
    {"coOdPutObj_u8", true, 1, &expect::kPutU8, putVia<UNSIGNED8, coOdPutObj_u8>},
    {"coOdPutObj_u16", true, 2, &expect::kPutU16, putVia<UNSIGNED16, coOdPutObj_u16>},
    {"coOdPutObj_u32", true, 4, &expect::kPutU32, putVia<UNSIGNED32, coOdPutObj_u32>},
    {"coOdPutObj_i8", true, 1, &expect::kPutI8, putVia<INTEGER8, coOdPutObj_i8>},
    {"coOdPutObj_i16", true, 2, &expect::kPutI16, putVia<INTEGER16, coOdPutObj_i16>},
    {"coOdPutObj_i32", true, 4, &expect::kPutI32, putVia<INTEGER32, coOdPutObj_i32>},
    {"coOdPutObj_r32", true, 4, &expect::kPutR32, putVia<REAL32, coOdPutObj_r32>},
};

// Every typed call against an entry of every data type: refused types leave everything
// untouched; accepted types with storage copy exactly their value; accepted types without
// storage here (no such service) fail in the copy.
TEST_F(TestDictionary, TypedCallsAcceptExactlyTheirTypes) {
    for (const TypedCall &call : kTypedCalls) {
        for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
            SCOPED_TRACE(std::string(call.name) + " dType " + std::to_string(t));
            testod::fillStorage(0x40);
            auto *storage = static_cast<UNSIGNED8 *>(testod::storageOf(CO_DATA_TYPE_T(t)));
            std::vector<UNSIGNED8> before;
            if (storage != nullptr) before.assign(storage, storage + expect::kSize[t]);
            UNSIGNED8 buf[8];
            std::memset(buf, 0xA5, sizeof buf);
            const UNSIGNED8 written[4] = {0x81, 0x92, 0xA3, 0xB4};
            if (call.write) std::memcpy(buf, written, sizeof written);

            const RET_T ret = call.invoke(static_cast<UNSIGNED16>(testod::kPerType + t), 0, buf);

            const bool accepted = expect::in(*call.accepts, t);
            if (!accepted) {
                EXPECT_EQ(ret, RET_OD_ACCESS_ERROR);
            } else if (expect::isNumberWithStorage(t)) {
                EXPECT_EQ(ret, RET_OK);
            } else {
                EXPECT_EQ(ret, call.write ? RET_INVALID_PARAMETER : RET_VALUE_NOT_AVAILABLE);
            }
            if (!call.write) {
                // The variable receives the value on success and nothing otherwise.
                for (std::size_t i = 0; i < sizeof buf; i++) {
                    const bool copied = ret == RET_OK && i < call.width;
                    EXPECT_EQ(buf[i], copied ? storage[i] : 0xA5) << "byte " << i;
                }
            } else if (storage != nullptr) {
                for (std::size_t i = 0; i < before.size(); i++) {
                    EXPECT_EQ(storage[i], ret == RET_OK ? written[i] : before[i]) << "byte " << i;
                }
            }
        }
    }
}

TEST_F(TestDictionary, TypedWriteIgnoresTheWriteAttribute) {
    ASSERT_EQ(coOdGetObjAttribute(descOf(0x1002, 2)) & CO_OD_WRITABLE, 0u);
    EXPECT_EQ(coOdPutObj_u8(0x1002, 2, 0x5C), RET_OK);
    EXPECT_EQ(testod::varU8[3], 0x5C);
}

TEST_F(TestDictionary, TypedCallsReturnLookupErrors) {
    UNSIGNED32 v32 = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1004, 0, &v32), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdPutObj_u16(0x1001, 2, 1), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObj_u8(0x0FFF, 0, nullptr), RET_INVALID_PARAMETER);
}

// Partial reads and writes on a 16-byte string, as segmented SDO transfers make them.
TEST_F(TestDictionary, PartialAccessHonoursOffsetAndLength) {
    struct Case {
        UNSIGNED32 offset;
        UNSIGNED32 maxLen;
        RET_T result;
        UNSIGNED32 copied;
    };
    const Case cases[] = {
        {0, 0, RET_OK, 16},
        {0, 7, RET_OK, 7},
        {10, 100, RET_OK, 6},
        {15, 0, RET_OK, 1},
        {4, 3, RET_OK, 3},
        {16, 0, RET_OUT_OF_MEMORY, 0},
        {17, 1, RET_OUT_OF_MEMORY, 0},
    };
    const CO_OBJECT_DESC_T *pDesc = perType(CO_DTYPE_VS_PTR);
    for (const Case &c : cases) {
        for (BOOL_T internal : {CO_TRUE, CO_FALSE}) {
            SCOPED_TRACE("offset " + std::to_string(c.offset) + " maxLen " +
                         std::to_string(c.maxLen));
            testod::fillStorage(0x40);
            UNSIGNED8 out[32];
            std::memset(out, 0xEE, sizeof out);
            ASSERT_EQ(icoOdGetObj(pDesc, out, c.offset, c.maxLen, internal), c.result);
            for (UNSIGNED32 i = 0; i < sizeof out; i++) {
                const UNSIGNED8 want =
                    i < c.copied ? static_cast<UNSIGNED8>(testod::visBuf[c.offset + i]) : 0xEE;
                ASSERT_EQ(out[i], want) << "read byte " << i;
            }

            UNSIGNED8 in[32];
            for (UNSIGNED32 i = 0; i < sizeof in; i++) in[i] = static_cast<UNSIGNED8>(0x80 + i);
            char before[16];
            std::memcpy(before, testod::visBuf, sizeof before);
            ASSERT_EQ(icoOdPutObj(pDesc, in, c.offset, c.maxLen, internal), c.result);
            for (UNSIGNED32 i = 0; i < sizeof before; i++) {
                const bool written = c.result == RET_OK && i >= c.offset && i < c.offset + c.copied;
                const char want = written ? static_cast<char>(in[i - c.offset]) : before[i];
                ASSERT_EQ(testod::visBuf[i], want) << "write byte " << i;
            }
        }
    }
}

TEST_F(TestDictionary, ZeroSizeEntryIsOutOfMemory) {
    ASSERT_EQ(coOdVisStringSet(testod::kPerType + CO_DTYPE_VS_PTR, 0, testod::visBuf, 0), RET_OK);
    UNSIGNED8 out[4];
    EXPECT_EQ(icoOdGetObj(perType(CO_DTYPE_VS_PTR), out, 0, 0, CO_FALSE), RET_OUT_OF_MEMORY);
    EXPECT_EQ(icoOdPutObj(perType(CO_DTYPE_VS_PTR), out, 0, 0, CO_FALSE), RET_OUT_OF_MEMORY);
}

// Bus data is least significant byte first.
TEST_F(TestDictionary, BusSideCopiesUseCanOpenByteOrder) {
    testod::varU32[0] = 0x11223344;
    UNSIGNED8 bytes[4] = {};
    ASSERT_EQ(icoOdGetObj(perType(CO_DTYPE_U32_VAR), bytes, 0, 4, CO_FALSE), RET_OK);
    EXPECT_EQ(std::vector<UNSIGNED8>(bytes, bytes + 4),
              (std::vector<UNSIGNED8>{0x44, 0x33, 0x22, 0x11}));
    const UNSIGNED8 in[4] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(icoOdPutObj(perType(CO_DTYPE_U32_VAR), in, 0, 4, CO_FALSE), RET_OK);
    EXPECT_EQ(testod::varU32[0], 0x04030201u);
    // A frame with fewer bytes than the entry changes only those bytes.
    ASSERT_EQ(icoOdPutObj(perType(CO_DTYPE_U32_VAR), in + 2, 0, 1, CO_FALSE), RET_OK);
    EXPECT_EQ(testod::varU32[0], 0x04030203u);

    UNSIGNED8 dst[6] = {9, 9, 9, 9, 9, 9};
    const UNSIGNED8 src[4] = {1, 2, 3, 4};
    for (UNSIGNED8 numeric : {0, 1}) {
        EXPECT_EQ(coNumMemcpyPack(dst, src, 4, numeric), RET_OK);
        EXPECT_EQ(std::vector<UNSIGNED8>(dst, dst + 6), (std::vector<UNSIGNED8>{1, 2, 3, 4, 9, 9}));
        std::memset(dst, 9, sizeof dst);
        coNumMemcpyUnpack(dst, src, 3, numeric);
        EXPECT_EQ(std::vector<UNSIGNED8>(dst, dst + 6), (std::vector<UNSIGNED8>{1, 2, 3, 9, 9, 9}));
        std::memset(dst, 9, sizeof dst);
        EXPECT_EQ(coNumMemcpy(dst, src, 0, numeric), RET_OK);
        EXPECT_EQ(dst[0], 9);
    }
}

TEST_F(TestDictionary, ConstantsAreNeverWritten) {
    const UNSIGNED8 in[4] = {1, 2, 3, 4};
    for (int t : expect::kConst) {
        EXPECT_EQ(icoOdPutObj(perType(t), in, 0, 0, CO_TRUE), RET_INVALID_PARAMETER) << t;
    }
    EXPECT_EQ(icoOdPutObj(perType(CO_DTYPE_VS_CONST), in, 0, 0, CO_FALSE), RET_INVALID_PARAMETER);
    EXPECT_STREQ(testod::kConstVis, "abc");
    EXPECT_EQ(testod::constU8[0], 0x11);
    // Reading a constant string gives its text.
    char out[3] = {};
    ASSERT_EQ(icoOdGetObj(perType(CO_DTYPE_VS_CONST), out, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(std::string(out, 3), "abc");
}

TEST_F(TestDictionary, SetCobidWritesInvalidThenTheValue) {
    EXPECT_EQ(coOdSetCobid(0x1004, 0, 0x181), RET_IDX_NOT_FOUND);
    ASSERT_EQ(coOdSetCobid(testod::kPerType + CO_DTYPE_U32_VAR, 0, 0x181), RET_OK);
    EXPECT_EQ(testod::varU32[0], 0x181u);
    // Refused by the first write: nothing is written.
    const UNSIGNED8 before = testod::varU8[0];
    EXPECT_EQ(coOdSetCobid(testod::kPerType + CO_DTYPE_U8_VAR, 0, 0x181), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(testod::varU8[0], before);
}

TEST_F(TestDictionary, VisibleStringGetsAnotherBuffer) {
    const UNSIGNED16 index = testod::kPerType + CO_DTYPE_VS_PTR;
    char other[5] = {'n', 'e', 'w', '!', '?'};
    ASSERT_EQ(coOdVisStringSet(index, 0, other, 5), RET_OK);
    EXPECT_EQ(coOdGetObjSize(perType(CO_DTYPE_VS_PTR)), 5u);
    EXPECT_EQ(coOdGetObjAddr(index, 0), other);
    char out[8] = {};
    ASSERT_EQ(icoOdGetObj(perType(CO_DTYPE_VS_PTR), out, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(std::string(out), "new!?");
    // Other types, missing entries: refused, nothing changed.
    EXPECT_EQ(coOdVisStringSet(testod::kPerType + CO_DTYPE_VS_CONST, 0, other, 5),
              RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdVisStringSet(testod::kPerType + CO_DTYPE_OS_PTR, 0, other, 5),
              RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdVisStringSet(0x1004, 0, other, 5), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjSize(perType(CO_DTYPE_VS_CONST)), 3u);
    EXPECT_EQ(testod::visLen[0], 5u);
}

TEST_F(TestDictionary, DomainGetsAnotherBuffer) {
    const UNSIGNED16 index = testod::kPerType + CO_DTYPE_DOMAIN;
    UNSIGNED8 other[3] = {7, 8, 9};
    ASSERT_EQ(coOdDomainAddrSet(index, 0, other, 3), RET_OK);
    EXPECT_EQ(testod::domainVar, other);
    EXPECT_EQ(coOdGetObjSize(perType(CO_DTYPE_DOMAIN)), 3u);
    EXPECT_EQ(coOdGetObjAddr(index, 0), other);
    const UNSIGNED8 in[3] = {1, 2, 3};
    ASSERT_EQ(icoOdPutObj(perType(CO_DTYPE_DOMAIN), in, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(std::vector<UNSIGNED8>(other, other + 3), (std::vector<UNSIGNED8>{1, 2, 3}));
    EXPECT_EQ(coOdDomainAddrSet(testod::kPerType + CO_DTYPE_VS_PTR, 0, other, 3),
              RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdDomainAddrSet(0x1001, 2, other, 3), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(testod::visLen[0], 16u);
}

// --- PDO mapping queries -----------------------------------------------------------------

struct MapResult {
    RET_T ret;
    void *pVar;
    UNSIGNED8 len;
    BOOL_T numeric;
};

constexpr UNSIGNED8 kUntouched = 0xCC;

template <typename F>
MapResult query(F f, UNSIGNED16 index, UNSIGNED8 sub) {
    MapResult r{RET_OK, reinterpret_cast<void *>(0x1), kUntouched, kUntouched};
    r.ret = f(index, sub, &r.pVar, &r.len, &r.numeric);
    return r;
}

TEST_F(TestDictionary, MappingQueriesByAttributes) {
    struct Case {
        UNSIGNED16 index;
        UNSIGNED8 sub;
        RET_T tr;
        RET_T rec;
        void *addr;  // expected address where a query succeeds
        UNSIGNED8 len;
        BOOL_T numeric;
    };
    const Case cases[] = {
        {0x1002, 1, RET_OK, RET_OK, &testod::varU8[2], 1, CO_TRUE},             // 0x77
        {0x1002, 2, RET_OK, RET_MAP_ERROR, &testod::varU8[3], 1, CO_TRUE},      // 0x15
        {0x1002, 3, RET_OK, RET_NO_WRITE_PERM, &testod::varU8[4], 1, CO_TRUE},  // mappable, r
        {0x1003, 0, RET_NO_READ_PERM, RET_MAP_ERROR, nullptr, 0, 0},            // t, not r
        {0x1003, 1, RET_MAP_ERROR, RET_MAP_ERROR, nullptr, 0, 0},               // no bit
        {0x1003, 2, RET_OK, RET_MAP_ERROR, testod::visBig, 0x10, CO_FALSE},     // 0x110 bytes
        {0x1003, 3, RET_OK, RET_MAP_ERROR, const_cast<UNSIGNED8 *>(&testod::constU8[0]), 1,
         CO_TRUE},                                                              // constant
        {0x1003, 4, RET_MAP_ERROR, RET_OK, &testod::varU8[11], 1, CO_TRUE},     // p only
        {0x1003, 5, RET_NO_READ_PERM, RET_OK, &testod::varU8[12], 1, CO_TRUE},  // write-only
        {0x1004, 0, RET_IDX_NOT_FOUND, RET_IDX_NOT_FOUND, nullptr, 0, 0},
        {0x1002, 4, RET_SUBIDX_NOT_FOUND, RET_SUBIDX_NOT_FOUND, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " sub " + std::to_string(c.sub));
        for (bool transmit : {true, false}) {
            const MapResult r = transmit ? query(icoOdGetObjTrMapData, c.index, c.sub)
                                         : query(icoOdGetObjRecMapData, c.index, c.sub);
            ASSERT_EQ(r.ret, transmit ? c.tr : c.rec) << (transmit ? "transmit" : "receive");
            if (r.ret == RET_OK) {
                EXPECT_EQ(r.pVar, c.addr);
                EXPECT_EQ(r.len, c.len);
                EXPECT_EQ(r.numeric, c.numeric);
            } else {
                EXPECT_EQ(r.len, kUntouched);
            }
        }
    }
}

// Receive PDOs may map dummy entries: CiA 301 basic types 1 to 7 by index.
TEST_F(TestDictionary, DummyMappingEntries) {
    const UNSIGNED8 kDummyLen[8] = {0, 1, 1, 2, 4, 1, 2, 4};  // 0: none
    for (UNSIGNED16 index = 0; index <= 0x1F; index++) {
        SCOPED_TRACE("index " + std::to_string(index));
        const MapResult rec = query(icoOdGetObjRecMapData, index, 0x55);
        EXPECT_EQ(rec.pVar, nullptr);
        EXPECT_EQ(rec.numeric, CO_TRUE);
        if (index >= 1 && index <= 7) {
            EXPECT_EQ(rec.ret, RET_OK);
            EXPECT_EQ(rec.len, kDummyLen[index]);
        } else {
            EXPECT_EQ(rec.ret, RET_MAP_ERROR);
            EXPECT_EQ(rec.len, kUntouched);
        }
        EXPECT_EQ(query(icoOdGetObjTrMapData, index, 0).ret, RET_MAP_ERROR);
        EXPECT_EQ(icoOdCheckObjAttr(index, 0, 0xFFFF), RET_OK);
    }
}

TEST_F(TestDictionary, CheckObjAttrNeedsEveryBitOfTheMask) {
    EXPECT_EQ(icoOdCheckObjAttr(0x1002, 1, 0x77), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x1002, 2, 0x15), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x1002, 2, 0x17), RET_MAP_ERROR);
    EXPECT_EQ(icoOdCheckObjAttr(0x1002, 1, 0x80), RET_MAP_ERROR);
    EXPECT_EQ(icoOdCheckObjAttr(0x1002, 1, 0), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x1004, 0, 0x01), RET_IDX_NOT_FOUND);
    EXPECT_EQ(icoOdCheckObjAttr(0x1001, 2, 0x01), RET_SUBIDX_NOT_FOUND);
}

}  // namespace
