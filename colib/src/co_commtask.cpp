/* Stack variable initialisation, the communication task and the CAN state events. */

#include <atomic>

#include "gen_define.h"
#include "co_drv.h"
#include "co_led.h"
#include "ico_cobhandler.h"
#include "ico_commtask.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_event.h"
#include "ico_hbconsumer.h"
#include "ico_led.h"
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

/* Wake-up flags. The timer flag is set from the tick's signal handler, so all three are
 * lock-free atomics: the handler may store them, and every pass reads them afresh. */
using WakeFlag = std::atomic<UNSIGNED32>;
static_assert(WakeFlag::is_always_lock_free, "wake-up flags are set in signal context");
WakeFlag eventFlagMsg{0u};
WakeFlag eventFlagTimer{0u};
WakeFlag eventFlagEventHandler{0u};

CoRegistry<CO_EVENT_CAN_STATE_T, CO_EVENT_CAN_STATE_CNT> canStateTable{};
CoRegistry<CO_EVENT_COMM_EVENT_T, CO_EVENT_COMM_EVENT_CNT> commEventTable{};

/* Remembered from program start; a stack re-initialisation keeps them. */
CO_CAN_STATE_T canState = CO_CAN_STATE_BUS_OFF;
CO_COMM_STATE_EVENT_T recQuState = CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY;
/* no transmit-queue event, so the first one is always reported */
CO_COMM_STATE_EVENT_T trQuState = CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY;

enum class QueueClass : UNSIGNED8 { none, receive, transmit };

struct CommTableRow {
    CO_COMM_STATE_EVENT_T event;
    QueueClass queue;
    CO_CAN_STATE_T canState;
};

constexpr CommTableRow commTable[] = {
    {CO_COMM_STATE_EVENT_REC_QUEUE_FULL, QueueClass::receive, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, QueueClass::receive, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, QueueClass::receive, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_FULL, QueueClass::transmit, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW, QueueClass::transmit, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, QueueClass::transmit, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_CAN_OVERRUN, QueueClass::receive, CO_CAN_STATE_UNCHANGED},
    {CO_COMM_STATE_EVENT_BUS_OFF, QueueClass::none, CO_CAN_STATE_BUS_OFF},
    {CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY, QueueClass::none, CO_CAN_STATE_BUS_OFF},
    {CO_COMM_STATE_EVENT_BUS_ON, QueueClass::none, CO_CAN_STATE_BUS_ON},
    {CO_COMM_STATE_EVENT_PASSIVE, QueueClass::none, CO_CAN_STATE_PASSIVE},
    {CO_COMM_STATE_EVENT_ACTIVE, QueueClass::none, CO_CAN_STATE_BUS_ON},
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
        if ((row.queue == QueueClass::none) == (row.canState == CO_CAN_STATE_UNCHANGED)) {
            return false;
        }
    }
    return true;
}
static_assert(commTableRows == 12u, "twelve communication events");
static_assert(eachEventOnceExceptNone(), "every event but NONE has exactly one row");

/* What each event value means, resolved at compile time from the table (first matching
 * row): the queues raise an event on nearly every frame, so neither a search of the table
 * nor more than one load may be paid per event. */
constexpr unsigned eventValues = CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY + 1u;

struct EventMeaning {
    QueueClass queue[eventValues];
    CO_CAN_STATE_T canState[eventValues];
    bool known[eventValues];
};

constexpr EventMeaning buildMeanings() {
    EventMeaning m{};
    for (unsigned ev = 0u; ev < eventValues; ev++) {
        m.queue[ev] = QueueClass::none;
        m.canState[ev] = CO_CAN_STATE_UNCHANGED;
        m.known[ev] = false;
        for (unsigned r = commTableRows; r > 0u; r--) {
            if (static_cast<unsigned>(commTable[r - 1u].event) == ev) {
                m.queue[ev] = commTable[r - 1u].queue;
                m.canState[ev] = commTable[r - 1u].canState;
                m.known[ev] = true;
            }
        }
    }
    return m;
}
constexpr EventMeaning meaning = buildMeanings();
static_assert(!meaning.known[CO_COMM_STATE_EVENT_NONE], "NONE has no row");

/* The handler of the frame's COB service, as the binding (co_binding.cpp) names it. */
void dispatch(const CO_RX_MESSAGE_T *pMsg) {
    const unsigned service = static_cast<unsigned>(pMsg->service);
    if (service >= CO_RX_SERVICE_CNT) return;
    const CO_RX_HANDLER_T handler = icoRxBinding.handler[service];
    if (handler != nullptr) handler(pMsg);
}

