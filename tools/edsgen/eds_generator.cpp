#include "eds_generator.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "eds_names.h"
#include "ico_odaccess.h"

namespace eds {
namespace {

// ---------------------------------------------------------------------------------------
// What a data type of the dictionary means for the EDS.

enum class Width { U8, U16, U24, U32, U40, U48, U64, I8, I16, I32, R32, VS, OS, Domain };
// Service: the value lives in a stack module. None: the stack has no storage for it.
enum class Storage { Var, Const, Ptr, Service, None };

struct TypeInfo {
    CO_DATA_TYPE_T type;
    Width width;
    Storage storage;
};

constexpr TypeInfo kTypes[] = {
    {CO_DTYPE_U8_VAR, Width::U8, Storage::Var},
    {CO_DTYPE_U8_CONST, Width::U8, Storage::Const},
    {CO_DTYPE_U8_PTR, Width::U8, Storage::Ptr},
    {CO_DTYPE_U16_VAR, Width::U16, Storage::Var},
    {CO_DTYPE_U16_CONST, Width::U16, Storage::Const},
    {CO_DTYPE_U16_PTR, Width::U16, Storage::Ptr},
    {CO_DTYPE_U24_VAR, Width::U24, Storage::None},
    {CO_DTYPE_U24_CONST, Width::U24, Storage::None},
    {CO_DTYPE_U24_PTR, Width::U24, Storage::None},
    {CO_DTYPE_U32_VAR, Width::U32, Storage::Var},
    {CO_DTYPE_U32_CONST, Width::U32, Storage::Const},
    {CO_DTYPE_U32_PTR, Width::U32, Storage::Ptr},
    {CO_DTYPE_U40_VAR, Width::U40, Storage::None},
    {CO_DTYPE_U40_CONST, Width::U40, Storage::None},
    {CO_DTYPE_U40_PTR, Width::U40, Storage::None},
    {CO_DTYPE_U48_VAR, Width::U48, Storage::None},
    {CO_DTYPE_U48_CONST, Width::U48, Storage::None},
    {CO_DTYPE_U48_PTR, Width::U48, Storage::None},
    {CO_DTYPE_U64_VAR, Width::U64, Storage::None},
    {CO_DTYPE_U64_CONST, Width::U64, Storage::None},
    {CO_DTYPE_U64_PTR, Width::U64, Storage::None},
    {CO_DTYPE_I8_VAR, Width::I8, Storage::Var},
    {CO_DTYPE_I8_CONST, Width::I8, Storage::Const},
    {CO_DTYPE_I8_PTR, Width::I8, Storage::Ptr},
    {CO_DTYPE_I16_VAR, Width::I16, Storage::Var},
    {CO_DTYPE_I16_CONST, Width::I16, Storage::Const},
    {CO_DTYPE_I16_PTR, Width::I16, Storage::Ptr},
    {CO_DTYPE_I32_VAR, Width::I32, Storage::Var},
    {CO_DTYPE_I32_CONST, Width::I32, Storage::Const},
    {CO_DTYPE_I32_PTR, Width::I32, Storage::Ptr},
    {CO_DTYPE_VS_PTR, Width::VS, Storage::Ptr},
    {CO_DTYPE_VS_CONST, Width::VS, Storage::Const},
    {CO_DTYPE_OS_PTR, Width::OS, Storage::Ptr},
    {CO_DTYPE_DOMAIN, Width::Domain, Storage::Ptr},
    {CO_DTYPE_U8_SDO_SERVER, Width::U8, Storage::Service},
    {CO_DTYPE_U32_SDO_SERVER, Width::U32, Storage::Service},
    {CO_DTYPE_U8_SDO_CLIENT, Width::U8, Storage::None},
    {CO_DTYPE_U32_SDO_CLIENT, Width::U32, Storage::None},
    {CO_DTYPE_U8_TPDO, Width::U8, Storage::Service},
    {CO_DTYPE_U16_TPDO, Width::U16, Storage::Service},
    {CO_DTYPE_U32_TPDO, Width::U32, Storage::Service},
    {CO_DTYPE_U8_RPDO, Width::U8, Storage::Service},
    {CO_DTYPE_U16_RPDO, Width::U16, Storage::Service},
    {CO_DTYPE_U32_RPDO, Width::U32, Storage::Service},
    {CO_DTYPE_U8_TMAP, Width::U8, Storage::Service},
    {CO_DTYPE_U32_TMAP, Width::U32, Storage::Service},
    {CO_DTYPE_U8_RMAP, Width::U8, Storage::Service},
    {CO_DTYPE_U32_RMAP, Width::U32, Storage::Service},
    {CO_DTYPE_U8_ERRCTRL, Width::U8, Storage::Service},
    {CO_DTYPE_U16_ERRCTRL, Width::U16, Storage::Service},
    {CO_DTYPE_U32_ERRCTRL, Width::U32, Storage::Service},
    {CO_DTYPE_U8_SYNC, Width::U8, Storage::Service},
    {CO_DTYPE_U32_SYNC, Width::U32, Storage::Service},
    {CO_DTYPE_U8_EMCY, Width::U8, Storage::Service},
    {CO_DTYPE_U16_EMCY, Width::U16, Storage::Service},
    {CO_DTYPE_U32_EMCY, Width::U32, Storage::Service},
    {CO_DTYPE_U16_SRD, Width::U16, Storage::Service},
    {CO_DTYPE_U32_SRD, Width::U32, Storage::Service},
    {CO_DTYPE_U16_NMT, Width::U16, Storage::Service},
    {CO_DTYPE_U32_TIME, Width::U32, Storage::Service},
    {CO_DTYPE_U32_STORE, Width::U32, Storage::Service},
    {CO_DTYPE_R32_VAR, Width::R32, Storage::Var},
    {CO_DTYPE_R32_CONST, Width::R32, Storage::Const},
    {CO_DTYPE_R32_PTR, Width::R32, Storage::Ptr},
};

constexpr bool typesInEnumOrder() {
    for (std::size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; i++) {
        if (static_cast<std::size_t>(kTypes[i].type) != i) return false;
    }
    return true;
}
static_assert(sizeof kTypes / sizeof kTypes[0] == CO_DTYPE_COUNT, "one row per data type");
static_assert(typesInEnumOrder(), "rows in the order of CO_DATA_TYPE_T");

// CiA 301 data type index of a width.
unsigned ciaDataType(Width w) {
    switch (w) {
        case Width::I8:
            return 0x0002;
        case Width::I16:
            return 0x0003;
        case Width::I32:
            return 0x0004;
        case Width::U8:
            return 0x0005;
        case Width::U16:
            return 0x0006;
        case Width::U32:
            return 0x0007;
        case Width::R32:
            return 0x0008;
        case Width::VS:
            return 0x0009;
        case Width::OS:
            return 0x000A;
        case Width::Domain:
            return 0x000F;
        case Width::U24:
            return 0x0016;
        case Width::U40:
            return 0x0018;
        case Width::U48:
            return 0x0019;
        case Width::U64:
            return 0x001B;
    }
    return 0;
}

bool isNumber(Width w) {
    return w != Width::VS && w != Width::OS && w != Width::Domain;
}

// ---------------------------------------------------------------------------------------
// Reading the value tables.

// A numeric value of any width the stack stores.
struct Number {
    enum Kind { Unsigned, Signed, Real } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    static Number ofUnsigned(std::uint64_t v) { return Number{Unsigned, v, 0, 0.0}; }
    static Number ofSigned(std::int64_t v) { return Number{Signed, 0, v, 0.0}; }
    static Number ofReal(double v) { return Number{Real, 0, 0, v}; }

