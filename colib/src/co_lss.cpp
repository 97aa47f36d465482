/* LSS slave: switch state, configuration of node-id and bit timing, inquiry and
 * identification (fastscan included). The node-id it configures is pending: NMT's next reset
 * communication takes it (icoNmtPersistantNodeIdGet). */

#include "co_drv.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_storedrv.h"
#include "co_timer.h"
#include "ico_cia301.h"
#include "ico_cia305.h"
#include "ico_cobhandler.h"
#include "ico_lss.h"
#include "ico_nmt.h"
#include "ico_queue.h"

namespace {

/* Bit rates of table 0 by index; 0 where the index has no rate this device can set. */
constexpr UNSIGNED16 kBitRates[CO_LSS_BIT_TIMING_CNT] = {1000u, 800u, 500u, 250u, 125u,
                                                         0u,    50u,  20u,  10u};

/* Activate bit timing: silent for the delay, then the new rate, silent for the delay again. */
enum class Activation : UNSIGNED8 { IDLE, BEFORE_SWITCH, AFTER_SWITCH };

/* A fastscan position that no LSS sub has: the node takes no part until a scan is reset. */
constexpr UNSIGNED8 kFastscanOff = 0xFFu;

/* The stored configuration (record CO_STORE_RECORD_LSS): format, node-id, bit timing index
 * or kBitTimingNone (the application's rate stays). */
constexpr UNSIGNED8 kRecordFormat = 1u;
constexpr UNSIGNED32 kRecordLen = 3u;
constexpr UNSIGNED8 kBitTimingNone = 0xFFu;

CO_LSS_STATE_T lssState = CO_LSS_STATE_WAITING;
UNSIGNED16 rxCob = CO_COB_NONE;
UNSIGNED16 txCob = CO_COB_NONE;
/* The command each multi-frame service expects next; its first command restarts it. */
UNSIGNED8 selectNext = CO_LSS_CS_SWITCH_SEL_VENDOR;
UNSIGNED8 identifyNext = CO_LSS_CS_IDENT_VENDOR;
UNSIGNED32 identifyLow = 0u; /* lower bound of the range under test */
UNSIGNED8 fastscanPos = kFastscanOff;
bool nodeIdConfigured = false; /* pendingNodeId holds a configured or stored node-id */
UNSIGNED8 pendingNodeId = CO_LSS_NODE_ID_NONE;
UNSIGNED8 pendingBitTiming = kBitTimingNone;
Activation activation = Activation::IDLE;
UNSIGNED16 switchDelayMs = 0u;
CO_SW_TIMER_T activationTimer{};

bool nodeIdValid(UNSIGNED8 nodeId) {
    return nodeId != 0u && nodeId <= CO_NODE_ID_MAX;
}

/* The node-id in use, CO_LSS_NODE_ID_NONE while the node has none. */
UNSIGNED8 activeNodeId() {
    const UNSIGNED8 nodeId = coNmtGetNodeId();
    return nodeIdValid(nodeId) ? nodeId : static_cast<UNSIGNED8>(CO_LSS_NODE_ID_NONE);
}

bool bitTimingSupported(UNSIGNED8 index) {
    return index < CO_LSS_BIT_TIMING_CNT && kBitRates[index] != 0u;
}

/* LSS address part 0..3 (0x1018 sub 1..4); 0 for a sub the dictionary lacks. */
UNSIGNED32 addressPart(UNSIGNED8 part) {
    UNSIGNED32 value = 0u;
    if (coOdGetObj_u32(CO_IDX_IDENTITY, static_cast<UNSIGNED8>(part + 1u), &value) != RET_OK) {
        value = 0u;
    }
    return value;
}

UNSIGNED32 le32(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED32>(p[0]) | (static_cast<UNSIGNED32>(p[1]) << 8u) |
           (static_cast<UNSIGNED32>(p[2]) << 16u) | (static_cast<UNSIGNED32>(p[3]) << 24u);
}

/* An answer: the specifier, then bytes 1..4 from value (little-endian), the rest 0. The
 * configure and store answers carry their error code in byte 1, no specific error. */
void answer(UNSIGNED8 cs, UNSIGNED32 value = 0u) {
    UNSIGNED8 data[CO_LSS_LEN] = {cs,
                                  static_cast<UNSIGNED8>(value),
                                  static_cast<UNSIGNED8>(value >> 8u),
                                  static_cast<UNSIGNED8>(value >> 16u),
                                  static_cast<UNSIGNED8>(value >> 24u),
                                  0u,
                                  0u,
                                  0u};
    (void)icoTransmitMessage(txCob, data, 0u);
}

void setPendingNodeId(UNSIGNED8 nodeId) {
    pendingNodeId = nodeId;
    nodeIdConfigured = true;
}

/* Leaving configuration: a node that had no node-id and has been given one joins the
 * network now, through the reset communication NMT would have run at start-up. */
void enterWaiting() {
    lssState = CO_LSS_STATE_WAITING;
    if (!nodeIdValid(coNmtGetNodeId()) && nodeIdValid(icoNmtPersistantNodeIdGet())) {
        (void)coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM);
    }
}

