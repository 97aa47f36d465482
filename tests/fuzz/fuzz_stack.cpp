// libFuzzer target: the whole stack with the demo device's dictionary on the recording
// driver double. The input is a sequence of operations, each an operation byte and its
// arguments (see make_corpus.py for the encoding): frames from the bus (also with lengths
// and identifiers a faulty driver could put into the receive ring), SDO requests built
// around the dictionary's entries, NMT commands, device records through the Linux driver's
// decoding, timer ticks, CAN state events, write refusals of the device, the answers of the
// application's indications and plain passes of the communication task. stack_oracle checks
// the invariants during and after every operation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codrv_linux.h"
#include "fake_driver.h"
#include "gen_objdict.h"
#include "stack_oracle.h"

extern "C" {
#include "application.h"
}

namespace {

constexpr UNSIGNED8 kNodeId = CO_NODE_ID;

/* Operation bytes (op % kOpCount). */
enum Op : uint8_t {
    kOpFrame = 0,     /* sel flags len data[8]: any frame */
    kOpSdo = 1,       /* cmd index sub data[4]: request on 0x600 + node-id */
    kOpUpload = 2,    /* count: that many upload segment requests, toggle kept */
    kOpDownload = 3,  /* ctl data[7]: one download segment, toggle kept */
    kOpTicks = 4,     /* n: 1..64 ticks, each followed by a pass */
    kOpNmt = 5,       /* cs node: NMT command frame */
    kOpLocalNmt = 6,  /* state: the application's own NMT request */
    kOpDriver = 7,    /* mode [n]: refuse / accept writes, disable / enable */
    kOpPasses = 8,    /* n: 1..16 passes */
    kOpCanEvent = 9,  /* event: a state event as the driver reports it */
    kOpTimeJump = 10, /* n: 1..256 ticks before the next pass */
    kOpFrame2 = 11,   /* as kOpFrame: frames get two of the fourteen */
    kOpRecord = 12,   /* sel flags[4] length[2] data[8]: a device record, decoded by the driver */
    kOpVerdict = 13,  /* which answer: what an application indication answers from now on */
    kOpCount = 14
};

/* Bytes of the input, read from the front; zeros once it is used up. */
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0u; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    void bytes(uint8_t *out, size_t n) {
        for (size_t i = 0; i < n; i++) out[i] = u8();
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

bool trace = false;

void note(const char *what, uint32_t a = 0, uint32_t b = 0) {
    if (trace) std::fprintf(stderr, "op %-10s %X %X\n", what, a, b);
}

void passes(unsigned n) {
    for (unsigned i = 0; i < n; i++) coCommTask();
}

UNSIGNED32 cobIdOf(UNSIGNED16 index) {
    UNSIGNED32 v = 0u;
    (void)coOdGetObj_u32(index, 1u, &v);
    return v;
}

/* Identifier choice, weighted towards the node's own COB-IDs. */
void chooseId(uint8_t sel, Input &in, CO_CAN_FRAME_T &f) {
    switch (sel & 0x0Fu) {
        case 0:
            f.canId = 0x000u;
            break;
        case 1:
        case 2:
            f.canId = 0x600u + kNodeId;
            break;
        case 3:
            f.canId = 0x200u + kNodeId;
            break;
        case 4:
            f.canId = 0x180u + kNodeId;
            break;
        case 5:
            f.canId = 0x700u + kNodeId;
            break;
        case 6:
            f.canId = 0x700u + (in.u8() & 0x7Fu);
            break;
        case 7:
            f.canId = 0x580u + kNodeId;
            break;
        case 8:
            f.canId = 0x080u + kNodeId;
            break;
        case 9:
            f.canId = 0x080u;
            break;
        case 10: { /* wherever the RPDO is configured now */
            const UNSIGNED32 v = cobIdOf(0x1400u);
            f.canId = v & CO_COB_ID_MASK;
            f.extended = (v & CO_COB_29BIT) != 0u ? CO_TRUE : CO_FALSE;
            break;
        }
        case 11: {
            const UNSIGNED32 v = cobIdOf(0x1800u);
            f.canId = v & CO_COB_ID_MASK;
            f.extended = (v & CO_COB_29BIT) != 0u ? CO_TRUE : CO_FALSE;
            break;
        }
        case 12:
            f.canId = in.u16() & 0x7FFu;
            break;
        case 13:
            f.canId = in.u32() & CO_COB_ID_MASK;
            f.extended = CO_TRUE;
            break;
        case 14:
            f.canId = 0x600u + (in.u8() & 0x7Fu);
            break;
        default:
            f.canId = 0x200u + kNodeId;
            break;
    }
}

/* A frame into the receive path: through the device (lengths 0..8, the driver's own
 * path) or, as a faulty driver might, straight into the receive slot with any length and
 * any identifier word, possibly committed twice.
 * flags: bit 0 29-bit, bit 1 remote, bits 2-3 into the slot, bits 4-5 passes after it,
 * bit 6 commit twice (slot only). */
void frameOp(Input &in) {
    CO_CAN_FRAME_T f{};
    const uint8_t sel = in.u8();
    chooseId(sel, in, f);
    const uint8_t flags = in.u8();
    if ((flags & 0x01u) != 0u) f.extended = CO_TRUE;
    f.rtr = (flags & 0x02u) != 0u ? CO_TRUE : CO_FALSE;
    const uint8_t len = in.u8();
    in.bytes(f.data, sizeof f.data);
    const bool raw = (flags & 0x0Cu) != 0u;
    note(raw ? "rawframe" : "frame", f.canId, len);
    if (!raw) {
        f.len = static_cast<UNSIGNED8>(len % 9u);
        fakedrv::offer(f);
    } else {
        CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
        if (pSlot != nullptr) {
            pSlot->canId =
                (flags & 0x08u) != 0u && (sel & 0x80u) != 0u ? f.canId | in.u32() : f.canId;
            pSlot->extended = f.extended;
            pSlot->rtr = f.rtr;
            pSlot->len = len;
            std::memcpy(pSlot->data, f.data, sizeof f.data);
            coQueueReceiveBufferIsFilled();
            /* a driver that commits twice hands over whatever the next slot still holds */
            if ((flags & 0x40u) != 0u) coQueueReceiveBufferIsFilled();
            coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
        }
    }
    passes((flags >> 4) & 3u);
}

/* A record as the CAN device delivers it, through the Linux driver's own decoding into the
 * receive slot: any flags, identifier word and signed length, or a controller status. */
void recordOp(Input &in) {
    codrv::CanRecord r{};
    const uint8_t sel = in.u8();
    CO_CAN_FRAME_T f{};
    chooseId(sel, in, f);
    r.id = (sel & 0x80u) != 0u ? codrv::RECORD_STATUS_ID : f.canId;
    r.flags = in.u32();
    r.length = static_cast<INTEGER16>(in.u16());
    in.bytes(r.data, 8);
    note("record", r.id, static_cast<uint16_t>(r.length));
    CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
    if (pSlot == nullptr) return;
    switch (codrv::decodeRecord(r, *pSlot)) {
        case codrv::RecordKind::STATUS: {
            const codrv::StatusActions act = codrv::decodeStatus(r.flags);
            coCommStateEvent(act.stateEvent);
            for (unsigned i = 0; i < act.overruns; i++)
                coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
            break;
        }
        case codrv::RecordKind::DATA:
            if (pSlot->len > 8u) oracle::fail("driver decoded a record to length %u", pSlot->len);
            coQueueReceiveBufferIsFilled();
            coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
            break;
        case codrv::RecordKind::INVALID:
            if (r.length >= 0 && r.length <= 8)
                oracle::fail("driver dropped a record of length %d", r.length);
            break;
    }
    passes(2);
}

/* SDO helpers keep the toggle of the transfer they think is open. */
uint8_t upToggle = 0u;
uint8_t downToggle = 0u;

void sdoRequest(const uint8_t (&b)[8]) {
    CO_CAN_FRAME_T f{};
    f.canId = 0x600u + kNodeId;
    f.len = 8u;
    std::memcpy(f.data, b, 8);
    fakedrv::offer(f);
    passes(2);
}

void sdoOp(Input &in) {
    static const uint8_t cmds[] = {0x40, 0x40, 0x60, 0x70, 0x2F, 0x2B, 0x27, 0x23,
                                   0x22, 0x21, 0x20, 0x80, 0xA0, 0xC0, 0xE0, 0x00,
                                   0x10, 0x01, 0x0F, 0x2E, 0x42, 0x61};
    const uint8_t c = in.u8();
    const uint8_t cmd = c < 0xF0u ? cmds[c % sizeof cmds] : in.u8();
    const uint8_t ix = in.u8();
    uint16_t index;
    if (ix < 2u * CO_OD_ASSIGN_CNT) {
        index = od_assign[ix % CO_OD_ASSIGN_CNT].index;
    } else if (ix < 0xF0u) {
        static const uint16_t others[] = {0x0000, 0x0005, 0x1002, 0x1010, 0x1200, 0x1401,
                                          0x1801, 0x1FFF, 0x2000, 0x5FFF, 0x6201, 0xFFFF};
        index = others[ix % (sizeof others / sizeof others[0])];
    } else {
        index = in.u16();
    }
    const uint8_t s = in.u8();
    const uint8_t sub = (s & 0x80u) != 0u ? s : s % 8u;
    uint8_t b[8] = {cmd, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub};
    in.bytes(&b[4], 4);
    if ((cmd & 0xE0u) == 0x40u) upToggle = 0u;
    if ((cmd & 0xE0u) == 0x20u) downToggle = 0u;
    note("sdo", static_cast<uint32_t>(cmd) << 24 | index << 8 | sub, b[4]);
    sdoRequest(b);
}

void uploadOp(Input &in) {
    const unsigned n = 1u + in.u8() % 40u;
    note("upload", n);
    for (unsigned i = 0; i < n; i++) {
        const uint8_t b[8] = {static_cast<uint8_t>(0x60u | upToggle)};
        upToggle ^= 0x10u;
        sdoRequest(b);
    }
}

void downloadOp(Input &in) {
    const uint8_t ctl = in.u8();
    uint8_t b[8] = {static_cast<uint8_t>(downToggle | (ctl & 0x0Eu) | ((ctl >> 4) & 1u))};
    in.bytes(&b[1], 7);
    downToggle ^= 0x10u;
    note("download", b[0]);
    sdoRequest(b);
}

void nmtOp(Input &in) {
    static const uint8_t specifiers[] = {0x01, 0x02, 0x80, 0x81, 0x82, 0x01, 0x80};
    const uint8_t c = in.u8();
    const uint8_t cs = c < 0xF0u ? specifiers[c % sizeof specifiers] : in.u8();
    const uint8_t n = in.u8();
    const uint8_t node = n < 0x80u ? kNodeId : (n < 0xC0u ? 0u : n);
    CO_CAN_FRAME_T f{};
    f.len = 2u;
    f.data[0] = cs;
    f.data[1] = node;
    note("nmt", cs, node);
    fakedrv::offer(f);
    passes(2);
}

void localNmtOp(Input &in) {
    static const CO_NMT_STATE_T states[] = {
        CO_NMT_STATE_OPERATIONAL,       CO_NMT_STATE_STOPPED,    CO_NMT_STATE_PREOP,
        CO_NMT_STATE_RESET_NODE,        CO_NMT_STATE_RESET_COMM, CO_NMT_STATE_UNKNOWN,
        static_cast<CO_NMT_STATE_T>(42)};
    const CO_NMT_STATE_T s = states[in.u8() % (sizeof states / sizeof states[0])];
    note("localnmt", s);
    (void)oracle::localStateReq(s);
}

void driverOp(Input &in) {
    const uint8_t m = in.u8();
    note("driver", m % 6u);
    switch (m % 6u) {
        case 1:
            fakedrv::refuseWrites(-1);
            break;
        case 2:
            fakedrv::refuseWrites(1 + in.u8() % 8);
            break;
        case 3:
            (void)codrvCanDisable();
            break;
        case 4:
            (void)codrvCanEnable();
            break;
        default:
            fakedrv::refuseWrites(0);
            break;
    }
}

void ticksOp(Input &in) {
    const unsigned n = 1u + in.u8() % 64u;
    note("ticks", n);
    for (unsigned i = 0; i < n; i++) {
        coTimerTick();
        coCommTask();
    }
}

void timeJumpOp(Input &in) {
    const unsigned n = 1u + in.u8();
    note("timejump", n);
    for (unsigned i = 0; i < n; i++) coTimerTick();
    coCommTask();
}

void canEventOp(Input &in) {
    const auto ev = static_cast<CO_COMM_STATE_EVENT_T>(in.u8() % 13u);
    note("canevent", ev);
    coCommStateEvent(ev);
    coCommTask();
}

/* The application's indications. The asking ones answer what the input set last; all of them
 * report to the oracle. */
RET_T verdicts[static_cast<unsigned>(oracle::Ind::count)];

RET_T verdictOf(oracle::Ind which, BOOL_T execute) {
    return oracle::indication(which, execute, verdicts[static_cast<unsigned>(which)]);
}

RET_T sdoReadInd(BOOL_T execute, UNSIGNED8, UNSIGNED16, UNSIGNED8) {
    return verdictOf(oracle::Ind::sdoRead, execute);
}

RET_T sdoCheckWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *pData) {
    if (pData == nullptr) oracle::fail("check-write indication without data");
    return verdictOf(oracle::Ind::sdoCheckWrite, execute);
}

RET_T sdoWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16, UNSIGNED8) {
    return verdictOf(oracle::Ind::sdoWrite, execute);
}

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute == CO_FALSE) {
        if (newState != CO_NMT_STATE_OPERATIONAL) oracle::fail("asked about state %u", newState);
        return verdictOf(oracle::Ind::nmt, CO_FALSE);
    }
    oracle::nmtInformed(newState);
    return RET_OK;
}

