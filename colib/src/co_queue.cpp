/* Receive ring and transmit queue between the services and the CAN driver. */

#include <string.h>

#include <atomic>

#include "gen_define.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
#include "ico_sdoblock.h"
#include "ico_sync.h"

namespace {

constexpr UNSIGNED16 NO_SERVICE_NR = 0xFFFFu;

static_assert(CO_REC_BUFFER_CNT >= 2u, "one receive slot always stays empty");
static_assert(CO_TR_BUFFER_CNT >= 1u, "at least one transmit buffer");

CO_RX_MESSAGE_T recDataBuffer[CO_REC_BUFFER_CNT];
UNSIGNED16 recBufferWrCnt = 0u;
UNSIGNED16 recBufferRdCnt = 0u;
UNSIGNED32 recBufFull = 0u;

CO_TX_ENTRY_T trDataBuffer[CO_TR_BUFFER_CNT];
CO_TX_ENTRY_T *pInhibitList = nullptr;  /* newest first */
CO_TX_ENTRY_T *pTransmitList = nullptr; /* sending order */
/* 1 = the driver may take frames; 0 while the queue relinks its lists. A driver that takes
 * frames from another context (an interrupt) must see the 0 before any list changes, so the
 * flag is a lock-free atomic that the compiler can neither drop nor move. */
using BufAccess = std::atomic<UNSIGNED32>;
static_assert(BufAccess::is_always_lock_free, "the driver may read the flag in interrupt context");
BufAccess drvBufAccess{1u};

/* Keeps the driver away from the lists for its lifetime. The guarded regions call nothing
 * that takes another guard: they do not nest. */
struct DriverHeldOff {
    DriverHeldOff() {
        drvBufAccess.store(0u, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~DriverHeldOff() { drvBufAccess.store(1u, std::memory_order_release); }
    DriverHeldOff(const DriverHeldOff &) = delete;
    DriverHeldOff &operator=(const DriverHeldOff &) = delete;
};

constexpr UNSIGNED16 nextRec(UNSIGNED16 idx) {
    return idx + 1u >= CO_REC_BUFFER_CNT ? 0u : static_cast<UNSIGNED16>(idx + 1u);
}

void resetQueues() {
    recBufferWrCnt = 0u;
    recBufferRdCnt = 0u;
    recBufFull = 0u;
    pInhibitList = nullptr;
    pTransmitList = nullptr;
    for (CO_TX_ENTRY_T &e : trDataBuffer) {
        e.state = CO_TX_STATE_FREE;
        e.pNext = nullptr;
    }
    drvBufAccess.store(1u, std::memory_order_release);
}

/* The entry a frame handed to the driver belongs to; NULL for anything else. */
CO_TX_ENTRY_T *entryOf(const CO_CAN_FRAME_T *pFrame) {
    if (pFrame == nullptr) return nullptr;
    for (CO_TX_ENTRY_T &e : trDataBuffer) {
        if (&e == pFrame->txHandle) return &e;
    }
    return nullptr;
}

/* The frame of a COB that waits out its inhibit time; a COB has at most one. */
CO_TX_ENTRY_T *heldOf(UNSIGNED16 cob) {
    for (CO_TX_ENTRY_T *e = pInhibitList; e != nullptr; e = e->pNext) {
        if (e->cob == cob) return e;
    }
    return nullptr;
}

bool cobHasEntry(UNSIGNED16 cob) {
    for (const CO_TX_ENTRY_T *e = pInhibitList; e != nullptr; e = e->pNext) {
        if (e->cob == cob) return true;
    }
    for (const CO_TX_ENTRY_T *e = pTransmitList; e != nullptr; e = e->pNext) {
        if (e->cob == cob) return true;
    }
    return false;
}

/* The most recently queued frame of a COB that has not gone to the driver yet: the held
 * one, otherwise the last waiting one. A held frame is always younger than the frames of
 * the same COB in the transmit list, so replacing or comparing against this entry never
 * reorders the COB's data. */
CO_TX_ENTRY_T *lastPendingOf(UNSIGNED16 cob) {
    CO_TX_ENTRY_T *pLast = heldOf(cob);
    if (pLast != nullptr) return pLast;
    for (CO_TX_ENTRY_T *e = pTransmitList; e != nullptr; e = e->pNext) {
        if (e->cob == cob && e->state == CO_TX_STATE_WAITING) pLast = e;
    }
    return pLast;
}

bool suppressesDuplicates(CO_COB_SERVICE_T service) {
    return service == CO_COB_SERVICE_ERRCTRL || service == CO_COB_SERVICE_EMCY ||
           service == CO_COB_SERVICE_TPDO;
}

CO_TX_ENTRY_T *takeFreeEntry() {
    for (CO_TX_ENTRY_T &e : trDataBuffer) {
        if (e.state == CO_TX_STATE_FREE) return &e;
    }
    return nullptr;
}

/* Whether a buffer is left after pTaken, the lowest free one, was taken: only those
 * behind it can be. */
bool anyEntryFreeAfter(const CO_TX_ENTRY_T *pTaken) {
    for (const CO_TX_ENTRY_T *e = pTaken + 1; e < &trDataBuffer[CO_TR_BUFFER_CNT]; e++) {
        if (e->state == CO_TX_STATE_FREE) return true;
    }
    return false;
}

void appendToTransmitList(CO_TX_ENTRY_T *pEntry) {
    pEntry->state = CO_TX_STATE_WAITING;
    pEntry->pNext = nullptr;
    CO_TX_ENTRY_T **pp = &pTransmitList;
    while (*pp != nullptr) pp = &(*pp)->pNext;
    *pp = pEntry;
}

/* Move the oldest held frame of a COB (the last one of it in the inhibit list) to the
 * tail of the transmit list. False when none is held. */
bool releaseOldestHeld(const CO_COB_T *pCob) {
    CO_TX_ENTRY_T **ppFound = nullptr;
    for (CO_TX_ENTRY_T **pp = &pInhibitList; *pp != nullptr; pp = &(*pp)->pNext) {
        if (icoCobGetPointer((*pp)->cob) == pCob) ppFound = pp;
    }
    if (ppFound == nullptr) return false;

    const DriverHeldOff held;
    CO_TX_ENTRY_T *pEntry = *ppFound;
    *ppFound = pEntry->pNext;
    appendToTransmitList(pEntry);
    return true;
}

void inhibitTimer(void *pData) {
    CO_COB_T *pCob = static_cast<CO_COB_T *>(pData);
    /* Expired, so no longer running: the cleared function tells icoTransmitMessage so
     * without a search of the timer list (only this module starts the COB's timer). */
    pCob->inhTimer.fct = nullptr;
    (void)releaseOldestHeld(pCob);
}

/* Whether the COB's inhibit timer runs. A timer this module never started, or one that
 * expired since, has no function and cannot run; otherwise the timer module decides. */
bool inhibitRunning(const CO_COB_T *pCob) {
    return pCob->inhTimer.fct != nullptr && coTimerIsActive(&pCob->inhTimer) != CO_FALSE;
}

void fillEntry(CO_TX_ENTRY_T *pEntry, UNSIGNED16 cob, const CO_COB_T *pCob, UNSIGNED8 len,
               const UNSIGNED8 *pData) {
    pEntry->cob = cob;
    pEntry->frame.txHandle = nullptr;
    pEntry->frame.canId = pCob->canId;
    pEntry->frame.extended = pCob->extended;
    /* on a receive COB the node asks for the data with a remote frame */
    pEntry->frame.rtr = pCob->direction == CO_COB_DIR_RECEIVE ? CO_TRUE : CO_FALSE;
    pEntry->frame.len = len;
    if (len == CO_FRAME_LEN) {
        memcpy(pEntry->frame.data, pData, CO_FRAME_LEN);
    } else {
        memset(pEntry->frame.data, 0, sizeof(pEntry->frame.data));
        for (UNSIGNED8 i = 0u; i < len; i++) pEntry->frame.data[i] = pData[i];
    }
}

/* What linking a new frame into the queue came to. */
enum class Linked : UNSIGNED8 {
    inPlace,    /* repeated or replaced: nothing new was queued */
    queued,     /* in a fresh buffer, others still free */
    queuedLast, /* in the last free buffer */
    noBuffer    /* every buffer in use: dropped */
};

/* The list work of queueBehind, with the driver held off: find the frame to replace or
 * repeat, else take a buffer and link it into its list. */
Linked linkFrame(UNSIGNED16 cob, const CO_COB_T *pCob, const UNSIGNED8 *pData, UNSIGNED8 len,
                 UNSIGNED8 flags, bool held) {
    const DriverHeldOff heldOff;
    CO_TX_ENTRY_T *pEntry = nullptr;
    if ((flags & CO_TX_FLAG_REPLACE) != 0u) {
        pEntry = lastPendingOf(cob);
    } else if (suppressesDuplicates(pCob->service)) {
        const CO_TX_ENTRY_T *pLast = lastPendingOf(cob);
        if (pLast != nullptr && pLast->frame.len == len &&
            memcmp(pLast->frame.data, pData, len) == 0) {
            return Linked::inPlace;
        }
    }

    if (pEntry != nullptr) {
        /* replaced in place: keeps its list and its state */
        fillEntry(pEntry, cob, pCob, len, pData);
        return Linked::inPlace;
    }

    const bool inhibited = held || (pCob->inhibit != 0u && cobHasEntry(cob));
    if (inhibited) {
        /* Held frames of a COB would otherwise pile up at one per request while only one
         * leaves per inhibit time, until no buffer is left for any service. An inhibited
         * COB keeps one waiting frame: the newest data replaces it. */
        pEntry = heldOf(cob);
        if (pEntry != nullptr) {
            fillEntry(pEntry, cob, pCob, len, pData);
            return Linked::inPlace;
        }
    }

    pEntry = takeFreeEntry();
    if (pEntry == nullptr) return Linked::noBuffer;
    fillEntry(pEntry, cob, pCob, len, pData);
    if (inhibited) {
        pEntry->state = CO_TX_STATE_INHIBIT;
        pEntry->pNext = pInhibitList;
        pInhibitList = pEntry;
    } else {
        appendToTransmitList(pEntry);
    }
    return anyEntryFreeAfter(pEntry) ? Linked::queued : Linked::queuedLast;
}

/* icoTransmitMessage with frames already queued or the COB's inhibit timer running. The events are
 * raised with the driver let back to the lists, so an indication that sends finds the queue
 * consistent. */
RET_T queueBehind(UNSIGNED16 cob, const CO_COB_T *pCob, const UNSIGNED8 *pData, UNSIGNED8 len,
                  UNSIGNED8 flags, bool held) {
    const Linked linked = linkFrame(cob, pCob, pData, len, flags, held);
    if (linked == Linked::noBuffer) {
        coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW);
        return RET_DRV_TRANS_BUFFER_FULL;
    }
    if (linked == Linked::queuedLast) coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_FULL);
    (void)codrvCanStartTransmission();
    return RET_OK;
}

/* The free buffers, for SDO block transfer only: a sub-block goes out as a run of segments
 * and leaves room for the other services. Without it nothing of it is built. */
template <bool ON>
struct QueueSdoBlock {
    static void attach() {
        if constexpr (ON) icoSdoBlockAttachQueue(freeEntries);
    }

