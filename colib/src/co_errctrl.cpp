/* Error control: boot-up message, heartbeat producer, node guarding reply, boot-up of
 * other nodes and the communication error behaviour on bus-off; the heartbeats of other
 * nodes go on to the heartbeat consumer of a device that has one. */

#include "gen_define.h"

#include "co_odaccess.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_errctrl.h"
#include "ico_hbconsumer.h"
#include "ico_nmt.h"
#include "ico_queue.h"

namespace {

/* The module's statics in one record, so each function needs one base address only. */
struct ErrCtrlModule {
    CO_SW_TIMER_T hbProdTimer;
    CO_EVENT_ERRCTRL_T errCtrlTable[CO_EVENT_ERRCTRL_CNT];
    UNSIGNED16 errCtrlCob;
    UNSIGNED16 hbProdTime; /* ms, 0 = no heartbeat */
    UNSIGNED8 errorBehavior;
    UNSIGNED8 errCtrlTableCnt;
};

ErrCtrlModule errCtrl = {{}, {}, CO_COB_NONE, 0u, 0u, 0u};

/* The last registered first. */
void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    for (unsigned i = errCtrl.errCtrlTableCnt; i > 0u; i--) {
        const CO_EVENT_ERRCTRL_T fct = errCtrl.errCtrlTable[i - 1u];
        if (fct != nullptr) fct(node, state, nmtState);
    }
}

/* A lost heartbeat is not reported: the next period tries again. */
void hbProdSendMessage(void *) {
    const UNSIGNED8 data[CO_ERRCTRL_LEN] = {static_cast<UNSIGNED8>(coNmtGetState())};
    (void)icoTransmitMessage(errCtrl.errCtrlCob, data, 0u);
}

/* 0x1029 sub 1 from the dictionary's default, if it has one. */
void errorBehaviorDefault() {
    (void)coOdGetDefaultVal_u8(CO_IDX_ERROR_BEHAVIOR, CO_SUB_COMM_ERROR, &errCtrl.errorBehavior);
}

}  // namespace

extern "C" {

void icoErrorCtrlVarInit(const UNSIGNED8 *) {
    errCtrl.errCtrlCob = CO_COB_NONE;
    errCtrl.hbProdTime = 0u;
    errCtrl.errorBehavior = 0u;
    errCtrl.errCtrlTableCnt = 0u;
}

RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8) {
    errCtrl.errCtrlCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_ERRCTRL, 0u);
    if (errCtrl.errCtrlCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    errCtrl.hbProdTime = hbTime;
    errCtrl.errorBehavior = 0u;
    errorBehaviorDefault();
    return RET_OK;
}

void icoErrorCtrlSetDefaultValue(void) {
    /* each left as it is when the dictionary has no default */
    (void)coOdGetDefaultVal_u16(CO_IDX_HB_PRODUCER, 0u, &errCtrl.hbProdTime);
    errorBehaviorDefault();
}

void icoErrorCtrlReset(void) {
    const UNSIGNED8 node = coNmtGetNodeId();
    (void)icoCobSet(errCtrl.errCtrlCob, CO_COB_ERRCTRL_BASE + node, CO_TRUE, CO_ERRCTRL_LEN);
    const UNSIGNED8 bootUp[CO_ERRCTRL_LEN] = {CO_BOOTUP_STATE};
    if (icoTransmitMessage(errCtrl.errCtrlCob, bootUp, 0u) != RET_OK) {
        errCtrlInd(node, CO_ERRCTRL_BOOTUP_FAILURE, CO_NMT_STATE_PREOP);
    }
}

RET_T icoHbProdStart(void) {
    if (errCtrl.hbProdTime == 0u) {
        (void)coTimerStop(&errCtrl.hbProdTimer);
        return RET_OK;
    }
    const RET_T ret = coTimerStart(&errCtrl.hbProdTimer,
                                   static_cast<UNSIGNED32>(errCtrl.hbProdTime) * CO_US_PER_MS,
                                   hbProdSendMessage, nullptr, CO_TIMER_CYCLIC_CEIL);
    hbProdSendMessage(nullptr);
    return ret;
}

void icoNmtErrorCtrlHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_CAN_FRAME_T &frame = pMsg->frame;
    if (frame.rtr != CO_FALSE) {
        /* The node has no guarding supervision (no guard or life time): a remote frame is
         * answered like a heartbeat, with the plain state byte and no toggle bit. */
        if (frame.canId == CO_COB_ERRCTRL_BASE + coNmtGetNodeId()) hbProdSendMessage(nullptr);
        return;
    }
    if (frame.len == CO_ERRCTRL_LEN && pMsg->service != CO_COB_SERVICE_ERRCTRL &&
        frame.data[0] == CO_BOOTUP_STATE) {
        errCtrlInd(static_cast<UNSIGNED8>(frame.canId & CO_NODE_ID_MASK), CO_ERRCTRL_BOOTUP,
                   CO_NMT_STATE_PREOP);
    }
    if constexpr (kCoHbConsumer) {
        if (frame.len == CO_ERRCTRL_LEN && pMsg->service != CO_COB_SERVICE_ERRCTRL) {
            icoHbConsumerHandler(static_cast<UNSIGNED8>(frame.canId & CO_NODE_ID_MASK),
                                 frame.data[0]);
        }
    }
}

void icoErrorBehavior(void) {
    /* only from Operational: a change that is no command leaves every other state alone */
    switch (errCtrl.errorBehavior) {
        case CO_ERR_BEHAVIOR_PREOP:
            icoNmtStateChange(CO_NMT_STATE_PREOP, CO_FALSE);
            break;
        case CO_ERR_BEHAVIOR_STOPPED:
            icoNmtStateChange(CO_NMT_STATE_STOPPED, CO_FALSE);
            break;
        default:
            break; /* CO_ERR_BEHAVIOR_NO_CHANGE, other values reserved */
    }
}

void *icoErrCtrlGetObjectAddr(UNSIGNED16 index, UNSIGNED8) {
    switch (index) {
        case CO_IDX_HB_PRODUCER:
            return &errCtrl.hbProdTime;
        case CO_IDX_ERROR_BEHAVIOR:
            return &errCtrl.errorBehavior;
        default:
            return nullptr;
    }
}

RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8, UNSIGNED8) {
    if (index == CO_IDX_HB_PRODUCER) return icoHbProdStart();
    return RET_OK;
}

RET_T coEventRegister_ERRCTRL(CO_EVENT_ERRCTRL_T fct) {
    const UNSIGNED8 cnt = errCtrl.errCtrlTableCnt;
    if (cnt >= CO_EVENT_ERRCTRL_CNT) return RET_EVENT_NO_RESSOURCE;
    errCtrl.errCtrlTable[cnt] = fct;
    errCtrl.errCtrlTableCnt = static_cast<UNSIGNED8>(cnt + 1u);
    return RET_OK;
}

}  // extern "C"