void switchGlobal(UNSIGNED8 mode) {
    if (mode == CO_LSS_MODE_CONFIGURATION) {
        lssState = CO_LSS_STATE_CONFIGURATION;
    } else if (mode == CO_LSS_MODE_WAITING) {
        enterWaiting();
    }
}

/* Vendor, product, revision, serial in this order; any other frame of the sequence, or a
 * value that is not ours, starts it over. Only a waiting node is switched. */
void switchSelective(UNSIGNED8 cs, UNSIGNED32 value) {
    const bool expected = cs == selectNext || cs == CO_LSS_CS_SWITCH_SEL_VENDOR;
    selectNext = CO_LSS_CS_SWITCH_SEL_VENDOR;
    if (!expected || lssState != CO_LSS_STATE_WAITING) return;
    if (value != addressPart(static_cast<UNSIGNED8>(cs - CO_LSS_CS_SWITCH_SEL_VENDOR))) return;
    if (cs != CO_LSS_CS_SWITCH_SEL_SERIAL) {
        selectNext = static_cast<UNSIGNED8>(cs + 1u);
        return;
    }
    lssState = CO_LSS_STATE_CONFIGURATION;
    answer(CO_LSS_CS_SWITCH_SEL_ANSWER);
}

/* Vendor and product equal, revision and serial inside their ranges (bounds included), in
 * this order of frames; the node answers after the serial's upper bound. */
void identifyRemote(UNSIGNED8 cs, UNSIGNED32 value) {
    const bool expected = cs == identifyNext || cs == CO_LSS_CS_IDENT_VENDOR;
    identifyNext = CO_LSS_CS_IDENT_VENDOR;
    if (!expected) return;
    bool match = true;
    switch (cs) {
        case CO_LSS_CS_IDENT_VENDOR:
            match = value == addressPart(0u);
            break;
        case CO_LSS_CS_IDENT_PRODUCT:
            match = value == addressPart(1u);
            break;
        case CO_LSS_CS_IDENT_REVISION_LOW:
        case CO_LSS_CS_IDENT_SERIAL_LOW:
            identifyLow = value;
            break;
        case CO_LSS_CS_IDENT_REVISION_HIGH:
        case CO_LSS_CS_IDENT_SERIAL_HIGH: {
            const UNSIGNED32 own = addressPart(cs == CO_LSS_CS_IDENT_REVISION_HIGH ? 2u : 3u);
            match = identifyLow <= own && own <= value;
            break;
        }
        default:
            match = false;
            break;
    }
    if (!match) return;
    if (cs == CO_LSS_CS_IDENT_SERIAL_HIGH) {
        answer(CO_LSS_CS_IDENT_SLAVE);
    } else {
        identifyNext = static_cast<UNSIGNED8>(cs + 1u);
    }
}

/* Only a waiting node without a node-id takes part. A reset puts it on the first LSS sub;
 * a frame for its sub whose bits from bitChecked up equal its own is answered, and with
 * all bits compared it moves on to the next sub. Wrapping round to a lower sub means the
 * whole address matched: the node switches to configuration. */
