/* Heartbeat consumer: the entries of 0x1016, each supervising the heartbeat of one node. */

#include "gen_define.h"

#include "co_odaccess.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_hbconsumer.h"
#include "ico_nmt.h"
#include "ico_registry.h"

static_assert(kCoHbConsumer,
              "the heartbeat consumer is built only for a device whose "
              "gen_define.h switches it on (CO_HB_CONSUMER 1u)");
static_assert(CO_ERR_CTRL_CNT >= 1u && CO_ERR_CTRL_CNT <= CO_NODE_ID_MAX,
              "0x1016 has sub-indices 1 to 127 at most");

namespace {

struct HbcEntry {
    UNSIGNED32 value;     /* 0x1016 sub n: node-id << 16 | time in ms */
    CO_NMT_STATE_T state; /* last state heard; UNKNOWN while waiting for a first heartbeat */
    CO_SW_TIMER_T timer;  /* runs from each heartbeat while the node is supervised */
};

HbcEntry hbcEntries[CO_ERR_CTRL_CNT];
CoRegistry<CO_EVENT_HBC_T, CO_EVENT_HBC_CNT> hbcTable{};

UNSIGNED8 nodeOf(UNSIGNED32 value) {
    return static_cast<UNSIGNED8>(value >> CO_HB_CONS_NODE_SHIFT);
}

UNSIGNED32 timeOf(UNSIGNED32 value) {
    return value & CO_HB_CONS_TIME_MASK;
}

bool used(UNSIGNED32 value) {
    const UNSIGNED8 node = nodeOf(value);
    return timeOf(value) != 0u && node != 0u && node <= CO_NODE_ID_MAX;
}

/* Error control runs in every state but the resets (and a reset that found no valid
 * node-id leaves the node in one). */
bool supervising() {
    const CO_NMT_STATE_T s = coNmtGetState();
    return s == CO_NMT_STATE_PREOP || s == CO_NMT_STATE_OPERATIONAL || s == CO_NMT_STATE_STOPPED;
}

void idle(HbcEntry &e) {
    (void)coTimerStop(&e.timer);
    e.state = CO_NMT_STATE_UNKNOWN;
}

void hbcInd(UNSIGNED8 node, CO_ERRCTRL_T event, CO_NMT_STATE_T nmtState) {
    hbcTable.callAll(node, event, nmtState);
}

/* The node stayed silent: told once, then its next heartbeat starts supervision again. */
void hbcTimeout(void *pData) {
    HbcEntry &e = *static_cast<HbcEntry *>(pData);
    e.state = CO_NMT_STATE_UNKNOWN;
    if (!supervising()) return;
    const UNSIGNED8 node = nodeOf(e.value);
    const UNSIGNED8 manuf[CO_EMCY_MANUF_LEN] = {node};
    (void)icoEmcyWriteReq(CO_EMCY_HEARTBEAT, manuf);
    hbcInd(node, CO_ERRCTRL_HB_FAILED, CO_NMT_STATE_UNKNOWN);
    icoErrorBehavior();
}

/* The timer runs one tick beyond the time: a heartbeat arrives anywhere within a tick, and
 * the n-th tick after it may come after only n - 1 tick intervals. So a late heartbeat is
 * never reported before its time has passed. */
UNSIGNED32 timeoutUs(UNSIGNED32 value) {
    return timeOf(value) * CO_US_PER_MS + CO_TIMER_INTERVAL;
}

}  // namespace

extern "C" {

void icoHbConsumerVarInit(void) {
    /* the timer list is emptied by coTimerInit, which follows */
    for (HbcEntry &e : hbcEntries) e = HbcEntry{0u, CO_NMT_STATE_UNKNOWN, {}};
    hbcTable.clear();
}

void icoHbConsumerSetDefaultValue(void) {
    for (UNSIGNED8 i = 0u; i < CO_ERR_CTRL_CNT; i++) {
        HbcEntry &e = hbcEntries[i];
        idle(e);
        UNSIGNED32 value = 0u;
        e.value = coOdGetDefaultVal_u32(CO_IDX_HB_CONSUMER, i + 1u, &value) == RET_OK ? value : 0u;
    }
}

void icoHbConsumerHandler(UNSIGNED8 nodeId, UNSIGNED8 stateByte) {
    if (!supervising()) return;
    const CO_NMT_STATE_T state = static_cast<CO_NMT_STATE_T>(stateByte & CO_HB_STATE_MASK);
    /* Every entry of the node: the SDO check refuses a second one, a typed write does not. */
    for (HbcEntry &e : hbcEntries) {
        if (!used(e.value) || nodeOf(e.value) != nodeId) continue;
        if (stateByte == CO_BOOTUP_STATE) {
            /* a boot-up is no heartbeat: supervision starts again with the next one */
            idle(e);
            hbcInd(nodeId, CO_ERRCTRL_BOOTUP, CO_NMT_STATE_PREOP);
            continue;
        }
        (void)coTimerStart(&e.timer, timeoutUs(e.value), hbcTimeout, &e, CO_TIMER_SINGLE_CEIL);
        const CO_NMT_STATE_T last = e.state;
        e.state = state;
        if (last == CO_NMT_STATE_UNKNOWN) {
            hbcInd(nodeId, CO_ERRCTRL_HB_STARTED, state);
        } else if (last != state) {
            hbcInd(nodeId, CO_ERRCTRL_NEW_STATE, state);
        }
    }
}

void *icoHbConsumerGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (index != CO_IDX_HB_CONSUMER || subIndex == 0u || subIndex > CO_ERR_CTRL_CNT) {
        return nullptr;
    }
    return &hbcEntries[subIndex - 1u].value;
}

RET_T icoHbConsumerCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    if (icoHbConsumerGetObjectAddr(index, subIndex) == nullptr) return RET_SUBIDX_NOT_FOUND;
    if ((value & CO_HB_CONS_RESERVED) != 0u) return RET_SDO_INVALID_VALUE;
    if (!used(value)) return RET_OK;
    for (UNSIGNED8 i = 0u; i < CO_ERR_CTRL_CNT; i++) {
        if (i + 1u == subIndex) continue;
        const UNSIGNED32 other = hbcEntries[i].value;
        if (used(other) && nodeOf(other) == nodeOf(value)) return RET_PARAMETER_INCOMPATIBLE;
    }
    return RET_OK;
}

RET_T icoHbConsumerObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (icoHbConsumerGetObjectAddr(index, subIndex) != nullptr) idle(hbcEntries[subIndex - 1u]);
    return RET_OK;
}

RET_T coEventRegister_HBC(CO_EVENT_HBC_T fct) {
    return hbcTable.add(fct);
}

}  // extern "C"
