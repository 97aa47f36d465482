/* NMT slave: the node's state machine, its node-id and the two reset sequences. */

#include "gen_define.h"

#include "ico_cia301.h"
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
#include "ico_sdoserver.h"
#include "ico_store.h"
#include "ico_sync.h"

namespace {

/* The module's statics in one record, so each function needs one base address only. */
struct NmtModule {
    CO_NODE_ID_T nodeIdFunction; /* NULL: persistantNodeId */
    CO_EVENT_NMT_T nmtTable[CO_EVENT_NMT_CNT];
    UNSIGNED16 nmtCob;
    CO_NMT_STATE_T nmtState;
    UNSIGNED8 nodeId;
    UNSIGNED8 persistantNodeId;
    UNSIGNED8 nmtTableCnt;
};

NmtModule nmt = {nullptr,        {}, CO_COB_NONE, CO_NMT_STATE_RESET_NODE, CO_NODE_ID_MAX,
                 CO_NODE_ID_MAX, 0u};

bool nodeIdValid(UNSIGNED8 id) {
    return id != 0u && id <= CO_NODE_ID_MAX;
}

/* State to reset without telling anyone, and only the NMT command COB listening; with the
 * LSS slave its COBs too, and a node without a node-id is not in the network yet: it waits
 * for LSS alone, NMT commands included. */
void nmtReset() {
    nmt.nmtState = CO_NMT_STATE_RESET_NODE;
    if (!kCoLss || nodeIdValid(nmt.nodeId)) {
        (void)icoCobSet(nmt.nmtCob, CO_COB_NMT, CO_FALSE, CO_NMT_CMD_LEN);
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
    nmt.nodeId = icoNmtPersistantNodeIdGet();
    icoCobDisableAll();
    nmtReset();
    if (!nodeIdValid(nmt.nodeId)) return RET_INVALID_NODEID;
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

/* What a command asks for, by its target state: one of the five the commands reach. */
void nmtRequest(CO_NMT_STATE_T target) {
    if (target == CO_NMT_STATE_RESET_NODE) {
        icoNmtStateChange(CO_NMT_STATE_RESET_NODE, CO_TRUE);
        nmtResetAppl();
    }
    if (target >= CO_NMT_STATE_RESET_NODE) {
        if (nmtResetComm() == RET_OK) icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
    } else {
        icoNmtStateChange(target, CO_TRUE);
    }
}

}  // namespace

extern "C" {

void icoNmtVarInit(const UNSIGNED8 *pNodeId, const CO_NODE_ID_T *pNodeIdFct) {
    nmt.nmtState = CO_NMT_STATE_RESET_NODE;
    nmt.nodeId = CO_NODE_ID_MAX;
    nmt.persistantNodeId = (pNodeId != nullptr) ? *pNodeId : 0u;
    nmt.nodeIdFunction = (pNodeIdFct != nullptr) ? *pNodeIdFct : nullptr;
    nmt.nmtCob = CO_COB_NONE;
    nmt.nmtTableCnt = 0u;
}

void icoNmtMsgHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_CAN_FRAME_T &frame = pMsg->frame;
    /* 29-bit frames carry no NMT command and no boot-up message, remote frames no command */
    if (frame.extended != CO_FALSE) return;
    if (frame.canId == CO_COB_NMT) {
        if (frame.rtr != CO_FALSE || frame.len != CO_NMT_CMD_LEN) return;
        if (frame.data[1] != nmt.nodeId && frame.data[1] != 0u) return;
        /* start 0x01 and stop 0x02 lead to 5 and 4; 0x80..0x82 to 127..129, one below */
        const UNSIGNED8 cs = frame.data[0];
        if (cs == CO_NMT_CS_START || cs == CO_NMT_CS_STOP) {
            nmtRequest(static_cast<CO_NMT_STATE_T>(CO_NMT_STATE_OPERATIONAL + 1u - cs));
        } else if (static_cast<UNSIGNED8>(cs - CO_NMT_CS_PREOP) <=
                   CO_NMT_CS_RESET_COMM - CO_NMT_CS_PREOP) {
            nmtRequest(static_cast<CO_NMT_STATE_T>(cs - 1u));
        }
    } else if (frame.canId > CO_COB_ERRCTRL_BASE && frame.len == CO_ERRCTRL_LEN) {
        icoNmtErrorCtrlHandler(pMsg);
    }
}

void icoNmtStateChange(CO_NMT_STATE_T newState, BOOL_T command) {
    if (newState == nmt.nmtState) return;
    if (command == CO_FALSE && nmt.nmtState != CO_NMT_STATE_OPERATIONAL) return;
    /* Operational may be refused: the last registered is asked first, the first refusal wins */
    if (newState == CO_NMT_STATE_OPERATIONAL) {
        for (unsigned i = nmt.nmtTableCnt; i > 0u; i--) {
            const CO_EVENT_NMT_T fct = nmt.nmtTable[i - 1u];
            if (fct != nullptr && fct(CO_FALSE, newState) != RET_OK) return;
        }
    }
    nmt.nmtState = newState;
    if (icoLedHooks != nullptr) icoLedHooks->nmtState(newState);
    for (unsigned i = nmt.nmtTableCnt; i > 0u; i--) {
        const CO_EVENT_NMT_T fct = nmt.nmtTable[i - 1u];
        if (fct != nullptr) (void)fct(CO_TRUE, newState);
    }
    if (newState == CO_NMT_STATE_OPERATIONAL) {
        icoPdoOperational();
    } else {
        icoPdoPreOperational();
    }
}

RET_T coNmtLocalStateReq(CO_NMT_STATE_T state) {
    /* as a command addressed to this node: the frame would pass every check of the handler */
    const unsigned s = static_cast<unsigned>(state);
    if (s - CO_NMT_STATE_STOPPED > 1u && s - CO_NMT_STATE_PREOP > 2u) {
        return RET_INVALID_PARAMETER;
    }
    nmtRequest(state);
    return RET_OK;
}

CO_NMT_STATE_T coNmtGetState(void) {
    return nmt.nmtState;
}

UNSIGNED8 coNmtGetNodeId(void) {
    return nmt.nodeId;
}

UNSIGNED16 icoNmtGetCob(void) {
    return nmt.nmtCob;
}

UNSIGNED8 icoNmtPersistantNodeIdGet(void) {
    if constexpr (kCoLss) {
        UNSIGNED8 lssNodeId;
        if (icoLssPendingNodeIdGet(&lssNodeId) != CO_FALSE) return lssNodeId;
    }
    if (nmt.nodeIdFunction != nullptr) return nmt.nodeIdFunction();
    return nmt.persistantNodeId;
}

RET_T coNmtInit(UNSIGNED8 flag) {
    /* A non-zero flag is reserved for a sending NMT COB; this slave never sends on it. */
    const CO_COB_DIR_T dir = (flag == 0u) ? CO_COB_DIR_RECEIVE : CO_COB_DIR_TRANSMIT;
    nmt.nmtCob = icoCobCreate(dir, CO_COB_SERVICE_NMT, 0u);
    if (nmt.nmtCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    nmtResetAppl();
    (void)nmtResetComm();
    return RET_OK;
}

RET_T coEventRegister_NMT(CO_EVENT_NMT_T fct) {
    const UNSIGNED8 cnt = nmt.nmtTableCnt;
    if (cnt >= CO_EVENT_NMT_CNT) return RET_EVENT_NO_RESSOURCE;
    nmt.nmtTable[cnt] = fct;
    nmt.nmtTableCnt = static_cast<UNSIGNED8>(cnt + 1u);
    return RET_OK;
}

}  // extern "C"
