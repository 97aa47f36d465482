/* Object dictionary: generated table formats, lookup, typed access, defaults, byte order. */
#ifndef CO_ODACCESS_H
#define CO_ODACCESS_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CO_ODTYPE_VAR = 0,
    CO_ODTYPE_ARRAY = 1,
    CO_ODTYPE_STRUCT = 2
} CO_ODTYPE_T;

/* Data type and storage class of an entry. */
typedef enum {
    CO_DTYPE_U8_VAR = 0,
    CO_DTYPE_U8_CONST = 1,
    CO_DTYPE_U8_PTR = 2,
    CO_DTYPE_U16_VAR = 3,
    CO_DTYPE_U16_CONST = 4,
    CO_DTYPE_U16_PTR = 5,
    CO_DTYPE_U24_VAR = 6,
    CO_DTYPE_U24_CONST = 7,
    CO_DTYPE_U24_PTR = 8,
    CO_DTYPE_U32_VAR = 9,
    CO_DTYPE_U32_CONST = 10,
    CO_DTYPE_U32_PTR = 11,
    CO_DTYPE_U40_VAR = 12,
    CO_DTYPE_U40_CONST = 13,
    CO_DTYPE_U40_PTR = 14,
    CO_DTYPE_U48_VAR = 15,
    CO_DTYPE_U48_CONST = 16,
    CO_DTYPE_U48_PTR = 17,
    CO_DTYPE_U64_VAR = 18,
    CO_DTYPE_U64_CONST = 19,
    CO_DTYPE_U64_PTR = 20,
    CO_DTYPE_I8_VAR = 21,
    CO_DTYPE_I8_CONST = 22,
    CO_DTYPE_I8_PTR = 23,
    CO_DTYPE_I16_VAR = 24,
    CO_DTYPE_I16_CONST = 25,
    CO_DTYPE_I16_PTR = 26,
    CO_DTYPE_I32_VAR = 27,
    CO_DTYPE_I32_CONST = 28,
    CO_DTYPE_I32_PTR = 29,
    CO_DTYPE_VS_PTR = 30,
    CO_DTYPE_VS_CONST = 31,
    CO_DTYPE_OS_PTR = 32,
    CO_DTYPE_DOMAIN = 33,
    CO_DTYPE_U8_SDO_SERVER = 34,
    CO_DTYPE_U32_SDO_SERVER = 35,
    CO_DTYPE_U8_SDO_CLIENT = 36,
    CO_DTYPE_U32_SDO_CLIENT = 37,
    CO_DTYPE_U8_TPDO = 38,
    CO_DTYPE_U16_TPDO = 39,
    CO_DTYPE_U32_TPDO = 40,
    CO_DTYPE_U8_RPDO = 41,
    CO_DTYPE_U16_RPDO = 42,
    CO_DTYPE_U32_RPDO = 43,
    CO_DTYPE_U8_TMAP = 44,
    CO_DTYPE_U32_TMAP = 45,
    CO_DTYPE_U8_RMAP = 46,
    CO_DTYPE_U32_RMAP = 47,
    CO_DTYPE_U8_ERRCTRL = 48,
    CO_DTYPE_U16_ERRCTRL = 49,
    CO_DTYPE_U32_ERRCTRL = 50,
    CO_DTYPE_U8_SYNC = 51,
    CO_DTYPE_U32_SYNC = 52,
    CO_DTYPE_U8_EMCY = 53,
    CO_DTYPE_U16_EMCY = 54,
    CO_DTYPE_U32_EMCY = 55,
    CO_DTYPE_U16_SRD = 56,
    CO_DTYPE_U32_SRD = 57,
    CO_DTYPE_U16_NMT = 58,
    CO_DTYPE_U32_TIME = 59,
    CO_DTYPE_U32_STORE = 60,
    CO_DTYPE_R32_VAR = 61,
    CO_DTYPE_R32_CONST = 62,
    CO_DTYPE_R32_PTR = 63
} CO_DATA_TYPE_T;

#define CO_DTYPE_COUNT 64u

/* Attribute bits of an entry. */
#define CO_OD_READABLE 0x01u
#define CO_OD_WRITABLE 0x02u
#define CO_OD_NUMERIC 0x04u
#define CO_OD_PDO_MAPPABLE 0x08u
#define CO_OD_TPDO_MAPPABLE 0x10u
#define CO_OD_RPDO_MAPPABLE 0x20u
#define CO_OD_HAS_DEFAULT 0x40u
#define CO_OD_HAS_LIMITS 0x80u
/* With the store service: a PDO-mappable entry that is a parameter all the same, kept by
 * 0x1010 (writable entries that are not mappable are kept anyway). */
#define CO_OD_STORE 0x0100u

