// The build-time checks of generated tables reject each kind of broken table.
#include "gen_objdict.h"

namespace {

using od_check::ValueTableSizes;

constexpr UNSIGNED16 kR = CO_OD_READABLE;

constexpr CO_OD_ASSIGN_T kGood[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                    {0x2000, 2, 3, CO_ODTYPE_ARRAY, 1}};
constexpr CO_OBJECT_DESC_T kGoodDesc[] = {{0, CO_DTYPE_U8_VAR, 1, kR, 0, 0, 0},
                                          {0, CO_DTYPE_U8_CONST, 0, kR, 1, 0, 0},
                                          {3, CO_DTYPE_U32_TPDO, 1, kR, 0, 0, 0}};
// const u8: 2, const u32: 1, var u8: 2
constexpr ValueTableSizes kSizes = {2, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static_assert(od_check::indexesAscending(kGood), "");
static_assert(od_check::descRangesConsecutive(kGood, kGoodDesc), "");
static_assert(od_check::subIndexesAscending(kGood, kGoodDesc), "");
static_assert(od_check::valueIndexesInside(kGoodDesc, kSizes), "");

// Indexes out of order or duplicated.
constexpr CO_OD_ASSIGN_T kDuplicate[] = {{0x2000, 1, 0, CO_ODTYPE_VAR, 0},
                                         {0x2000, 2, 3, CO_ODTYPE_ARRAY, 1}};
constexpr CO_OD_ASSIGN_T kDescending[] = {{0x2000, 1, 0, CO_ODTYPE_VAR, 0},
                                          {0x1000, 2, 3, CO_ODTYPE_ARRAY, 1}};
static_assert(!od_check::indexesAscending(kDuplicate), "");
static_assert(!od_check::indexesAscending(kDescending), "");

// Description ranges with a gap, an overlap, past the end, empty, or leaving records over.
constexpr CO_OD_ASSIGN_T kGap[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                   {0x2000, 1, 3, CO_ODTYPE_ARRAY, 2}};
constexpr CO_OD_ASSIGN_T kOverlap[] = {{0x1000, 2, 0, CO_ODTYPE_VAR, 0},
                                       {0x2000, 2, 3, CO_ODTYPE_ARRAY, 1}};
constexpr CO_OD_ASSIGN_T kPastEnd[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                       {0x2000, 3, 3, CO_ODTYPE_ARRAY, 1}};
constexpr CO_OD_ASSIGN_T kEmpty[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                     {0x2000, 0, 3, CO_ODTYPE_ARRAY, 1}};
constexpr CO_OD_ASSIGN_T kShort[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                     {0x2000, 1, 0, CO_ODTYPE_ARRAY, 1}};
static_assert(!od_check::descRangesConsecutive(kGap, kGoodDesc), "");
static_assert(!od_check::descRangesConsecutive(kOverlap, kGoodDesc), "");
static_assert(!od_check::descRangesConsecutive(kPastEnd, kGoodDesc), "");
static_assert(!od_check::descRangesConsecutive(kEmpty, kGoodDesc), "");
static_assert(!od_check::descRangesConsecutive(kShort, kGoodDesc), "");
static_assert(!od_check::subIndexesAscending(kPastEnd, kGoodDesc), "");

// Sub-indexes out of order, duplicated, or not ending at highestSub.
constexpr CO_OBJECT_DESC_T kSubsDown[] = {{0, CO_DTYPE_U8_VAR, 1, kR, 0, 0, 0},
                                          {3, CO_DTYPE_U8_CONST, 0, kR, 1, 0, 0},
                                          {0, CO_DTYPE_U32_TPDO, 1, kR, 0, 0, 0}};
constexpr CO_OBJECT_DESC_T kSubsSame[] = {{0, CO_DTYPE_U8_VAR, 1, kR, 0, 0, 0},
                                          {3, CO_DTYPE_U8_CONST, 0, kR, 1, 0, 0},
                                          {3, CO_DTYPE_U32_TPDO, 1, kR, 0, 0, 0}};
constexpr CO_OD_ASSIGN_T kWrongHighest[] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0},
                                            {0x2000, 2, 4, CO_ODTYPE_ARRAY, 1}};
static_assert(!od_check::subIndexesAscending(kGood, kSubsDown), "");
static_assert(!od_check::subIndexesAscending(kGood, kSubsSame), "");
static_assert(!od_check::subIndexesAscending(kWrongHighest, kGoodDesc), "");

// Value and default positions outside their tables; a class whose table is absent.
constexpr CO_OBJECT_DESC_T kVarOutside[] = {{0, CO_DTYPE_U8_VAR, 2, kR, 0, 0, 0}};
constexpr CO_OBJECT_DESC_T kConstOutside[] = {{0, CO_DTYPE_U8_CONST, 2, kR, 0, 0, 0}};
constexpr CO_OBJECT_DESC_T kDefaultOutside[] = {{0, CO_DTYPE_U8_VAR, 0, kR, 2, 0, 0}};
constexpr CO_OBJECT_DESC_T kServiceDefaultOutside[] = {{0, CO_DTYPE_U32_TPDO, 1, kR, 1, 0, 0}};
constexpr CO_OBJECT_DESC_T kNoTable[] = {{0, CO_DTYPE_U16_VAR, 0, kR, 0, 0, 0}};
constexpr CO_OBJECT_DESC_T kNoString[] = {{0, CO_DTYPE_VS_PTR, 0, kR, 0, 0, 0}};
constexpr CO_OBJECT_DESC_T kLimitOutside[] = {
    {0, CO_DTYPE_U8_VAR, 0, kR | CO_OD_HAS_LIMITS, 0, 0, 2}};
constexpr CO_OBJECT_DESC_T kLimitIgnored[] = {{0, CO_DTYPE_U8_VAR, 0, kR, 0, 0, 2}};
static_assert(!od_check::valueIndexesInside(kVarOutside, kSizes), "");
static_assert(!od_check::valueIndexesInside(kConstOutside, kSizes), "");
static_assert(!od_check::valueIndexesInside(kDefaultOutside, kSizes), "");
static_assert(!od_check::valueIndexesInside(kServiceDefaultOutside, kSizes), "");
static_assert(!od_check::valueIndexesInside(kNoTable, kSizes), "");
static_assert(!od_check::valueIndexesInside(kNoString, kSizes), "");
static_assert(!od_check::valueIndexesInside(kLimitOutside, kSizes), "");
static_assert(od_check::valueIndexesInside(kLimitIgnored, kSizes), "");

}  // namespace
