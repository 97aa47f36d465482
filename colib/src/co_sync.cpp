/* SYNC: consumer of the SYNC object (0x1005 COB-ID, 0x1006 communication cycle period,
 * 0x1007 synchronous window length, 0x1019 synchronous counter overflow value), its time-out
 * supervision and synchronous window, and the optional producer. In the stack of a device
 * whose gen_define.h switches it on; the synchronous PDOs themselves are the PDO module's. */

#include "gen_define.h"

#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_registry.h"
#include "ico_sync.h"

static_assert(kCoSync, "co_sync.cpp is built only for a device with CO_SYNC_CONSUMER 1u");
static_assert(CO_EVENT_SYNC_CNT > 0u && CO_EVENT_SYNC_CNT < 256u, "SYNC registry size");

namespace {

/* what of 0x1005 names the identifier */
constexpr UNSIGNED32 SYNC_ID_BITS = CO_COB_29BIT | CO_COB_ID_MASK;

UNSIGNED32 cobIdSync = CO_COB_SYNC;
UNSIGNED32 cyclePeriod = 0u;  /* us */
UNSIGNED32 windowLength = 0u; /* us */
UNSIGNED8 counterOverflow = 0u;

UNSIGNED16 syncRxCob = CO_COB_NONE;
UNSIGNED16 syncTxCob = CO_COB_NONE;
UNSIGNED8 producerCounter = 1u; /* carried by the next SYNC produced */
BOOL_T windowOpen = CO_TRUE;

CO_SW_TIMER_T timeoutTimer;
CO_SW_TIMER_T windowTimer;
CO_SW_TIMER_T producerTimer;

CoRegistry<CO_EVENT_SYNC_T, CO_EVENT_SYNC_CNT> syncTable{};

/* The other modules' parts; a module attaches them when it takes part. */
const CO_SYNC_PDO_T *pSyncPdo = nullptr;
CO_SYNC_WITHDRAW_T syncWithdraw = nullptr;

bool counterUsed() {
    return counterOverflow >= CO_SYNC_COUNTER_MIN && counterOverflow <= CO_SYNC_COUNTER_MAX;
}

bool producing() {
    return kCoSyncProducer && (cobIdSync & CO_SYNC_PRODUCER_BIT) != 0u && cyclePeriod != 0u;
}

bool syncState(CO_NMT_STATE_T state) {
    return state == CO_NMT_STATE_PREOP || state == CO_NMT_STATE_OPERATIONAL;
}

void windowEnded(void *) {
    windowOpen = CO_FALSE;
    if (pSyncPdo != nullptr && pSyncPdo->windowEnd != nullptr) pSyncPdo->windowEnd();
}

/* What every SYNC means to this node, received or produced by it. */
void syncArrived(UNSIGNED8 counter) {
    windowOpen = CO_TRUE;
    if (windowLength != 0u) {
        (void)coTimerStart(&windowTimer, windowLength, windowEnded, nullptr, CO_TIMER_SINGLE_CEIL);
    } else {
        (void)coTimerStop(&windowTimer);
    }
    if (pSyncPdo != nullptr && pSyncPdo->sync != nullptr) pSyncPdo->sync(counter);
    syncTable.callAll(counter);
}

/* Raised once: the supervision starts again only with the next SYNC. */
void syncTimedOut(void *) {
    if (!syncState(coNmtGetState())) return;
    static const UNSIGNED8 noDetail[CO_EMCY_MANUF_LEN] = {0u, 0u, 0u, 0u, 0u};
    (void)icoEmcyWriteReq(CO_EMCY_COMMUNICATION, noDetail);
}

/* One and a half periods, for the jitter of the producer and of this node's tick. */
UNSIGNED32 timeoutOf(UNSIGNED32 period) {
    const UNSIGNED32 half = period / 2u;
    return period > 0xFFFFFFFFuL - half ? 0xFFFFFFFFuL : period + half;
}

void superviseFromNow() {
    if (cyclePeriod == 0u || producing()) {
        (void)coTimerStop(&timeoutTimer);
        return;
    }
    (void)coTimerStart(&timeoutTimer, timeoutOf(cyclePeriod), syncTimedOut, nullptr,
                       CO_TIMER_SINGLE_CEIL);
}

/* The producer, built with CO_SYNC_PRODUCER only. */
template <bool ON>
struct Producer {
    static void produce(void *) {
        if (!syncState(coNmtGetState())) {
            producerCounter = 1u; /* the counter starts again when the node leaves Stopped */
            return;
        }
        const UNSIGNED8 counter = counterUsed() ? producerCounter : 0u;
        const UNSIGNED8 data[1] = {counter};
        if (counterUsed()) {
            producerCounter = producerCounter >= counterOverflow ? 1u : producerCounter + 1u;
        }
        /* A SYNC that did not reach the queue reached no consumer: nor does it reach ours. */
        if (icoTransmitMessage(syncTxCob, data, 0u) == RET_OK) syncArrived(counter);
    }