    bool operator<=(const Number &o) const {
        switch (kind) {
            case Unsigned:
                return u <= o.u;
            case Signed:
                return i <= o.i;
            case Real:
                return f <= o.f;
        }
        return false;
    }
    bool operator==(const Number &o) const { return *this <= o && o <= *this; }
    bool operator!=(const Number &o) const { return !(*this == o); }
};

// Positions inside the tables are checked when the dictionary is compiled (the tables
// carry no lengths here); a table missing altogether is what can still happen.
template <typename T>
const T &element(const T *table, std::size_t idx, const char *name) {
    if (table == nullptr) throw Error(std::string("value table ") + name + " is absent");
    return table[idx];
}

template <typename T>
T pointee(const T *const *table, std::size_t idx, const char *name) {
    const T *p = element(table, idx, name);
    if (p == nullptr) throw Error(std::string(name) + " entry points nowhere");
    return *p;
}

// Element `idx` of the constant table of width `w` (defaults, limits, CONST values).
Number constantOf(const CO_OD_DATA_VARIABLES_T &v, Width w, std::size_t idx) {
    switch (w) {
        case Width::U8:
            return Number::ofUnsigned(element(v.odConst_u8, idx, "odConst_u8"));
        case Width::U16:
            return Number::ofUnsigned(element(v.odConst_u16, idx, "odConst_u16"));
        case Width::U32:
            return Number::ofUnsigned(element(v.odConst_u32, idx, "odConst_u32"));
        case Width::I8:
            return Number::ofSigned(element(v.odConst_i8, idx, "odConst_i8"));
        case Width::I16:
            return Number::ofSigned(element(v.odConst_i16, idx, "odConst_i16"));
        case Width::I32:
            return Number::ofSigned(element(v.odConst_i32, idx, "odConst_i32"));
        case Width::R32:
            return Number::ofReal(element(v.odConst_r32, idx, "odConst_r32"));
        default:
            throw Error("no constant table for this type");
    }
}

// Element `idx` of the writable table of width `w`.
Number variableOf(const CO_OD_DATA_VARIABLES_T &v, Width w, std::size_t idx) {
    switch (w) {
        case Width::U8:
            return Number::ofUnsigned(element(v.odVar_u8, idx, "odVar_u8"));
        case Width::U16:
            return Number::ofUnsigned(element(v.odVar_u16, idx, "odVar_u16"));
        case Width::U32:
            return Number::ofUnsigned(element(v.odVar_u32, idx, "odVar_u32"));
        case Width::I8:
            return Number::ofSigned(element(v.odVar_i8, idx, "odVar_i8"));
        case Width::I16:
            return Number::ofSigned(element(v.odVar_i16, idx, "odVar_i16"));
        case Width::I32:
            return Number::ofSigned(element(v.odVar_i32, idx, "odVar_i32"));
        case Width::R32:
            return Number::ofReal(element(v.odVar_r32, idx, "odVar_r32"));
        default:
            throw Error("no variable table for this type");
    }
}

// The application variable behind element `idx` of the pointer table of width `w`.
Number pointedOf(const CO_OD_DATA_VARIABLES_T &v, Width w, std::size_t idx) {
    switch (w) {
        case Width::U8:
            return Number::ofUnsigned(pointee(v.odPtr_u8, idx, "odPtr_u8"));
        case Width::U16:
            return Number::ofUnsigned(pointee(v.odPtr_u16, idx, "odPtr_u16"));
        case Width::U32:
            return Number::ofUnsigned(pointee(v.odPtr_u32, idx, "odPtr_u32"));
        case Width::I8:
            return Number::ofSigned(pointee(v.odPtr_i8, idx, "odPtr_i8"));
        case Width::I16:
            return Number::ofSigned(pointee(v.odPtr_i16, idx, "odPtr_i16"));
        case Width::I32:
            return Number::ofSigned(pointee(v.odPtr_i32, idx, "odPtr_i32"));
        case Width::R32:
            return Number::ofReal(pointee(v.odPtr_r32, idx, "odPtr_r32"));
        default:
            throw Error("no pointer table for this type");
    }
}

// A text as an INI value can carry it: printable ASCII, nothing a parser would trim.
std::string visibleString(const char *text, std::size_t maxLen) {
    if (text == nullptr) throw Error("string entry has no buffer");
    std::string s;
    for (std::size_t k = 0; k < maxLen && text[k] != '\0'; k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c > 0x7E) throw Error("string holds a character an EDS cannot carry");
        s.push_back(static_cast<char>(c));
    }
    if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) {
        throw Error("string starts or ends with a blank, which an INI parser drops");
    }
    return s;
}

