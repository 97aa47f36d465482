/* Object dictionary of the store test device: the tables the stack is bound to, and the
 * application variables behind them. */
#ifndef GEN_OBJDICT_H
#define GEN_OBJDICT_H

#include "co_canopen.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT];

extern UNSIGNED8 od_u8[4];
extern UNSIGNED16 od_u16[1];
extern UNSIGNED32 od_u32[1];

/* 0x2001: the device's label (16 characters), written over the bus. */
extern char deviceLabel[16];
/* 0x6500: the set point, an application variable behind a pointer entry. */
extern INTEGER32 setPoint;

extern const CO_OD_DATA_VARIABLES_T od_data_variables;
extern const PDO_REC_MAP_TABLE_T mapTableRPDO1;

#ifdef __cplusplus
}
#endif

#endif /* GEN_OBJDICT_H */