void fastscan(UNSIGNED32 id, UNSIGNED8 bitChecked, UNSIGNED8 sub, UNSIGNED8 next) {
    if (lssState != CO_LSS_STATE_WAITING || activeNodeId() != CO_LSS_NODE_ID_NONE) return;
    if (bitChecked == CO_LSS_FASTSCAN_RESET) {
        fastscanPos = 0u;
        answer(CO_LSS_CS_IDENT_SLAVE);
        return;
    }
    /* the position kFastscanOff is no sub: a request naming it is no request for this node */
    if (sub >= CO_LSS_ADDRESS_PARTS || sub != fastscanPos || bitChecked > CO_LSS_FASTSCAN_BIT_MAX ||
        next >= CO_LSS_ADDRESS_PARTS) {
        return;
    }
    const UNSIGNED32 mask = 0xFFFFFFFFuL << bitChecked;
    if (((addressPart(sub) ^ id) & mask) != 0u) return;
    answer(CO_LSS_CS_IDENT_SLAVE);
    if (bitChecked != 0u) return;
    fastscanPos = next;
    if (next < sub) {
        fastscanPos = kFastscanOff;
        lssState = CO_LSS_STATE_CONFIGURATION;
    }
}

/* 1..127, or CO_LSS_NODE_ID_NONE to leave the network at the next reset communication. */
void configureNodeId(UNSIGNED8 nodeId) {
    if (!nodeIdValid(nodeId) && nodeId != CO_LSS_NODE_ID_NONE) {
        answer(CO_LSS_CS_CONF_NODE_ID, CO_LSS_ERR_NODE_ID_RANGE);
        return;
    }
    setPendingNodeId(nodeId);
    answer(CO_LSS_CS_CONF_NODE_ID, CO_LSS_ERR_OK);
}

void configureBitTiming(UNSIGNED8 table, UNSIGNED8 index) {
    if (table != CO_LSS_BIT_TIMING_TABLE || !bitTimingSupported(index)) {
        answer(CO_LSS_CS_CONF_BIT_TIMING, CO_LSS_ERR_BIT_TIMING);
        return;
    }
    pendingBitTiming = index;
    answer(CO_LSS_CS_CONF_BIT_TIMING, CO_LSS_ERR_OK);
}

void activationStep(void *);

/* The next step after the delay; a delay of 0 takes it at once. */
void activationWait() {
    if (switchDelayMs == 0u) {
        activationStep(nullptr);
        return;
    }
    (void)coTimerStart(&activationTimer, static_cast<UNSIGNED32>(switchDelayMs) * CO_US_PER_MS,
                       activationStep, nullptr, CO_TIMER_SINGLE_CEIL);
}

void activationStep(void *) {
    if (activation == Activation::BEFORE_SWITCH) {
        /* a rate the controller refuses leaves it at the one it had */
        (void)codrvCanSetBitRate(kBitRates[pendingBitTiming]);
        activation = Activation::AFTER_SWITCH;
        activationWait();
        return;
    }
    activation = Activation::IDLE;
    (void)codrvCanEnable();
}

/* Frames the node queues meanwhile wait in the transmit queue. */
void activateBitTiming(UNSIGNED16 delayMs) {
    if (activation != Activation::IDLE || pendingBitTiming == kBitTimingNone) return;
    (void)codrvCanDisable();
    switchDelayMs = delayMs;
    activation = Activation::BEFORE_SWITCH;
    activationWait();
}

void storeConfiguration() {
    const UNSIGNED8 record[kRecordLen] = {kRecordFormat, icoNmtPersistantNodeIdGet(),
                                          pendingBitTiming};
    const CO_STORE_RECORD_T write = {CO_STORE_RECORD_LSS, record, kRecordLen};
    const RET_T ret = codrvStoreWrite(&write, 1u);
    answer(CO_LSS_CS_STORE, ret == RET_OK ? CO_LSS_ERR_OK : CO_LSS_ERR_STORE_MEDIA);
}

/* The stored configuration, when there is one that this device can take whole. */
void loadConfiguration() {
    UNSIGNED8 record[kRecordLen] = {0u, 0u, 0u};
    UNSIGNED32 len = 0u;
    if (codrvStoreRead(CO_STORE_RECORD_LSS, record, kRecordLen, &len) != RET_OK ||
        len != kRecordLen || record[0] != kRecordFormat) {
        return;
    }
    const UNSIGNED8 nodeId = record[1];
    const UNSIGNED8 bitTiming = record[2];
    if (!(nodeIdValid(nodeId) || nodeId == CO_LSS_NODE_ID_NONE) ||
        !(bitTiming == kBitTimingNone || bitTimingSupported(bitTiming))) {
        return;
    }
    setPendingNodeId(nodeId);
    if (bitTiming != kBitTimingNone) {
        pendingBitTiming = bitTiming;
        (void)codrvCanSetBitRate(kBitRates[bitTiming]);
    }
}

