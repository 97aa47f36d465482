/* SDO server: expedited and segmented upload and download, the server parameter object and
 * the application's read, check-write and write indications. Block transfer, where a device
 * has it, is co_sdoblock.cpp's, on the steps below that it shares. */
#include <stddef.h>
#include <string.h>

#include "gen_define.h"

#include "co_nmt.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "ico_sdoblock.h"
#include "ico_sdoserver.h"
#include "ico_registry.h"

namespace {

struct AbortEntry {
    RET_T reason;
    UNSIGNED32 code;
};

/* Searched in this order, first match wins. */
constexpr AbortEntry abortTable[] = {
    {RET_TOGGLE_MISMATCH, CO_SDO_ABORT_TOGGLE},
    {RET_SDO_TIMEOUT, CO_SDO_ABORT_TIMEOUT},
    {RET_SDO_UNKNOWN_CCS, CO_SDO_ABORT_UNKNOWN_CS},
    {RET_SERVICE_BUSY, CO_SDO_ABORT_UNKNOWN_CS},
    {RET_SDO_WRONG_BLOCKSIZE, CO_SDO_ABORT_BLOCK_SIZE},
    {RET_SDO_WRONG_SEQ_NR, CO_SDO_ABORT_SEQ_NR},
    {RET_SDO_CRC_ERROR, CO_SDO_ABORT_CRC},
    {RET_OUT_OF_MEMORY, CO_SDO_ABORT_OUT_OF_MEMORY},
    {RET_SDO_TRANSFER_NOT_SUPPORTED, CO_SDO_ABORT_UNSUPPORTED},
    {RET_NO_READ_PERM, CO_SDO_ABORT_WRITE_ONLY},
    {RET_NO_WRITE_PERM, CO_SDO_ABORT_READ_ONLY},
    {RET_IDX_NOT_FOUND, CO_SDO_ABORT_NO_OBJECT},
    {RET_OD_ACCESS_ERROR, CO_SDO_ABORT_INTERNAL},
    {RET_HARDWARE_ERROR, CO_SDO_ABORT_HARDWARE},
    {RET_SDO_DATA_TYPE_NOT_MATCH, CO_SDO_ABORT_TYPE_LEN},
    {RET_SDO_DATA_LEN_TOO_HIGH, CO_SDO_ABORT_TOO_LONG},
    {RET_SDO_DATA_LEN_TOO_LOW, CO_SDO_ABORT_TOO_SHORT},
    {RET_SUBIDX_NOT_FOUND, CO_SDO_ABORT_NO_SUB},
    {RET_SDO_INVALID_VALUE, CO_SDO_ABORT_VALUE},
    {RET_MAP_ERROR, CO_SDO_ABORT_NOT_MAPPABLE},
    {RET_MAP_LEN_ERROR, CO_SDO_ABORT_MAP_LEN},
    {RET_PARAMETER_INCOMPATIBLE, CO_SDO_ABORT_INCOMPATIBLE},
    {RET_ERROR_STORE, CO_SDO_ABORT_STORE},
    {RET_ERROR_PRESENT_DEVICE_STATE, CO_SDO_ABORT_DEVICE_STATE},
    {RET_VALUE_NOT_AVAILABLE, CO_SDO_ABORT_NO_DATA},
};

/* A result listed twice would make its second row dead: first match wins. */
constexpr bool abortTableUnique() {
    constexpr size_t n = sizeof abortTable / sizeof abortTable[0];
    for (size_t i = 0; i < n; i++) {
        if (abortTable[i].reason == RET_OK) return false;
        for (size_t j = i + 1; j < n; j++)
            if (abortTable[i].reason == abortTable[j].reason) return false;
    }
    return true;
}
static_assert(abortTableUnique(), "abort table lists a result twice or lists RET_OK");

/* An abort code in two bytes: its first two bytes as nibbles and its last byte. Each code
 * this server sends fits, as checked below. */
constexpr UNSIGNED16 packAbort(UNSIGNED32 code) {
    return static_cast<UNSIGNED16>(((code >> 12) & 0xF000u) | ((code >> 8) & 0x0F00u) |
                                   (code & 0xFFu));
}
constexpr UNSIGNED32 unpackAbort(UNSIGNED16 packed) {
    return (static_cast<UNSIGNED32>(packed >> 12) << 24) |
           (static_cast<UNSIGNED32>((packed >> 8) & 0xFu) << 16) | (packed & 0xFFu);
}

/* The abort table indexed by the result, unlisted results with the general error. */
constexpr unsigned kReasonCnt = RET_SDO_DATA_LEN_TOO_LOW + 1u;
struct AbortCodes {
    UNSIGNED16 code[kReasonCnt];
};
constexpr AbortCodes packAbortTable() {
    AbortCodes t{};
    for (UNSIGNED16 &c : t.code) c = packAbort(CO_SDO_ABORT_GENERAL);
    for (const AbortEntry &entry : abortTable) t.code[entry.reason] = packAbort(entry.code);
    return t;
}
constexpr bool abortCodesFit() {
    if (unpackAbort(packAbort(CO_SDO_ABORT_GENERAL)) != CO_SDO_ABORT_GENERAL) return false;
    for (const AbortEntry &entry : abortTable) {
        if (static_cast<unsigned>(entry.reason) >= kReasonCnt) return false;
        if (unpackAbort(packAbort(entry.code)) != entry.code) return false;
    }
    return true;
}
static_assert(abortCodesFit(), "an abort code or result does not fit the packed table");
constexpr AbortCodes kAbortCodes = packAbortTable();

static_assert(CO_SDO_SERVER_CNT >= 1u && CO_SDO_SERVER_CNT <= 128u, "1 to 128 SDO servers");

/* A client that goes away mid-transfer would otherwise hold the server for good. */
#ifndef CO_SDO_SERVER_TIMEOUT_MS
#define CO_SDO_SERVER_TIMEOUT_MS 1000u
#endif
static_assert(CO_SDO_SERVER_TIMEOUT_MS >= 1u &&
                  CO_SDO_SERVER_TIMEOUT_MS <= 0xFFFFFFFFuL / CO_US_PER_MS,
              "SDO server time-out: 1 ms up to what the timers take in microseconds");
constexpr UNSIGNED32 SERVER_TIMEOUT_US = CO_SDO_SERVER_TIMEOUT_MS * CO_US_PER_MS;
/* An open transfer's timer runs in steps of a tenth of the time-out, started once when the
 * transfer opens; a request only clears the count of idle steps. So the time-out costs a
 * request one store, and an idle transfer ends between the time-out and a step later. */
constexpr UNSIGNED8 IDLE_STEPS = 10u;
constexpr UNSIGNED32 IDLE_STEP_US = (SERVER_TIMEOUT_US + IDLE_STEPS - 1u) / IDLE_STEPS;

/* The device names its largest writable object; downloads to a larger one are refused. */
#ifndef CO_SDO_SERVER_STAGE_SIZE
#error "gen_define.h must define CO_SDO_SERVER_STAGE_SIZE (its largest writable object)"
#endif
/* never below an expedited value, which a segmented download may carry as well */
constexpr UNSIGNED32 STAGE_SIZE = CO_SDO_SERVER_STAGE_SIZE > CO_SDO_EXPEDITED_MAX
                                      ? CO_SDO_SERVER_STAGE_SIZE
                                      : CO_SDO_EXPEDITED_MAX;
static_assert(CO_EVENT_SDO_SERVER_READ_CNT <= 255u && CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT <= 255u &&
                  CO_EVENT_SDO_SERVER_WRITE_CNT <= 255u,
              "registry counts are UNSIGNED8");

CO_SDO_SERVER_T sdoServer[CO_SDO_SERVER_CNT];
UNSIGNED8 sdoServerCnt;

/* Data of a segmented download, collected here and written whole at the last segment: an
 * unfinished download leaves the object as it was. */
UNSIGNED8 sdoStage[CO_SDO_SERVER_CNT][STAGE_SIZE];

CoRegistry<CO_EVENT_SDO_SERVER_T, CO_EVENT_SDO_SERVER_READ_CNT> sdoServerReadTable{};
CoRegistry<CO_EVENT_SDO_SERVER_CHECK_WRITE_T, CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT>
    sdoServerCheckWriteTable{};
CoRegistry<CO_EVENT_SDO_SERVER_T, CO_EVENT_SDO_SERVER_WRITE_CNT> sdoServerWriteTable{};

/* The three indications alike: every registered function asked (execute = CO_FALSE), the
 * last registered first, and the first refusal returned; when all agreed, all told. Either
 * the plain functions (pFct) or the check-write ones (pCheck, with pData) are given. */
__attribute__((noinline)) RET_T sdoIndicate(const CO_EVENT_SDO_SERVER_T *pFct,
                                            const CO_EVENT_SDO_SERVER_CHECK_WRITE_T *pCheck,
                                            unsigned cnt, UNSIGNED8 sdoNr, UNSIGNED16 index,
                                            UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    BOOL_T execute = CO_FALSE;
    for (;;) {
        for (unsigned i = cnt; i > 0u; i--) {
            RET_T ret;
            if (pCheck != nullptr) {
                if (pCheck[i - 1u] == nullptr) continue;
                ret = pCheck[i - 1u](execute, sdoNr, index, subIndex, pData);
            } else {
                if (pFct[i - 1u] == nullptr) continue;
                ret = pFct[i - 1u](execute, sdoNr, index, subIndex);
            }
            if (execute == CO_FALSE && ret != RET_OK) return ret;
        }
        if (execute != CO_FALSE) return RET_OK;
        execute = CO_TRUE;
    }
}

/* The server with that number; NULL: none. */
CO_SDO_SERVER_T *findServer(UNSIGNED16 sdoNr) {
    for (UNSIGNED8 i = 0u; i < sdoServerCnt; i++)
        if (sdoServer[i].sdoNr == sdoNr) return &sdoServer[i];
    return nullptr;
}

/* A COB of the server set from its COB-ID: the transmit one (tx) or the receive one. */
RET_T sdoArmCob(const CO_SDO_SERVER_T *pServer, bool tx) {
    return icoCobSet(tx ? pServer->trCob : pServer->recCob,
                     tx ? pServer->trCobId : pServer->recCobId, CO_FALSE, CO_FRAME_LEN);
}

UNSIGNED8 *stageOf(const CO_SDO_SERVER_T *pServer) {
    if constexpr (CO_SDO_SERVER_CNT == 1u) {
        (void)pServer; /* the only one: no position to work out */
        return sdoStage[0];
    } else {
        return sdoStage[pServer - sdoServer];
    }
}

/* A domain larger than an expedited value is the application's buffer, sized at run time:
 * no stage is sized for it, so it is written in place as the segments arrive, and the write
 * indication tells the application when it is complete. Everything else is staged. */
bool sdoStaged(const CO_OBJECT_DESC_T *pDesc, UNSIGNED32 objSize) {
    return objSize <= CO_SDO_EXPEDITED_MAX || pDesc->dType != CO_DTYPE_DOMAIN;
}

/* 32 bits in CANopen byte order, byte by byte: where the target allows, one store */
void sdoPut32(UNSIGNED8 *p, UNSIGNED32 v) {
    for (unsigned i = 0u; i < 4u; i++) p[i] = static_cast<UNSIGNED8>(v >> (8u * i));
}

void sdoCodeMultiplexer(const CO_SDO_SERVER_T *pServer, UNSIGNED8 *pMp) {
    pMp[0] = static_cast<UNSIGNED8>(pServer->index & 0xFFu);
    pMp[1] = static_cast<UNSIGNED8>(pServer->index >> 8);
    pMp[2] = pServer->subIndex;
}

RET_T sdoSend(const CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pFrame) {
    return icoTransmitMessage(pServer->trCob, pFrame, 0u);
}

RET_T sdoLookup(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData) {
    pServer->index = static_cast<UNSIGNED16>(pData[1] | (pData[2] << 8));
    pServer->subIndex = pData[3];
    return coOdGetObjDescPtr(pServer->index, pServer->subIndex, &pServer->pObjDesc);
}

/* A visible string takes the written text as its whole value: bytes behind it that an
 * earlier, longer text left are cleared, so readers never see a mix of both. */
RET_T sdoClearStringTail(const CO_OBJECT_DESC_T *pDesc, UNSIGNED32 written) {
    if (pDesc->dType != CO_DTYPE_VS_PTR) return RET_OK;
    UNSIGNED8 *pAddr = nullptr;
    const UNSIGNED32 size = icoOdGetObjSizeAddr(pDesc, CO_TRUE, &pAddr);
    if (written >= size) return RET_OK;
    if (pAddr == nullptr) return RET_INVALID_PARAMETER; /* as the dictionary's write refuses */
    memset(pAddr + written, 0, size - written);
    return RET_OK;
}

/* Check and write a whole value that the request carries at pData (CANopen byte order, at
 * least 4 readable bytes); used by expedited downloads and by segmented downloads of
 * objects of at most 4 bytes. objSize: the entry's size when the transfer began; pAddr: its
 * write address then, or NULL to resolve it here. */
RET_T sdoWriteValue(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED32 length,
                    UNSIGNED32 objSize, UNSIGNED8 *pAddr) {
    const CO_OBJECT_DESC_T *pDesc = pServer->pObjDesc;
    RET_T ret = icoOdCheckObjLimits(pDesc, pData);
    if (ret != RET_OK) return ret;
    UNSIGNED32 size = objSize;
    if (sdoServerCheckWriteTable.cnt != 0u) {
        ret =
            icoSdoCheckUserCheckWriteInd(pServer->sdoNr, pServer->index, pServer->subIndex, pData);
        if (ret != RET_OK) return ret;
        pAddr = nullptr; /* the application may have given the entry another buffer */
    }
    if (pAddr == nullptr) size = icoOdGetObjSizeAddr(pDesc, CO_TRUE, &pAddr);

    /* at most these 4 bytes are written, so they are all a refusal has to restore; only a
     * write indication can refuse after the write */
    const bool small = objSize <= CO_SDO_EXPEDITED_MAX && sdoServerWriteTable.cnt != 0u;
    if (small) {
        ret = icoOdGetObj(pDesc, pServer->saveData, 0u, CO_SDO_EXPEDITED_MAX, CO_FALSE);
        if (ret != RET_OK) return ret;
    }
    if (length > 0u) {
        /* written as the dictionary's write would */
        if (pAddr == nullptr) return RET_INVALID_PARAMETER;
        if (size == 0u) return RET_OUT_OF_MEMORY;
        (void)coNumMemcpyPack(pAddr, pData, length < size ? length : size,
                              (pDesc->attr & CO_OD_NUMERIC) != 0u ? 1u : 0u);
    }
    ret = sdoClearStringTail(pDesc, length);
    if (ret != RET_OK) return ret;
    if (sdoServerWriteTable.cnt != 0u) {
        ret = icoSdoCheckUserWriteInd(pServer);
        if (ret != RET_OK) {
            if (small)
                (void)icoOdPutObj(pDesc, pServer->saveData, 0u, CO_SDO_EXPEDITED_MAX, CO_FALSE);
            return ret;
        }
    }
    return icoEventObjectChanged(pDesc);
}

/* A step of an open transfer's timer. Once IDLE_STEPS whole steps have passed since the last
 * request the client is gone and the transfer is aborted. In Stopped no SDO frame may leave
 * and the transfer stays open: the abort waits for the first step after it. */
void sdoServerIdleStep(void *pData) {
    CO_SDO_SERVER_T *pServer = static_cast<CO_SDO_SERVER_T *>(pData);
    if (pServer->idleSteps < IDLE_STEPS) {
        pServer->idleSteps++;
        return;
    }
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if (nmtState != CO_NMT_STATE_PREOP && nmtState != CO_NMT_STATE_OPERATIONAL) return;
    icoSdoServerAbort(pServer, RET_SDO_TIMEOUT, CO_FALSE);
}

/* After every request: the timer runs exactly while a transfer is open. */
void sdoWatchTransfer(CO_SDO_SERVER_T *pServer, CO_SDO_STATE_T before) {
    if (pServer->state == CO_SDO_STATE_FREE) {
        if (before != CO_SDO_STATE_FREE) (void)coTimerStop(&pServer->timer);
        return;
    }
    pServer->idleSteps = 0u;
    if (before == CO_SDO_STATE_FREE) {
        (void)coTimerStart(&pServer->timer, IDLE_STEP_US, sdoServerIdleStep, pServer,
                           CO_TIMER_CYCLIC_CEIL);
    }
}

/* Up to n bytes of the entry's value from offset on, as the dictionary's read gives them:
 * refused without an address (pAddr, the read address) or with nothing at offset (objSize,
 * the entry's size now). */
RET_T sdoReadValue(const CO_SDO_SERVER_T *pServer, UNSIGNED8 *pDst, const UNSIGNED8 *pAddr,
                   UNSIGNED32 objSize, UNSIGNED32 offset, UNSIGNED32 n) {
    if (pAddr == nullptr) return RET_VALUE_NOT_AVAILABLE;
    if (offset >= objSize) return RET_OUT_OF_MEMORY;
    const UNSIGNED32 rest = objSize - offset;
    coNumMemcpyUnpack(pDst, pAddr + offset, n < rest ? n : rest,
                      (pServer->pObjDesc->attr & CO_OD_NUMERIC) != 0u ? 1u : 0u);
    return RET_OK;
}

/* The entry of an upload request: found, readable, the application asked; its size, and in
 * *ppAddr where it is read (NULL: nowhere). */
RET_T sdoUploadOpen(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED8 **ppAddr) {
    RET_T ret = sdoLookup(pServer, pData);
    if (ret != RET_OK) return ret;
    if ((pServer->pObjDesc->attr & CO_OD_READABLE) == 0u) return RET_NO_READ_PERM;
    /* before the size and value are taken: the application may refresh the value */
    if (sdoServerReadTable.cnt != 0u) {
        ret = icoSdoCheckUserReadInd(pServer->sdoNr, pServer->index, pServer->subIndex);
        if (ret != RET_OK) return ret;
    }
    pServer->size = icoOdGetObjSizeAddr(pServer->pObjDesc, CO_FALSE, ppAddr);
    return RET_OK;
}

/* The initiate upload response: the value itself (read at pAddr), or its size with the
 * segments opened. */
RET_T sdoUploadAnswer(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pAddr) {
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    sdoCodeMultiplexer(pServer, &frame[1]);
    const UNSIGNED32 size = pServer->size;
    if (size <= CO_SDO_EXPEDITED_MAX) {
        const RET_T ret = sdoReadValue(pServer, &frame[4], pAddr, size, 0u, size);
        if (ret != RET_OK) return ret;
        /* n goes into bits the specifier leaves clear */
        frame[0] = static_cast<UNSIGNED8>((CO_SDO_SCS_UP_INI | CO_SDO_EXPEDITED | CO_SDO_SIZE_SET) +
                                          ((CO_SDO_EXPEDITED_MAX - size) << CO_SDO_INI_N_SHIFT));
    } else {
        frame[0] = CO_SDO_SCS_UP_INI | CO_SDO_SIZE_SET;
        sdoPut32(&frame[4], size);
        pServer->transferred = 0u;
        pServer->toggle = 0u;
        pServer->state = CO_SDO_STATE_UPLOAD_SEGMENT;
    }
    return sdoSend(pServer, frame);
}

RET_T sdoServerReadInit(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_FREE) return RET_SERVICE_BUSY;
    UNSIGNED8 *pAddr = nullptr;
    const RET_T ret = sdoUploadOpen(pServer, pMsg->frame.data, &pAddr);
    if (ret != RET_OK) return ret;
    return sdoUploadAnswer(pServer, pAddr);
}