    /* The transmit COB and the period timer, running while the node produces. */
    static RET_T apply(UNSIGNED32 id, bool own) {
        if constexpr (ON) {
            const UNSIGNED8 len = counterUsed() ? 1u : 0u;
            RET_T ret = icoCobSet(syncTxCob, own ? id : (id | CO_COB_INVALID), CO_FALSE, len);
            if (own) {
                const RET_T timerRet = coTimerStart(&producerTimer, cyclePeriod, produce, nullptr,
                                                    CO_TIMER_CYCLIC_CEIL);
                if (ret == RET_OK) ret = timerRet;
            } else {
                (void)coTimerStop(&producerTimer);
            }
            return ret;
        } else {
            (void)id;
            (void)own;
            return RET_OK;
        }
    }
};

/* COBs and producer timer from the objects. The consumer listens unless the node itself
 * produces: a second producer on the line is a configuration fault, not a SYNC. */
RET_T applySync() {
    const UNSIGNED32 id = cobIdSync & SYNC_ID_BITS;
    const bool own = producing();
    const RET_T ret = icoCobSet(syncRxCob, own ? (id | CO_COB_INVALID) : id, CO_FALSE, 0u);
    const RET_T txRet = Producer<kCoSyncProducer>::apply(id, own);
    return ret != RET_OK ? ret : txRet;
}

}  // namespace

extern "C" {

void icoSyncVarInit(void) {
    /* the attachments are kept: the modules make them from their own initialisation */
    cobIdSync = CO_COB_SYNC;
    cyclePeriod = 0u;
    windowLength = 0u;
    counterOverflow = 0u;
    syncRxCob = CO_COB_NONE;
    syncTxCob = CO_COB_NONE;
    producerCounter = 1u;
    windowOpen = CO_TRUE;
    timeoutTimer = CO_SW_TIMER_T{};
    windowTimer = CO_SW_TIMER_T{};
    producerTimer = CO_SW_TIMER_T{};
    syncTable.clear();
}

RET_T coSyncInit(void) {
    syncRxCob = icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_SYNC, 0u);
    if (syncRxCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    if constexpr (kCoSyncProducer) {
        syncTxCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SYNC, 1u);
        if (syncTxCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    }
    return RET_OK;
}

void icoSyncSetDefaultValue(void) {
    UNSIGNED32 u32;
    cobIdSync = coOdGetDefaultVal_u32(CO_IDX_COB_ID_SYNC, 0u, &u32) == RET_OK ? u32 : CO_COB_SYNC;
    /* a build without the producer never claims to produce */
    if constexpr (!kCoSyncProducer) cobIdSync &= ~CO_SYNC_PRODUCER_BIT;
    cyclePeriod = coOdGetDefaultVal_u32(CO_IDX_COMM_CYCLE_PERIOD, 0u, &u32) == RET_OK ? u32 : 0u;
    windowLength = coOdGetDefaultVal_u32(CO_IDX_SYNC_WINDOW_LENGTH, 0u, &u32) == RET_OK ? u32 : 0u;
    UNSIGNED8 u8;
    counterOverflow =
        coOdGetDefaultVal_u8(CO_IDX_SYNC_COUNTER_OVERFLOW, 0u, &u8) == RET_OK ? u8 : 0u;
}

void icoSyncReset(void) {
    (void)coTimerStop(&timeoutTimer);
    (void)coTimerStop(&windowTimer);
    windowOpen = CO_TRUE;
    producerCounter = 1u;
    /* supervision begins with the first SYNC, not before any producer was heard */
    (void)applySync();
}

void icoSyncHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_CAN_FRAME_T &frame = pMsg->frame;
    if (frame.rtr != CO_FALSE || !syncState(coNmtGetState())) return;
    /* the counter (1 up to the overflow value) counts only where 0x1019 says there is one */
    const UNSIGNED8 counter = counterUsed() && frame.len >= 1u ? frame.data[0] : 0u;
    superviseFromNow();
    syncArrived(counter);
}