/* Services of the configuration state only. */
void configurationCommand(const UNSIGNED8 *pData) {
    const UNSIGNED8 cs = pData[0];
    switch (cs) {
        case CO_LSS_CS_CONF_NODE_ID:
            configureNodeId(pData[1]);
            break;
        case CO_LSS_CS_CONF_BIT_TIMING:
            configureBitTiming(pData[1], pData[2]);
            break;
        case CO_LSS_CS_ACTIVATE_BIT_TIMING:
            activateBitTiming(static_cast<UNSIGNED16>(pData[1] | (pData[2] << 8u)));
            break;
        case CO_LSS_CS_STORE:
            storeConfiguration();
            break;
        case CO_LSS_CS_INQUIRE_NODE_ID:
            answer(cs, activeNodeId());
            break;
        default:
            if (cs >= CO_LSS_CS_INQUIRE_VENDOR && cs <= CO_LSS_CS_INQUIRE_SERIAL) {
                answer(cs, addressPart(static_cast<UNSIGNED8>(cs - CO_LSS_CS_INQUIRE_VENDOR)));
            }
            break;
    }
}

}  // namespace

extern "C" {

void icoLssVarInit(void) {
    lssState = CO_LSS_STATE_WAITING;
    rxCob = CO_COB_NONE;
    txCob = CO_COB_NONE;
    selectNext = CO_LSS_CS_SWITCH_SEL_VENDOR;
    identifyNext = CO_LSS_CS_IDENT_VENDOR;
    identifyLow = 0u;
    fastscanPos = kFastscanOff;
    nodeIdConfigured = false;
    pendingNodeId = CO_LSS_NODE_ID_NONE;
    pendingBitTiming = kBitTimingNone;
    activation = Activation::IDLE;
    switchDelayMs = 0u;
}

RET_T coLssInit(void) {
    rxCob = icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_LSS, 0u);
    if (rxCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    txCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_LSS, 0u);
    if (txCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    loadConfiguration();
    return RET_OK;
}

BOOL_T icoLssPendingNodeIdGet(UNSIGNED8 *pNodeId) {
    if (!nodeIdConfigured) return CO_FALSE;
    *pNodeId = pendingNodeId;
    return CO_TRUE;
}

CO_LSS_STATE_T coLssGetState(void) {
    return lssState;
}

void icoLssReset(void) {
    (void)icoCobSet(rxCob, CO_COB_LSS_MASTER, CO_FALSE, CO_LSS_LEN);
    (void)icoCobSet(txCob, CO_COB_LSS_SLAVE, CO_FALSE, CO_LSS_LEN);
}

void icoLssHandler(const CO_RX_MESSAGE_T *pMsg) {
    const CO_CAN_FRAME_T &frame = pMsg->frame;
    if (frame.rtr != CO_FALSE || frame.len != CO_LSS_LEN) return;
    const UNSIGNED8 *pData = frame.data;
    const UNSIGNED8 cs = pData[0];
    const UNSIGNED32 value = le32(&pData[1]);
    if (cs == CO_LSS_CS_SWITCH_GLOBAL) {
        switchGlobal(pData[1]);
    } else if (cs >= CO_LSS_CS_SWITCH_SEL_VENDOR && cs <= CO_LSS_CS_SWITCH_SEL_SERIAL) {
        switchSelective(cs, value);
    } else if (cs >= CO_LSS_CS_IDENT_VENDOR && cs <= CO_LSS_CS_IDENT_SERIAL_HIGH) {
        identifyRemote(cs, value);
    } else if (cs == CO_LSS_CS_IDENT_NON_CONF) {
        if (activeNodeId() == CO_LSS_NODE_ID_NONE) answer(CO_LSS_CS_IDENT_NON_CONF_SLAVE);
    } else if (cs == CO_LSS_CS_FASTSCAN) {
        fastscan(value, pData[5], pData[6], pData[7]);
    } else if (lssState == CO_LSS_STATE_CONFIGURATION) {
        configurationCommand(pData);
    }
}

}  // extern "C"