RET_T sdoServerReadSegment(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_UPLOAD_SEGMENT) return RET_SDO_UNKNOWN_CCS;
    const UNSIGNED8 toggle = pMsg->frame.data[0] & CO_SDO_TOGGLE;
    if (toggle != pServer->toggle) return RET_TOGGLE_MISMATCH;
    pServer->toggle ^= CO_SDO_TOGGLE;

    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = toggle;
    UNSIGNED32 n = CO_SDO_SEGMENT_MAX;
    if (pServer->size <= CO_SDO_SEGMENT_MAX) {
        n = pServer->size;
        frame[0] |= static_cast<UNSIGNED8>(((CO_SDO_SEGMENT_MAX - n) << CO_SDO_SEG_N_SHIFT) |
                                           CO_SDO_LAST_SEGMENT);
        pServer->state = CO_SDO_STATE_FREE;
    }
    /* resolved for each segment: the application may give a string another buffer */
    UNSIGNED8 *pAddr = nullptr;
    const UNSIGNED32 objSize = icoOdGetObjSizeAddr(pServer->pObjDesc, CO_FALSE, &pAddr);
    const RET_T ret = sdoReadValue(pServer, &frame[1], pAddr, objSize, pServer->transferred, n);
    if (ret != RET_OK) return ret;
    pServer->size -= n;
    pServer->transferred += n;
    return sdoSend(pServer, frame);
}