    static UNSIGNED16 freeEntries() {
        UNSIGNED16 cnt = 0u;
        for (const CO_TX_ENTRY_T &e : trDataBuffer) {
            if (e.state == CO_TX_STATE_FREE) cnt++;
        }
        return cnt;
    }
};

/* Taking frames back, for the SYNC service only: synchronous frames still waiting when the
 * synchronous window ends are not sent. Without the service nothing of it is built. */
template <bool ON>
struct QueueSync {
    static void attach() {
        if constexpr (ON) icoSyncAttachQueue(withdraw);
    }

    /* Unlink and free the entries of the COB in one list that have not gone to the driver. */
    static bool withdrawFrom(CO_TX_ENTRY_T **pp, UNSIGNED16 cob) {
        bool taken = false;
        while (*pp != nullptr) {
            CO_TX_ENTRY_T *e = *pp;
            if (e->cob == cob &&
                (e->state == CO_TX_STATE_WAITING || e->state == CO_TX_STATE_INHIBIT)) {
                *pp = e->pNext;
                e->pNext = nullptr;
                e->state = CO_TX_STATE_FREE;
                taken = true;
            } else {
                pp = &e->pNext;
            }
        }
        return taken;
    }

    static void withdraw(UNSIGNED16 cob) {
        bool taken = false;
        {
            const DriverHeldOff guard;
            const bool held = withdrawFrom(&pInhibitList, cob);
            const bool waiting = withdrawFrom(&pTransmitList, cob);
            taken = held || waiting;
        }
        /* the queue handler reports an empty queue only when it retires the last frame */
        if (taken && pTransmitList == nullptr && pInhibitList == nullptr) {
            coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY);
        }
    }
};

}  // namespace

