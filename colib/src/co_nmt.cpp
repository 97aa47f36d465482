/* NMT slave: the node's state machine, its node-id and the two reset sequences. */

#include "gen_define.h"

#include "co_led.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_event.h"
#include "ico_hbconsumer.h"
#include "ico_lss.h"
#include "ico_nmt.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_queue.h"
#include "ico_sdoserver.h"
#include "ico_registry.h"
#include "ico_store.h"
#include "ico_sync.h"

namespace {

CO_NMT_STATE_T nmtState = CO_NMT_STATE_RESET_NODE;
UNSIGNED8 nodeId = CO_NODE_ID_MAX;
UNSIGNED8 persistantNodeId = CO_NODE_ID_MAX;
CO_NODE_ID_T nodeIdFunction = nullptr;
UNSIGNED16 nmtCob = CO_COB_NONE;
CoRegistry<CO_EVENT_NMT_T, CO_EVENT_NMT_CNT> nmtTable{};

/* Asking pass before Operational: last registered first, the first refusal wins. */
RET_T nmtAskInd(CO_NMT_STATE_T newState) {
    return nmtTable.askAll(static_cast<BOOL_T>(CO_FALSE), newState);
}

void nmtTellInd(CO_NMT_STATE_T newState) {
    nmtTable.callAll(static_cast<BOOL_T>(CO_TRUE), newState);
}

void nmtSetLed(CO_NMT_STATE_T state) {
    switch (state) {
        case CO_NMT_STATE_OPERATIONAL:
            coLedSetGreen(CO_LED_STATE_ON);
            break;
        case CO_NMT_STATE_PREOP:
            coLedSetGreen(CO_LED_STATE_BLINKING);
            break;
        case CO_NMT_STATE_STOPPED:
            coLedSetGreen(CO_LED_STATE_FLASH_1);
            break;
        default:
            break; /* the reset states keep the LED as it is */
    }
}

bool nodeIdValid(UNSIGNED8 id) {
    return id != 0u && id <= CO_NODE_ID_MAX;
}

/* State to reset without telling anyone, and only the NMT command COB listening; with the
 * LSS slave its COBs too, and a node without a node-id is not in the network yet: it waits
 * for LSS alone, NMT commands included. */
void nmtReset() {
    nmtState = CO_NMT_STATE_RESET_NODE;
    if (!kCoLss || nodeIdValid(nodeId)) {
        (void)icoCobSet(nmtCob, CO_COB_NMT, CO_FALSE, CO_NMT_CMD_LEN);
    }
    if constexpr (kCoLss) icoLssReset();
}

/* Reset application. The order is part of the node's contract: do not reorder. */
void nmtResetAppl() {
    icoEventInit();
    icoOdReset(CO_IDX_APPL_FIRST, CO_IDX_APPL_LAST);
    (void)icoStoreLoadReq(CO_STORE_AREA_APPL);
    coQueueInit();
}

/* Reset communication. Every service gets defaults, COB-IDs and its start here, in exactly
 * this order; the boot-up message follows the Pre-operational indication. */
RET_T nmtResetComm() {
    nodeId = icoNmtPersistantNodeIdGet();
    icoCobDisableAll();
    nmtReset();
    if (!nodeIdValid(nodeId)) return RET_INVALID_NODEID;
    icoOdReset(CO_IDX_COMM_FIRST, CO_IDX_COMM_LAST);
    icoSdoServerSetDefaultValue();
    icoPdoSetDefaultValue();
    icoErrorCtrlSetDefaultValue();
    if constexpr (kCoHbConsumer) icoHbConsumerSetDefaultValue();
    icoEmcyProducerSetDefaultValue();
    if constexpr (kCoSync) icoSyncSetDefaultValue();
    (void)icoStoreLoadReq(CO_STORE_AREA_COMM);
    icoSdoServerReset();
    icoPdoReset();
    icoNmtStateChange(CO_NMT_STATE_RESET_COMM, CO_TRUE);
    icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
    icoErrorCtrlReset();
    icoEmcyReset();
    (void)icoHbProdStart();
    /* SYNC last: its COBs and its producer start after the boot-up message */
    if constexpr (kCoSync) icoSyncReset();
    return RET_OK;
}

void nmtCommand(UNSIGNED8 specifier) {
    switch (specifier) {
        case CO_NMT_CS_START:
            icoNmtStateChange(CO_NMT_STATE_OPERATIONAL, CO_TRUE);
            break;
        case CO_NMT_CS_STOP:
            icoNmtStateChange(CO_NMT_STATE_STOPPED, CO_TRUE);
            break;
        case CO_NMT_CS_PREOP:
            icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
            break;
        case CO_NMT_CS_RESET_NODE:
            icoNmtStateChange(CO_NMT_STATE_RESET_NODE, CO_TRUE);
            nmtResetAppl();
            if (nmtResetComm() == RET_OK) icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
            break;
        case CO_NMT_CS_RESET_COMM:
            if (nmtResetComm() == RET_OK) icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" {

void icoNmtVarInit(const UNSIGNED8 *pNodeId, const CO_NODE_ID_T *pNodeIdFct) {
    nmtState = CO_NMT_STATE_RESET_NODE;
    nodeId = CO_NODE_ID_MAX;
    persistantNodeId = (pNodeId != nullptr) ? *pNodeId : 0u;
    nodeIdFunction = (pNodeIdFct != nullptr) ? *pNodeIdFct : nullptr;
    nmtCob = CO_COB_NONE;
    nmtTable.clear();
}

void icoNmtMsgHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_CAN_FRAME_T &frame = pMsg->frame;
    /* Remote and 29-bit frames carry no NMT command and no boot-up message. */
    if (frame.rtr == CO_FALSE && frame.extended == CO_FALSE && frame.canId == CO_COB_NMT &&
        frame.len == CO_NMT_CMD_LEN && (frame.data[1] == nodeId || frame.data[1] == 0u)) {
        nmtCommand(frame.data[0]);
    }
    if (frame.extended == CO_FALSE && frame.canId > CO_COB_ERRCTRL_BASE &&
        frame.len == CO_ERRCTRL_LEN) {
        icoNmtErrorCtrlHandler(pMsg);
    }
}

void icoNmtStateChange(CO_NMT_STATE_T newState, BOOL_T command) {
    if (newState == nmtState) return;
    if (command == CO_FALSE && nmtState != CO_NMT_STATE_OPERATIONAL) return;
    if (newState == CO_NMT_STATE_OPERATIONAL && nmtAskInd(newState) != RET_OK) return;
    nmtState = newState;
    nmtSetLed(newState);
    nmtTellInd(newState);
    if (newState == CO_NMT_STATE_OPERATIONAL) {
        icoPdoOperational();
    } else {
        icoPdoPreOperational();
    }
}

RET_T coNmtLocalStateReq(CO_NMT_STATE_T state) {
    UNSIGNED8 specifier;
    switch (state) {
        case CO_NMT_STATE_OPERATIONAL:
            specifier = CO_NMT_CS_START;
            break;
        case CO_NMT_STATE_STOPPED:
            specifier = CO_NMT_CS_STOP;
            break;
        case CO_NMT_STATE_PREOP:
            specifier = CO_NMT_CS_PREOP;
            break;
        case CO_NMT_STATE_RESET_NODE:
            specifier = CO_NMT_CS_RESET_NODE;
            break;
        case CO_NMT_STATE_RESET_COMM:
            specifier = CO_NMT_CS_RESET_COMM;
            break;
        default:
            return RET_INVALID_PARAMETER;
    }
    /* as a command addressed to this node: the frame would pass every check of the handler */
    nmtCommand(specifier);
    return RET_OK;
}

CO_NMT_STATE_T coNmtGetState(void) {
    return nmtState;
}

UNSIGNED8 coNmtGetNodeId(void) {
    return nodeId;
}

UNSIGNED16 icoNmtGetCob(void) {
    return nmtCob;
}

UNSIGNED8 icoNmtPersistantNodeIdGet(void) {
    if constexpr (kCoLss) {
        UNSIGNED8 lssNodeId;
        if (icoLssPendingNodeIdGet(&lssNodeId) != CO_FALSE) return lssNodeId;
    }
    if (nodeIdFunction != nullptr) return nodeIdFunction();
    return persistantNodeId;
}

RET_T coNmtInit(UNSIGNED8 flag) {
    /* A non-zero flag is reserved for a sending NMT COB; this slave never sends on it. */
    const CO_COB_DIR_T dir = (flag == 0u) ? CO_COB_DIR_RECEIVE : CO_COB_DIR_TRANSMIT;
    nmtCob = icoCobCreate(dir, CO_COB_SERVICE_NMT, 0u);
    if (nmtCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    nmtResetAppl();
    (void)nmtResetComm();
    return RET_OK;
}

RET_T coEventRegister_NMT(CO_EVENT_NMT_T fct) {
    return nmtTable.add(fct);
}

}  // extern "C"
