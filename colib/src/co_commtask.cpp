/* Stack variable initialisation, the communication task and the CAN state events. */

#include <atomic>

#include "gen_define.h"
#include "co_drv.h"
#include "ico_cobhandler.h"
#include "ico_commtask.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_event.h"
#include "ico_hbconsumer.h"
#include "ico_lss.h"
#include "ico_nmt.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_queue.h"
#include "ico_registry.h"
#include "ico_sdoserver.h"
#include "ico_sync.h"
#include "ico_timer.h"

namespace {

/* Wake-up flags, indexed by CO_COMMTASK_WAKE_T. The timer flag is set from the tick's signal
 * handler, so they are lock-free atomics that every pass reads afresh. Only that handler
 * (or an interrupt) sets a flag behind the main thread's back, on the same core, and it only
 * ever sets it: plain loads and stores suffice, no read-modify-write and no barrier. */
using WakeFlag = std::atomic<UNSIGNED32>;
static_assert(WakeFlag::is_always_lock_free, "wake-up flags are set in signal context");
constexpr unsigned wakeCnt = 3u;
WakeFlag wakeFlag[wakeCnt];

WakeFlag &msgFlag = wakeFlag[CO_COMMTASK_WAKE_MESSAGE];
WakeFlag &timerFlag = wakeFlag[CO_COMMTASK_WAKE_TIMER];
WakeFlag &eventFlag = wakeFlag[CO_COMMTASK_WAKE_EVENT];

CoRegistry<CO_EVENT_CAN_STATE_T, CO_EVENT_CAN_STATE_CNT> canStateTable{};
CoRegistry<CO_EVENT_COMM_EVENT_T, CO_EVENT_COMM_EVENT_CNT> commEventTable{};

/* Remembered from program start; a stack re-initialisation keeps it. */
CO_CAN_STATE_T canState = CO_CAN_STATE_BUS_OFF;

enum QueueClass : UNSIGNED8 { QUEUE_NONE, QUEUE_RECEIVE, QUEUE_TRANSMIT };

struct CommTableRow {
    CO_COMM_STATE_EVENT_T event;
    QueueClass queue;
    CO_CAN_STATE_T canState;
};

constexpr CommTableRow commTable[] = {
    {CO_COMM_STATE_EVENT_REC_QUEUE_FULL, QUEUE_RECEIVE, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, QUEUE_RECEIVE, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, QUEUE_RECEIVE, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_FULL, QUEUE_TRANSMIT, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW, QUEUE_TRANSMIT, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, QUEUE_TRANSMIT, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_CAN_OVERRUN, QUEUE_RECEIVE, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_BUS_OFF, QUEUE_NONE, CO_CAN_STATE_BUS_OFF},
    {CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY, QUEUE_NONE, CO_CAN_STATE_BUS_OFF},
    {CO_COMM_STATE_EVENT_BUS_ON, QUEUE_NONE, CO_CAN_STATE_BUS_ON},
    {CO_COMM_STATE_EVENT_PASSIVE, QUEUE_NONE, CO_CAN_STATE_PASSIVE},
    {CO_COMM_STATE_EVENT_ACTIVE, QUEUE_NONE, CO_CAN_STATE_BUS_ON},
};
constexpr unsigned commTableRows = sizeof(commTable) / sizeof(commTable[0]);

constexpr bool eachEventOnceExceptNone() {
    for (unsigned ev = CO_COMM_STATE_EVENT_BUS_OFF; ev <= CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY;
         ev++) {
        unsigned hits = 0u;
        for (const CommTableRow &row : commTable) {
            if (static_cast<unsigned>(row.event) == ev) hits++;
        }
        if (hits != 1u) return false;
    }
    for (const CommTableRow &row : commTable) {
        if (row.event == CO_COMM_STATE_EVENT_NONE) return false;
        /* an event either names a CAN state or belongs to a queue */
        if ((row.queue == QUEUE_NONE) == (row.canState == CO_CAN_STATE_UNCHANGED)) return false;
    }
    return true;
}
static_assert(commTableRows == 12u, "twelve communication events");
static_assert(eachEventOnceExceptNone(), "every event but NONE has exactly one row");

/* What each event value means, resolved at compile time from the table (first matching
 * row) into one byte: queue class times 4 plus CAN state. An event without a row means
 * neither a queue nor a CAN state, so it has no effect. */
constexpr unsigned eventValues = CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY + 1u;

struct EventMeaning {
    UNSIGNED8 of[eventValues];
};

constexpr EventMeaning buildMeanings() {
    EventMeaning m{};
    for (unsigned ev = 0u; ev < eventValues; ev++) {
        m.of[ev] = QUEUE_NONE * 4u + CO_CAN_STATE_UNCHANGED;
        for (unsigned r = commTableRows; r > 0u; r--) {
            const CommTableRow &row = commTable[r - 1u];
            if (static_cast<unsigned>(row.event) == ev) m.of[ev] = row.queue * 4u + row.canState;
        }
    }
    return m;
}
constexpr EventMeaning meaning = buildMeanings();
static_assert(meaning.of[CO_COMM_STATE_EVENT_NONE] == CO_CAN_STATE_UNCHANGED, "NONE has no row");

/* The handler of the frame's COB service, as the binding (co_binding.cpp) names it. */
void dispatch(const CO_RX_MESSAGE_T *pMsg) {
    const unsigned service = static_cast<unsigned>(pMsg->service);
    if (service >= CO_RX_SERVICE_CNT) return;
    const CO_RX_HANDLER_T handler = icoRxBinding.handler[service];
    if (handler != nullptr) handler(pMsg);
}

}  // namespace