/* The entry of a download request: found and writable; its size, and in *ppAddr where it
 * is written (NULL: nowhere). */
RET_T sdoDownloadFind(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED8 **ppAddr) {
    const RET_T ret = sdoLookup(pServer, pData);
    if (ret != RET_OK) return ret;
    pServer->size = icoOdGetObjSizeAddr(pServer->pObjDesc, CO_TRUE, ppAddr);
    if ((pServer->pObjDesc->attr & CO_OD_WRITABLE) == 0u) return RET_NO_WRITE_PERM;
    return RET_OK;
}

/* A longer value, or a shorter one for a number, does not fit the entry. */
RET_T sdoDownloadLength(UNSIGNED16 attr, UNSIGNED32 objSize, UNSIGNED32 length) {
    if (length > objSize || (length < objSize && (attr & CO_OD_NUMERIC) != 0u))
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    return RET_OK;
}

/* A download that comes in pieces opens: length announced, pSize the size indication as the
 * client sent it. */
RET_T sdoDownloadOpen(CO_SDO_SERVER_T *pServer, UNSIGNED32 objSize, UNSIGNED32 length,
                      const UNSIGNED8 *pSize) {
    if (objSize > STAGE_SIZE && sdoStaged(pServer->pObjDesc, objSize)) return RET_OUT_OF_MEMORY;
    if (objSize > CO_SDO_EXPEDITED_MAX) {
        /* the application is asked now, before any data arrives, and sees the size
         * indication; strings and domains have no limit check */
        const RET_T ret =
            icoSdoCheckUserCheckWriteInd(pServer->sdoNr, pServer->index, pServer->subIndex, pSize);
        if (ret != RET_OK) return ret;
    } else {
        memset(stageOf(pServer), 0, CO_SDO_EXPEDITED_MAX);
    }
    pServer->announced = length;
    pServer->transferred = 0u;
    return RET_OK;
}