// ---------------------------------------------------------------------------------------
// One EDS entry (a VAR object or one sub-index).

struct Entry {
    std::uint8_t sub = 0;
    std::string name;
    unsigned dataType = 0;
    std::string access;
    std::optional<std::string> defaultValue;
    bool pdoMapping = false;
    std::optional<std::string> lowLimit, highLimit;
    std::optional<Number> numericDefault;  // without the node-id where that is added
    bool nodeIdDependent = false;
};

std::string hex(std::uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// CiA 306 number syntax. Decimal never gets a leading zero (that would read as octal).
std::string format(const Number &n, Width w) {
    switch (n.kind) {
        case Number::Unsigned:
            if (w == Width::U32) return hex(n.u, 8);
            return std::to_string(n.u);
        case Number::Signed:
            return std::to_string(n.i);
        case Number::Real: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.9g", n.f);
            return buf;
        }
    }
    return {};
}

std::string where(std::uint16_t index, std::uint8_t sub) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%04X sub %u", index, sub);
    return buf;
}

// Access type as the bus sees it. Constants keep one value for ever.
std::string accessOf(const CO_OBJECT_DESC_T &d, Storage s) {
    const bool r = (d.attr & CO_OD_READABLE) != 0u;
    const bool w = (d.attr & CO_OD_WRITABLE) != 0u;
    if (s == Storage::Const) {
        if (w) throw Error("constant entry is marked writable");
        if (!r) throw Error("constant entry is not readable");
        return "const";
    }
    if (r && w) return "rw";
    if (r) return "ro";
    if (w) return "wo";
    throw Error("entry is neither readable nor writable");
}