RET_T emcyInd(UNSIGNED16, const UNSIGNED8 *) {
    return verdictOf(oracle::Ind::emcy, CO_FALSE);
}

void pdoInd(UNSIGNED16 pdoNr) {
    oracle::pdoIndicated(pdoNr);
}

void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T) {
    oracle::bootUpIndicated(node, state);
}

void canStateInd(CO_CAN_STATE_T state) {
    if (state != CO_CAN_STATE_BUS_OFF && state != CO_CAN_STATE_BUS_ON &&
        state != CO_CAN_STATE_PASSIVE)
        oracle::fail("CAN state indication with %u", state);
}

void commEventInd(CO_COMM_STATE_EVENT_T event) {
    if (event < CO_COMM_STATE_EVENT_CAN_OVERRUN || event > CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY)
        oracle::fail("communication event indication with %u", event);
}

void registerIndications() {
    for (RET_T &v : verdicts) v = RET_OK;
    const bool ok =
        coEventRegister_SDO_SERVER_READ(sdoReadInd) == RET_OK &&
        coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckWriteInd) == RET_OK &&
        coEventRegister_SDO_SERVER_WRITE(sdoWriteInd) == RET_OK &&
        coEventRegister_NMT(nmtInd) == RET_OK && coEventRegister_EMCY(emcyInd) == RET_OK &&
        coEventRegister_PDO(pdoInd) == RET_OK && coEventRegister_ERRCTRL(errCtrlInd) == RET_OK &&
        coEventRegister_CAN_STATE(canStateInd) == RET_OK &&
        coEventRegister_COMM_EVENT(commEventInd) == RET_OK;
    if (!ok) oracle::fail("an indication could not be registered");
}