RET_T sdoServerWriteInit(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_FREE) return RET_SERVICE_BUSY;
    const UNSIGNED8 *pData = pMsg->frame.data;
    UNSIGNED8 *pAddr = nullptr;
    RET_T ret = sdoDownloadFind(pServer, pData, &pAddr);
    if (ret != RET_OK) return ret;
    const UNSIGNED32 objSize = pServer->size;
    const UNSIGNED16 attr = pServer->pObjDesc->attr;

    const bool expedited = (pData[0] & CO_SDO_EXPEDITED) != 0u;
    UNSIGNED32 length;
    if (expedited) {
        if ((pData[0] & CO_SDO_SIZE_SET) != 0u) {
            length = CO_SDO_EXPEDITED_MAX - ((pData[0] >> CO_SDO_INI_N_SHIFT) & CO_SDO_INI_N_MASK);
        } else {
            /* no size given: the frame holds at most 4 bytes, never read past them; a larger
             * number then counts as too short, a larger string takes the 4 bytes */
            length = objSize < CO_SDO_EXPEDITED_MAX ? objSize : CO_SDO_EXPEDITED_MAX;
        }
    } else if ((pData[0] & CO_SDO_SIZE_SET) != 0u) {
        (void)coNumMemcpyPack(&length, &pData[4], 4u, CO_TRUE);
    } else {
        return RET_SDO_UNKNOWN_CCS; /* a segmented download must indicate its size */
    }
    ret = sdoDownloadLength(attr, objSize, length);
    if (ret != RET_OK) return ret;

    /* the multiplexer as the request has it */
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    memcpy(frame, pData, 4u);
    frame[0] = CO_SDO_SCS_DN_INI;
    if (expedited) {
        ret = sdoWriteValue(pServer, &pData[4], length, objSize, pAddr);
        if (ret != RET_OK) return ret;
        return sdoSend(pServer, frame);
    }

    ret = sdoDownloadOpen(pServer, objSize, length, &pData[4]);
    if (ret != RET_OK) return ret;
    pServer->toggle = 0u;
    pServer->state = CO_SDO_STATE_DOWNLOAD_SEGMENT;
    return sdoSend(pServer, frame);
}