// Mappable in a direction needs the mapping bit and the permission that direction uses:
// transmit PDOs read the entry, receive PDOs write it.
bool pdoMappable(const CO_OBJECT_DESC_T &d) {
    const bool tx = (d.attr & (CO_OD_PDO_MAPPABLE | CO_OD_TPDO_MAPPABLE)) != 0u &&
                    (d.attr & CO_OD_READABLE) != 0u;
    const bool rx = (d.attr & (CO_OD_PDO_MAPPABLE | CO_OD_RPDO_MAPPABLE)) != 0u &&
                    (d.attr & CO_OD_WRITABLE) != 0u;
    return tx || rx;
}

struct ServiceDefault {
    std::string text;
    Number value;
    bool nodeIdDependent;
};

// Default of a COB-ID that its service derives from the node-id at reset communication,
// as the service computes it; nullopt for every other entry.
std::optional<ServiceDefault> cobIdDefault(const CO_OD_DATA_VARIABLES_T &v,
                                           const CO_OBJECT_DESC_T &d, std::uint16_t index) {
    auto dependent = [](std::uint32_t value) {
        return ServiceDefault{"$NODEID+" + hex(value, 0), Number::ofUnsigned(value), true};
    };
    auto fixed = [](std::uint32_t value) {
        return ServiceDefault{hex(value, 8), Number::ofUnsigned(value), false};
    };
    switch (d.dType) {
        case CO_DTYPE_U32_SDO_SERVER:
            // Server 1 gets the predefined connection set; the others are invalidated.
            if (d.subIndex != 1 && d.subIndex != 2) return std::nullopt;
            if (d.tableIdx != 1) return fixed(CO_COB_INVALID);
            return dependent(d.subIndex == 1 ? 0x600u : 0x580u);
        case CO_DTYPE_U32_TPDO:
        case CO_DTYPE_U32_RPDO: {
            if (d.subIndex != 1) return std::nullopt;
            // Only bits 30 and 31 of the table default are used, not its identifier.
            const auto base = static_cast<std::uint32_t>(constantOf(v, Width::U32, d.defValIdx).u);
            const std::uint32_t flags = base & (CO_COB_INVALID | CO_COB_RTR_BIT);
            const unsigned pdoNr = d.tableIdx;
            if (pdoNr < 1 || pdoNr > 4) return fixed(flags | CO_COB_INVALID);
            const std::uint32_t first = d.dType == CO_DTYPE_U32_TPDO ? 0x180u : 0x200u;
            return dependent(flags | (first + 0x100u * (pdoNr - 1u)));
        }
        case CO_DTYPE_U32_EMCY: {
            if (index != 0x1014) return std::nullopt;
            const auto base = static_cast<std::uint32_t>(constantOf(v, Width::U32, d.defValIdx).u);
            return dependent((base & CO_COB_INVALID) | 0x80u);
        }
        default:
            return std::nullopt;
    }
}

