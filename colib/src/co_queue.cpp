/* Receive ring and transmit queue between the services and the CAN driver. */

#include <string.h>

#include <atomic>

#include "gen_define.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_commtask.h"
#include "ico_queue.h"
#include "ico_sdoblock.h"
#include "ico_sync.h"

namespace {

constexpr UNSIGNED16 NO_SERVICE_NR = 0xFFFFu;

static_assert(CO_REC_BUFFER_CNT >= 2u, "one receive slot always stays empty");
static_assert(CO_TR_BUFFER_CNT >= 1u, "at least one transmit buffer");

/* The module's data in one record: every function reaches all of it from one address. */
struct QueueData {
    CO_TX_ENTRY_T *pInhibitList;  /* newest first */
    CO_TX_ENTRY_T *pTransmitList; /* sending order */
    UNSIGNED32 recBufFull;
    UNSIGNED16 recBufferWrCnt;
    UNSIGNED16 recBufferRdCnt;
    CO_TX_ENTRY_T trDataBuffer[CO_TR_BUFFER_CNT];
    CO_RX_MESSAGE_T recDataBuffer[CO_REC_BUFFER_CNT];
};
QueueData q;
/* 1 = the driver may take frames; 0 while the queue relinks its lists. A driver that takes
 * frames from another context of the same thread (an interrupt, a signal) must see the 0
 * before any list changes: a lock-free atomic the compiler can neither drop nor move across
 * the signal fences. One core needs no hardware barrier for that. */
using BufAccess = std::atomic<UNSIGNED32>;
static_assert(BufAccess::is_always_lock_free, "the driver may read the flag in interrupt context");
BufAccess drvBufAccess{1u};

void holdDriverOff() {
    drvBufAccess.store(0u, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void letDriverIn() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    drvBufAccess.store(1u, std::memory_order_relaxed);
}

constexpr UNSIGNED16 nextRec(UNSIGNED16 idx) {
    return idx + 1u == CO_REC_BUFFER_CNT ? 0u : static_cast<UNSIGNED16>(idx + 1u);
}

/* The queues raise their events on nearly every frame; a repeat of the remembered one
 * would be filtered by coCommStateEvent() anyway. */
void raiseQueueEvent(CO_COMM_STATE_EVENT_T ev, CO_COMM_STATE_EVENT_T last) {
    if (ev != last) coCommStateEvent(ev);
}

void resetQueues() {
    q.recBufferWrCnt = 0u;
    q.recBufferRdCnt = 0u;
    q.recBufFull = 0u;
    q.pInhibitList = nullptr;
    q.pTransmitList = nullptr;
    for (CO_TX_ENTRY_T &e : q.trDataBuffer) e.state = CO_TX_STATE_FREE;
    letDriverIn();
}

/* The driver's report on a frame it was handed: the entry it belongs to, if still at the
 * driver, takes the new state. Anything else is ignored (an entry freed meanwhile, by a
 * re-initialised queue, must stay free). */
void reportOf(const CO_CAN_FRAME_T *pFrame, CO_TX_STATE_T state) {
    if (pFrame == nullptr) return;
    for (CO_TX_ENTRY_T &e : q.trDataBuffer) {
        if (&e != pFrame->txHandle) continue;
        if (e.state == CO_TX_STATE_AT_DRIVER) e.state = state;
        return;
    }
}

/* The frame of a COB that waits out its inhibit time; a COB has at most one. */
CO_TX_ENTRY_T **heldOf(const CO_COB_T *pCob) {
    for (CO_TX_ENTRY_T **pp = &q.pInhibitList; *pp != nullptr; pp = &(*pp)->pNext) {
        if (icoCobGetPointer((*pp)->cob) == pCob) return pp;
    }
    return nullptr;
}

void appendToTransmitList(CO_TX_ENTRY_T *pEntry) {
    pEntry->state = CO_TX_STATE_WAITING;
    pEntry->pNext = nullptr;
    CO_TX_ENTRY_T **pp = &q.pTransmitList;
    while (*pp != nullptr) pp = &(*pp)->pNext;
    *pp = pEntry;
}

/* Move the held frame of a COB to the tail of the transmit list. */
void releaseHeld(const CO_COB_T *pCob) {
    holdDriverOff();
    CO_TX_ENTRY_T **pp = heldOf(pCob);
    if (pp != nullptr) {
        CO_TX_ENTRY_T *pEntry = *pp;
        *pp = pEntry->pNext;
        appendToTransmitList(pEntry);
    }
    letDriverIn();
}

void inhibitTimer(void *pData) {
    CO_COB_T *pCob = static_cast<CO_COB_T *>(pData);
    /* Expired, so no longer running: the cleared function tells icoTransmitMessage so
     * without a search of the timer list (only this module starts the COB's timer). */
    pCob->inhTimer.fct = nullptr;
    releaseHeld(pCob);
}

/* Whether the COB's inhibit timer runs. A timer this module never started, or one that
 * expired since, has no function and cannot run; otherwise the timer module decides. */
bool inhibitRunning(const CO_COB_T *pCob) {
    return pCob->inhTimer.fct != nullptr && coTimerIsActive(&pCob->inhTimer) != CO_FALSE;
}

bool suppressesDuplicates(CO_COB_SERVICE_T service) {
    return service == CO_COB_SERVICE_ERRCTRL || service == CO_COB_SERVICE_EMCY ||
           service == CO_COB_SERVICE_TPDO;
}

void fillEntry(CO_TX_ENTRY_T *pEntry, UNSIGNED16 cob, const CO_COB_T *pCob, UNSIGNED8 len,
               const UNSIGNED8 *pData);

/* Retire the sent frames at the head of the transmit list, start their inhibit times, report
 * an empty queue or start the next transmission. Apart from icoQueueHandler(), whose passes
 * mostly find nothing to do and should not pay for this. */
__attribute__((noinline)) void serveTransmitList() {
    /* only the head is retired, so frames leave strictly in order */
    CO_TX_ENTRY_T *pEntry = q.pTransmitList;
    if (pEntry->state == CO_TX_STATE_SENT) {
        holdDriverOff();
        do {
            CO_COB_T *pCob = icoCobGetPointer(pEntry->cob);
            if (pCob != nullptr && pCob->inhibit != 0u) {
                (void)coTimerStart(&pCob->inhTimer,
                                   static_cast<UNSIGNED32>(pCob->inhibit) * CO_US_PER_INHIBIT_UNIT,
                                   inhibitTimer, pCob, CO_TIMER_SINGLE_CEIL);
            }
            pEntry->state = CO_TX_STATE_FREE;
            pEntry = pEntry->pNext;
        } while (pEntry != nullptr && pEntry->state == CO_TX_STATE_SENT);
        q.pTransmitList = pEntry;
        letDriverIn();
    }

    /* pEntry is the head now */
    if (pEntry == nullptr) {
        if (q.pInhibitList == nullptr) {
            raiseQueueEvent(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, icoTrQuState);
        }
    } else if (pEntry->state == CO_TX_STATE_WAITING) {
        (void)codrvCanStartTransmission();
    }
}

/* A COB's frame, to be queued or to replace one that waits: kept out of the path that
 * queues into empty lists. */
RET_T queueFrame(UNSIGNED16 cob, const CO_COB_T *pCob, const UNSIGNED8 *pData, UNSIGNED8 len,
                 UNSIGNED8 flags, bool held);

}  // namespace

extern "C" {

/* ---- driver side ---- */

CO_CAN_FRAME_T *coQueueGetReceiveBuffer(void) {
    const UNSIGNED16 slot = nextRec(q.recBufferWrCnt);
    if (slot == q.recBufferRdCnt) {
        q.recBufFull = 1u;
        return nullptr;
    }
    return &q.recDataBuffer[slot].frame;
}

void coQueueReceiveBufferIsFilled(void) {
    const UNSIGNED16 slot = nextRec(q.recBufferWrCnt);
    if (slot == q.recBufferRdCnt) {
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
        return;
    }
    /* the handlers may rely on len: never let it point past the data bytes */
    CO_CAN_FRAME_T &f = q.recDataBuffer[slot].frame;
    if (f.len > CO_FRAME_LEN) f.len = CO_FRAME_LEN;
    q.recBufferWrCnt = slot;
}

BOOL_T coQueueReceiveMessageAvailable(void) {
    return q.recBufferWrCnt != q.recBufferRdCnt ? CO_TRUE : CO_FALSE;
}

CO_CAN_FRAME_T *coQueueGetNextTransmitMessage(void) {
    if (drvBufAccess.load(std::memory_order_relaxed) == 0u) return nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (CO_TX_ENTRY_T *e = q.pTransmitList; e != nullptr; e = e->pNext) {
        if (e->state == CO_TX_STATE_WAITING) {
            e->state = CO_TX_STATE_AT_DRIVER;
            e->frame.txHandle = e;
            return &e->frame;
        }
    }
    return nullptr;
}

void coQueueMsgTransmitted(const CO_CAN_FRAME_T *pFrame) {
    reportOf(pFrame, CO_TX_STATE_SENT);
}

void coQueueMsgRefused(const CO_CAN_FRAME_T *pFrame) {
    /* back to waiting at its place: offered again by the next start of transmission */
    reportOf(pFrame, CO_TX_STATE_WAITING);
}

/* ---- stack side ---- */

const CO_RX_MESSAGE_T *icoQueueTakeReceiveMessage(void) {
    while (q.recBufferWrCnt != q.recBufferRdCnt) {
        const UNSIGNED16 slot = nextRec(q.recBufferRdCnt);
        q.recBufferRdCnt = slot;
        if (slot == q.recBufferWrCnt) {
            raiseQueueEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, icoRecQuState);
        }
        CO_RX_MESSAGE_T *pSlot = &q.recDataBuffer[slot];
        const CO_CAN_FRAME_T &f = pSlot->frame;
        const CO_COB_T *pCob = icoCobCheck(&f);
        CO_COB_SERVICE_T service = CO_COB_SERVICE_NMT;
        UNSIGNED16 serviceNr = NO_SERVICE_NR;
        if (pCob != nullptr) {
            service = pCob->service;
            serviceNr = pCob->serviceNr;
        } else if ((f.canId & ~static_cast<UNSIGNED32>(CO_NODE_ID_MASK)) != CO_COB_ERRCTRL_BASE ||
                   f.extended != CO_FALSE || f.rtr != CO_FALSE) {
            /* Only boot-up and heartbeat data frames of any node reach NMT without a COB;
             * 29-bit frames and remote requests on these identifiers are neither. */
            continue;
        }
        pSlot->service = service;
        pSlot->serviceNr = serviceNr;
        return pSlot;
    }
    return nullptr;
}

BOOL_T icoQueueGetReceiveMessage(CO_RX_MESSAGE_T *pMsg) {
    if (pMsg == nullptr) return CO_FALSE;
    const CO_RX_MESSAGE_T *pSlot = icoQueueTakeReceiveMessage();
    if (pSlot == nullptr) return CO_FALSE;
    *pMsg = *pSlot;
    return CO_TRUE;
}

RET_T icoTransmitMessage(UNSIGNED16 cob, const UNSIGNED8 *pData, UNSIGNED8 flags) {
    const CO_COB_T *pCob = icoCobGetPointer(cob);
    if (pCob == nullptr) return RET_EVENT_NO_RESSOURCE;
    if (pCob->enabled == CO_FALSE) return RET_COB_DISABLED;
    /* the COB table never enables a COB longer than a frame */
    const UNSIGNED8 len = pCob->len;
    if (pData == nullptr && len > 0u) return RET_INVALID_PARAMETER;

    const bool held = inhibitRunning(pCob);
    if (held && (flags & CO_TX_FLAG_INHIBIT_REFUSE) != 0u) return RET_INHIBIT_ACTIVE;
    if (held || q.pTransmitList != nullptr || q.pInhibitList != nullptr || CO_TR_BUFFER_CNT == 1u) {
        return queueFrame(cob, pCob, pData, len, flags, held);
    }

    /* Nothing queued, nothing held back: no frame to replace or repeat, every buffer is free
     * (an entry is free or in a list), and the first goes to the empty transmit list. */
    holdDriverOff();
    CO_TX_ENTRY_T *pEntry = &q.trDataBuffer[0];
    pEntry->state = CO_TX_STATE_WAITING;
    pEntry->pNext = nullptr;
    q.pTransmitList = pEntry;
    fillEntry(pEntry, cob, pCob, len, pData);
    letDriverIn();
    (void)codrvCanStartTransmission();
    return RET_OK;
}

void icoQueueHandler(void) {
    if (q.recBufFull != 0u) {
        q.recBufFull = 0u;
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
    }
    if (q.pTransmitList != nullptr) serveTransmitList();
}

UNSIGNED32 icoQueueNextDue(void) {
    if (q.recBufFull != 0u) return 0u;
    if (q.pTransmitList == nullptr) return CO_TIMER_NEVER;
    /* Only the head is retired or written next; the driver writes at once, so a head that
     * is not sent yet could not be written: it is offered again a tick later. */
    return q.pTransmitList->state == CO_TX_STATE_SENT ? 0u : 1u;
}

void icoQueueDeleteInhibit(UNSIGNED16 cob) {
    CO_COB_T *pCob = icoCobGetPointer(cob);
    if (pCob == nullptr) return;
    releaseHeld(pCob);
    /* Without an inhibit time nothing may be held: a timer still running from the old time
     * would hold back, or with INHIBIT_REFUSE refuse, the next frame. */
    (void)coTimerStop(&pCob->inhTimer);
    pCob->inhTimer.fct = nullptr;
}

void coQueueInit(void) {
    resetQueues();
}

}  // extern "C"