BOOL_T icoSyncWindowOpen(void) {
    return windowOpen;
}

void icoSyncAttachPdo(const CO_SYNC_PDO_T *pPdo) {
    pSyncPdo = pPdo;
}

void icoSyncAttachQueue(CO_SYNC_WITHDRAW_T withdraw) {
    syncWithdraw = withdraw;
}

void icoSyncWithdraw(UNSIGNED16 cob) {
    if (syncWithdraw != nullptr) syncWithdraw(cob);
}

RET_T coEventRegister_SYNC(CO_EVENT_SYNC_T fct) {
    return syncTable.add(fct);
}

void *icoSyncGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (subIndex != 0u) return nullptr;
    switch (index) {
        case CO_IDX_COB_ID_SYNC:
            return &cobIdSync;
        case CO_IDX_COMM_CYCLE_PERIOD:
            return &cyclePeriod;
        case CO_IDX_SYNC_WINDOW_LENGTH:
            return &windowLength;
        case CO_IDX_SYNC_COUNTER_OVERFLOW:
            return &counterOverflow;
        default:
            return nullptr;
    }
}

RET_T icoSyncCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    if (subIndex != 0u) return RET_SUBIDX_NOT_FOUND;
    switch (index) {
        case CO_IDX_COB_ID_SYNC: {
            if ((value & CO_SYNC_PRODUCER_BIT) != 0u && !kCoSyncProducer)
                return RET_SDO_INVALID_VALUE;
            if ((value & CO_COB_29BIT) == 0u && (value & CO_COB_ID_MASK) > CO_COB_11BIT_MAX) {
                return RET_SDO_INVALID_VALUE;
            }
            /* while this node produces, its identifier stays: switch production off first */
            if ((cobIdSync & CO_SYNC_PRODUCER_BIT) != 0u &&
                (value & SYNC_ID_BITS) != (cobIdSync & SYNC_ID_BITS)) {
                return RET_SDO_INVALID_VALUE;
            }
            const UNSIGNED32 id = value & SYNC_ID_BITS;
            if (icoCheckRestrictedCobs(id, CO_COB_SYNC, CO_COB_SYNC) != CO_FALSE) {
                return RET_SDO_INVALID_VALUE;
            }
            return RET_OK;
        }
        case CO_IDX_SYNC_COUNTER_OVERFLOW:
            if (value == 1u || value > CO_SYNC_COUNTER_MAX) return RET_SDO_INVALID_VALUE;
            /* the counter is set while no cycle runs */
            if (cyclePeriod != 0u) return RET_ERROR_PRESENT_DEVICE_STATE;
            return RET_OK;
        default:
            return RET_OK; /* periods and window: any time, any value */
    }
}

RET_T icoSyncObjChanged(UNSIGNED16 index, UNSIGNED8) {
    switch (index) {
        case CO_IDX_COB_ID_SYNC:
        case CO_IDX_COMM_CYCLE_PERIOD: {
            const RET_T ret = applySync();
            /* a new period is supervised from the next SYNC on */
            (void)coTimerStop(&timeoutTimer);
            return ret;
        }
        case CO_IDX_SYNC_COUNTER_OVERFLOW:
            producerCounter = 1u;
            return applySync();
        default:
            return RET_OK;
    }
}

}  // extern "C"
