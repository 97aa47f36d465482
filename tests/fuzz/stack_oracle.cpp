// Invariants of the whole stack under arbitrary input. See stack_oracle.h.
//
// The transmit queue is followed by a model that knows only the queue's contract: a frame
// accepted by icoTransmitMessage takes a buffer unless it replaces or repeats the last
// frame of its COB that has not left yet; a COB held back by its inhibit time keeps one held
// frame, which newer data replaces; frames of one COB leave in the order queued; a buffer is
// free again once the queue handler retired its frame. The fake driver is
// synchronous (it takes or refuses a frame inside codrvCanStartTransmission), so between
// two stack calls every entry is either waiting (in the model) or sent and not yet retired.
#include "stack_oracle.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "fake_driver.h"
#include "gen_objdict.h"

extern "C" {
#include "ico_cobhandler.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "co_timer.h"
}

extern "C" {
void __real_icoSdoServerHandler(const CO_RX_MESSAGE_T *pMsg);
void __real_icoNmtMsgHandler(const CO_RX_MESSAGE_T *pMsg);
void __real_icoNmtErrorCtrlHandler(const CO_RX_MESSAGE_T *pMsg);
void __real_icoPdoRtrHandler(const CO_RX_MESSAGE_T *pMsg);
void __real_icoPdoReceiveHandler(const CO_RX_MESSAGE_T *pMsg);
RET_T __real_icoTransmitMessage(UNSIGNED16 cob, const UNSIGNED8 *pData, UNSIGNED8 flags);
void __real_icoQueueHandler(void);
void __real_coQueueInit(void);
RET_T __real_codrvCanStartTransmission(void);
}