namespace {

void fillEntry(CO_TX_ENTRY_T *pEntry, UNSIGNED16 cob, const CO_COB_T *pCob, UNSIGNED8 len,
               const UNSIGNED8 *pData) {
    CO_CAN_FRAME_T &f = pEntry->frame;
    pEntry->cob = cob;
    f.canId = pCob->canId;
    f.extended = pCob->extended;
    /* on a receive COB the node asks for the data with a remote frame */
    f.rtr = pCob->direction == CO_COB_DIR_RECEIVE ? CO_TRUE : CO_FALSE;
    f.len = len;
    if (len == CO_FRAME_LEN) {
        memcpy(f.data, pData, CO_FRAME_LEN);
    } else {
        memset(f.data, 0, sizeof(f.data));
        for (UNSIGNED8 i = 0u; i < len; i++) f.data[i] = pData[i];
    }
}

RET_T queueFrame(UNSIGNED16 cob, const CO_COB_T *pCob, const UNSIGNED8 *pData, UNSIGNED8 len,
                 UNSIGNED8 flags, bool held) {
    holdDriverOff();

    /* The most recently queued frame of the COB that has not gone to the driver yet: the
     * held one, otherwise the last waiting one. A held frame is always younger than the
     * frames of the COB in the transmit list, so replacing or comparing against it never
     * reorders the COB's data. */
    CO_TX_ENTRY_T **ppHeld = heldOf(pCob);
    CO_TX_ENTRY_T *const pHeld = ppHeld != nullptr ? *ppHeld : nullptr;
    CO_TX_ENTRY_T *pEntry = pHeld;
    bool queued = false;
    /* The COB's frames in the transmit list matter to a replacement, a repetition or an
     * inhibit time only: an SDO segment just goes to the tail. */
    if (pHeld == nullptr && ((flags & CO_TX_FLAG_REPLACE) != 0u ||
                             suppressesDuplicates(pCob->service) || pCob->inhibit != 0u)) {
        for (CO_TX_ENTRY_T *e = q.pTransmitList; e != nullptr; e = e->pNext) {
            if (e->cob != cob) continue;
            queued = true;
            if (e->state == CO_TX_STATE_WAITING) pEntry = e;
        }
    }

    /* A frame is held only while its COB is inhibited, and an inhibited COB keeps one held
     * frame whose data the newest request replaces: held frames would otherwise pile up at
     * one per request while one leaves per inhibit time, until no buffer is left for any
     * service. Else only REPLACE reuses the waiting frame. */
    bool fill = true;
    if (pEntry != nullptr && (flags & CO_TX_FLAG_REPLACE) == 0u) {
        if (suppressesDuplicates(pCob->service) && pEntry->frame.len == len &&
            memcmp(pEntry->frame.data, pData, len) == 0) {
            fill = false; /* repeated: nothing new to queue */
        } else if (pHeld == nullptr) {
            pEntry = nullptr;
        }
    }

    RET_T ret = RET_OK;
    CO_COMM_STATE_EVENT_T event = CO_COMM_STATE_EVENT_NONE;
    if (fill && pEntry == nullptr) {
        /* the lowest free buffer, and whether another one is left */
        bool more = false;
        for (CO_TX_ENTRY_T &e : q.trDataBuffer) {
            if (e.state != CO_TX_STATE_FREE) continue;
            if (pEntry != nullptr) {
                more = true;
                break;
            }
            pEntry = &e;
        }
        if (pEntry == nullptr) {
            fill = false;
            event = CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW;
            ret = RET_DRV_TRANS_BUFFER_FULL;
        } else {
            if (!more) event = CO_COMM_STATE_EVENT_TR_QUEUE_FULL;
            if (held || (pCob->inhibit != 0u && queued)) {
                pEntry->state = CO_TX_STATE_INHIBIT;
                pEntry->pNext = q.pInhibitList;
                q.pInhibitList = pEntry;
            } else {
                appendToTransmitList(pEntry);
            }
        }
    }
    /* new or replaced in place: a replaced one keeps its list and its state */
    if (fill) fillEntry(pEntry, cob, pCob, len, pData);
    letDriverIn();

    /* raised with the driver let back to the lists, so an indication that sends finds the
     * queue consistent */
    if (event != CO_COMM_STATE_EVENT_NONE) coCommStateEvent(event);
    if (ret == RET_OK) (void)codrvCanStartTransmission();
    return ret;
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
        for (const CO_TX_ENTRY_T &e : q.trDataBuffer) {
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
        holdDriverOff();
        const bool held = withdrawFrom(&q.pInhibitList, cob);
        const bool waiting = withdrawFrom(&q.pTransmitList, cob);
        letDriverIn();
        const bool taken = held || waiting;
        /* the queue handler reports an empty queue only when it retires the last frame */
        if (taken && q.pTransmitList == nullptr && q.pInhibitList == nullptr) {
            coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY);
        }
    }
};

}  // namespace

extern "C" {

/* Also frees the transmit buffers: after a repeated stack start-up none may stay taken
 * by a list that no longer exists. */
void icoQueueVarInit(void) {
    resetQueues();
    QueueSync<kCoSync>::attach();
    QueueSdoBlock<kCoSdoBlock>::attach();
}

}  // extern "C"