/* The next bytes of a download: staged, or written in place where no stage is sized. */
RET_T sdoDownloadStore(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED32 length) {
    const CO_OBJECT_DESC_T *pDesc = pServer->pObjDesc;
    /* room from the initiate, and from the entry as it is now: the application may have
     * given it a smaller buffer since */
    if (pServer->size < length || coOdGetObjSize(pDesc) < pServer->transferred + length)
        return RET_OUT_OF_MEMORY;
    if (pServer->announced - pServer->transferred < length) return RET_SDO_DATA_LEN_TOO_HIGH;
    if (length > 0u) {
        /* decided by the size at the initiate (room plus bytes so far) */
        if (sdoStaged(pDesc, pServer->size + pServer->transferred)) {
            memcpy(stageOf(pServer) + pServer->transferred, pData, length);
        } else {
            const RET_T ret = icoOdPutObj(pDesc, pData, pServer->transferred, length, CO_FALSE);
            if (ret != RET_OK) return ret;
        }
    }
    pServer->size -= length;
    pServer->transferred += length;
    return RET_OK;
}

/* The download is complete: the staged value written, the application and the owning
 * service told. */
RET_T sdoDownloadFinish(CO_SDO_SERVER_T *pServer) {
    const CO_OBJECT_DESC_T *pDesc = pServer->pObjDesc;
    const UNSIGNED32 objSize = pServer->size + pServer->transferred;
    /* room left: a number would be written only in part */
    if (pServer->size != 0u && (pDesc->attr & CO_OD_NUMERIC) != 0u)
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    if (pServer->transferred < pServer->announced) return RET_SDO_DATA_LEN_TOO_LOW;
    UNSIGNED8 *pStage = stageOf(pServer);
    RET_T ret;
    if (objSize <= CO_SDO_EXPEDITED_MAX) {
        /* checked and written whole, like an expedited value */
        return sdoWriteValue(pServer, pStage, pServer->transferred, objSize, nullptr);
    }
    if (sdoStaged(pDesc, objSize) && pServer->transferred > 0u) {
        ret = icoOdPutObj(pDesc, pStage, 0u, pServer->transferred, CO_FALSE);
        if (ret != RET_OK) return ret;
    }
    ret = sdoClearStringTail(pDesc, pServer->transferred);
    if (ret != RET_OK) return ret;
    ret = icoSdoCheckUserWriteInd(pServer);
    if (ret != RET_OK) return ret;
    return icoEventObjectChanged(pDesc);
}

