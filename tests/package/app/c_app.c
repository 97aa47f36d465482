/* A device of its own on the installed stack: a minimal dictionary, bound and used. */
#include <stdio.h>

#include "co_canopen.h"

#define R CO_OD_READABLE
#define W CO_OD_WRITABLE
#define N CO_OD_NUMERIC
#define D CO_OD_HAS_DEFAULT

static const UNSIGNED8 constU8[] = {0, 1};
static const UNSIGNED32 constU32[] = {0x000F0191u, 0u};
static UNSIGNED8 varU8[2];
static UNSIGNED32 varU32[1];

static const CO_OD_ASSIGN_T odAssign[] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},
    {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1018, 2, 1, CO_ODTYPE_STRUCT, 2},
    {0x2000, 1, 0, CO_ODTYPE_VAR, 4},
};

static const CO_OBJECT_DESC_T odDesc[] = {
    {0, CO_DTYPE_U32_VAR, 0, R | N | D, 0, 0, 0},   /* device type, default 0x000F0191 */
    {0, CO_DTYPE_U8_VAR, 0, R | N, 0, 0, 0},        /* error register */
    {0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0},  /* identity: one entry */
    {1, CO_DTYPE_U32_CONST, 1, R | N | D, 1, 0, 0}, /* vendor-ID */
    {0, CO_DTYPE_U8_VAR, 1, R | W | N, 0, 0, 0},    /* an application value */
};

static const CO_OD_DATA_VARIABLES_T odVars = {
    .odConst_u8 = constU8, .odConst_u32 = constU32, .odVar_u8 = varU8, .odVar_u32 = varU32};

static const CO_SERVICE_INIT_VAL_T initVals = {{4}, {CO_COB_CNT}, {0}, {0},          {0},   {0},
                                               {0}, {0},          {0}, {CO_NODE_ID}, {NULL}};

int main(void) {
    UNSIGNED32 deviceType = 0;
    UNSIGNED8 value = 0, missing = 0;
    UNSIGNED32 packed = 0;
    const UNSIGNED8 bus[4] = {0x78, 0x56, 0x34, 0x12};

    coCanOpenStackVarInit(&initVals);
    coOdInitOdPtr(odAssign, 4, odDesc, 5, NULL, &odVars);
    if (coOdGetObj_u32(0x1000, 0, &deviceType) != RET_OK) return 1;
    if (coOdPutObj_u8(0x2000, 0, 42) != RET_OK) return 2;
    if (coOdGetObj_u8(0x2000, 0, &value) != RET_OK) return 3;
    if (coNumMemcpyPack(&packed, bus, 4, CO_TRUE) != RET_OK) return 4;
    printf("costack from C: device type 0x%08lX, 0x2000 = %u, 0x3000 -> %d, bytes 0x%08lX\n",
           (unsigned long)deviceType, (unsigned)value, (int)coOdGetObj_u8(0x3000, 0, &missing),
           (unsigned long)packed);
    return 0;
}