void verdictOp(Input &in) {
    static const RET_T answers[] = {RET_OK,
                                    RET_SDO_INVALID_VALUE,
                                    RET_OK,
                                    RET_NO_READ_PERM,
                                    RET_ERROR_STORE,
                                    RET_HARDWARE_ERROR,
                                    RET_ERROR_PRESENT_DEVICE_STATE,
                                    RET_INTERNAL_ERROR};
    const unsigned which = in.u8() % static_cast<unsigned>(oracle::Ind::count);
    const RET_T v = answers[in.u8() % (sizeof answers / sizeof answers[0])];
    note("verdict", which, v);
    verdicts[which] = v;
}

/* The application data behind the dictionary as at program start: the stack leaves
 * strings and entries without defaults alone at start-up, so without this an input would
 * see what the one before it wrote. */
struct AppData {
    UNSIGNED8 u8[sizeof od_u8];
    UNSIGNED16 u16[sizeof od_u16 / sizeof od_u16[0]];
    UNSIGNED32 u32[sizeof od_u32 / sizeof od_u32[0]];
    VIS_STRING vs[sizeof od_vis_string / sizeof od_vis_string[0]];
    UNSIGNED32 vsLen[sizeof od_vis_string_len / sizeof od_vis_string_len[0]];
    char uname[sizeof ::uname], uptime[sizeof ::uptime], date[sizeof ::date];
    char notification[sizeof ::notification];
};