RET_T sdoServerWriteSegment(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_DOWNLOAD_SEGMENT) return RET_SERVICE_BUSY;
    const UNSIGNED8 *pData = pMsg->frame.data;
    const UNSIGNED8 toggle = pData[0] & CO_SDO_TOGGLE;
    if (toggle != pServer->toggle) return RET_TOGGLE_MISMATCH;
    pServer->toggle ^= CO_SDO_TOGGLE;

    const UNSIGNED32 length =
        CO_SDO_SEGMENT_MAX - ((pData[0] >> CO_SDO_SEG_N_SHIFT) & CO_SDO_SEG_N_MASK);
    const bool last = (pData[0] & CO_SDO_LAST_SEGMENT) != 0u;
    RET_T ret = sdoDownloadStore(pServer, &pData[1], length);
    if (ret != RET_OK) return ret;
    if (last) {
        pServer->state = CO_SDO_STATE_FREE;
        ret = sdoDownloadFinish(pServer);
        if (ret != RET_OK) return ret;
    }

    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = static_cast<UNSIGNED8>(CO_SDO_SCS_DN_SEG | toggle);
    return sdoSend(pServer, frame);
}

/* One request of the expedited and segmented protocols, by its command specifier. */
RET_T sdoRequest(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg) {
    switch (pMsg->frame.data[0] & CO_SDO_CS_MASK) {
        case CO_SDO_CCS_DN_SEG:
            return sdoServerWriteSegment(pServer, pMsg);
        case CO_SDO_CCS_DN_INI:
            return sdoServerWriteInit(pServer, pMsg);
        case CO_SDO_CCS_UP_INI:
            return sdoServerReadInit(pServer, pMsg);
        case CO_SDO_CCS_UP_SEG:
            return sdoServerReadSegment(pServer, pMsg);
        case CO_SDO_CS_ABORT:
            pServer->state = CO_SDO_STATE_FREE;
            return RET_OK;
        default: /* block upload, block download, reserved */
            icoSdoDeCodeMultiplexer(&pMsg->frame.data[1], pServer);
            return RET_SDO_UNKNOWN_CCS;
    }
}

