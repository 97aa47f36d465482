/* Generated object dictionary of the tarvo-demo CiA 401 I/O device.
 *
 * The tables are constant (constexpr in gen_objdict.cpp, so their consistency is checked
 * when the dictionary is compiled, see od_check below); the value arrays od_u8, od_u16,
 * od_u32, od_vis_string and od_vis_string_len are written by the stack at run time.
 *
 * od_const_u32[0] is the vendor ID served in 0x1018 sub 1. It comes from the compile
 * definition TARVO_VENDOR_ID, which CMake sets from the cache variable of the same name
 * (default 0x00000000; configure with -DTARVO_VENDOR_ID=0x... for the maker's CiA ID). */
#ifndef GEN_OBJDICT_H
#define GEN_OBJDICT_H

#include "co_canopen.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT];

extern const UNSIGNED8 od_const_u8[6];
extern const UNSIGNED16 od_const_u16[3];
extern const UNSIGNED32 od_const_u32[13];

extern UNSIGNED8 od_u8[10];
extern UNSIGNED16 od_u16[3];
extern UNSIGNED32 od_u32[4];

extern const VIS_STRING od_const_vis_string[1];
extern const UNSIGNED32 od_const_vis_string_len[1];
extern VIS_STRING od_vis_string[4];
extern UNSIGNED32 od_vis_string_len[4];

extern const CO_OD_DATA_VARIABLES_T od_data_variables;

/* Receive PDO 1 mapping, mirrors the constant mapping of 0x1600. */
extern const PDO_REC_MAP_TABLE_T mapTableRPDO1;

#ifdef __cplusplus
}

#include "co_odcheck.h"

#endif /* __cplusplus */

#endif /* GEN_OBJDICT_H */
