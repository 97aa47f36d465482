/* Store driver contract: non-volatile records for the stack's services. The store service of
 * 0x1010/0x1011 keeps one record per area (CO_STORE_AREA_COMM, _APPL, _MANUFACTURER); other
 * services take ids from CO_STORE_RECORD_FIRST_SERVICE on, as listed below. The Linux driver
 * keeps the records in one file; unit tests use an in-memory double. Only devices built with
 * the store service or the LSS slave link a store driver. */
#ifndef CO_STOREDRV_H
#define CO_STOREDRV_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First record id free for services other than the parameter areas of co_store.h. */
#define CO_STORE_RECORD_FIRST_SERVICE 0x80u
/* The LSS slave's configuration: its node-id and bit timing (co_lss.h). */
#define CO_STORE_RECORD_LSS (CO_STORE_RECORD_FIRST_SERVICE + 0u)

/* One record of a write: pData NULL removes the record (len is then not read); an empty
 * record is a non-NULL pData with len 0. */
typedef struct {
    UNSIGNED8 id;
    const UNSIGNED8 *pData;
    UNSIGNED32 len;
} CO_STORE_RECORD_T;

/* Replace the given records of the stored set and keep all others, in one durable step: a
 * power cut at any instant leaves either the whole previous set or the whole new one.
 * RET_OK; RET_HARDWARE_ERROR when the medium refused (full, read-only, failing), the previous
 * set then stays as it was; RET_INVALID_PARAMETER for a NULL list with a count or an id given
 * twice. A damaged or foreign set found in its place counts as empty and is replaced.
 * Main thread; may block for the duration of the write. */
RET_T codrvStoreWrite(const CO_STORE_RECORD_T *pRecords, UNSIGNED8 count);

/* Copy record id into pData (at most maxLen bytes) and its length into *pLen.
 * RET_OK; RET_VALUE_NOT_AVAILABLE when nothing is stored under id (or nothing at all);
 * RET_OUT_OF_MEMORY when the record is longer than maxLen (nothing copied);
 * RET_ERROR_STORE when the stored set is damaged or foreign: the whole set is ignored, the
 * driver says why where it can; RET_HARDWARE_ERROR when the medium cannot be read.
 * Main thread. */
RET_T codrvStoreRead(UNSIGNED8 id, UNSIGNED8 *pData, UNSIGNED32 maxLen, UNSIGNED32 *pLen);

/* Linux driver: path of the store file, filled by the application before coCanOpenStackInit;
 * its default is set by the build (CMake cache variable COSTACK_STORE_FILE). Writes go to
 * "<path>.tmp" in the same directory first. */
extern char store_file_name[256];

#ifdef __cplusplus
}
#endif

#endif /* CO_STOREDRV_H */