namespace oracle {

void fail(const char *fmt, ...) {
    std::fprintf(stderr, "\n*** fuzz_stack: invariant violated: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    __builtin_trap();
}

namespace {

constexpr unsigned kServices = 9u; /* CO_COB_SERVICE_T values 0..8 */
constexpr UNSIGNED8 kNodeId = CO_NODE_ID;
constexpr unsigned kMaxValue = 256u;
constexpr UNSIGNED16 kTpdoMap = 0x1A00u;

/* ---- the dictionary as values ----------------------------------------------------- */

struct Entry {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    UNSIGNED16 attr;
    const CO_OBJECT_DESC_T *desc;
    bool serviceHeld; /* changes with the node's own errors: error register, history */
    const void *addr; /* where the value lives; fixed for the whole input */
    UNSIGNED32 size;
};

struct Value {
    RET_T ret;
    UNSIGNED32 len;
    UNSIGNED8 bytes[kMaxValue];
};

struct Snapshot {
    Value v[CO_OD_DESC_CNT];
};

Entry entries[CO_OD_DESC_CNT];
unsigned entryCnt = 0u;

void buildEntries() {
    if (entryCnt != 0u) return;
    for (const CO_OD_ASSIGN_T &a : od_assign) {
        for (unsigned k = 0; k < a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = od_description[a.odDescIdx + k];
            Entry &e = entries[entryCnt++];
            e.index = a.index;
            e.sub = d.subIndex;
            e.attr = d.attr;
            e.desc = &d;
            e.serviceHeld = a.index == 0x1001u || a.index == 0x1003u;
        }
    }
}

/* Where each value lives, as the dictionary resolves it after start-up. The snapshots copy
 * the values from there: reading through the dictionary's own code for every check would
 * cost most of the run time and blur the coverage the input itself reaches. */
void locateValues() {
    for (unsigned i = 0; i < entryCnt; i++) {
        Entry &e = entries[i];
        e.addr = coOdGetObjAddr(e.index, e.sub);
        e.size = coOdGetObjSize(e.desc);
        if (e.size > kMaxValue)
            fail("%04X:%u is %u bytes, more than the oracle reads", e.index, e.sub, e.size);
    }
}

void readAll(Snapshot &s) {
    for (unsigned i = 0; i < entryCnt; i++) {
        Value &v = s.v[i];
        const Entry &e = entries[i];
        v.ret = e.addr != nullptr ? RET_OK : RET_VALUE_NOT_AVAILABLE;
        v.len = e.addr != nullptr ? e.size : 0u;
        if (v.len != 0u) std::memcpy(v.bytes, e.addr, v.len);
    }
}

bool same(const Value &a, const Value &b) {
    return a.ret == b.ret && a.len == b.len && std::memcmp(a.bytes, b.bytes, a.len) == 0;
}

/* Entry value in bus byte order; false when it cannot be read. */
bool busValue(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED32 offset, UNSIGNED32 len, UNSIGNED8 *out) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (coOdGetObjDescPtr(index, sub, &pDesc) != RET_OK) return false;
    return icoOdGetObj(pDesc, out, offset, len, CO_FALSE) == RET_OK;
}

const Entry *entryOf(UNSIGNED16 index, UNSIGNED8 sub) {
    for (unsigned i = 0; i < entryCnt; i++)
        if (entries[i].index == index && entries[i].sub == sub) return &entries[i];
    return nullptr;
}

/* A 32-bit value read where it lives (the COB checks run after every step). */
UNSIGNED32 u32At(UNSIGNED16 index, UNSIGNED8 sub) {
    const Entry *e = entryOf(index, sub);
    if (e == nullptr || e->addr == nullptr || e->size != 4u)
        fail("%04X:%u is not a 32-bit value", index, sub);
    UNSIGNED32 v;
    std::memcpy(&v, e->addr, sizeof v);
    return v;
}

UNSIGNED32 u32Of(UNSIGNED16 index, UNSIGNED8 sub) {
    UNSIGNED32 v = 0u;
    if (coOdGetObj_u32(index, sub, &v) != RET_OK) fail("%04X:%u cannot be read", index, sub);
    return v;
}

UNSIGNED8 u8Of(UNSIGNED16 index, UNSIGNED8 sub) {
    UNSIGNED8 v = 0u;
    if (coOdGetObj_u8(index, sub, &v) != RET_OK) fail("%04X:%u cannot be read", index, sub);
    return v;
}

UNSIGNED32 le32(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED32>(p[0]) | static_cast<UNSIGNED32>(p[1]) << 8 |
           static_cast<UNSIGNED32>(p[2]) << 16 | static_cast<UNSIGNED32>(p[3]) << 24;
}

Snapshot initial; /* after start-up: the defaults */
Snapshot last;    /* after the last check */
Snapshot pool[4]; /* before/after of handler calls; handlers nest one level */
unsigned poolDepth = 0u;

Snapshot &takeSnapshot() {
    if (poolDepth >= sizeof pool / sizeof pool[0]) fail("handlers nested too deep");
    Snapshot &s = pool[poolDepth++];
    readAll(s);
    return s;
}

std::vector<UNSIGNED32> rpdoMapped; /* index << 8 | sub of what the RPDO writes */

/* What a change of entry i is allowed to be. */
enum class Allow { nothing, target, rpdoOutputs, resetComm, resetNode };

void checkChanges(const Snapshot &before, const Snapshot &after, Allow allow, UNSIGNED16 tIndex,
                  UNSIGNED8 tSub, const char *where) {
    for (unsigned i = 0; i < entryCnt; i++) {
        const Entry &e = entries[i];
        if (e.serviceHeld || same(before.v[i], after.v[i])) continue;
        const bool writable = (e.attr & CO_OD_WRITABLE) != 0u;
        bool ok = false;
        switch (allow) {
            case Allow::nothing:
                break;
            case Allow::target:
                ok = writable && e.index == tIndex && e.sub == tSub;
                break;
            case Allow::rpdoOutputs:
                ok = std::find(rpdoMapped.begin(), rpdoMapped.end(),
                               static_cast<UNSIGNED32>(e.index) << 8 | e.sub) != rpdoMapped.end();
                break;
            case Allow::resetComm:
                ok = e.index >= 0x1000u && e.index <= 0x1FFFu && same(after.v[i], initial.v[i]);
                break;
            case Allow::resetNode:
                ok = same(after.v[i], initial.v[i]);
                break;
        }
        if (!ok) {
            fail("%s changed %04X:%u (%s), which that path must not change", where, e.index, e.sub,
                 writable ? "writable" : "read-only");
        }
    }
}

/* ---- the COB table ------------------------------------------------------------------ */

UNSIGNED16 maxInhibitSeen = 0u;
UNSIGNED8 rpdoLen = 0u; /* bytes the RPDO's constant mapping takes */

bool restricted11(UNSIGNED32 id) {
    return id <= 0x07Fu || (id >= 0x101u && id <= 0x180u) || (id >= 0x581u && id <= 0x5FFu) ||
           (id >= 0x601u && id <= 0x67Fu) || (id >= 0x6E0u && id <= 0x6FFu) || id >= 0x701u;
}

bool cobMatches(const CO_COB_T &c, UNSIGNED32 cobId) {
    return (cobId & CO_COB_INVALID) == 0u && (cobId & CO_COB_ID_MASK) == c.canId &&
           ((cobId & CO_COB_29BIT) != 0u) == (c.extended != CO_FALSE);
}

const char *serviceName(unsigned s) {
    static const char *names[kServices] = {
        "SDO server", "SDO client", "NMT", "error control", "TPDO", "RPDO", "SYNC", "TIME", "EMCY"};
    return s < kServices ? names[s] : "unknown";
}

void checkCob(UNSIGNED16 cob, const char *where) {
    const CO_COB_T *p = icoCobGetPointer(cob);
    if (p == nullptr) return;
    maxInhibitSeen = std::max(maxInhibitSeen, p->inhibit);
    const unsigned s = p->service;
    const bool tx = p->direction == CO_COB_DIR_TRANSMIT;
    if (p->enabled == CO_FALSE) {
        /* with a valid node-id these are always on outside a reset */
        if (s == CO_COB_SERVICE_SDO_SERVER || s == CO_COB_SERVICE_NMT ||
            s == CO_COB_SERVICE_ERRCTRL)
            fail("%s: the %s %s COB is off", where, serviceName(s), tx ? "transmit" : "receive");
        return;
    }
    if (p->len > 8u)
        fail("%s: COB %u (%s) enabled with length %u", where, cob, serviceName(s), p->len);
    if (p->extended == CO_FALSE && p->canId > 0x7FFu)
        fail("%s: COB %u (%s) has 11-bit identifier %X", where, cob, serviceName(s), p->canId);
    bool ok = false;
    switch (s) {
        case CO_COB_SERVICE_SDO_SERVER:
            ok = p->len == 8u && cobMatches(*p, u32At(0x1200u, tx ? 2u : 1u));
            break;
        case CO_COB_SERVICE_NMT:
            ok = !tx && p->canId == 0u && p->extended == CO_FALSE && p->len == 2u;
            break;
        case CO_COB_SERVICE_ERRCTRL:
            ok = tx && p->canId == 0x700u + kNodeId && p->extended == CO_FALSE && p->len == 1u;
            break;
        case CO_COB_SERVICE_EMCY:
            ok = tx && p->len == 8u && cobMatches(*p, u32At(0x1014u, 0u));
            break;
        case CO_COB_SERVICE_TPDO: {
            const UNSIGNED32 v = u32At(0x1800u, 1u);
            ok = tx && cobMatches(*p, v) && (p->rtr != CO_FALSE) == ((v & CO_COB_RTR_BIT) == 0u) &&
                 (p->extended != CO_FALSE || !restricted11(p->canId));
            break;
        }
        case CO_COB_SERVICE_RPDO:
            ok = !tx && cobMatches(*p, u32At(0x1400u, 1u)) &&
                 (p->extended != CO_FALSE || !restricted11(p->canId));
            break;
        default:
            break;
    }
    if (!ok) {
        fail(
            "%s: enabled %s COB %u has identifier %X%s len %u, which the dictionary does not give "
            "it",
            where, serviceName(s), cob, p->canId, p->extended ? " (29-bit)" : "", p->len);
    }
}

void checkCobs(const char *where) {
    for (UNSIGNED16 cob = 0; cob < CO_COB_CNT; cob++) checkCob(cob, where);
}

UNSIGNED16 cobOfService(CO_COB_SERVICE_T service, CO_COB_DIR_T dir) {
    for (UNSIGNED16 cob = 0; cob < CO_COB_CNT; cob++) {
        const CO_COB_T *p = icoCobGetPointer(cob);
        if (p != nullptr && p->service == service && p->direction == dir) return cob;
    }
    return CO_COB_NONE;
}

/* ---- the transmit queue model --------------------------------------------------------- */

struct Pending {
    UNSIGNED16 cob;
    UNSIGNED32 id;
    bool ext;
    bool rtr;
    UNSIGNED8 len;
    UNSIGNED8 data[8];
    bool held; /* waits out the COB's inhibit time (in the queue's inhibit list) */
};

std::vector<Pending> pending;      /* waiting or held, in the order queued */
std::vector<UNSIGNED16> unretired; /* COBs of frames sent, buffer not yet given back */
std::vector<const void *> handles;
std::size_t sentTotal = 0u;

Pending *lastPendingOf(UNSIGNED16 cob) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        if (it->cob == cob) return &*it;
    return nullptr;
}

bool inhibitRunning(const CO_COB_T &c) {
    return c.inhTimer.fct != nullptr && coTimerIsActive(&c.inhTimer) != CO_FALSE;
}

/* Whether a frame of the COB is in the transmit list: waiting there or sent, not retired. */
bool inTransmitList(UNSIGNED16 cob) {
    for (const Pending &p : pending)
        if (p.cob == cob && !p.held) return true;
    return std::find(unretired.begin(), unretired.end(), cob) != unretired.end();
}

/* The queue releases a held frame when the inhibit time ends (the timer is not running and no
 * frame of the COB is ahead of it) or when the inhibit time is set to 0; the model follows
 * before each decision that depends on it. */
Pending *settleHeld(const CO_COB_T &c, UNSIGNED16 cob) {
    Pending *pHeld = nullptr;
    for (Pending &p : pending)
        if (p.cob == cob && p.held) {
            if (pHeld != nullptr) fail("COB %u has two held frames", cob);
            pHeld = &p;
        }
    if (pHeld == nullptr) return nullptr;
    if (c.inhibit == 0u || (!inhibitRunning(c) && !inTransmitList(cob))) {
        pHeld->held = false;
        return nullptr;
    }
    return pHeld;
}

bool traceFrames = false;

void onSent(const CO_CAN_FRAME_T &f) {
    sentTotal++;
    if (traceFrames) {
        std::fprintf(stderr, "   sent %03X%s [%u]", f.canId, f.rtr ? " R" : "", f.len);
        for (unsigned i = 0; i < f.len && i < 8u; i++) std::fprintf(stderr, " %02X", f.data[i]);
        std::fprintf(stderr, "\n");
    }
    if (f.len > 8u) fail("frame %X sent with length %u", f.canId, f.len);
    if (f.txHandle == nullptr) fail("frame %X reached the driver without its entry", f.canId);
    if (std::find(handles.begin(), handles.end(), f.txHandle) == handles.end()) {
        handles.push_back(f.txHandle);
        if (handles.size() > CO_TR_BUFFER_CNT)
            fail("the driver saw %zu different transmit entries; the queue has %u", handles.size(),
                 CO_TR_BUFFER_CNT);
    }
    UNSIGNED32 seenCobs = 0u;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const UNSIGNED32 bit = 1u << (it->cob & 31u);
        const bool oldestOfCob = (seenCobs & bit) == 0u;
        seenCobs |= bit;
        if (!oldestOfCob) continue;
        if (it->id == f.canId && it->ext == (f.extended != CO_FALSE) &&
            it->rtr == (f.rtr != CO_FALSE) && it->len == f.len &&
            std::memcmp(it->data, f.data, f.len) == 0) {
            unretired.push_back(it->cob);
            pending.erase(it);
            return;
        }
    }
    char text[40];
    int n = std::snprintf(text, sizeof text, "%X#", f.canId);
    for (unsigned i = 0; i < f.len && i < 8u && n < 36; i++)
        n += std::snprintf(text + n, sizeof text - n, "%02X", f.data[i]);
    fail("frame %s left although it was not the oldest waiting frame of any COB", text);
}