Entry describe(const CO_OD_DATA_VARIABLES_T &v, std::uint16_t index, const CO_OBJECT_DESC_T &d,
               const char *name) {
    if (static_cast<unsigned>(d.dType) >= CO_DTYPE_COUNT) throw Error("unknown data type");
    const TypeInfo &t = kTypes[d.dType];
    if (t.storage == Storage::None) throw Error("the stack has no storage for this data type");
    Entry e;
    e.sub = d.subIndex;
    e.name = name;
    e.dataType = ciaDataType(t.width);
    e.access = accessOf(d, t.storage);
    e.pdoMapping = pdoMappable(d);

    const bool hasDefault = (d.attr & CO_OD_HAS_DEFAULT) != 0u;
    if (isNumber(t.width)) {
        std::optional<Number> value;
        switch (t.storage) {
            case Storage::Const:
                value = constantOf(v, t.width, d.tableIdx);
                if (hasDefault && constantOf(v, t.width, d.defValIdx) != *value) {
                    throw Error("constant entry has a different default");
                }
                break;
            case Storage::Var:
                // Without a default the value stays what the program starts with.
                value = hasDefault ? constantOf(v, t.width, d.defValIdx)
                                   : variableOf(v, t.width, d.tableIdx);
                break;
            case Storage::Ptr:
                value = hasDefault ? constantOf(v, t.width, d.defValIdx)
                                   : pointedOf(v, t.width, d.tableIdx);
                break;
            case Storage::Service:
                if (auto cob = cobIdDefault(v, d, index)) {
                    e.defaultValue = cob->text;
                    e.numericDefault = cob->value;
                    e.nodeIdDependent = cob->nodeIdDependent;
                } else if (d.dType == CO_DTYPE_U8_SDO_SERVER) {
                    value = Number::ofUnsigned(0);  // the server record starts cleared
                } else {
                    // The services load their defaults whatever CO_OD_HAS_DEFAULT says.
                    value = constantOf(v, t.width, d.defValIdx);
                }
                break;
            case Storage::None:
                break;
        }
        if (value) {
            e.defaultValue = format(*value, t.width);
            e.numericDefault = value;
        }
        if ((d.attr & CO_OD_HAS_LIMITS) != 0u) {
            // The stack compares no limits: state them only when they form a range that
            // admits the default, so that no tool is told of a range the device breaks.
            const Number low = constantOf(v, t.width, d.limitMinIdx);
            const Number high = constantOf(v, t.width, d.limitMaxIdx);
            const bool admitsDefault = !e.numericDefault || e.nodeIdDependent ||
                                       (low <= *e.numericDefault && *e.numericDefault <= high);
            if (low <= high && low != high && admitsDefault) {
                e.lowLimit = format(low, t.width);
                e.highLimit = format(high, t.width);
            }
        }
    } else if (t.width == Width::VS) {
        if (t.storage == Storage::Const) {
            e.defaultValue =
                visibleString(element(v.odConstVisString, d.tableIdx, "odConstVisString"),
                              element(v.odConstVisStringLen, d.tableIdx, "odConstVisStringLen"));
        } else {
            // The application fills these buffers at run time; this is their start content.
            e.defaultValue = visibleString(element(v.odVisString, d.tableIdx, "odVisString"),
                                           element(v.odVisStringLen, d.tableIdx, "odVisStringLen"));
        }
    }
    // Octet strings and domains are buffers of the application: no default to state.
    return e;
}