/* Block transfer, where the device switches it on: the module takes the frames that are
 * its own (true, the result in *pRet), the others go the usual way. Nothing of it is built
 * into a device without it. */
template <bool ON = kCoSdoBlock>
bool sdoBlockServes(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg, RET_T *pRet) {
    if constexpr (ON) {
        static constexpr CO_SDO_SERVER_STEPS_T steps = {
            sdoUploadOpen,
            sdoUploadAnswer,
            sdoDownloadFind,
            [](CO_SDO_SERVER_T *pSrv, UNSIGNED32 length, const UNSIGNED8 *pSize) -> RET_T {
                const RET_T ret = sdoDownloadLength(pSrv->pObjDesc->attr, pSrv->size, length);
                return ret != RET_OK ? ret : sdoDownloadOpen(pSrv, pSrv->size, length, pSize);
            },
            sdoDownloadStore,
            sdoDownloadFinish};
        return icoSdoBlockHandler(pServer, pMsg, &steps, pRet) != CO_FALSE;
    } else {
        (void)pServer;
        (void)pMsg;
        (void)pRet;
        return false;
    }
}

}  // namespace

extern "C" {

UNSIGNED32 icoSdoAbortCode(RET_T reason) {
    const unsigned r = static_cast<unsigned>(reason);
    return r < kReasonCnt ? unpackAbort(kAbortCodes.code[r]) : CO_SDO_ABORT_GENERAL;
}

void icoSdoServerVarInit(const UNSIGNED8 *pServerCnt) {
    (void)pServerCnt; /* the capacity is fixed at build time */
    /* a timer still linked from before a re-initialisation must leave the list first */
    for (CO_SDO_SERVER_T &server : sdoServer) (void)coTimerStop(&server.timer);
    memset(sdoServer, 0, sizeof sdoServer);
    for (CO_SDO_SERVER_T &server : sdoServer) {
        server.trCob = CO_COB_NONE;
        server.recCob = CO_COB_NONE;
    }
    memset(sdoStage, 0, sizeof sdoStage);
    if constexpr (kCoSdoBlock) icoSdoBlockVarInit();
    sdoServerCnt = 0u;
    sdoServerReadTable.clear();
    sdoServerCheckWriteTable.clear();
    sdoServerWriteTable.clear();
}

RET_T coSdoServerInit(UNSIGNED8 sdoNr) {
    if (sdoServerCnt >= CO_SDO_SERVER_CNT || sdoNr == 0u) return RET_INVALID_PARAMETER;
    const UNSIGNED16 pos = sdoServerCnt;
    CO_SDO_SERVER_T &server = sdoServer[pos];
    server.sdoNr = sdoNr;
    server.trCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, pos);
    if (server.trCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    server.recCob = icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_SDO_SERVER, pos);
    if (server.recCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    sdoServerCnt++;
    return RET_OK;
}

void icoSdoServerSetDefaultValue(void) {
    for (UNSIGNED8 i = 0u; i < sdoServerCnt; i++) {
        CO_SDO_SERVER_T &server = sdoServer[i];
        if (server.sdoNr == 1u) {
            const UNSIGNED32 nodeId = coNmtGetNodeId();
            server.recCobId = CO_COB_SDO_RX_BASE + nodeId;
            server.trCobId = CO_COB_SDO_TX_BASE + nodeId;
        } else {
            server.recCobId |= CO_COB_INVALID;
            server.trCobId |= CO_COB_INVALID;
        }
    }
}

void icoSdoServerReset(void) {
    for (CO_SDO_SERVER_T *p = sdoServer; p < sdoServer + sdoServerCnt; p++) {
        CO_SDO_SERVER_T &server = *p;
        server.state = CO_SDO_STATE_FREE; /* dropped silently */
        (void)coTimerStop(&server.timer);
        if ((server.recCobId & CO_COB_SDO_DYNAMIC) != 0u) {
            server.recCobId = CO_COB_INVALID;
            server.trCobId = CO_COB_INVALID;
        }
        (void)sdoArmCob(&server, false);
        (void)sdoArmCob(&server, true);
    }
}

void icoSdoDeCodeMultiplexer(const UNSIGNED8 *pMp, CO_SDO_SERVER_T *pServer) {
    pServer->index = static_cast<UNSIGNED16>(pMp[0] | (pMp[1] << 8));
    pServer->subIndex = pMp[2];
}

void icoSdoServerAbort(CO_SDO_SERVER_T *pServer, RET_T reason, BOOL_T noFrame) {
    if (noFrame != CO_TRUE) {
        UNSIGNED8 frame[CO_FRAME_LEN] = {0};
        frame[0] = CO_SDO_CS_ABORT;
        sdoCodeMultiplexer(pServer, &frame[1]);
        const UNSIGNED32 code = icoSdoAbortCode(reason);
        sdoPut32(&frame[4], code);
        (void)sdoSend(pServer, frame);
    }
    pServer->state = CO_SDO_STATE_FREE;
    (void)coTimerStop(&pServer->timer);
}

void icoSdoServerHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if (nmtState != CO_NMT_STATE_PREOP && nmtState != CO_NMT_STATE_OPERATIONAL) return;
    if (pMsg->serviceNr >= sdoServerCnt) return;
    /* a remote frame carries no request */
    if (pMsg->frame.len != CO_FRAME_LEN || pMsg->frame.rtr != CO_FALSE) return;

    /* with one server the position checked above is 0 */
    CO_SDO_SERVER_T *pServer = sdoServer;
    if constexpr (CO_SDO_SERVER_CNT > 1u) pServer += pMsg->serviceNr;
    const CO_SDO_STATE_T before = pServer->state;
    RET_T ret = RET_OK;
    if (!sdoBlockServes(pServer, pMsg, &ret)) ret = sdoRequest(pServer, pMsg);
    if (ret != RET_OK) icoSdoServerAbort(pServer, ret, CO_FALSE);
    sdoWatchTransfer(pServer, before);
}