void processSent() {
    auto &v = fakedrv::sent();
    for (const CO_CAN_FRAME_T &f : v) onSent(f);
    v.clear();
}

/* TPDO data as the dictionary's mapping packs it: index and sub-index of each entry name the
 * object, whose own size is what the PDO carries (the entry's length field is not compared
 * with it). False when an entry names nothing that can be read. */
bool tpdoExpected(UNSIGNED8 *out, UNSIGNED8 *pLen) {
    const UNSIGNED8 cnt = u8Of(kTpdoMap, 0u);
    unsigned offset = 0u;
    for (UNSIGNED8 i = 1u; i <= cnt; i++) {
        const UNSIGNED32 val = u32Of(kTpdoMap, i);
        const UNSIGNED16 index = static_cast<UNSIGNED16>(val >> 16);
        const UNSIGNED8 sub = static_cast<UNSIGNED8>(val >> 8);
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        if (coOdGetObjDescPtr(index, sub, &pDesc) != RET_OK) return false;
        const UNSIGNED32 bytes = coOdGetObjSize(pDesc);
        if (bytes == 0u || offset + bytes > 8u) return false;
        if (!busValue(index, sub, 0u, bytes, out + offset)) return false;
        offset += bytes;
    }
    *pLen = static_cast<UNSIGNED8>(offset);
    return true;
}

bool probing = false; /* the drain's own frames, queued in whatever state the input left */

/* What the node may send in its NMT state (CiA 301): PDOs only when Operational, nothing but
 * error control when Stopped. */
void checkStateAllows(const CO_COB_T &c) {
    const CO_NMT_STATE_T state = coNmtGetState();
    if (probing) return;
    if (c.service == CO_COB_SERVICE_TPDO && state != CO_NMT_STATE_OPERATIONAL)
        fail("TPDO queued in state %u", state);
    if (state == CO_NMT_STATE_STOPPED && c.service != CO_COB_SERVICE_ERRCTRL)
        fail("%s frame queued while Stopped", serviceName(c.service));
}

void checkQueuedContent(const CO_COB_T &c, const Pending &p) {
    checkStateAllows(c);
    switch (c.service) {
        case CO_COB_SERVICE_ERRCTRL: {
            const UNSIGNED8 b = p.data[0];
            if (p.len != 1u || (b != 0u && b != CO_NMT_STATE_STOPPED &&
                                b != CO_NMT_STATE_OPERATIONAL && b != CO_NMT_STATE_PREOP))
                fail("error control frame with length %u and state byte %02X", p.len, b);
            break;
        }
        case CO_COB_SERVICE_EMCY: {
            const unsigned code = p.data[0] | p.data[1] << 8;
            if (p.len != 8u || (code >= 0x100u && (p.data[2] & 0x01u) == 0u))
                fail("EMCY %04X without the generic error bit (register %02X)", code, p.data[2]);
            break;
        }
        case CO_COB_SERVICE_TPDO: {
            UNSIGNED8 expect[8] = {0};
            UNSIGNED8 len = 0u;
            if (!tpdoExpected(expect, &len))
                fail("TPDO queued although its mapping names an entry that cannot be read");
            if (len != p.len || std::memcmp(expect, p.data, len) != 0)
                fail("TPDO queued with length %u, the mapping packs %u bytes / other values", p.len,
                     len);
            break;
        }
        default:
            break;
    }
}

/* ---- handler contexts ----------------------------------------------------------------- */

constexpr unsigned kInds = static_cast<unsigned>(Ind::count);

struct HandlerCtx {
    unsigned attempts[kServices];
    unsigned oks[kServices];
    RET_T firstRet[kServices];
    UNSIGNED8 firstOk[kServices][8];
    RET_T refused[kInds]; /* RET_OK: the indication agreed (or was not asked) */
    unsigned informed[kInds];
    CO_NMT_STATE_T nmtStates[8]; /* states the NMT indication was told, in order */
    unsigned nmtStateCnt;
    unsigned pdoInds;
    unsigned bootUps;
    UNSIGNED8 bootUpNode;
};

HandlerCtx *ctx = nullptr;

/* ---- SDO client view ------------------------------------------------------------------ */

struct Upload {
    bool open = false;
    UNSIGNED16 index = 0u;
    UNSIGNED8 sub = 0u;
    UNSIGNED32 size = 0u;
    UNSIGNED32 offset = 0u;
    UNSIGNED8 toggle = 0u;
};

struct Download {
    bool open = false;
    UNSIGNED16 index = 0u;
    UNSIGNED8 sub = 0u;
    UNSIGNED8 toggle = 0u;
    UNSIGNED32 announced = 0u; /* the size indication of the initiate */
    std::vector<UNSIGNED8> data;
};

Upload up;
Download dn;