extern "C" {

/* ---- driver side ---- */

CO_CAN_FRAME_T *coQueueGetReceiveBuffer(void) {
    const UNSIGNED16 slot = nextRec(recBufferWrCnt);
    if (slot == recBufferRdCnt) {
        recBufFull = 1u;
        return nullptr;
    }
    recDataBuffer[slot].frame.txHandle = nullptr;
    return &recDataBuffer[slot].frame;
}

void coQueueReceiveBufferIsFilled(void) {
    const UNSIGNED16 slot = nextRec(recBufferWrCnt);
    if (slot == recBufferRdCnt) {
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
        return;
    }
    /* the handlers may rely on len: never let it point past the data bytes */
    if (recDataBuffer[slot].frame.len > CO_FRAME_LEN) recDataBuffer[slot].frame.len = CO_FRAME_LEN;
    recBufferWrCnt = slot;
}

BOOL_T coQueueReceiveMessageAvailable(void) {
    return recBufferWrCnt != recBufferRdCnt ? CO_TRUE : CO_FALSE;
}

CO_CAN_FRAME_T *coQueueGetNextTransmitMessage(void) {
    if (drvBufAccess.load(std::memory_order_acquire) == 0u) return nullptr;
    for (CO_TX_ENTRY_T *e = pTransmitList; e != nullptr; e = e->pNext) {
        if (e->state == CO_TX_STATE_WAITING) {
            e->state = CO_TX_STATE_AT_DRIVER;
            e->frame.txHandle = e;
            return &e->frame;
        }
    }
    return nullptr;
}

void coQueueMsgTransmitted(const CO_CAN_FRAME_T *pFrame) {
    CO_TX_ENTRY_T *pEntry = entryOf(pFrame);
    /* an entry freed meanwhile (queue re-initialised) must stay free */
    if (pEntry != nullptr && pEntry->state == CO_TX_STATE_AT_DRIVER) {
        pEntry->state = CO_TX_STATE_SENT;
    }
}

void coQueueMsgRefused(const CO_CAN_FRAME_T *pFrame) {
    CO_TX_ENTRY_T *pEntry = entryOf(pFrame);
    /* back to waiting at its place: offered again by the next start of transmission */
    if (pEntry != nullptr && pEntry->state == CO_TX_STATE_AT_DRIVER) {
        pEntry->state = CO_TX_STATE_WAITING;
    }
}

/* ---- stack side ---- */

BOOL_T icoQueueGetReceiveMessage(CO_RX_MESSAGE_T *pMsg) {
    if (pMsg == nullptr) return CO_FALSE;
    while (recBufferWrCnt != recBufferRdCnt) {
        recBufferRdCnt = nextRec(recBufferRdCnt);
        if (recBufferRdCnt == recBufferWrCnt) {
            coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY);
        }
        CO_RX_MESSAGE_T *pSlot = &recDataBuffer[recBufferRdCnt];
        const CO_COB_T *pCob = icoCobCheck(&pSlot->frame);
        if (pCob != nullptr) {
            pSlot->service = pCob->service;
            pSlot->serviceNr = pCob->serviceNr;
            *pMsg = *pSlot;
            return CO_TRUE;
        }
        /* Boot-up and heartbeat data frames of any node reach NMT even without a COB;
         * 29-bit frames and remote requests on these identifiers are neither. */
        const CO_CAN_FRAME_T &f = pSlot->frame;
        if ((f.canId & ~static_cast<UNSIGNED32>(CO_NODE_ID_MASK)) == CO_COB_ERRCTRL_BASE &&
            f.extended == CO_FALSE && f.rtr == CO_FALSE) {
            pSlot->service = CO_COB_SERVICE_NMT;
            pSlot->serviceNr = NO_SERVICE_NR;
            *pMsg = *pSlot;
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}

RET_T icoTransmitMessage(UNSIGNED16 cob, const UNSIGNED8 *pData, UNSIGNED8 flags) {
    const CO_COB_T *pCob = icoCobGetPointer(cob);
    if (pCob == nullptr) return RET_EVENT_NO_RESSOURCE;
    if (pCob->enabled == CO_FALSE) return RET_COB_DISABLED;
    /* the COB table never enables a COB longer than a frame; stay inside data[] anyway */
    const UNSIGNED8 len = pCob->len <= CO_FRAME_LEN ? pCob->len : CO_FRAME_LEN;
    if (len > 0u && pData == nullptr) return RET_INVALID_PARAMETER;

    const bool held = inhibitRunning(pCob);
    if (held && (flags & CO_TX_FLAG_INHIBIT_REFUSE) != 0u) return RET_INHIBIT_ACTIVE;
    if (held || pTransmitList != nullptr || pInhibitList != nullptr) {
        return queueBehind(cob, pCob, pData, len, flags, held);
    }

    /* Nothing queued, nothing held back: no frame to replace or repeat, every buffer is free
     * (an entry is free or in a list), and the first goes to the empty transmit list. */
    {
        const DriverHeldOff heldOff;
        CO_TX_ENTRY_T *pEntry = &trDataBuffer[0];
        fillEntry(pEntry, cob, pCob, len, pData);
        pEntry->state = CO_TX_STATE_WAITING;
        pEntry->pNext = nullptr;
        pTransmitList = pEntry;
    }
    if (CO_TR_BUFFER_CNT == 1u) coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_FULL);

    (void)codrvCanStartTransmission();
    return RET_OK;
}

void icoQueueHandler(void) {
    if (recBufFull != 0u) {
        recBufFull = 0u;
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
    }
    if (pTransmitList == nullptr) return;

    /* only the head is retired, so frames leave strictly in order; nothing called here
     * relinks the list, so the new head is followed in pEntry */
    CO_TX_ENTRY_T *pEntry = pTransmitList;
    while (pEntry != nullptr && pEntry->state == CO_TX_STATE_SENT) {
        CO_COB_T *pCob = icoCobGetPointer(pEntry->cob);
        if (pCob != nullptr && pCob->inhibit != 0u) {
            (void)coTimerStart(&pCob->inhTimer,
                               static_cast<UNSIGNED32>(pCob->inhibit) * CO_US_PER_INHIBIT_UNIT,
                               inhibitTimer, pCob, CO_TIMER_SINGLE_CEIL);
        }
        CO_TX_ENTRY_T *const pNext = pEntry->pNext;
        {
            const DriverHeldOff heldOff;
            pTransmitList = pNext;
            pEntry->pNext = nullptr;
            pEntry->state = CO_TX_STATE_FREE;
        }
        pEntry = pNext;
    }

    /* pEntry is the head now */
    if (pEntry == nullptr) {
        if (pInhibitList == nullptr) coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY);
    } else if (pEntry->state == CO_TX_STATE_WAITING) {
        (void)codrvCanStartTransmission();
    }
}

UNSIGNED32 icoQueueNextDue(void) {
    if (recBufFull != 0u) return 0u;
    if (pTransmitList == nullptr) return CO_TIMER_NEVER;
    /* Only the head is retired or written next; the driver writes at once, so a head that
     * is not sent yet could not be written: it is offered again a tick later. */
    return pTransmitList->state == CO_TX_STATE_SENT ? 0u : 1u;
}

void icoQueueDeleteInhibit(UNSIGNED16 cob) {
    CO_COB_T *pCob = icoCobGetPointer(cob);
    if (pCob == nullptr) return;
    while (releaseOldestHeld(pCob)) {
    }
    /* Without an inhibit time nothing may be held: a timer still running from the old time
     * would hold back, or with INHIBIT_REFUSE refuse, the next frame. */
    (void)coTimerStop(&pCob->inhTimer);
    pCob->inhTimer.fct = nullptr;
}

void coQueueInit(void) {
    resetQueues();
}

/* Also frees the transmit buffers: after a repeated stack start-up none may stay taken
 * by a list that no longer exists. */
void icoQueueVarInit(void) {
    resetQueues();
    QueueSync<kCoSync>::attach();
    QueueSdoBlock<kCoSdoBlock>::attach();
}

}  // extern "C"