// ---------------------------------------------------------------------------------------
// The file.

using Keys = std::vector<std::pair<std::string, std::string>>;

class Writer {
public:
    void section(const std::string &name, const Keys &keys) {
        out_ << '[' << name << "]\r\n";
        for (const auto &kv : keys) out_ << kv.first << '=' << kv.second << "\r\n";
        out_ << "\r\n";
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string sectionName(std::uint16_t index) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", index);
    return buf;
}

std::string subSectionName(std::uint16_t index, std::uint8_t sub) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04Xsub%X", index, sub);
    return buf;
}

Keys entryKeys(const Entry &e) {
    Keys k;
    k.emplace_back("ParameterName", e.name);
    k.emplace_back("ObjectType", "0x7");
    k.emplace_back("DataType", hex(e.dataType, 4));
    k.emplace_back("AccessType", e.access);
    if (e.defaultValue) k.emplace_back("DefaultValue", *e.defaultValue);
    k.emplace_back("PDOMapping", e.pdoMapping ? "1" : "0");
    if (e.lowLimit) k.emplace_back("LowLimit", *e.lowLimit);
    if (e.highLimit) k.emplace_back("HighLimit", *e.highLimit);
    return k;
}

struct Object {
    std::uint16_t index;
    CO_ODTYPE_T odType;
    std::string name;
    std::vector<Entry> entries;
};

std::vector<Object> readDictionary(const Dictionary &dict) {
    if (dict.assign == nullptr || dict.desc == nullptr || dict.vars == nullptr) {
        throw Error("incomplete dictionary");
    }
    std::vector<Object> objects;
    std::vector<std::string> missing;
    for (std::size_t n = 0; n < dict.assignCnt; n++) {
        const CO_OD_ASSIGN_T &a = dict.assign[n];
        const std::string at = hex(a.index, 4);
        if (n > 0 && a.index <= dict.assign[n - 1].index)
            throw Error(at + ": indexes not ascending");
        if (a.index < 0x1000) throw Error(at + ": data type objects are not described");
        if (a.numberOfSubs == 0 || a.odDescIdx + std::size_t{a.numberOfSubs} > dict.descCnt) {
            throw Error(at + ": description records out of range");
        }
        if (a.odType != CO_ODTYPE_VAR && a.odType != CO_ODTYPE_ARRAY &&
            a.odType != CO_ODTYPE_STRUCT) {
            throw Error(at + ": unknown object type");
        }
        if (a.odType == CO_ODTYPE_VAR &&
            (a.numberOfSubs != 1 || dict.desc[a.odDescIdx].subIndex != 0)) {
            throw Error(at + ": a VAR object has exactly sub-index 0");
        }
        const char *objName = eds::objectName(a.index);
        if (objName == nullptr) missing.push_back(at);
        Object o{a.index, a.odType, objName ? objName : "", {}};
        for (unsigned k = 0; k < a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = dict.desc[a.odDescIdx + k];
            if (k > 0 && d.subIndex <= dict.desc[a.odDescIdx + k - 1].subIndex) {
                throw Error(at + ": sub-indexes not ascending");
            }
            const char *name =
                a.odType == CO_ODTYPE_VAR ? objName : eds::subName(a.index, d.subIndex);
            if (name == nullptr) {
                if (a.odType != CO_ODTYPE_VAR) missing.push_back(where(a.index, d.subIndex));
                continue;
            }
            try {
                o.entries.push_back(describe(*dict.vars, a.index, d, name));
            } catch (const Error &f) {
                throw Error(where(a.index, d.subIndex) + ": " + f.what());
            }
        }
        objects.push_back(std::move(o));
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string &m : missing) list += "\n  " + m;
        throw Error("no parameter name for:" + list + "\n(add them to tools/edsgen/eds_names.cpp)");
    }
    return objects;
}