/* The abort code of the results the fuzz target's indications refuse with (CiA 301). */
UNSIGNED32 abortCodeOf(RET_T ret) {
    switch (ret) {
        case RET_SDO_INVALID_VALUE:
            return 0x06090030u;
        case RET_NO_READ_PERM:
            return 0x06010001u;
        case RET_NO_WRITE_PERM:
            return 0x06010002u;
        case RET_ERROR_STORE:
            return 0x08000020u;
        case RET_HARDWARE_ERROR:
            return 0x06060000u;
        case RET_ERROR_PRESENT_DEVICE_STATE:
            return 0x08000022u;
        default:
            return 0x08000000u;
    }
}

bool knownAbortCode(UNSIGNED32 code) {
    static const UNSIGNED32 codes[] = {
        0x05030000u, 0x05040000u, 0x05040001u, 0x05040002u, 0x05040003u, 0x05040004u, 0x05040005u,
        0x06010000u, 0x06010001u, 0x06010002u, 0x06020000u, 0x06040047u, 0x06060000u, 0x06070010u,
        0x06070012u, 0x06070013u, 0x06090011u, 0x06090030u, 0x06040041u, 0x06040042u, 0x06040043u,
        0x08000020u, 0x08000022u, 0x08000024u, 0x08000000u};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

void expectBusValue(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED32 offset, const UNSIGNED8 *bytes,
                    UNSIGNED32 n, const char *what) {
    if (n == 0u) return;
    UNSIGNED8 buf[kMaxValue];
    if (n > sizeof buf || !busValue(index, sub, offset, n, buf))
        fail("%s: %04X:%u cannot be read at %u+%u", what, index, sub, offset, n);
    if (std::memcmp(buf, bytes, n) != 0)
        fail("%s: %04X:%u at offset %u does not hold the transferred bytes", what, index, sub,
             offset);
}

void checkSdo(const CO_RX_MESSAGE_T &m, CO_NMT_STATE_T state, const HandlerCtx &c,
              const Snapshot &before, const Snapshot &after) {
    const CO_CAN_FRAME_T &f = m.frame;
    const unsigned sdo = CO_COB_SERVICE_SDO_SERVER;
    const unsigned att = c.attempts[sdo];
    const bool served = (state == CO_NMT_STATE_PREOP || state == CO_NMT_STATE_OPERATIONAL) &&
                        m.serviceNr == 0u && f.len == 8u;
    if (!served || f.rtr != CO_FALSE) {
        if (att > (f.rtr != CO_FALSE && served ? 1u : 0u))
            fail("SDO server answered a frame it must ignore (state %u, len %u, rtr %u)", state,
                 f.len, f.rtr);
        checkChanges(before, after, Allow::nothing, 0, 0, "an ignored SDO frame");
        return;
    }
    for (unsigned s = 0; s < kServices; s++) {
        if (s != sdo && c.attempts[s] != 0u && s != CO_COB_SERVICE_ERRCTRL)
            fail("an SDO request made the %s service send", serviceName(s));
    }

    const UNSIGNED8 ccs = f.data[0] & 0xE0u;
    const UNSIGNED16 index = static_cast<UNSIGNED16>(f.data[1] | f.data[2] << 8);
    const UNSIGNED8 sub = f.data[3];
    const UNSIGNED8 t = f.data[0] & 0x10u;

    if (ccs == 0x80u) {
        if (att != 0u) fail("SDO server answered a client abort");
        checkChanges(before, after, Allow::nothing, 0, 0, "an SDO abort request");
        up.open = dn.open = false;
        return;
    }
    if (c.oks[sdo] > 1u) fail("%u response frames to one SDO request", c.oks[sdo]);
    if (att == 0u) fail("SDO request %02X for %04X:%u got no answer", f.data[0], index, sub);
    if (att > 2u || (att == 2u && c.firstRet[sdo] == RET_OK))
        fail("%u frames queued for one SDO request", att);

    /* the entry a download may change, as this request finds the server */
    Allow allow = Allow::nothing;
    UNSIGNED16 tIndex = 0u;
    UNSIGNED8 tSub = 0u;
    if (ccs == 0x20u) {
        allow = Allow::target;
        tIndex = index;
        tSub = sub;
    } else if (ccs == 0x00u && dn.open && (f.data[0] & 0x01u) != 0u) {
        /* downloads are staged: only the last segment writes */
        allow = Allow::target;
        tIndex = dn.index;
        tSub = dn.sub;
    }
    if (allow == Allow::target && c.oks[sdo] != 0u && c.firstOk[sdo][0] == 0x80u) {
        /* refused before the data went in: sizes, room, protocol */
        static const UNSIGNED32 before[] = {0x05030000u, 0x05040001u, 0x05040005u,
                                            0x06070010u, 0x06070012u, 0x06070013u};
        const UNSIGNED32 code = le32(&c.firstOk[sdo][4]);
        if (std::find(std::begin(before), std::end(before), code) != std::end(before))
            allow = Allow::nothing;
    }
    const unsigned ir = static_cast<unsigned>(Ind::sdoRead);
    const unsigned ic = static_cast<unsigned>(Ind::sdoCheckWrite);
    const unsigned iw = static_cast<unsigned>(Ind::sdoWrite);
    if (c.refused[ic] != RET_OK) allow = Allow::nothing; /* asked before anything is written */
    if (c.refused[iw] != RET_OK && allow == Allow::target) {
        /* a refused write of at most 4 bytes is undone; longer data stays written */
        const CO_OBJECT_DESC_T *pTarget = nullptr;
        if (coOdGetObjDescPtr(tIndex, tSub, &pTarget) == RET_OK && coOdGetObjSize(pTarget) <= 4u)
            allow = Allow::nothing;
    }
    checkChanges(before, after, allow, tIndex, tSub, "an SDO request");
    RET_T refusal = RET_OK;
    for (unsigned i : {ir, ic, iw})
        if (c.refused[i] != RET_OK) refusal = c.refused[i];

    if (c.oks[sdo] == 0u) { /* the response did not fit into the queue: transfer ended */
        up.open = dn.open = false;
        return;
    }
    const UNSIGNED8 *r = c.firstOk[sdo];
    const bool busy = up.open || dn.open;

    if (refusal != RET_OK && r[0] != 0x80u)
        fail("request %02X for %04X:%u answered %02X although the application refused", f.data[0],
             index, sub, r[0]);
    if (r[0] == 0x80u) {
        const UNSIGNED32 code = le32(&r[4]);
        if (!knownAbortCode(code)) fail("SDO abort with unknown code %08X", code);
        if (refusal != RET_OK && code != abortCodeOf(refusal))
            fail("application refusal %u aborted with %08X", refusal, code);
        if (ccs >= 0xA0u && (code != 0x05040001u || std::memcmp(&r[1], &f.data[1], 3) != 0))
            fail("block/reserved request %02X aborted with %08X or another multiplexer", f.data[0],
                 code);
        if ((ccs == 0x20u || ccs == 0x40u) && busy && code != 0x05040001u)
            fail("initiate during an open transfer aborted with %08X", code);
        if (ccs == 0x60u && up.open && t != up.toggle && code != 0x05030000u)
            fail("upload segment with the wrong toggle aborted with %08X", code);
        if (ccs == 0x00u && dn.open && t != dn.toggle && code != 0x05030000u)
            fail("download segment with the wrong toggle aborted with %08X", code);
        if ((ccs == 0x60u && !up.open) || (ccs == 0x00u && !dn.open)) {
            if (code != 0x05040001u) fail("segment without a transfer aborted with %08X", code);
        }
        up.open = dn.open = false;
        return;
    }

    /* a successful response */
    if (ccs >= 0xA0u) fail("block/reserved request %02X answered with %02X", f.data[0], r[0]);
    if ((ccs == 0x20u || ccs == 0x40u) && busy)
        fail("initiate %02X served while a segmented transfer was open", f.data[0]);
    if ((ccs == 0x20u || ccs == 0x40u) && std::memcmp(&r[1], &f.data[1], 3) != 0)
        fail("response %02X carries another multiplexer than the request", r[0]);
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    switch (ccs) {
        case 0x40u: {
            if (coOdGetObjDescPtr(index, sub, &pDesc) != RET_OK ||
                (coOdGetObjAttribute(pDesc) & CO_OD_READABLE) == 0u)
                fail("upload of %04X:%u served, which is not readable", index, sub);
            const UNSIGNED32 size = coOdGetObjSize(pDesc);
            if ((r[0] & 0xF3u) == 0x43u) {
                const UNSIGNED32 n = 4u - ((r[0] >> 2) & 3u);
                if (n != size)
                    fail("expedited upload of %04X:%u says %u bytes, size %u", index, sub, n, size);
                expectBusValue(index, sub, 0, &r[4], n, "expedited upload");
                for (unsigned i = 4u + n; i < 8u; i++)
                    if (r[i] != 0u) fail("expedited upload: unused byte %u is %02X", i, r[i]);
            } else if (r[0] == 0x41u) {
                if (le32(&r[4]) != size || size <= 4u)
                    fail("segmented upload of %04X:%u announces %u bytes, size %u", index, sub,
                         le32(&r[4]), size);
                up = Upload{true, index, sub, size, 0u, 0u};
            } else {
                fail("initiate upload answered with %02X", r[0]);
            }
            break;
        }
        case 0x60u: {
            if (!up.open) fail("upload segment answered without an open upload");
            if (t != up.toggle) fail("upload segment with the wrong toggle answered with data");
            if ((r[0] & 0xE0u) != 0u || (r[0] & 0x10u) != t)
                fail("upload segment response %02X to request %02X", r[0], f.data[0]);
            const bool last = (r[0] & 1u) != 0u;
            const UNSIGNED32 n = last ? 7u - ((r[0] >> 1) & 7u) : 7u;
            if (!last && (r[0] & 0x0Eu) != 0u) fail("upload segment %02X: n without c", r[0]);
            const UNSIGNED32 left = up.size - up.offset;
            if (n > left || (last != (n == left)))
                fail("upload segment of %u bytes (last %d) with %u left", n, last, left);
            expectBusValue(up.index, up.sub, up.offset, &r[1], n, "upload segment");
            for (unsigned i = 1u + n; i < 8u; i++)
                if (r[i] != 0u) fail("upload segment: unused byte %u is %02X", i, r[i]);
            up.offset += n;
            up.toggle ^= 0x10u;
            if (last) up.open = false;
            break;
        }
        case 0x20u: {
            if (r[0] != 0x60u || le32(&r[4]) != 0u)
                fail("initiate download answered with %02X", r[0]);
            if (coOdGetObjDescPtr(index, sub, &pDesc) != RET_OK ||
                (coOdGetObjAttribute(pDesc) & CO_OD_WRITABLE) == 0u)
                fail("download to %04X:%u accepted, which is not writable", index, sub);
            const UNSIGNED32 size = coOdGetObjSize(pDesc);
            if ((f.data[0] & 0x02u) != 0u) {
                const UNSIGNED32 n = (f.data[0] & 0x01u) != 0u ? 4u - ((f.data[0] >> 2) & 3u)
                                                               : std::min<UNSIGNED32>(size, 4u);
                expectBusValue(index, sub, 0, &f.data[4], n, "expedited download");
            } else {
                dn.open = true;
                dn.index = index;
                dn.sub = sub;
                dn.toggle = 0u;
                dn.announced = le32(&f.data[4]);
                dn.data.clear();
            }
            break;
        }
        case 0x00u: {
            if (!dn.open) fail("download segment answered without an open download");
            if (t != dn.toggle) fail("download segment with the wrong toggle was accepted");
            if (r[0] != (0x20u | t))
                fail("download segment response %02X to %02X", r[0], f.data[0]);
            for (unsigned i = 1u; i < 8u; i++)
                if (r[i] != 0u) fail("download segment response: byte %u is %02X", i, r[i]);
            const unsigned n = 7u - ((f.data[0] >> 1) & 7u);
            dn.data.insert(dn.data.end(), &f.data[1], &f.data[1 + n]);
            dn.toggle ^= 0x10u;
            if (dn.data.size() > dn.announced)
                fail("download of %04X:%u took %zu bytes, %u announced", dn.index, dn.sub,
                     dn.data.size(), dn.announced);
            if ((f.data[0] & 1u) != 0u) {
                if (dn.data.size() != dn.announced)
                    fail("download of %04X:%u completed with %zu bytes, %u announced", dn.index,
                         dn.sub, dn.data.size(), dn.announced);
                dn.open = false;
                expectBusValue(dn.index, dn.sub, 0, dn.data.data(),
                               static_cast<UNSIGNED32>(dn.data.size()), "segmented download");
            }
            break;
        }
        default:
            break;
    }
}

/* A frame of the SDO server outside a request: only the time-out's abort of the open
 * transfer, with its multiplexer. */
void sdoTimedOut(const Pending &p) {
    const UNSIGNED32 code = le32(&p.data[4]);
    const UNSIGNED16 index = static_cast<UNSIGNED16>(p.data[1] | p.data[2] << 8);
    if (p.data[0] != 0x80u || code != 0x05040000u)
        fail("SDO frame %02X (code %08X) queued outside a request", p.data[0], code);
    const bool openHere = (up.open && up.index == index && up.sub == p.data[3]) ||
                          (dn.open && dn.index == index && dn.sub == p.data[3]);
    if (!openHere) fail("time-out abort for %04X:%u, which is not open", index, p.data[3]);
    up.open = dn.open = false;
}

/* ---- NMT ------------------------------------------------------------------------------ */

void checkNmt(const CO_RX_MESSAGE_T &m, CO_NMT_STATE_T stateBefore, const HandlerCtx &c,
              const Snapshot &before, const Snapshot &after) {
    const CO_CAN_FRAME_T &f = m.frame;
    const bool command = f.canId == 0u && f.extended == CO_FALSE && f.rtr == CO_FALSE &&
                         f.len == 2u && (f.data[1] == kNodeId || f.data[1] == 0u);
    const UNSIGNED8 cs = command ? f.data[0] : 0u;
    CO_NMT_STATE_T expect = stateBefore;
    Allow allow = Allow::nothing;
    switch (cs) {
        case 0x01u:
            expect = CO_NMT_STATE_OPERATIONAL;
            break;
        case 0x02u:
            expect = CO_NMT_STATE_STOPPED;
            break;
        case 0x80u:
            expect = CO_NMT_STATE_PREOP;
            break;
        case 0x81u:
            expect = CO_NMT_STATE_PREOP;
            allow = Allow::resetNode;
            break;
        case 0x82u:
            expect = CO_NMT_STATE_PREOP;
            allow = Allow::resetComm;
            break;
        default:
            break;
    }
    /* what the NMT indication must have been told, in order */
    CO_NMT_STATE_T told[3];
    unsigned toldCnt = 0u;
    if (cs == 0x01u && c.refused[static_cast<unsigned>(Ind::nmt)] != RET_OK) expect = stateBefore;
    if (cs == 0x81u) told[toldCnt++] = CO_NMT_STATE_RESET_NODE;
    if (cs == 0x81u || cs == 0x82u) {
        told[toldCnt++] = CO_NMT_STATE_RESET_COMM;
        told[toldCnt++] = CO_NMT_STATE_PREOP;
    } else if (expect != stateBefore) {
        told[toldCnt++] = expect;
    }
    if (c.nmtStateCnt != toldCnt || !std::equal(told, told + toldCnt, c.nmtStates))
        fail(
            "NMT command %02X from state %u: the application was told %u states (first %u), "
            "expected %u",
            cs, stateBefore, c.nmtStateCnt, c.nmtStateCnt ? c.nmtStates[0] : 0u, toldCnt);
    checkChanges(before, after, allow, 0, 0, "an NMT frame");
    if (coNmtGetState() != expect)
        fail("NMT frame %X [%u] %02X %02X: state %u, expected %u", f.canId, f.len, f.data[0],
             f.data[1], coNmtGetState(), expect);
    if (allow != Allow::nothing) {
        up.open = dn.open = false; /* reset communication ends every transfer */
        const unsigned ec = CO_COB_SERVICE_ERRCTRL;
        if (c.attempts[ec] == 0u) fail("reset without a boot-up message");
        if (c.firstRet[ec] == RET_OK && c.firstOk[ec][0] != 0u)
            fail("first error control frame after a reset is %02X, not the boot-up",
                 c.firstOk[ec][0]);
        if (cs == 0x81u && c.firstRet[ec] != RET_OK)
            fail("boot-up message not queued after reset node (%u)", c.firstRet[ec]);
    }
}

/* Run a receive handler (or the local NMT request) between two snapshots and check it. */
template <typename CHECK, typename RUN>
void inHandler(const CO_RX_MESSAGE_T *pMsg, CHECK check, RUN run) {
    processSent();
    Snapshot &before = takeSnapshot();
    const CO_NMT_STATE_T state = coNmtGetState();
    HandlerCtx c{};
    HandlerCtx *outer = ctx;
    ctx = &c;
    run();
    ctx = outer;
    processSent();
    Snapshot &after = takeSnapshot();
    check(*pMsg, state, c, before, after);
    checkCobs("after a received frame");
    std::memcpy(&last, &after, sizeof last);
    poolDepth -= 2u;
}

}  // namespace

