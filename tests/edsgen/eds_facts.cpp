// Prints, as JSON, what the EDS test compares the generated file with: the demo device's
// raw dictionary tables as the program starts, and what the running stack reports for every
// entry after its start-up (value, mappability), on the recording driver double.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "gen_objdict.h"
#include "ico_odaccess.h"

namespace {

std::string quoted(const char *text, std::size_t maxLen) {
    std::string s = "\"";
    for (std::size_t i = 0; i < maxLen && text[i] != '\0'; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            s.push_back('\\');
            s.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            s += buf;
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    return s + "\"";
}

template <typename T, std::size_t N>
std::string numbers(const T (&table)[N]) {
    std::string s = "[";
    for (std::size_t i = 0; i < N; i++) s += (i ? "," : "") + std::to_string(table[i]);
    return s + "]";
}

template <typename L, std::size_t N>
std::string strings(const VIS_STRING (&table)[N], const L (&len)[N]) {
    std::string s = "[";
    for (std::size_t i = 0; i < N; i++) s += (i ? "," : "") + quoted(table[i], len[i]);
    return s + "]";
}

// Value tables the dictionary binds, by field of CO_OD_DATA_VARIABLES_T. A bound table
// this program does not dump fails it, so the test cannot silently miss a value class.
bool bindingKnown(std::string &json) {
    const CO_OD_DATA_VARIABLES_T &v = od_data_variables;
    struct Field {
        const char *name;
        const void *bound;
        const void *dumped;
    };
    const Field fields[] = {
        {"odConst_u8", v.odConst_u8, od_const_u8},
        {"odConst_u16", v.odConst_u16, od_const_u16},
        {"odConst_u32", v.odConst_u32, od_const_u32},
        {"odVar_u8", v.odVar_u8, od_u8},
        {"odVar_u16", v.odVar_u16, od_u16},
        {"odVar_u32", v.odVar_u32, od_u32},
        {"odConstVisString", v.odConstVisString, od_const_vis_string},
        {"odConstVisStringLen", v.odConstVisStringLen, od_const_vis_string_len},
        {"odVisString", v.odVisString, od_vis_string},
        {"odVisStringLen", v.odVisStringLen, od_vis_string_len},
        {"odConst_r32", v.odConst_r32, nullptr},
        {"odVar_r32", v.odVar_r32, nullptr},
        {"odConst_i8", v.odConst_i8, nullptr},
        {"odConst_i16", v.odConst_i16, nullptr},
        {"odConst_i32", v.odConst_i32, nullptr},
        {"odVar_i8", v.odVar_i8, nullptr},
        {"odVar_i16", v.odVar_i16, nullptr},
        {"odVar_i32", v.odVar_i32, nullptr},
        {"odPtr_u8", v.odPtr_u8, nullptr},
        {"odPtr_u16", v.odPtr_u16, nullptr},
        {"odPtr_u32", v.odPtr_u32, nullptr},
        {"odPtr_i8", v.odPtr_i8, nullptr},
        {"odPtr_i16", v.odPtr_i16, nullptr},
        {"odPtr_i32", v.odPtr_i32, nullptr},
        {"odPtr_r32", v.odPtr_r32, nullptr},
        {"odOctetString", v.odOctetString, nullptr},
        {"odOctetStringLen", v.odOctetStringLen, nullptr},
        {"domainPtr", v.domainPtr, nullptr},
        {"domainLen", v.domainLen, nullptr},
    };
    static_assert(
        sizeof fields / sizeof fields[0] == sizeof(CO_OD_DATA_VARIABLES_T) / sizeof(void *),
        "every field of CO_OD_DATA_VARIABLES_T is listed");
    bool ok = true;
    json += "\"unknownTables\":[";
    bool first = true;
    for (const Field &f : fields) {
        if (f.bound == f.dumped) continue;
        json += std::string(first ? "" : ",") + "\"" + f.name + "\"";
        first = false;
        ok = false;
    }
    json += "],";
    return ok;
}

// Value of an entry as an SDO upload reads it from the running stack: number, text, or
// null when the read fails.
std::string liveValue(const CO_OBJECT_DESC_T &d) {
    unsigned char bytes[1024] = {};
    const UNSIGNED32 size = coOdGetObjSize(&d);
    if (size == 0 || size > sizeof bytes) return "null";
    if (icoOdGetObj(&d, bytes, 0, size, CO_FALSE) != RET_OK) return "null";
    if (d.dType == CO_DTYPE_VS_PTR || d.dType == CO_DTYPE_VS_CONST) {
        return quoted(reinterpret_cast<const char *>(bytes), size);
    }
    if ((d.attr & CO_OD_NUMERIC) == 0u || size > 8) return "null";
    std::uint64_t value = 0;  // CANopen byte order: least significant byte first
    for (UNSIGNED32 i = size; i > 0; i--) value = (value << 8) | bytes[i - 1];
    return std::to_string(value);
}

bool trMappable(std::uint16_t index, std::uint8_t sub) {
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    return icoOdGetObjTrMapData(index, sub, &pVar, &len, &numeric) == RET_OK;
}

bool recMappable(std::uint16_t index, std::uint8_t sub) {
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    return icoOdGetObjRecMapData(index, sub, &pVar, &len, &numeric) == RET_OK;
}

const char *boolean(bool b) {
    return b ? "true" : "false";
}

}  // namespace

int main() {
    std::string json = "{";
    json += "\"defines\":{\"nodeId\":" + std::to_string(CO_NODE_ID) +
            ",\"trPdoCnt\":" + std::to_string(CO_TR_PDO_CNT) +
            ",\"recPdoCnt\":" + std::to_string(CO_REC_PDO_CNT) + "},";
    const bool known = bindingKnown(json);

    // The tables before anything writes them.
    json += "\"tables\":{";
    json += "\"od_const_u8\":" + numbers(od_const_u8) + ",";
    json += "\"od_const_u16\":" + numbers(od_const_u16) + ",";
    json += "\"od_const_u32\":" + numbers(od_const_u32) + ",";
    json += "\"od_u8\":" + numbers(od_u8) + ",";
    json += "\"od_u16\":" + numbers(od_u16) + ",";
    json += "\"od_u32\":" + numbers(od_u32) + ",";
    json +=
        "\"od_const_vis_string\":" + strings(od_const_vis_string, od_const_vis_string_len) + ",";
    json += "\"od_vis_string\":" + strings(od_vis_string, od_vis_string_len) + "},";

    fakedrv::reset();
    const RET_T init = coCanOpenStackInit(nullptr);
    json += "\"initResult\":" + std::to_string(init) + ",";

    json += "\"dummyRecMap\":[";
    for (std::uint16_t type = 1; type <= 7; type++) {
        json += std::string(type > 1 ? "," : "") + boolean(recMappable(type, 0));
    }
    json += "],";

    json += "\"objects\":[";
    for (std::size_t n = 0; n < CO_OD_ASSIGN_CNT; n++) {
        const CO_OD_ASSIGN_T &a = od_assign[n];
        json += std::string(n ? "," : "") + "{\"index\":" + std::to_string(a.index) +
                ",\"odType\":" + std::to_string(a.odType) +
                ",\"numberOfSubs\":" + std::to_string(a.numberOfSubs) +
                ",\"highestSub\":" + std::to_string(a.highestSub) + ",\"subs\":[";
        for (unsigned k = 0; k < a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = od_description[a.odDescIdx + k];
            json += std::string(k ? "," : "") + "{\"sub\":" + std::to_string(d.subIndex) +
                    ",\"dType\":" + std::to_string(d.dType) +
                    ",\"tableIdx\":" + std::to_string(d.tableIdx) +
                    ",\"attr\":" + std::to_string(d.attr) +
                    ",\"defValIdx\":" + std::to_string(d.defValIdx) +
                    ",\"limitMinIdx\":" + std::to_string(d.limitMinIdx) +
                    ",\"limitMaxIdx\":" + std::to_string(d.limitMaxIdx) +
                    ",\"live\":" + liveValue(d) +
                    ",\"tpdo\":" + boolean(trMappable(a.index, d.subIndex)) +
                    ",\"rpdo\":" + boolean(recMappable(a.index, d.subIndex)) + "}";
        }
        json += "]}";
    }
    json += "]}";
    std::puts(json.c_str());
    return known ? 0 : 3;
}
