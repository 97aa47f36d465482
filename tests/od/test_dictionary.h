// A dictionary built for the object dictionary tests: every storage class, several widths,
// gaps in sub-indexes, reset-range boundaries and mapping attributes.
#pragma once

#include <cstddef>

extern "C" {
#include "co_canopen.h"
#include "ico_odaccess.h"
}

namespace testod {

// 0x3000 + dType: one sub-index 0 entry of every data type, attr r w n, defValIdx 1; the
// numbers at position 0 of their class table, services at kNoService (no such service).
constexpr UNSIGNED16 kPerType = 0x3000;
// 0x4000 + dType: the same with CO_OD_HAS_LIMITS.
constexpr UNSIGNED16 kPerTypeLimits = 0x4000;
constexpr UNSIGNED16 kNoService = 0x7FFF;

// Objects with a U8_VAR default at the edges of the reset ranges.
struct ResetProbe {
    UNSIGNED16 index;
    UNSIGNED8 slot;  // position in varU8
    UNSIGNED8 defaultValue;
};
constexpr ResetProbe kResetProbes[] = {
    {0x0FFF, 1, 0x22}, {0x1000, 13, 0x44}, {0x1FFF, 7, 0x33},
    {0x2000, 8, 0x44}, {0x9FFF, 9, 0x55},  {0xA000, 10, 0x66},
};

// Value storage (the test inspects and changes it directly).
extern UNSIGNED8 varU8[16];
extern UNSIGNED16 varU16[4];
extern UNSIGNED32 varU32[4];
extern INTEGER8 varI8[2];
extern INTEGER16 varI16[2];
extern INTEGER32 varI32[2];
extern REAL32 varR32[2];
extern const UNSIGNED8 constU8[6];
extern const UNSIGNED16 constU16[3];
extern const UNSIGNED32 constU32[4];
extern const INTEGER8 constI8[3];
extern const INTEGER16 constI16[3];
extern const INTEGER32 constI32[3];
extern const REAL32 constR32[3];
// Application variables behind the PTR tables, two of each type.
extern UNSIGNED8 appU8[2];
extern UNSIGNED16 appU16[2];
extern UNSIGNED32 appU32[2];
extern INTEGER8 appI8[2];
extern INTEGER16 appI16[2];
extern INTEGER32 appI32[2];
extern REAL32 appR32[2];
extern char visBuf[16];          // VS_PTR 0, length 16
extern char visBig[0x110];       // VS_PTR 1, length 0x110
extern const char kConstVis[4];  // VS_CONST 0, "abc", length 3
extern OCTET_STRING octets[6];   // OS_PTR 0, length 6
extern UNSIGNED8 domainBuf[10];  // DOMAIN 0, length 10
extern CO_DOMAIN_PTR domainVar;  // the application variable holding the domain address
extern UNSIGNED32 visLen[2];
extern UNSIGNED32 domainLen[1];

const CO_OD_ASSIGN_T *assignTable();
UNSIGNED16 assignCount();
const CO_OBJECT_DESC_T *descTable();
UNSIGNED16 descCount();
const CO_OD_DATA_VARIABLES_T &variables();

// Every value slot to a known byte pattern, strings and domain to their start state.
void fillStorage(UNSIGNED8 pattern);
// Clear all stack modules and bind the test dictionary with the given value tables.
void bind(const CO_OD_DATA_VARIABLES_T &vars = variables());

// Where the value of the per-type entry of dType t lives in this dictionary, null when the
// class has no storage here.
void *storageOf(CO_DATA_TYPE_T t);

}  // namespace testod