/* ---- public --------------------------------------------------------------------------- */

void begin() {
    buildEntries();
    locateValues();
    processSent();
    readAll(initial);
    std::memcpy(&last, &initial, sizeof last);
    up = Upload{};
    dn = Download{};
    checkCobs("start-up");
    rpdoLen = 0u;
    rpdoMapped.clear();
    for (UNSIGNED8 i = 1u; i <= u8Of(0x1600u, 0u); i++) {
        const UNSIGNED32 val = u32Of(0x1600u, i);
        rpdoLen = static_cast<UNSIGNED8>(rpdoLen + (val & 0xFFu) / 8u);
        rpdoMapped.push_back(val >> 8);
    }
    if (coNmtGetState() != CO_NMT_STATE_PREOP) fail("state %u after start-up", coNmtGetState());
}

RET_T indication(Ind which, BOOL_T execute, RET_T verdict) {
    const unsigned i = static_cast<unsigned>(which);
    if (ctx == nullptr) fail("indication %u called outside a received frame", i);
    if (execute != CO_FALSE) {
        if (ctx->refused[i] != RET_OK) fail("indication %u informed after it refused", i);
        ctx->informed[i]++;
        return RET_OK;
    }
    if (verdict != RET_OK) ctx->refused[i] = verdict;
    return verdict;
}

