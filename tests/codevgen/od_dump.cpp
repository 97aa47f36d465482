// Prints, as JSON, a device's dictionary as the started stack sees it: every entry's record,
// size, value after start-up, the default the services read, and its PDO mappability. Built
// once with the demo's hand-made tables and once with the tables codevgen made from the
// demo's EDS, so that a test can compare the two without knowing either layout.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_driver.h"
#include "gen_objdict.h"
#include "ico_odaccess.h"

namespace {

std::string number(unsigned long long v) {
    return std::to_string(v);
}

// The value an SDO upload reads: a number (CANopen byte order), text, or null.
std::string liveValue(const CO_OBJECT_DESC_T &d) {
    unsigned char bytes[1024] = {};
    const UNSIGNED32 size = coOdGetObjSize(&d);
    if (size == 0 || size > sizeof bytes) return "null";
    if (icoOdGetObj(&d, bytes, 0, size, CO_FALSE) != RET_OK) return "null";
    if ((d.attr & CO_OD_NUMERIC) == 0u || size > 8) {
        std::string s = "\"";
        for (UNSIGNED32 i = 0; i < size; i++) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
            s += buf;
        }
        return s + "\"";
    }
    std::uint64_t value = 0;
    for (UNSIGNED32 i = size; i > 0; i--) value = (value << 8) | bytes[i - 1];
    return number(value);
}

// The default the width's getter gives, null when it refuses the entry.
std::string defaultValue(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED32 size) {
    switch (size) {
        case 1: {
            UNSIGNED8 v = 0;
            return coOdGetDefaultVal_u8(index, sub, &v) == RET_OK ? number(v) : "null";
        }
        case 2: {
            UNSIGNED16 v = 0;
            return coOdGetDefaultVal_u16(index, sub, &v) == RET_OK ? number(v) : "null";
        }
        case 4: {
            UNSIGNED32 v = 0;
            return coOdGetDefaultVal_u32(index, sub, &v) == RET_OK ? number(v) : "null";
        }
        default:
            return "null";
    }
}

const char *boolean(bool b) {
    return b ? "true" : "false";
}

bool mappable(bool tx, UNSIGNED16 index, UNSIGNED8 sub) {
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    return (tx ? icoOdGetObjTrMapData : icoOdGetObjRecMapData)(index, sub, &pVar, &len, &numeric) ==
           RET_OK;
}

}  // namespace

int main() {
    fakedrv::reset();
    const RET_T init = coCanOpenStackInit(nullptr);
    std::string json = "{\"initResult\":" + number(init) + ",\"entries\":[";
    bool first = true;
    for (std::size_t n = 0; n < CO_OD_ASSIGN_CNT; n++) {
        const CO_OD_ASSIGN_T &a = od_assign[n];
        for (unsigned k = 0; k < a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = od_description[a.odDescIdx + k];
            const UNSIGNED32 size = coOdGetObjSize(&d);
            json += std::string(first ? "" : ",") + "{\"index\":" + number(a.index) +
                    ",\"sub\":" + number(d.subIndex) + ",\"odType\":" + number(a.odType) +
                    ",\"numberOfSubs\":" + number(a.numberOfSubs) +
                    ",\"highestSub\":" + number(a.highestSub) + ",\"dType\":" + number(d.dType) +
                    ",\"attr\":" + number(d.attr) + ",\"size\":" + number(size) +
                    ",\"live\":" + liveValue(d) +
                    ",\"default\":" + defaultValue(a.index, d.subIndex, size) +
                    ",\"tpdo\":" + boolean(mappable(true, a.index, d.subIndex)) +
                    ",\"rpdo\":" + boolean(mappable(false, a.index, d.subIndex)) + "}";
            first = false;
        }
    }
    std::puts((json + "]}").c_str());
    return init == RET_OK ? 0 : 1;
}
