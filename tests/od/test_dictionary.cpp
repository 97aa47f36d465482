#include "test_dictionary.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testod {

UNSIGNED8 varU8[16];
UNSIGNED16 varU16[4];
UNSIGNED32 varU32[4];
INTEGER8 varI8[2];
INTEGER16 varI16[2];
INTEGER32 varI32[2];
REAL32 varR32[2];
const UNSIGNED8 constU8[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const UNSIGNED16 constU16[3] = {0x1111, 0x2222, 0x3333};
const UNSIGNED32 constU32[4] = {0x11111111, 0x22222222, 0x33333333, 0xCAFEBABE};
const INTEGER8 constI8[3] = {-5, -7, 9};
const INTEGER16 constI16[3] = {-300, -301, 5};
const INTEGER32 constI32[3] = {-70000, -70001, 5};
const REAL32 constR32[3] = {1.5f, -2.25f, 3.0f};
UNSIGNED8 appU8[2];
UNSIGNED16 appU16[2];
UNSIGNED32 appU32[2];
INTEGER8 appI8[2];
INTEGER16 appI16[2];
INTEGER32 appI32[2];
REAL32 appR32[2];
char visBuf[16];
char visBig[0x110];
const char kConstVis[4] = "abc";
OCTET_STRING octets[6];
UNSIGNED8 domainBuf[10];
CO_DOMAIN_PTR domainVar;
UNSIGNED32 visLen[2];
UNSIGNED32 domainLen[1];

namespace {

const UNSIGNED8 *ptrU8[2] = {&appU8[0], &appU8[1]};
const UNSIGNED16 *ptrU16[2] = {&appU16[0], &appU16[1]};
const UNSIGNED32 *ptrU32[2] = {&appU32[0], &appU32[1]};
const INTEGER8 *ptrI8[2] = {&appI8[0], &appI8[1]};
const INTEGER16 *ptrI16[2] = {&appI16[0], &appI16[1]};
const INTEGER32 *ptrI32[2] = {&appI32[0], &appI32[1]};
const REAL32 *ptrR32[2] = {&appR32[0], &appR32[1]};
const VIS_STRING constVis[1] = {const_cast<char *>(kConstVis)};
const UNSIGNED32 constVisLen[1] = {3};
VIS_STRING visStrings[2];
OCTET_STRING *octetStrings[1] = {octets};
UNSIGNED32 octetLen[1] = {sizeof(octets)};
CO_DOMAIN_PTR *domainPtrs[1] = {&domainVar};

const CO_OD_DATA_VARIABLES_T kVariables = {
    constU8, constU16,     constU32, constR32,   varU8,     varU16,   varU32,      varR32,
    constI8, constI16,     constI32, varI8,      varI16,    varI32,   ptrU8,       ptrU16,
    ptrU32,  ptrI8,        ptrI16,   ptrI32,     ptrR32,    constVis, constVisLen, visStrings,
    visLen,  octetStrings, octetLen, domainPtrs, domainLen,
};

// Builds the sorted tables object by object.
struct Builder {
    CO_OD_ASSIGN_T assign[160] = {};
    CO_OBJECT_DESC_T desc[320] = {};
    UNSIGNED16 assignCnt = 0;
    UNSIGNED16 descCnt = 0;

    void object(UNSIGNED16 index, CO_ODTYPE_T type = CO_ODTYPE_VAR) {
        if (assignCnt > 0) {
            EXPECT_GT(index, assign[assignCnt - 1].index);
        }
        assign[assignCnt++] = {index, 0, 0, type, descCnt};
    }
    void sub(UNSIGNED8 subIndex, CO_DATA_TYPE_T type, UNSIGNED16 tableIdx, UNSIGNED16 attr,
             UNSIGNED16 defValIdx = 0) {
        CO_OD_ASSIGN_T &a = assign[assignCnt - 1];
        a.numberOfSubs++;
        a.highestSub = subIndex;
        desc[descCnt++] = {subIndex, type, tableIdx, attr, defValIdx, 0, 0};
    }
};

constexpr UNSIGNED16 R = CO_OD_READABLE, W = CO_OD_WRITABLE, N = CO_OD_NUMERIC,
                     M = CO_OD_PDO_MAPPABLE, T = CO_OD_TPDO_MAPPABLE, P = CO_OD_RPDO_MAPPABLE,
                     D = CO_OD_HAS_DEFAULT, L = CO_OD_HAS_LIMITS;

bool isServiceType(int t) {
    return t >= CO_DTYPE_U8_SDO_SERVER && t <= CO_DTYPE_U32_STORE;
}

UNSIGNED16 u8DefaultIdx(UNSIGNED8 value) {
    for (UNSIGNED16 i = 0; i < 6; i++) {
        if (constU8[i] == value) return i;
    }
    ADD_FAILURE() << "no constant " << int(value);
    return 0;
}

const Builder &built() {
    static Builder b;
    static bool done = false;
    if (done) return b;
    done = true;
    auto probe = [&](UNSIGNED16 index) {
        for (const ResetProbe &p : kResetProbes) {
            if (p.index == index) {
                b.object(index);
                b.sub(0, CO_DTYPE_U8_VAR, p.slot, R | W | N | D, u8DefaultIdx(p.defaultValue));
            }
        }
    };
    probe(0x0FFF);
    probe(0x1000);
    // Sub-indexes 0, 1, 3: 2 is a gap.
    b.object(0x1001, CO_ODTYPE_ARRAY);
    b.sub(0, CO_DTYPE_U8_CONST, 2, R | N);
    b.sub(1, CO_DTYPE_U16_VAR, 1, R | W | N);
    b.sub(3, CO_DTYPE_U16_CONST, 2, R | N);
    // Mapping attributes.
    b.object(0x1002, CO_ODTYPE_ARRAY);
    b.sub(0, CO_DTYPE_U8_CONST, 3, R | N);
    b.sub(1, CO_DTYPE_U8_VAR, 2, R | W | N | T | P | D);  // 0x77
    b.sub(2, CO_DTYPE_U8_VAR, 3, R | N | T);              // 0x15
    b.sub(3, CO_DTYPE_U8_VAR, 4, R | N | M);              // mappable, not writable
    b.object(0x1003, CO_ODTYPE_STRUCT);
    b.sub(0, CO_DTYPE_U8_VAR, 5, N | T);        // transmit-mappable, not readable
    b.sub(1, CO_DTYPE_U8_VAR, 6, R | N);        // no mapping bit
    b.sub(2, CO_DTYPE_VS_PTR, 1, R | T);        // 0x110 bytes
    b.sub(3, CO_DTYPE_U8_CONST, 0, R | N | T);  // constant in a transmit PDO
    b.sub(4, CO_DTYPE_U8_VAR, 11, R | W | N | P);
    b.sub(5, CO_DTYPE_U8_VAR, 12, W | N | M);  // write-only
    probe(0x1FFF);
    probe(0x2000);
    // Reset of every VAR and PTR number type, next to entries the reset must leave alone.
    b.object(0x2001, CO_ODTYPE_STRUCT);
    b.sub(0, CO_DTYPE_U16_VAR, 2, R | W | N | D, 2);
    b.sub(1, CO_DTYPE_U16_PTR, 1, R | W | N | D, 2);
    b.sub(2, CO_DTYPE_I8_VAR, 1, R | W | N | D, 2);
    b.sub(3, CO_DTYPE_I16_VAR, 1, R | W | N | D, 2);
    b.sub(4, CO_DTYPE_I32_VAR, 1, R | W | N | D, 2);
    b.sub(5, CO_DTYPE_R32_VAR, 1, R | W | N | D, 2);
    b.sub(6, CO_DTYPE_I32_PTR, 1, R | W | N | D, 2);
    b.sub(7, CO_DTYPE_U32_VAR, 2, R | W | N, 2);  // no default bit
    b.sub(8, CO_DTYPE_R32_PTR, 1, R | W | N | D, 2);
    b.sub(9, CO_DTYPE_U8_PTR, 1, R | W | N | D, 2);
    b.sub(10, CO_DTYPE_I8_PTR, 1, R | W | N | D, 2);
    b.sub(11, CO_DTYPE_I16_PTR, 1, R | W | N | D, 2);
    b.sub(12, CO_DTYPE_U32_PTR, 1, R | W | N | D, 2);
    b.sub(13, CO_DTYPE_U8_CONST, 4, R | N | D, 2);
    b.sub(14, CO_DTYPE_VS_PTR, 0, R | W | D, 0);
    for (UNSIGNED16 base : {kPerType, kPerTypeLimits}) {
        const UNSIGNED16 extra = base == kPerTypeLimits ? L : 0;
        for (int t = 0; t < static_cast<int>(CO_DTYPE_COUNT); t++) {
            b.object(static_cast<UNSIGNED16>(base + t));
            b.sub(0, static_cast<CO_DATA_TYPE_T>(t), isServiceType(t) ? kNoService : 0,
                  R | W | N | extra, 1);
        }
    }
    probe(0x9FFF);
    probe(0xA000);
    return b;
}

}  // namespace

const CO_OD_ASSIGN_T *assignTable() {
    return built().assign;
}
UNSIGNED16 assignCount() {
    return built().assignCnt;
}
const CO_OBJECT_DESC_T *descTable() {
    return built().desc;
}
UNSIGNED16 descCount() {
    return built().descCnt;
}
const CO_OD_DATA_VARIABLES_T &variables() {
    return kVariables;
}

void fillStorage(UNSIGNED8 pattern) {
    auto fill = [pattern](void *p, std::size_t n) {
        auto *bytes = static_cast<UNSIGNED8 *>(p);
        for (std::size_t i = 0; i < n; i++) bytes[i] = static_cast<UNSIGNED8>(pattern + i);
    };
    fill(varU8, sizeof varU8);
    fill(varU16, sizeof varU16);
    fill(varU32, sizeof varU32);
    fill(varI8, sizeof varI8);
    fill(varI16, sizeof varI16);
    fill(varI32, sizeof varI32);
    fill(varR32, sizeof varR32);
    fill(appU8, sizeof appU8);
    fill(appU16, sizeof appU16);
    fill(appU32, sizeof appU32);
    fill(appI8, sizeof appI8);
    fill(appI16, sizeof appI16);
    fill(appI32, sizeof appI32);
    fill(appR32, sizeof appR32);
    fill(visBuf, sizeof visBuf);
    fill(visBig, sizeof visBig);
    fill(octets, sizeof octets);
    fill(domainBuf, sizeof domainBuf);
    visStrings[0] = visBuf;
    visStrings[1] = visBig;
    visLen[0] = sizeof visBuf;
    visLen[1] = sizeof visBig;
    domainVar = domainBuf;
    domainLen[0] = sizeof domainBuf;
}

void bind(const CO_OD_DATA_VARIABLES_T &vars) {
    static const CO_SERVICE_INIT_VAL_T kInit = {
        {assignCount()},       {CO_COB_CNT}, {CO_TR_PDO_CNT}, {CO_REC_PDO_CNT}, {1}, {0}, {0},
        {CO_EMCY_ERRHIST_CNT}, {0},          {CO_NODE_ID},    {nullptr},
    };
    coCanOpenStackVarInit(&kInit);
    coOdInitOdPtr(assignTable(), assignCount(), descTable(), descCount(), nullptr, &vars);
}

void *storageOf(CO_DATA_TYPE_T t) {
    switch (t) {
        case CO_DTYPE_U8_VAR:
            return &varU8[0];
        case CO_DTYPE_U8_CONST:
            return const_cast<UNSIGNED8 *>(&constU8[0]);
        case CO_DTYPE_U8_PTR:
            return &appU8[0];
        case CO_DTYPE_U16_VAR:
            return &varU16[0];
        case CO_DTYPE_U16_CONST:
            return const_cast<UNSIGNED16 *>(&constU16[0]);
        case CO_DTYPE_U16_PTR:
            return &appU16[0];
        case CO_DTYPE_U32_VAR:
            return &varU32[0];
        case CO_DTYPE_U32_CONST:
            return const_cast<UNSIGNED32 *>(&constU32[0]);
        case CO_DTYPE_U32_PTR:
            return &appU32[0];
        case CO_DTYPE_I8_VAR:
            return &varI8[0];
        case CO_DTYPE_I8_CONST:
            return const_cast<INTEGER8 *>(&constI8[0]);
        case CO_DTYPE_I8_PTR:
            return &appI8[0];
        case CO_DTYPE_I16_VAR:
            return &varI16[0];
        case CO_DTYPE_I16_CONST:
            return const_cast<INTEGER16 *>(&constI16[0]);
        case CO_DTYPE_I16_PTR:
            return &appI16[0];
        case CO_DTYPE_I32_VAR:
            return &varI32[0];
        case CO_DTYPE_I32_CONST:
            return const_cast<INTEGER32 *>(&constI32[0]);
        case CO_DTYPE_I32_PTR:
            return &appI32[0];
        case CO_DTYPE_R32_VAR:
            return &varR32[0];
        case CO_DTYPE_R32_CONST:
            return const_cast<REAL32 *>(&constR32[0]);
        case CO_DTYPE_R32_PTR:
            return &appR32[0];
        case CO_DTYPE_VS_PTR:
            return visBuf;
        case CO_DTYPE_VS_CONST:
            return const_cast<char *>(kConstVis);
        case CO_DTYPE_OS_PTR:
            return octets;
        case CO_DTYPE_DOMAIN:
            return domainBuf;
        default:
            return nullptr;
    }
}

}  // namespace testod