void nmtInformed(CO_NMT_STATE_T newState) {
    if (ctx == nullptr) return; /* the error behaviour on bus-off */
    if (ctx->nmtStateCnt < sizeof ctx->nmtStates / sizeof ctx->nmtStates[0])
        ctx->nmtStates[ctx->nmtStateCnt] = newState;
    ctx->nmtStateCnt++;
}

void pdoIndicated(UNSIGNED16 pdoNr) {
    if (pdoNr != 1u) fail("PDO indication for PDO %u", pdoNr);
    if (ctx == nullptr) fail("PDO indication outside a received frame");
    ctx->pdoInds++;
}

void bootUpIndicated(UNSIGNED8 node, CO_ERRCTRL_T state) {
    if (state != CO_ERRCTRL_BOOTUP) return; /* the node's own boot-up failure */
    if (ctx == nullptr) fail("boot-up indication outside a received frame");
    ctx->bootUps++;
    ctx->bootUpNode = node;
}

void traceSent(bool on) {
    traceFrames = on;
}

void resetModel() {
    pending.clear();
    unretired.clear();
    handles.clear();
    sentTotal = 0u;
    maxInhibitSeen = 0u;
    probing = false;
    ctx = nullptr;
    poolDepth = 0u;
}

void checkQuiescent(const char *where) {
    processSent();
    Snapshot &now = takeSnapshot();
    checkChanges(last, now, Allow::nothing, 0, 0, where);
    poolDepth--;
    checkCobs(where);
    if (pending.size() + unretired.size() > CO_TR_BUFFER_CNT)
        fail("%s: %zu frames in %u transmit buffers", where, pending.size() + unretired.size(),
             CO_TR_BUFFER_CNT);
}

RET_T localStateReq(CO_NMT_STATE_T state) {
    processSent();
    CO_RX_MESSAGE_T m{};
    m.frame.len = 2u;
    m.frame.data[1] = kNodeId;
    switch (state) {
        case CO_NMT_STATE_OPERATIONAL:
            m.frame.data[0] = 0x01u;
            break;
        case CO_NMT_STATE_STOPPED:
            m.frame.data[0] = 0x02u;
            break;
        case CO_NMT_STATE_PREOP:
            m.frame.data[0] = 0x80u;
            break;
        case CO_NMT_STATE_RESET_NODE:
            m.frame.data[0] = 0x81u;
            break;
        case CO_NMT_STATE_RESET_COMM:
            m.frame.data[0] = 0x82u;
            break;
        default:
            m.frame.len = 0u; /* not a command: nothing may happen */
            break;
    }
    RET_T ret = RET_OK;
    inHandler(&m, checkNmt, [&] { ret = coNmtLocalStateReq(state); });
    if ((m.frame.len == 2u) != (ret == RET_OK))
        fail("local NMT request %u returned %u", state, ret);
    return ret;
}