RET_T coEventRegister_SDO_SERVER_READ(CO_EVENT_SDO_SERVER_T fct) {
    return sdoServerReadTable.add(fct);
}

RET_T coEventRegister_SDO_SERVER_CHECK_WRITE(CO_EVENT_SDO_SERVER_CHECK_WRITE_T fct) {
    return sdoServerCheckWriteTable.add(fct);
}

RET_T coEventRegister_SDO_SERVER_WRITE(CO_EVENT_SDO_SERVER_T fct) {
    return sdoServerWriteTable.add(fct);
}

RET_T icoSdoCheckUserReadInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    return sdoIndicate(sdoServerReadTable.table, nullptr, sdoServerReadTable.cnt, sdoNr, index,
                       subIndex, nullptr);
}

RET_T icoSdoCheckUserCheckWriteInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex,
                                   const UNSIGNED8 *pData) {
    return sdoIndicate(nullptr, sdoServerCheckWriteTable.table, sdoServerCheckWriteTable.cnt, sdoNr,
                       index, subIndex, pData);
}

RET_T icoSdoCheckUserWriteInd(const CO_SDO_SERVER_T *pServer) {
    return sdoIndicate(sdoServerWriteTable.table, nullptr, sdoServerWriteTable.cnt, pServer->sdoNr,
                       pServer->index, pServer->subIndex, nullptr);
}

void *icoSdoGetObjectAddr(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    CO_SDO_SERVER_T *pServer = findServer(sdoNr);
    if (pServer == nullptr) return NULL;
    switch (subIndex) {
        case CO_SDO_SUB_COB_ID_RX:
            return &pServer->recCobId;
        case CO_SDO_SUB_COB_ID_TX:
            return &pServer->trCobId;
        case CO_SDO_SUB_CLIENT_NODE:
            return &pServer->clientNodeId;
        default:
            return NULL;
    }
}

/* The node-id (8 bits) may take any value; the COB-IDs (32) are checked. */
RET_T icoSdoCheckObjLimit(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    const CO_SDO_SERVER_T *pServer = findServer(sdoNr);
    if (pServer == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    if (width == 1u) return RET_OK;
    if (subIndex != CO_SDO_SUB_COB_ID_RX && subIndex != CO_SDO_SUB_COB_ID_TX)
        return RET_SUBIDX_NOT_FOUND;
    if ((value & CO_COB_INVALID) != 0u) return RET_OK;
    const bool tx = subIndex == CO_SDO_SUB_COB_ID_TX;
    /* a valid COB-ID is changed only by making it invalid first */
    if (((tx ? pServer->trCobId : pServer->recCobId) & CO_COB_INVALID) == 0u)
        return RET_SDO_INVALID_VALUE;
    const UNSIGNED32 exception = tx ? CO_COB_SDO_TX_BASE : CO_COB_SDO_RX_BASE;
    if (icoCheckRestrictedCobs(value, exception, exception) != CO_FALSE)
        return RET_SDO_INVALID_VALUE;
    return RET_OK;
}

/* Only the COB-IDs (32 bits) concern the server. */
RET_T icoSdoServerObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width) {
    if (width != 4u) return RET_OK;
    const CO_SDO_SERVER_T *pServer = findServer(sdoNr);
    if (pServer == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    if (subIndex != CO_SDO_SUB_COB_ID_RX && subIndex != CO_SDO_SUB_COB_ID_TX) return RET_OK;
    return sdoArmCob(pServer, subIndex == CO_SDO_SUB_COB_ID_TX);
}

}  // extern "C"
