/* SDO block transfer: block upload and block download of the SDO server, with the CRC,
 * the protocol switch threshold, sub-block repetition from the last segment the other side
 * confirmed, and the end phase. Only a device that switches it on has this module; the
 * server hands it the frames that are its own. */
#include <string.h>

#include "co_nmt.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_event.h"
#include "ico_odaccess.h"
#include "ico_sdoblock.h"

static_assert(kCoSdoBlock, "co_sdoblock.cpp belongs only to a device with CO_SDO_BLOCK 1u");
static_assert(CO_SDO_BLOCK_SIZE >= 1u && CO_SDO_BLOCK_SIZE <= CO_SDO_BLKSIZE_MAX,
              "CO_SDO_BLOCK_SIZE: 1 to 127 segments per sub-block");

namespace {

/* What a block transfer keeps beside the server record. The server's own fields keep their
 * meaning: transferred = bytes confirmed by the other side, size = room (download) or bytes
 * still to confirm (upload). */
struct SdoBlock {
    CO_SDO_SERVER_T *pServer;
    CO_DEFER_EVENT_T pump; /* upload: the rest of a sub-block, from the next pass ... */
    CO_SW_TIMER_T retry;   /* ... or from the next tick, while the queue is full */
    UNSIGNED16 crc;        /* over the bytes confirmed */
    UNSIGNED16 crcSent;    /* upload: over the bytes sent so far */
    UNSIGNED8 blksize;     /* segments in this sub-block */
    UNSIGNED8 seqno;       /* upload: segments sent in it; download: the last one in order */
    bool crcOn;            /* both sides compute the CRC */
    bool sized;            /* download: the client indicated the size */
    bool lastIn;           /* download: the last segment is in, its bytes in last */
    UNSIGNED8 triesInVain; /* upload: tries since the queue last took a segment */
    UNSIGNED8 last[CO_SDO_SEGMENT_MAX];
};

SdoBlock sdoBlock[CO_SDO_SERVER_CNT];
CO_SDO_BLOCK_TX_FREE_T txFree = nullptr;

/* A sub-block leaves the other services a transmit buffer where there are enough. */
constexpr UNSIGNED16 TX_RESERVE = CO_TR_BUFFER_CNT > 2u ? 1u : 0u;

UNSIGNED32 min7(UNSIGNED32 n) {
    return n < CO_SDO_SEGMENT_MAX ? n : CO_SDO_SEGMENT_MAX;
}

RET_T send(const CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pFrame) {
    return icoTransmitMessage(pServer->trCob, pFrame, 0u);
}

void codeMultiplexer(const CO_SDO_SERVER_T *pServer, UNSIGNED8 *pMp) {
    pMp[0] = static_cast<UNSIGNED8>(pServer->index & 0xFFu);
    pMp[1] = static_cast<UNSIGNED8>(pServer->index >> 8);
    pMp[2] = pServer->subIndex;
}

/* A request that has no place in the server's state. With no transfer open the abort names
 * the entry of the request, as a refused block request always did; otherwise the open
 * transfer's. */
RET_T wrongState(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData) {
    if (pServer->state == CO_SDO_STATE_FREE) icoSdoDeCodeMultiplexer(&pData[1], pServer);
    return RET_SDO_UNKNOWN_CCS;
}

bool validBlksize(UNSIGNED8 blksize) {
    return blksize >= 1u && blksize <= CO_SDO_BLKSIZE_MAX;
}

/* ---- block upload ----------------------------------------------------------------------- */

void pumpEvent(void *pData);

/* Segments of the sub-block, as many as the transmit queue takes; the rest from the next
 * pass. Segment k carries the bytes from transferred + (k - 1) * 7. */
RET_T sendSegments(SdoBlock &blk) {
    CO_SDO_SERVER_T *pServer = blk.pServer;
    /* each segment takes one buffer: asked once */
    UNSIGNED16 room = txFree != nullptr ? txFree() : CO_TR_BUFFER_CNT;
    bool sent = false;
    while (blk.seqno < blk.blksize && blk.seqno * CO_SDO_SEGMENT_MAX < pServer->size) {
        if (room <= TX_RESERVE) {
            /* The queue frees what the driver took at the end of a pass: the next try is the
             * next pass, or after a try that found no room either (the driver holds the
             * frames), the next tick: no pass spins on it, a tickless driver sleeps. */
            if (sent || blk.triesInVain++ == 0u) {
                (void)icoEventStart(&blk.pump, pumpEvent, &blk);
            } else {
                (void)coTimerStart(&blk.retry, CO_TIMER_INTERVAL, pumpEvent, &blk,
                                   CO_TIMER_SINGLE_CEIL);
            }
            return RET_OK;
        }
        room--;
        sent = true;
        blk.triesInVain = 0u;
        const UNSIGNED32 offset = blk.seqno * CO_SDO_SEGMENT_MAX;
        const UNSIGNED32 n = min7(pServer->size - offset);
        UNSIGNED8 frame[CO_FRAME_LEN] = {0};
        const UNSIGNED8 seqno = static_cast<UNSIGNED8>(blk.seqno + 1u);
        frame[0] = offset + n == pServer->size ? (seqno | CO_SDO_BLK_LAST) : seqno;
        RET_T ret =
            icoOdGetObj(pServer->pObjDesc, &frame[1], pServer->transferred + offset, n, CO_FALSE);
        if (ret != RET_OK) return ret;
        ret = send(pServer, frame);
        if (ret != RET_OK) return ret;
        if (blk.crcOn) blk.crcSent = icoSdoBlockCrc(blk.crcSent, &frame[1], n);
        blk.seqno = seqno;
        /* the client waits for us meanwhile: its time-out counts from our last segment */
        pServer->idleSteps = 0u;
    }
    return RET_OK;
}

/* The rest of the sub-block, from a deferred event or the retry timer. In Stopped no SDO frame
 * may leave: the transfer waits, and ends by the time-out unless the client gives up first. */
void pumpEvent(void *pData) {
    SdoBlock &blk = *static_cast<SdoBlock *>(pData);
    if (blk.pServer->state != CO_SDO_STATE_BLOCK_UPLOAD) return;
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if (nmtState != CO_NMT_STATE_PREOP && nmtState != CO_NMT_STATE_OPERATIONAL) return;
    const RET_T ret = sendSegments(blk);
    if (ret != RET_OK) icoSdoServerAbort(blk.pServer, ret, CO_FALSE);
}

RET_T uploadInit(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                 const CO_SDO_SERVER_STEPS_T *pSteps) {
    if (pServer->state != CO_SDO_STATE_FREE) return RET_SERVICE_BUSY;
    icoSdoDeCodeMultiplexer(&pData[1], pServer);
    if (!validBlksize(pData[4])) return RET_SDO_WRONG_BLOCKSIZE;
    UNSIGNED8 *pAddr = nullptr;
    RET_T ret = pSteps->uploadOpen(pServer, pData, &pAddr);
    if (ret != RET_OK) return ret;
    /* protocol switch threshold: data this short goes the expedited or segmented way */
    const UNSIGNED8 pst = pData[5];
    if (pst != 0u && pServer->size <= pst) return pSteps->uploadAnswer(pServer, pAddr);
    /* no segment can carry nothing (the segmented upload refuses it alike) */
    if (pServer->size == 0u) return RET_OUT_OF_MEMORY;

    blk.pServer = pServer;
    blk.blksize = pData[4];
    blk.crcOn = (pData[0] & CO_SDO_BLK_CRC) != 0u;
    blk.crc = 0u;
    pServer->transferred = 0u;
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = CO_SDO_SCS_BLK_UP | CO_SDO_BLK_CRC | CO_SDO_BLK_SIZE_SET | CO_SDO_BLK_INIT;
    codeMultiplexer(pServer, &frame[1]);
    coNumMemcpyUnpack(&frame[4], &pServer->size, 4u, CO_TRUE);
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD_INIT;
    return send(pServer, frame);
}

RET_T uploadStart(SdoBlock &blk, CO_SDO_SERVER_T *pServer) {
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD;
    blk.seqno = 0u;
    blk.crcSent = blk.crc;
    return sendSegments(blk);
}

/* The CRC over confirmed bytes read back from the entry: after a sub-block that arrived
 * only in part, the CRC of what was sent runs past what counts. */
RET_T crcOfConfirmed(SdoBlock &blk, UNSIGNED32 confirmed) {
    const CO_SDO_SERVER_T *pServer = blk.pServer;
    UNSIGNED8 bytes[CO_SDO_SEGMENT_MAX];
    for (UNSIGNED32 done = 0u; done < confirmed; done += CO_SDO_SEGMENT_MAX) {
        const UNSIGNED32 n = min7(confirmed - done);
        const RET_T ret =
            icoOdGetObj(pServer->pObjDesc, bytes, pServer->transferred + done, n, CO_FALSE);
        if (ret != RET_OK) return ret;
        blk.crc = icoSdoBlockCrc(blk.crc, bytes, n);
    }
    return RET_OK;
}

/* The client's answer to a sub-block: segments up to ackseq arrived, the next sub-block has
 * blksize segments and starts after them, so the lost ones go again. */
RET_T uploadAck(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData) {
    const UNSIGNED8 ackseq = pData[1];
    if (ackseq > blk.seqno) return RET_SDO_WRONG_SEQ_NR;
    if (!validBlksize(pData[2])) return RET_SDO_WRONG_BLOCKSIZE;
    UNSIGNED32 confirmed = static_cast<UNSIGNED32>(ackseq) * CO_SDO_SEGMENT_MAX;
    if (confirmed > pServer->size) confirmed = pServer->size;
    if (blk.crcOn) {
        if (ackseq == blk.seqno) {
            blk.crc = blk.crcSent;
        } else {
            const RET_T ret = crcOfConfirmed(blk, confirmed);
            if (ret != RET_OK) return ret;
        }
    }
    pServer->transferred += confirmed;
    pServer->size -= confirmed;
    blk.blksize = pData[2];
    blk.seqno = 0u;
    blk.crcSent = blk.crc;
    if (pServer->size != 0u) return sendSegments(blk);

    /* all of it confirmed: the end, with the bytes of the last segment that held no data */
    const UNSIGNED32 unused =
        (CO_SDO_SEGMENT_MAX - pServer->transferred % CO_SDO_SEGMENT_MAX) % CO_SDO_SEGMENT_MAX;
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = static_cast<UNSIGNED8>(CO_SDO_SCS_BLK_UP | (unused << CO_SDO_BLK_END_N_SHIFT) |
                                      CO_SDO_BLK_END);
    if (blk.crcOn) {
        frame[1] = static_cast<UNSIGNED8>(blk.crc & 0xFFu);
        frame[2] = static_cast<UNSIGNED8>(blk.crc >> 8);
    }
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD_END;
    return send(pServer, frame);
}

RET_T uploadRequest(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                    const CO_SDO_SERVER_STEPS_T *pSteps) {
    switch (pData[0] & CO_SDO_BLK_UP_CS_MASK) {
        case CO_SDO_BLK_INIT:
            return uploadInit(blk, pServer, pData, pSteps);
        case CO_SDO_BLK_START:
            if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD_INIT) break;
            return uploadStart(blk, pServer);
        case CO_SDO_BLK_ACK:
            if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD) break;
            return uploadAck(blk, pServer, pData);
        default: /* end: the client has the data and the CRC matched */
            if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD_END) break;
            pServer->state = CO_SDO_STATE_FREE;
            return RET_OK;
    }
    return wrongState(pServer, pData);
}