const Entry *findEntry(const std::vector<Object> &objects, std::uint16_t index, std::uint8_t sub) {
    for (const Object &o : objects) {
        if (o.index != index) continue;
        for (const Entry &e : o.entries) {
            if (e.sub == sub) return &e;
        }
    }
    return nullptr;
}

std::string identity(const std::vector<Object> &objects, std::uint8_t sub) {
    const Entry *e = findEntry(objects, 0x1018, sub);
    if (e == nullptr) return hex(0, 8);
    if (!e->numericDefault || e->numericDefault->kind != Number::Unsigned) {
        throw Error(where(0x1018, sub) + ": identity entry without a number");
    }
    return hex(e->numericDefault->u, 8);
}

bool hasWritableRpdoMapping(const std::vector<Object> &objects) {
    for (const Object &o : objects) {
        if (o.index < 0x1600 || o.index > 0x17FF) continue;
        for (const Entry &e : o.entries) {
            if (e.access == "rw" || e.access == "wo") return true;
        }
    }
    return false;
}

void objectList(Writer &w, const char *listName, const std::vector<const Object *> &list) {
    Keys k;
    k.emplace_back("SupportedObjects", std::to_string(list.size()));
    for (std::size_t i = 0; i < list.size(); i++) {
        k.emplace_back(std::to_string(i + 1), hex(list[i]->index, 4));
    }
    w.section(listName, k);
    for (const Object *o : list) {
        if (o->odType == CO_ODTYPE_VAR) {
            w.section(sectionName(o->index), entryKeys(o->entries.front()));
            continue;
        }
        w.section(sectionName(o->index),
                  {{"ParameterName", o->name},
                   {"ObjectType", o->odType == CO_ODTYPE_ARRAY ? "0x8" : "0x9"},
                   {"SubNumber", std::to_string(o->entries.size())}});
        for (const Entry &e : o->entries) {
            w.section(subSectionName(o->index, e.sub), entryKeys(e));
        }
    }
}

void checkOneLine(const char *what, const std::string &text) {
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw Error(std::string(what) + " must be one line");
    }
}

}  // namespace