/* One record per object index, sorted by index. */
typedef struct {
    UNSIGNED16 index;
    UNSIGNED8 numberOfSubs;
    UNSIGNED8 highestSub;
    CO_ODTYPE_T odType;
    UNSIGNED16 odDescIdx;
} CO_OD_ASSIGN_T;

/* One record per existing sub-index. */
typedef struct {
    UNSIGNED8 subIndex;
    CO_DATA_TYPE_T dType;
    UNSIGNED16 tableIdx;
    UNSIGNED16 attr;
    UNSIGNED16 defValIdx;
    UNSIGNED16 limitMinIdx;
    UNSIGNED16 limitMaxIdx;
} CO_OBJECT_DESC_T;

/* Value tables of a generated dictionary; NULL = no entry of that class. */
typedef struct {
    const UNSIGNED8 *odConst_u8;
    const UNSIGNED16 *odConst_u16;
    const UNSIGNED32 *odConst_u32;
    const REAL32 *odConst_r32;
    UNSIGNED8 *odVar_u8;
    UNSIGNED16 *odVar_u16;
    UNSIGNED32 *odVar_u32;
    REAL32 *odVar_r32;
    const INTEGER8 *odConst_i8;
    const INTEGER16 *odConst_i16;
    const INTEGER32 *odConst_i32;
    INTEGER8 *odVar_i8;
    INTEGER16 *odVar_i16;
    INTEGER32 *odVar_i32;
    const UNSIGNED8 **odPtr_u8;
    const UNSIGNED16 **odPtr_u16;
    const UNSIGNED32 **odPtr_u32;
    const INTEGER8 **odPtr_i8;
    const INTEGER16 **odPtr_i16;
    const INTEGER32 **odPtr_i32;
    const REAL32 **odPtr_r32;
    const VIS_STRING *odConstVisString;
    const UNSIGNED32 *odConstVisStringLen;
    VIS_STRING *odVisString;
    UNSIGNED32 *odVisStringLen;
    OCTET_STRING **odOctetString;
    UNSIGNED32 *odOctetStringLen;
    CO_DOMAIN_PTR **domainPtr;
    UNSIGNED32 *domainLen;
} CO_OD_DATA_VARIABLES_T;

/* Bind a generated dictionary and write the defaults of 0x1000..0x9FFF. pReserved is not
 * read. Called once by coCanOpenStackInit(). */
void coOdInitOdPtr(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 assignCnt,
                   const CO_OBJECT_DESC_T *pObjDesc, UNSIGNED16 descCnt, const void *pReserved,
                   const CO_OD_DATA_VARIABLES_T *pOdVars);

/* Look an entry up. RET_OK, RET_IDX_NOT_FOUND or RET_SUBIDX_NOT_FOUND (nothing stored). */
RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **ppDesc);

/* Value address of an entry, NULL when it does not exist or has none. */
void *coOdGetObjAddr(UNSIGNED16 index, UNSIGNED8 subIndex);

/* Attribute bits of an entry. */
UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pDesc);

/* Size of an entry's value in bytes (0 for classes without storage). */
UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc);

/* Typed reads: lookup error, RET_OD_ACCESS_ERROR for a type the call does not accept,
 * RET_VALUE_NOT_AVAILABLE without storage, else RET_OK. Main thread. */
RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj);
RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj);
RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj);
RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj);
RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj);
RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj);
RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj);

/* Typed writes: as the reads (RET_INVALID_PARAMETER without storage), then the owning
 * service's change result; the value stays written when that is an error. Main thread. */
RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 value);
RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value);
RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 value);
RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 value);
RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 value);
RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 value);

/* Write a COB-ID: first 0x80000000, then cobId, both through the change notification. */
RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 cobId);

/* Give a CO_DTYPE_VS_PTR entry another buffer (RET_SDO_DATA_TYPE_NOT_MATCH otherwise). */
RET_T coOdVisStringSet(UNSIGNED16 index, UNSIGNED8 subIndex, VIS_STRING pString,
                       UNSIGNED32 length);

/* Give a CO_DTYPE_DOMAIN entry another buffer (RET_SDO_DATA_TYPE_NOT_MATCH otherwise). */
RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pDomain,
                        UNSIGNED32 length);

/* Default value of an entry from the constant tables; RET_SDO_DATA_TYPE_NOT_MATCH for a
 * type the call does not accept. */
RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pValue);
RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pValue);
RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pValue);

/* Byte order: CANopen bytes to a host value (RET_OK). */
RET_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric);
/* Byte order: host value to CANopen bytes. */
void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric);
/* Host value to host value (RET_OK). */
RET_T coNumMemcpy(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric);

#ifdef __cplusplus
}
#endif

#endif /* CO_ODACCESS_H */