void driveRedLed(CO_CAN_STATE_T newState);

/* The CAN-state part of a state event, apart from the queue events' short path. */
__attribute__((noinline)) void canStateChanged(CO_CAN_STATE_T newState) {
    const CO_CAN_STATE_T oldState = canState;
    /* Stored before anything is called, so an event raised from inside the error
     * behaviour or an indication is filtered against the new state. */
    canState = newState;
    if (newState == oldState) return;
    if (newState == CO_CAN_STATE_BUS_OFF) icoErrorBehavior();
    canStateTable.callAll(newState);
    driveRedLed(newState);
}

void driveRedLed(CO_CAN_STATE_T newState) {
    switch (newState) {
        case CO_CAN_STATE_BUS_ON:
            coLedSetState(CO_LED_STATE_ON, CO_FALSE);
            coLedSetState(CO_LED_STATE_FLASH_1, CO_FALSE);
            break;
        case CO_CAN_STATE_BUS_OFF:
            coLedSetState(CO_LED_STATE_ON, CO_TRUE);
            break;
        case CO_CAN_STATE_PASSIVE:
            coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
            break;
        case CO_CAN_STATE_UNCHANGED:
            break;
    }
}

}  // namespace

extern "C" {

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
    icoLedVarInit();
}

void icoCommTaskVarInit(void) {
    eventFlagMsg.store(0u, std::memory_order_release);
    eventFlagTimer.store(0u, std::memory_order_release);
    eventFlagEventHandler.store(0u, std::memory_order_release);
    canStateTable.clear();
    commEventTable.clear();
}

void coCommTask(void) {
    if (eventFlagMsg.load(std::memory_order_acquire) != 0u) {
        CO_RX_MESSAGE_T msg;
        if (icoQueueGetReceiveMessage(&msg) != CO_FALSE) {
            dispatch(&msg);
        } else {
            eventFlagMsg.store(0u, std::memory_order_release);
        }
    }
    /* Cleared before the check: a tick during the check sets it again, none is lost. The
     * plain load first spares the read-modify-write on the passes without a tick. */
    if (eventFlagTimer.load(std::memory_order_acquire) != 0u &&
        eventFlagTimer.exchange(0u, std::memory_order_acq_rel) != 0u) {
        icoTimerCheck();
    }
    if (eventFlagEventHandler.load(std::memory_order_acquire) != 0u &&
        eventFlagEventHandler.exchange(0u, std::memory_order_acq_rel) != 0u) {
        icoEventCheck();
    }
    icoQueueHandler();
    codrvCanDriverHandler();
}

UNSIGNED32 icoCommTaskNextDue(void) {
    if (eventFlagMsg.load(std::memory_order_acquire) != 0u ||
        eventFlagTimer.load(std::memory_order_acquire) != 0u ||
        eventFlagEventHandler.load(std::memory_order_acquire) != 0u) {
        return 0u;
    }
    return icoQueueNextDue();
}

void coCommTaskSet(CO_COMMTASK_WAKE_T wake) {
    /* async-signal-safe: one lock-free store, nothing else */
    switch (wake) {
        case CO_COMMTASK_WAKE_TIMER:
            eventFlagTimer.store(1u, std::memory_order_release);
            break;
        case CO_COMMTASK_WAKE_MESSAGE:
            eventFlagMsg.store(1u, std::memory_order_release);
            break;
        case CO_COMMTASK_WAKE_EVENT:
            eventFlagEventHandler.store(1u, std::memory_order_release);
            break;
        default:
            break;
    }
}

void coCommStateEvent(CO_COMM_STATE_EVENT_T stateEvent) {
    const unsigned ev = static_cast<unsigned>(stateEvent);
    if (ev >= eventValues) return;

    /* An event names either a queue or a CAN state (checked above). The queues report on
     * nearly every frame, and a repeat of the remembered event ends here. */
    const QueueClass queue = meaning.queue[ev];
    if (queue != QueueClass::none) {
        CO_COMM_STATE_EVENT_T &last = queue == QueueClass::transmit ? trQuState : recQuState;
        if (stateEvent == last) return;
        last = stateEvent;
        commEventTable.callAll(stateEvent);
        return;
    }
    if (meaning.known[ev]) canStateChanged(meaning.canState[ev]);
}

RET_T coEventRegister_CAN_STATE(CO_EVENT_CAN_STATE_T fct) {
    return canStateTable.add(fct);
}

RET_T coEventRegister_COMM_EVENT(CO_EVENT_COMM_EVENT_T fct) {
    return commEventTable.add(fct);
}

}  // extern "C"