/* ---- block download --------------------------------------------------------------------- */

RET_T downloadInit(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                   const CO_SDO_SERVER_STEPS_T *pSteps) {
    if (pServer->state != CO_SDO_STATE_FREE) return RET_SERVICE_BUSY;
    UNSIGNED8 *pAddr = nullptr; /* the data is staged: written at the end */
    RET_T ret = pSteps->downloadLookup(pServer, pData, &pAddr);
    if (ret != RET_OK) return ret;
    /* without a size indication the entry's size bounds the data */
    blk.sized = (pData[0] & CO_SDO_BLK_SIZE_SET) != 0u;
    UNSIGNED32 length = pServer->size;
    if (blk.sized) (void)coNumMemcpyPack(&length, &pData[4], 4u, CO_TRUE);
    ret = pSteps->downloadOpen(pServer, length, &pData[4]);
    if (ret != RET_OK) return ret;

    blk.pServer = pServer;
    blk.crcOn = (pData[0] & CO_SDO_BLK_CRC) != 0u;
    blk.crc = 0u;
    blk.seqno = 0u;
    blk.blksize = CO_SDO_BLOCK_SIZE;
    blk.lastIn = false;
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = CO_SDO_SCS_BLK_DN | CO_SDO_BLK_CRC | CO_SDO_BLK_INIT;
    codeMultiplexer(pServer, &frame[1]);
    frame[4] = blk.blksize;
    pServer->state = CO_SDO_STATE_BLOCK_DOWNLOAD;
    return send(pServer, frame);
}