void restoreAppData() {
    static bool saved = false;
    static AppData pristine;
    if (!saved) {
        std::memcpy(pristine.u8, od_u8, sizeof od_u8);
        std::memcpy(pristine.u16, od_u16, sizeof od_u16);
        std::memcpy(pristine.u32, od_u32, sizeof od_u32);
        std::memcpy(pristine.vs, od_vis_string, sizeof od_vis_string);
        std::memcpy(pristine.vsLen, od_vis_string_len, sizeof od_vis_string_len);
        std::memcpy(pristine.uname, uname, sizeof uname);
        std::memcpy(pristine.uptime, uptime, sizeof uptime);
        std::memcpy(pristine.date, date, sizeof date);
        std::memcpy(pristine.notification, notification, sizeof notification);
        saved = true;
        trace = std::getenv("FUZZ_STACK_TRACE") != nullptr;
        oracle::traceSent(trace);
        return;
    }
    std::memcpy(od_u8, pristine.u8, sizeof od_u8);
    std::memcpy(od_u16, pristine.u16, sizeof od_u16);
    std::memcpy(od_u32, pristine.u32, sizeof od_u32);
    std::memcpy(od_vis_string, pristine.vs, sizeof od_vis_string);
    std::memcpy(od_vis_string_len, pristine.vsLen, sizeof od_vis_string_len);
    std::memcpy(uname, pristine.uname, sizeof uname);
    std::memcpy(uptime, pristine.uptime, sizeof uptime);
    std::memcpy(date, pristine.date, sizeof date);
    std::memcpy(notification, pristine.notification, sizeof notification);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    restoreAppData();
    oracle::resetModel();
    fakedrv::reset();
    if (coCanOpenStackInit(nullptr) != RET_OK) oracle::fail("stack start-up failed");
    registerIndications();
    (void)codrvCanEnable();
    passes(8);
    oracle::begin();
    upToggle = downToggle = 0u;

    Input in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.u8();
        switch (op % kOpCount) {
            case kOpFrame:
            case kOpFrame2:
                frameOp(in);
                break;
            case kOpSdo:
                sdoOp(in);
                break;
            case kOpUpload:
                uploadOp(in);
                break;
            case kOpDownload:
                downloadOp(in);
                break;
            case kOpTicks:
                ticksOp(in);
                break;
            case kOpNmt:
                nmtOp(in);
                break;
            case kOpLocalNmt:
                localNmtOp(in);
                break;
            case kOpDriver:
                driverOp(in);
                break;
            case kOpPasses:
                passes(1u + in.u8() % 16u);
                break;
            case kOpCanEvent:
                canEventOp(in);
                break;
            case kOpTimeJump:
                timeJumpOp(in);
                break;
            case kOpRecord:
                recordOp(in);
                break;
            case kOpVerdict:
                verdictOp(in);
                break;
            default:
                break;
        }
        oracle::checkQuiescent("after an operation");
    }
    oracle::drainAndFinish();
    return 0;
}