std::size_t framesSent() {
    return sentTotal;
}

void drainAndFinish() {
    processSent();
    fakedrv::refuseWrites(0);
    if (!fakedrv::enabled()) (void)codrvCanEnable();
    const UNSIGNED32 inhibitTicks =
        (static_cast<UNSIGNED32>(maxInhibitSeen) * 100u + 4999u) / 5000u;
    const UNSIGNED32 bound = CO_TR_BUFFER_CNT * (inhibitTicks + 2u) + 20u;
    auto busy = [] {
        return !pending.empty() || fakedrv::pendingInDevice() != 0u ||
               coQueueReceiveMessageAvailable() != CO_FALSE;
    };
    for (unsigned i = 0; i < 16u && busy(); i++) coCommTask();
    UNSIGNED32 ticks = 0u;
    while (busy() && ticks < bound) {
        coTimerTick();
        coCommTask();
        coCommTask();
        ticks++;
    }
    processSent();
    if (!pending.empty()) {
        const Pending &p = pending.front();
        fail(
            "transmit queue stalled: %zu frames still waiting %u ticks after writes were accepted "
            "(oldest %X, %s)",
            pending.size(), ticks, p.id, serviceName(icoCobGetPointer(p.cob)->service));
    }
    checkQuiescent("drain");
    coCommTask(); /* retires the last frame sent */
    processSent();
    if (!unretired.empty()) fail("a sent frame was not retired by the queue handler");

    /* every buffer must be free again: five frames fit, a sixth does not */
    const UNSIGNED16 cob = cobOfService(CO_COB_SERVICE_SDO_SERVER, CO_COB_DIR_TRANSMIT);
    fakedrv::refuseWrites(-1);
    probing = true;
    for (UNSIGNED8 i = 0; i <= CO_TR_BUFFER_CNT; i++) {
        const UNSIGNED8 data[8] = {0xEEu, i, 0u, 0u, 0u, 0u, 0u, 0u};
        const RET_T ret = icoTransmitMessage(cob, data, 0u);
        const RET_T expect = i < CO_TR_BUFFER_CNT ? RET_OK : RET_DRV_TRANS_BUFFER_FULL;
        if (ret != expect)
            fail("after the drain frame %u of the probe got %u, expected %u", i, ret, expect);
    }
    fakedrv::refuseWrites(0);
    const std::size_t before = sentTotal;
    for (unsigned i = 0; i < 2u * CO_TR_BUFFER_CNT && !pending.empty(); i++) coCommTask();
    processSent();
    if (!pending.empty() || sentTotal - before != CO_TR_BUFFER_CNT)
        fail("the probe frames did not all leave (%zu sent)", sentTotal - before);

    /* entries without write access hold their start-up values */
    Snapshot &now = takeSnapshot();
    for (unsigned i = 0; i < entryCnt; i++) {
        if (entries[i].serviceHeld || (entries[i].attr & CO_OD_WRITABLE) != 0u) continue;
        if (!same(now.v[i], initial.v[i]))
            fail("read-only %04X:%u changed", entries[i].index, entries[i].sub);
    }
    poolDepth--;
}

}  // namespace oracle

/* ---- the wrapped stack and driver calls ---------------------------------------------- */

using namespace oracle;