/* A segment of the sub-block. Taken only in order; after a lost one the rest of the
 * sub-block is passed over, and its end is answered with the last segment taken, from which
 * the client sends again. The last segment waits for the end request, which tells how many
 * of its bytes are data. */
RET_T downloadSegment(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                      const CO_SDO_SERVER_STEPS_T *pSteps) {
    const UNSIGNED8 seqno = pData[0] & CO_SDO_BLK_SEQ_MASK;
    const bool last = (pData[0] & CO_SDO_BLK_LAST) != 0u;
    if (seqno == 0u || seqno > blk.blksize) return RET_SDO_WRONG_SEQ_NR;
    if (seqno == blk.seqno + 1u) {
        if (last) {
            memcpy(blk.last, &pData[1], CO_SDO_SEGMENT_MAX);
            blk.lastIn = true;
        } else {
            const RET_T ret = pSteps->downloadStore(pServer, &pData[1], CO_SDO_SEGMENT_MAX);
            if (ret != RET_OK) return ret;
            if (blk.crcOn) blk.crc = icoSdoBlockCrc(blk.crc, &pData[1], CO_SDO_SEGMENT_MAX);
        }
        blk.seqno = seqno;
    }
    if (!last && seqno != blk.blksize) return RET_OK;

    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = CO_SDO_SCS_BLK_DN | CO_SDO_BLK_ACK;
    frame[1] = blk.seqno;
    frame[2] = CO_SDO_BLOCK_SIZE;
    blk.blksize = CO_SDO_BLOCK_SIZE;
    blk.seqno = 0u;
    if (blk.lastIn) pServer->state = CO_SDO_STATE_BLOCK_DOWNLOAD_END;
    return send(pServer, frame);
}