extern "C" {

const CO_LED_HOOKS_T *icoLedHooks = nullptr;

/* Remembered from program start. The transmit queue
 * starts at an event that is none of its own, so its first one is always reported. */
CO_COMM_STATE_EVENT_T icoRecQuState = CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY;
CO_COMM_STATE_EVENT_T icoTrQuState = CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY;

void coCanOpenStackVarInit(const CO_SERVICE_INIT_VAL_T *pInitVals) {
    if (pInitVals == nullptr) return;
    icoCobHandlerVarInit();
    icoCommTaskVarInit();
    icoEmcyVarInit(&pInitVals->emcyErrHistCnt[0], &pInitVals->emcyConsCnt[0]);
    icoErrorCtrlVarInit(&pInitVals->errorCtrlCnt[0]);
    icoEventInit();
    icoNmtVarInit(&pInitVals->nodeId[0], &pInitVals->nodeIdFct[0]);
    icoOdAccessVarInit();
    icoPdoVarInit(&pInitVals->pdoTrCnt[0], &pInitVals->pdoRecCnt[0]);
    icoQueueVarInit();
    icoSdoServerVarInit(&pInitVals->sdoServerCnt[0]);
    if constexpr (kCoHbConsumer) icoHbConsumerVarInit();
    if constexpr (kCoSync) icoSyncVarInit();
    if constexpr (kCoLss) icoLssVarInit();
    /* LED registrations are cleared on every stack start-up like all the others */
    if (icoLedHooks != nullptr) icoLedHooks->varInit();
}

void icoCommTaskVarInit(void) {
    for (WakeFlag &f : wakeFlag) f.store(0u, std::memory_order_relaxed);
    canStateTable.clear();
    commEventTable.clear();
}

void coCommTask(void) {
    /* the message flag stays set while frames may remain */
    if (msgFlag.load(std::memory_order_relaxed) != 0u) {
        const CO_RX_MESSAGE_T *pMsg = icoQueueTakeReceiveMessage();
        if (pMsg != nullptr) {
            dispatch(pMsg);
        } else {
            msgFlag.store(0u, std::memory_order_relaxed);
        }
    }
    /* Cleared before the work it asks for: a tick during the check sets it again, none
     * is lost. */
    if (timerFlag.load(std::memory_order_relaxed) != 0u) {
        timerFlag.store(0u, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        icoTimerCheck();
    }
    if (eventFlag.load(std::memory_order_relaxed) != 0u) {
        eventFlag.store(0u, std::memory_order_relaxed);
        icoEventCheck();
    }
    icoQueueHandler();
    codrvCanDriverHandler();
}

UNSIGNED32 icoCommTaskNextDue(void) {
    for (const WakeFlag &f : wakeFlag) {
        if (f.load(std::memory_order_relaxed) != 0u) return 0u;
    }
    return icoQueueNextDue();
}

void coCommTaskSet(CO_COMMTASK_WAKE_T wake) {
    /* async-signal-safe: one lock-free store, nothing else */
    if (static_cast<unsigned>(wake) < wakeCnt) wakeFlag[wake].store(1u, std::memory_order_relaxed);
}

void coCommStateEvent(CO_COMM_STATE_EVENT_T stateEvent) {
    const unsigned ev = static_cast<unsigned>(stateEvent);
    if (ev >= eventValues) return;

    /* An event names either a queue or a CAN state (checked above). A queue event that
     * repeats the remembered one of its queue ends here. */
    const unsigned queue = meaning.of[ev] / 4u;
    if (queue != QUEUE_NONE) {
        CO_COMM_STATE_EVENT_T &last = queue == QUEUE_TRANSMIT ? icoTrQuState : icoRecQuState;
        if (stateEvent == last) return;
        last = stateEvent;
        commEventTable.callAll(stateEvent);
        return;
    }

    const CO_CAN_STATE_T newState = static_cast<CO_CAN_STATE_T>(meaning.of[ev] % 4u);
    if (newState == CO_CAN_STATE_UNCHANGED) return;
    const CO_CAN_STATE_T oldState = canState;
    /* Stored before anything is called, so an event raised from inside the error
     * behaviour or an indication is filtered against the new state. */
    canState = newState;
    if (newState == oldState) return;
    if (newState == CO_CAN_STATE_BUS_OFF) icoErrorBehavior();
    canStateTable.callAll(newState);
    /* the red LED: bus on clears both conditions, bus off and passive set one each */
    if (const CO_LED_HOOKS_T *led = icoLedHooks) {
        if (newState == CO_CAN_STATE_BUS_ON) {
            led->setState(CO_LED_STATE_ON, CO_FALSE);
            led->setState(CO_LED_STATE_FLASH_1, CO_FALSE);
        } else {
            led->setState(newState == CO_CAN_STATE_BUS_OFF ? CO_LED_STATE_ON : CO_LED_STATE_FLASH_1,
                          CO_TRUE);
        }
    }
}

RET_T coEventRegister_CAN_STATE(CO_EVENT_CAN_STATE_T fct) {
    return canStateTable.add(fct);
}

RET_T coEventRegister_COMM_EVENT(CO_EVENT_COMM_EVENT_T fct) {
    return commEventTable.add(fct);
}

}  // extern "C"