std::string generate(const Dictionary &dict, const Options &opt) {
    for (const auto &t : {std::make_pair("file name", &opt.fileName),
                          std::make_pair("vendor name", &opt.vendorName),
                          std::make_pair("product name", &opt.productName),
                          std::make_pair("order code", &opt.orderCode),
                          std::make_pair("description", &opt.description),
                          std::make_pair("created by", &opt.createdBy),
                          std::make_pair("creation time", &opt.creationTime),
                          std::make_pair("creation date", &opt.creationDate)}) {
        checkOneLine(t.first, *t.second);
    }
    const std::vector<Object> objects = readDictionary(dict);

    std::vector<const Object *> mandatory, optional, manufacturer;
    unsigned rxPdos = 0, txPdos = 0;
    for (const Object &o : objects) {
        if (o.index == 0x1000 || o.index == 0x1001 || o.index == 0x1018) {
            mandatory.push_back(&o);
        } else if (o.index >= 0x2000 && o.index <= 0x5FFF) {
            manufacturer.push_back(&o);
        } else {
            optional.push_back(&o);
        }
        if (o.index >= 0x1400 && o.index <= 0x15FF) rxPdos++;
        if (o.index >= 0x1800 && o.index <= 0x19FF) txPdos++;
    }
    if (mandatory.size() != 3) throw Error("0x1000, 0x1001 and 0x1018 are mandatory");

    std::string productName = opt.productName;
    if (productName.empty()) {
        const Entry *name = findEntry(objects, 0x1008, 0);
        if (name == nullptr || !name->defaultValue || name->defaultValue->empty()) {
            throw Error("no product name: give one or a device name in 0x1008");
        }
        productName = *name->defaultValue;
    }

    Writer w;
    w.section("FileInfo", {{"FileName", opt.fileName},
                           {"FileVersion", std::to_string(opt.fileVersion)},
                           {"FileRevision", std::to_string(opt.fileRevision)},
                           {"EDSVersion", "4.0"},
                           {"Description", opt.description},
                           {"CreationTime", opt.creationTime},
                           {"CreationDate", opt.creationDate},
                           {"CreatedBy", opt.createdBy},
                           {"ModificationTime", opt.creationTime},
                           {"ModificationDate", opt.creationDate},
                           {"ModifiedBy", opt.createdBy}});

    Keys info = {{"VendorName", opt.vendorName},
                 {"VendorNumber", identity(objects, 1)},
                 {"ProductName", productName},
                 {"ProductNumber", identity(objects, 2)},
                 {"RevisionNumber", identity(objects, 3)},
                 {"OrderCode", opt.orderCode}};
    // The driver hands any rate to the controller and the virtual bus runs at every
    // standard rate, so all of them are supported.
    for (const char *rate : {"10", "20", "50", "125", "250", "500", "800", "1000"}) {
        info.emplace_back(std::string("BaudRate_") + rate, "1");
    }
    const Keys rest = {{"SimpleBootUpMaster", "0"},
                       {"SimpleBootUpSlave", "1"},
                       {"Granularity", "8"},  // mapping works on whole bytes
                       {"DynamicChannelsSupported", "0"},
                       {"CompactPDO", "0"},
                       {"GroupMessaging", "0"},
                       {"NrOfRXPDO", std::to_string(rxPdos)},
                       {"NrOfTXPDO", std::to_string(txPdos)},
                       {"LSS_Supported", "0"}};
    info.insert(info.end(), rest.begin(), rest.end());
    w.section("DeviceInfo", info);

    // Dummy entries: the data type indexes the stack's receive mapping takes.
    Keys dummies;
    for (UNSIGNED16 type = 1; type <= 7; type++) {
        void *pVar = nullptr;
        UNSIGNED8 len = 0;
        BOOL_T numeric = CO_FALSE;
        const bool accepted = icoOdGetObjRecMapData(type, 0, &pVar, &len, &numeric) == RET_OK;
        char key[16];
        std::snprintf(key, sizeof key, "Dummy%04X", type);
        dummies.emplace_back(key, accepted ? "1" : "0");
    }
    w.section("DummyUsage", dummies);

    std::vector<std::string> comments = {
        "Generated by edsgen from the device's object dictionary tables; do not edit.",
        "COB-IDs of EMCY, SDO server and PDOs 1 to 4 follow the node-id ($NODEID).",
    };
    if (!hasWritableRpdoMapping(objects)) {
        comments.emplace_back(
            "The receive PDO mappings are constant: dummy entries serve devices whose mapping "
            "can be written.");
    }
    Keys c = {{"Lines", std::to_string(comments.size())}};
    for (std::size_t i = 0; i < comments.size(); i++) {
        c.emplace_back("Line" + std::to_string(i + 1), comments[i]);
    }
    w.section("Comments", c);

    objectList(w, "MandatoryObjects", mandatory);
    objectList(w, "OptionalObjects", optional);
    objectList(w, "ManufacturerObjects", manufacturer);
    return w.text();
}

}  // namespace eds