RET_T downloadEnd(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                  const CO_SDO_SERVER_STEPS_T *pSteps) {
    const UNSIGNED32 length =
        CO_SDO_SEGMENT_MAX - ((pData[0] >> CO_SDO_BLK_END_N_SHIFT) & CO_SDO_BLK_END_N_MASK);
    RET_T ret = pSteps->downloadStore(pServer, blk.last, length);
    if (ret != RET_OK) return ret;
    if (blk.crcOn) {
        blk.crc = icoSdoBlockCrc(blk.crc, blk.last, length);
        if (blk.crc != static_cast<UNSIGNED16>(pData[1] | (pData[2] << 8)))
            return RET_SDO_CRC_ERROR;
    }
    if (!blk.sized) pServer->announced = pServer->transferred;
    pServer->state = CO_SDO_STATE_FREE;
    ret = pSteps->downloadFinish(pServer);
    if (ret != RET_OK) return ret;
    UNSIGNED8 frame[CO_FRAME_LEN] = {0};
    frame[0] = CO_SDO_SCS_BLK_DN | CO_SDO_BLK_END;
    return send(pServer, frame);
}

RET_T downloadRequest(SdoBlock &blk, CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData,
                      const CO_SDO_SERVER_STEPS_T *pSteps) {
    if ((pData[0] & CO_SDO_BLK_DN_CS_MASK) == CO_SDO_BLK_INIT)
        return downloadInit(blk, pServer, pData, pSteps);
    if (pServer->state != CO_SDO_STATE_BLOCK_DOWNLOAD_END) return wrongState(pServer, pData);
    return downloadEnd(blk, pServer, pData, pSteps);
}

}  // namespace

extern "C" {

void icoSdoBlockVarInit(void) {
    /* a timer still linked from before a re-initialisation must leave the list first; the
     * attached queue stays: the queue attaches itself once per initialisation */
    for (SdoBlock &blk : sdoBlock) (void)coTimerStop(&blk.retry);
    memset(sdoBlock, 0, sizeof sdoBlock);
}

void icoSdoBlockAttachQueue(CO_SDO_BLOCK_TX_FREE_T fct) {
    txFree = fct;
}

/* A byte at a time without a table: the eight shift-and-xor steps of the polynomial
 * x^16 + x^12 + x^5 + 1 folded into one step per byte. */
UNSIGNED16 icoSdoBlockCrc(UNSIGNED16 crc, const UNSIGNED8 *pData, UNSIGNED32 len) {
    unsigned c = crc;
    for (UNSIGNED32 i = 0u; i < len; i++) {
        unsigned x = ((c >> 8) ^ pData[i]) & 0xFFu;
        x ^= x >> 4;
        c = ((c << 8) ^ (x << 12) ^ (x << 5) ^ x) & 0xFFFFu;
    }
    return static_cast<UNSIGNED16>(c);
}

BOOL_T icoSdoBlockHandler(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg,
                          const CO_SDO_SERVER_STEPS_T *pSteps, RET_T *pRet) {
    SdoBlock &blk = sdoBlock[pMsg->serviceNr];
    const UNSIGNED8 *pData = pMsg->frame.data;
    if (pServer->state == CO_SDO_STATE_BLOCK_DOWNLOAD) {
        /* every frame is a segment, but 0x80: sequence number 0 is the client's abort */
        if (pData[0] == CO_SDO_CS_ABORT) return CO_FALSE;
        *pRet = downloadSegment(blk, pServer, pData, pSteps);
        return CO_TRUE;
    }
    switch (pData[0] & CO_SDO_CS_MASK) {
        case CO_SDO_CCS_BLK_UP:
            *pRet = uploadRequest(blk, pServer, pData, pSteps);
            return CO_TRUE;
        case CO_SDO_CCS_BLK_DN:
            *pRet = downloadRequest(blk, pServer, pData, pSteps);
            return CO_TRUE;
        default:
            return CO_FALSE;
    }
}

}  // extern "C"