extern "C" {

RET_T __wrap_icoTransmitMessage(UNSIGNED16 cob, const UNSIGNED8 *pData, UNSIGNED8 flags) {
    processSent();
    const CO_COB_T *p = icoCobGetPointer(cob);
    if (p == nullptr) return __real_icoTransmitMessage(cob, pData, flags);

    Pending cand{};
    cand.cob = cob;
    cand.id = p->canId;
    cand.ext = p->extended != CO_FALSE;
    cand.rtr = p->direction == CO_COB_DIR_RECEIVE;
    cand.len = p->len <= 8u ? p->len : 8u;
    if (pData != nullptr) std::memcpy(cand.data, pData, cand.len);
    const unsigned service = p->service;
    const bool enabled = p->enabled != CO_FALSE;
    if (ctx == nullptr && service == CO_COB_SERVICE_SDO_SERVER && !probing && pData != nullptr)
        sdoTimedOut(cand);
    if (enabled && pData != nullptr) {
        checkCob(cob, "queueing a frame");
        checkQueuedContent(*p, cand);
    }

    enum class Act { fresh, repeat, replace } act = Act::fresh;
    Pending *pHeld = settleHeld(*p, cob);
    Pending *pLast = lastPendingOf(cob);
    if (pHeld != nullptr && pLast != pHeld)
        fail("a frame of COB %u is younger than its held one", cob);
    const bool suppresses = service == CO_COB_SERVICE_ERRCTRL || service == CO_COB_SERVICE_EMCY ||
                            service == CO_COB_SERVICE_TPDO;
    if ((flags & CO_TX_FLAG_REPLACE) != 0u && pLast != nullptr) {
        act = Act::replace;
    } else if ((flags & CO_TX_FLAG_REPLACE) == 0u && suppresses && pLast != nullptr &&
               pLast->len == cand.len && std::memcmp(pLast->data, cand.data, cand.len) == 0) {
        act = Act::repeat;
    }
    /* a frame that would be held replaces the one already held */
    const bool heldNow =
        inhibitRunning(*p) ||
        (p->inhibit != 0u && (lastPendingOf(cob) != nullptr || inTransmitList(cob)));
    cand.held = heldNow;
    if (act == Act::fresh && heldNow && pHeld != nullptr) {
        act = Act::replace;
        pLast = pHeld;
    }
    const std::size_t inUse = pending.size() + unretired.size();
    Pending saved{};
    std::size_t lastIdx = 0u;
    if (act == Act::fresh) {
        pending.push_back(cand);
    } else if (act == Act::replace) {
        lastIdx = static_cast<std::size_t>(pLast - pending.data());
        saved = *pLast;
        cand.held = pLast->held; /* replaced in place: keeps its list */
        *pLast = cand;
    }

    const RET_T ret = __real_icoTransmitMessage(cob, pData, flags);

    if (ret != RET_OK) {
        /* no error path hands anything to the driver: the model is as before the call */
        if (act == Act::fresh) {
            if (pending.empty() || pending.back().cob != cob)
                fail("a refused frame of COB %u was sent anyway", cob);
            pending.pop_back();
        } else if (act == Act::replace) {
            pending[lastIdx] = saved;
        }
    }
    if (ret == RET_OK && act == Act::fresh && inUse >= CO_TR_BUFFER_CNT)
        fail("the queue took a frame with all %u buffers in use", CO_TR_BUFFER_CNT);
    if (ret == RET_DRV_TRANS_BUFFER_FULL && (act != Act::fresh || inUse < CO_TR_BUFFER_CNT))
        fail("the queue reported full with %zu of %u buffers in use", inUse, CO_TR_BUFFER_CNT);
    if (ret == RET_OK && !enabled) fail("a frame was queued on the disabled COB %u", cob);

    if (ctx != nullptr && service < kServices) {
        if (ctx->attempts[service]++ == 0u) ctx->firstRet[service] = ret;
        if (ret == RET_OK && ctx->oks[service]++ == 0u)
            std::memcpy(ctx->firstOk[service], cand.data, sizeof cand.data);
    }
    return ret;
}

RET_T __wrap_codrvCanStartTransmission(void) {
    const RET_T ret = __real_codrvCanStartTransmission();
    processSent();
    return ret;
}

void __wrap_icoQueueHandler(void) {
    processSent();
    const std::size_t retiring = unretired.size();
    __real_icoQueueHandler();
    processSent();
    /* the handler retires every frame sent before it; what it started now is in flight */
    unretired.erase(unretired.begin(), unretired.begin() + static_cast<std::ptrdiff_t>(retiring));
}

void __wrap_coQueueInit(void) {
    processSent();
    __real_coQueueInit();
    pending.clear();
    unretired.clear();
}

void __wrap_icoSdoServerHandler(const CO_RX_MESSAGE_T *pMsg) {
    inHandler(pMsg, checkSdo, [&] { __real_icoSdoServerHandler(pMsg); });
}

void __wrap_icoNmtMsgHandler(const CO_RX_MESSAGE_T *pMsg) {
    inHandler(pMsg, checkNmt, [&] { __real_icoNmtMsgHandler(pMsg); });
}

void __wrap_icoNmtErrorCtrlHandler(const CO_RX_MESSAGE_T *pMsg) {
    inHandler(
        pMsg,
        [](const CO_RX_MESSAGE_T &m, CO_NMT_STATE_T, const HandlerCtx &c, const Snapshot &before,
           const Snapshot &after) {
            checkChanges(before, after, Allow::nothing, 0, 0, "an error control frame");
            const bool guard = m.frame.rtr != CO_FALSE && m.frame.extended == CO_FALSE &&
                               m.frame.canId == 0x700u + kNodeId;
            const unsigned total =
                std::accumulate(std::begin(c.attempts), std::end(c.attempts), 0u);
            if (total != (guard ? 1u : 0u))
                fail("error control frame %X (rtr %u) made the node queue %u frames", m.frame.canId,
                     m.frame.rtr, total);
            const bool bootUp = m.frame.rtr == CO_FALSE && m.frame.len == 1u &&
                                m.frame.data[0] == 0u && m.service != CO_COB_SERVICE_ERRCTRL;
            if (c.bootUps != (bootUp ? 1u : 0u) ||
                (bootUp && c.bootUpNode != (m.frame.canId & 0x7Fu)))
                fail("frame %X [%u] %02X: %u boot-up indications (node %u)", m.frame.canId,
                     m.frame.len, m.frame.data[0], c.bootUps, c.bootUpNode);
        },
        [&] { __real_icoNmtErrorCtrlHandler(pMsg); });
}

void __wrap_icoPdoRtrHandler(const CO_RX_MESSAGE_T *pMsg) {
    inHandler(
        pMsg,
        [](const CO_RX_MESSAGE_T &, CO_NMT_STATE_T state, const HandlerCtx &c,
           const Snapshot &before, const Snapshot &after) {
            checkChanges(before, after, Allow::nothing, 0, 0, "a remote request for the TPDO");
            const unsigned total =
                std::accumulate(std::begin(c.attempts), std::end(c.attempts), 0u);
            const unsigned tpdo = c.attempts[CO_COB_SERVICE_TPDO];
            if (total != tpdo || tpdo > 1u || (state != CO_NMT_STATE_OPERATIONAL && tpdo != 0u))
                fail("remote request for the TPDO in state %u queued %u frames (%u TPDO)", state,
                     total, tpdo);
        },
        [&] { __real_icoPdoRtrHandler(pMsg); });
}

void __wrap_icoPdoReceiveHandler(const CO_RX_MESSAGE_T *pMsg) {
    inHandler(
        pMsg,
        [](const CO_RX_MESSAGE_T &m, CO_NMT_STATE_T state, const HandlerCtx &c,
           const Snapshot &before, const Snapshot &after) {
            const CO_CAN_FRAME_T &f = m.frame;
            const unsigned total =
                std::accumulate(std::begin(c.attempts), std::end(c.attempts), 0u);
            /* the length is checked for every frame, remote ones too; only data frames apply */
            const bool operational = state == CO_NMT_STATE_OPERATIONAL && m.serviceNr == 0u;
            const bool shortFrame = operational && f.len < rpdoLen;
            if (!operational || shortFrame || f.rtr != CO_FALSE) {
                checkChanges(before, after, Allow::nothing, 0, 0, "an RPDO that must not apply");
                const unsigned emcy = c.attempts[CO_COB_SERVICE_EMCY];
                const bool vetoed = c.refused[static_cast<unsigned>(Ind::emcy)] != RET_OK;
                if (c.pdoInds != 0u) fail("PDO indication for an RPDO that did not apply");
                if (total != (shortFrame && !vetoed ? 1u : 0u) || emcy != total)
                    fail("RPDO %X (state %u, len %u, rtr %u, record %u) queued %u frames, %u EMCY",
                         f.canId, state, f.len, f.rtr, m.serviceNr, total, emcy);
                if (shortFrame && c.oks[CO_COB_SERVICE_EMCY] != 0u) {
                    const UNSIGNED8 *e = c.firstOk[CO_COB_SERVICE_EMCY];
                    static const UNSIGNED8 info[5] = {1u, 0u, 0u, 0u, 0u};
                    if (e[0] != 0x10u || e[1] != 0x82u || std::memcmp(&e[3], info, 5) != 0)
                        fail("short RPDO answered with EMCY %02X%02X", e[1], e[0]);
                }
                return;
            }
            checkChanges(before, after, Allow::rpdoOutputs, 0, 0, "an RPDO");
            if (total != 0u) fail("an accepted RPDO made the node send %u frames", total);
            const bool async = u8Of(0x1400u, 2u) > 240u;
            if (c.pdoInds != (async ? 1u : 0u)) fail("%u PDO indications for one RPDO", c.pdoInds);
            if (async) { /* applied at once */
                unsigned offset = 0u;
                for (UNSIGNED8 i = 1u; i <= u8Of(0x1600u, 0u); i++) {
                    const UNSIGNED32 val = u32Of(0x1600u, i);
                    const unsigned n = (val & 0xFFu) / 8u;
                    expectBusValue(static_cast<UNSIGNED16>(val >> 16),
                                   static_cast<UNSIGNED8>(val >> 8), 0u, &f.data[offset], n,
                                   "RPDO");
                    offset += n;
                }
            }
        },
        [&] { __real_icoPdoReceiveHandler(pMsg); });
}

}  // extern "C"
