#include "device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace codev {
namespace {

// ---------------------------------------------------------------------------------------
// Data types.

enum class Kind { Number, VisString, OctetString, Domain, Unsupported };

struct TypeInfo {
    std::uint16_t cia;
    const char *name;
    Kind kind;
    Width width;
};

constexpr TypeInfo kTypes[] = {
    {0x0001, "BOOLEAN", Kind::Unsupported, Width::U8},
    {0x0002, "INTEGER8", Kind::Number, Width::I8},
    {0x0003, "INTEGER16", Kind::Number, Width::I16},
    {0x0004, "INTEGER32", Kind::Number, Width::I32},
    {0x0005, "UNSIGNED8", Kind::Number, Width::U8},
    {0x0006, "UNSIGNED16", Kind::Number, Width::U16},
    {0x0007, "UNSIGNED32", Kind::Number, Width::U32},
    {0x0008, "REAL32", Kind::Number, Width::R32},
    {0x0009, "VISIBLE_STRING", Kind::VisString, Width::U8},
    {0x000A, "OCTET_STRING", Kind::OctetString, Width::U8},
    {0x000B, "UNICODE_STRING", Kind::Unsupported, Width::U8},
    {0x000C, "TIME_OF_DAY", Kind::Unsupported, Width::U8},
    {0x000D, "TIME_DIFFERENCE", Kind::Unsupported, Width::U8},
    {0x000F, "DOMAIN", Kind::Domain, Width::U8},
    {0x0010, "INTEGER24", Kind::Unsupported, Width::U8},
    {0x0011, "REAL64", Kind::Unsupported, Width::U8},
    {0x0012, "INTEGER40", Kind::Unsupported, Width::U8},
    {0x0013, "INTEGER48", Kind::Unsupported, Width::U8},
    {0x0014, "INTEGER56", Kind::Unsupported, Width::U8},
    {0x0015, "INTEGER64", Kind::Unsupported, Width::U8},
    {0x0016, "UNSIGNED24", Kind::Unsupported, Width::U8},
    {0x0018, "UNSIGNED40", Kind::Unsupported, Width::U8},
    {0x0019, "UNSIGNED48", Kind::Unsupported, Width::U8},
    {0x001A, "UNSIGNED56", Kind::Unsupported, Width::U8},
    {0x001B, "UNSIGNED64", Kind::Unsupported, Width::U8},
};

const TypeInfo *typeOf(std::uint16_t cia) {
    for (const TypeInfo &t : kTypes) {
        if (t.cia == cia) return &t;
    }
    return nullptr;
}

std::string hex(unsigned long long v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, v);
    return buf;
}

std::string typeName(std::uint16_t cia) {
    const TypeInfo *t = typeOf(cia);
    return std::string(t ? t->name : "data type") + " (" + hex(cia, 4) + ")";
}

const char *prefix(Width w) {
    static const char *const names[kWidths] = {"U8", "U16", "U32", "R32", "I8", "I16", "I32"};
    return names[static_cast<int>(w)];
}

unsigned bytesOf(Width w) {
    switch (w) {
        case Width::U8:
        case Width::I8:
            return 1;
        case Width::U16:
        case Width::I16:
            return 2;
        default:
            return 4;
    }
}

bool isSigned(Width w) {
    return w == Width::I8 || w == Width::I16 || w == Width::I32;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string entryName(std::uint16_t index, std::uint8_t sub, bool var) {
    if (var) return hex(index, 4);
    return hex(index, 4) + " sub " + std::to_string(sub);
}

// ---------------------------------------------------------------------------------------
// Values.

struct Evaluated {
    bool ok = false;
    Constant value = 0;
    std::string error;
};

// A CiA 306 number with an optional $NODEID term ("$NODEID+0x180", "0x180+$NODEID").
std::optional<long long> integerWithNodeId(const std::string &text, unsigned nodeId) {
    std::string t;
    for (char c : text) {
        if (c != ' ' && c != '\t') t.push_back(c);
    }
    const std::string u = upper(t);
    const std::size_t at = u.find("$NODEID");
    if (at == std::string::npos) return parseInteger(t);
    std::string rest = t.substr(0, at) + t.substr(at + 7);
    if (rest.empty()) return static_cast<long long>(nodeId);
    if (rest.front() == '+') {
        rest.erase(0, 1);
    } else if (rest.back() == '+') {
        rest.pop_back();
    } else {
        return std::nullopt;
    }
    if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
    const auto v = parseInteger(rest);
    if (!v) return std::nullopt;
    return *v + static_cast<long long>(nodeId);
}

Evaluated evaluate(const std::string &text, Width w, unsigned nodeId) {
    Evaluated r;
    if (w == Width::R32) {
        std::string t = text;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        float f = 0.0f;
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            const auto bits = parseInteger(t);  // the float's bit pattern
            if (!bits || *bits < 0 || *bits > 0xFFFFFFFFll) {
                r.error = "REAL32 bit pattern " + text + " is not 32 bits";
                return r;
            }
            const auto b = static_cast<std::uint32_t>(*bits);
            std::memcpy(&f, &b, sizeof f);
        } else {
            char *end = nullptr;
            const double d = std::strtod(t.c_str(), &end);
            if (t.empty() || end != t.c_str() + t.size()) {
                r.error = "'" + text + "' is not a REAL32 number";
                return r;
            }
            if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38) {
                r.error = text + " does not fit a REAL32";
                return r;
            }
            f = static_cast<float>(d);
        }
        if (!std::isfinite(f)) {
            r.error = text + " is not a finite REAL32";
            return r;
        }
        std::uint32_t b = 0;
        std::memcpy(&b, &f, sizeof b);
        r.ok = true;
        r.value = b;
        return r;
    }
    const auto v = integerWithNodeId(text, nodeId);
    if (!v) {
        r.error = "'" + text + "' is not a number";
        return r;
    }
    const unsigned bits = bytesOf(w) * 8u;
    long long value = *v;
    if (isSigned(w)) {
        const long long lo = -(1ll << (bits - 1)), hi = (1ll << (bits - 1)) - 1;
        // An unsigned hexadecimal text of the full width is the two's complement pattern.
        const bool pattern =
            text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
        if (pattern && value > hi && value < (1ll << bits) && text.find('-') == std::string::npos) {
            value -= 1ll << bits;
        }
        if (value < lo || value > hi) {
            r.error = text + " does not fit " + std::to_string(bits) + " signed bits";
            return r;
        }
    } else if (value < 0 || value > static_cast<long long>((1ull << bits) - 1u)) {
        r.error = text + " does not fit " + std::to_string(bits) + " unsigned bits";
        return r;
    }
    r.ok = true;
    r.value = value;
    return r;
}

bool lessOrEqual(Constant a, Constant b, Width w) {
    if (w != Width::R32) return a <= b;
    float fa, fb;
    const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    std::memcpy(&fa, &ua, sizeof fa);
    std::memcpy(&fb, &ub, sizeof fb);
    return fa <= fb;
}

// ---------------------------------------------------------------------------------------
// Attribute bits (CO_OD_...).

constexpr unsigned kR = 0x01, kW = 0x02, kN = 0x04, kT = 0x10, kP = 0x20, kD = 0x40, kL = 0x80;
constexpr unsigned kS = 0x100;  // CO_OD_STORE
// Sub-indices 1 (all) to 4 of 0x1010 and 0x1011.
constexpr unsigned kStoreAreas = 4;

unsigned accessBits(Access a) {
    return (readable(a) ? kR : 0u) | (writable(a) ? kW : 0u);
}

// PDOMapping=1 makes an entry mappable in the directions its access allows; rwr and rww
// name one direction.
unsigned mappingBits(const EdsEntry &e) {
    if (!e.pdoMapping) return 0u;
    switch (e.access) {
        case Access::ReadWriteRead:
            return kT;
        case Access::ReadWriteWrite:
            return kP;
        default:
            return (readable(e.access) ? kT : 0u) | (writable(e.access) ? kP : 0u);
    }
}

// What the mapping resolution needs to know of every entry.
struct Built {
    unsigned size = 0;
    bool numeric = false;
    unsigned attr = 0;
    std::string readAddr;   // a constant address expression, empty when only a service has it
    std::string writeAddr;  // likewise, for writing
    int line = 0;
};

// ---------------------------------------------------------------------------------------

class Builder {
public:
    Builder(const Eds &eds, const Options &o, Findings &f) : eds_(eds), opt_(o), f_(f) {}

    Device build() {
        dev_.source = eds_.path.substr(eds_.path.find_last_of('/') + 1);
        dev_.leds = opt_.leds;
        dev_.includes = opt_.includes;
        nodeIdAndBitRate();
        mandatory();
        for (const auto &[index, o] : eds_.objects) object(o);
        for (const auto &[index, o] : eds_.objects) pdoPairs(o);
        for (PendingMap &m : pendingMaps_) resolveMapping(m);
        checkOptions();
        capacities();
        return std::move(dev_);
    }

private:
    // ---- device-wide -------------------------------------------------------------------

    void nodeIdAndBitRate() {
        if (eds_.lssSupported) {
            const auto v = parseInteger(eds_.lssSupported->text);
            if (!v || (*v != 0 && *v != 1)) {
                f_.add(eds_.lssSupported->line,
                       "LSS_Supported=" + eds_.lssSupported->text + " is not 0 or 1");
            } else {
                dev_.lss = *v == 1;
            }
        }
        // 255: no node-id until an LSS master gives one
        const auto unconfigured = [&](long long id) { return id == 0xFF && dev_.lss; };
        if (opt_.nodeId) {
            nodeId_ = *opt_.nodeId;
            if (nodeId_ > 127 && !unconfigured(nodeId_)) {
                f_.add(1, "--node-id " + std::to_string(nodeId_) +
                              " is not 1 to 127 (255, none, is for LSS_Supported=1)");
            }
        } else if (eds_.nodeId) {
            const auto v = parseInteger(eds_.nodeId->text);
            if (!v || ((*v < 1 || *v > 127) && !unconfigured(*v))) {
                f_.add(eds_.nodeId->line, "NodeID=" + eds_.nodeId->text + " is not 1 to 127" +
                                              (dev_.lss ? " or 255" : ""));
            } else {
                nodeId_ = static_cast<unsigned>(*v);
            }
        } else {
            f_.add(1,
                   "no node-id: the file is no DCF with [DeviceComissioning] NodeID; give "
                   "one with --node-id");
        }
        dev_.cap.nodeId = nodeId_;
        if (eds_.baudRate) {
            const auto v = parseInteger(eds_.baudRate->text);
            const std::set<long long> rates = {10, 20, 50, 125, 250, 500, 800, 1000};
            if (!v || rates.count(*v) == 0) {
                f_.add(eds_.baudRate->line,
                       "Baudrate=" + eds_.baudRate->text + " is no CiA 301 bit rate in kbit/s");
            } else {
                dev_.cap.bitRate = static_cast<unsigned>(*v);
            }
        }
    }

    void mandatory() {
        for (std::uint16_t index : {0x1000, 0x1001, 0x1018}) {
            if (eds_.objects.count(index) == 0) {
                f_.add(eds_.mandatoryLine, hex(index, 4) + " is mandatory (CiA 301) and missing");
            }
        }
    }

    void checkOptions() {
        if (opt_.syncProducer && !dev_.sync) {
            f_.add(1, "--sync-producer: the file declares no SYNC (0x1005)");
        }
        for (const auto &[key, symbol] : opt_.binds) {
            if (used_.count(key) == 0) {
                f_.add(1, "--bind " + entryName(key.first, key.second, false) + "=" + symbol +
                              ": no such variable entry in the file");
            }
        }
        for (const EntryKey &key : opt_.stored) {
            if (storedUsed_.count(key) == 0) {
                f_.add(1, "--store " + entryName(key.first, key.second, false) +
                              ": no such entry in the file");
            } else if (!dev_.store) {
                f_.add(1, "--store " + entryName(key.first, key.second, false) +
                              ": the file has no 0x1010 or 0x1011, so nothing is stored");
            }
        }
        for (const auto &[key, size] : opt_.sizes) {
            if (sized_.count(key) == 0) {
                f_.add(1, "--size " + entryName(key.first, key.second, false) +
                              ": no such string, octet string or domain entry in the file");
            }
        }
    }

    void capacities() {
        Capacities &c = dev_.cap;
        c.sdoServers = static_cast<unsigned>(dev_.sdoServers.size());
        dev_.trPdoCount = static_cast<unsigned>(dev_.tpdos.size());
        dev_.recPdoCount = static_cast<unsigned>(dev_.rpdos.size());
        // The stack's record arrays hold at least one element.
        c.trPdos = dev_.trPdoCount > 0 ? dev_.trPdoCount : 1u;
        c.recPdos = dev_.recPdoCount > 0 ? dev_.recPdoCount : 1u;
        c.trMapTables = 0;
        for (const Tpdo &t : dev_.tpdos) c.trMapTables += t.mapTable.empty() ? 1u : 0u;
        // The PDO module compares table numbers against it: 0 does not compile (-Werror).
        if (c.trMapTables == 0) c.trMapTables = 1u;
        c.mapEntries = mapEntriesMax_ > 0 ? mapEntriesMax_ : 1u;
        c.errHistory = dev_.errHistoryCount > 0 ? dev_.errHistoryCount : 1u;
        // NMT and error control always; EMCY when declared; two per SDO server; the SYNC
        // consumer's and the producer's; two for LSS.
        c.cobs = 2u + (dev_.emcy ? 1u : 0u) + 2u * c.sdoServers + dev_.trPdoCount +
                 dev_.recPdoCount + (dev_.sync ? 1u : 0u) + (dev_.syncProducer ? 1u : 0u) +
                 (dev_.lss ? 2u : 0u);
        c.recBuffers = opt_.recBuffers;
        c.trBuffers = opt_.trBuffers;
        c.sdoBlock = opt_.sdoBlock;
        if (dev_.store) storeBytes();
    }

    // Room for every value the store service may keep: each writable entry with its
    // header (index, sub-index, length: 5 bytes), and the format byte of each of the three
    // records (communication, application, manufacturer). A little more than it keeps
    // (process data are counted too), never less.
    void storeBytes() {
        unsigned bytes = 3u;
        for (const AssignRecord &a : dev_.assign) {
            if (a.index == 0x1003 || a.index == 0x1010 || a.index == 0x1011) continue;
            for (unsigned k = a.odDescIdx; k < a.odDescIdx + a.numberOfSubs; k++) {
                const DescRecord &d = dev_.desc[k];
                if ((d.attr & kW) == 0 || d.dType == "CO_DTYPE_DOMAIN") continue;
                const Built &b = built_.at({a.index, d.sub});
                if (b.size == 0) {
                    f_.add(b.line, entryName(a.index, d.sub, a.odType == "CO_ODTYPE_VAR") +
                                       " is kept by the store service (0x1010), but its size is "
                                       "known to the compiler only: give it --size");
                    continue;
                }
                bytes += 5u + b.size;
            }
        }
        dev_.storeBytes = bytes;
    }

    // ---- records -------------------------------------------------------------------------

    unsigned intern(Width w, Constant v) {
        std::vector<Constant> &t = dev_.constants[static_cast<int>(w)];
        for (std::size_t i = 0; i < t.size(); i++) {
            if (t[i] == v) return static_cast<unsigned>(i);
        }
        t.push_back(v);
        return static_cast<unsigned>(t.size() - 1);
    }

    // The entry's value as a number of width w; nullopt (and a finding) when it is not one.
    std::optional<Constant> valueOf(const EdsEntry &e, Width w) {
        if (!e.value || e.value->text.empty()) return std::nullopt;
        const Evaluated v = evaluate(e.value->text, w, nodeId_);
        if (!v.ok) {
            f_.add(e.value->line, where_ + ": " + v.error);
            return std::nullopt;
        }
        return v.value;
    }

    bool expectType(const EdsEntry &e, std::uint16_t cia) {
        if (e.dataType == cia) return true;
        f_.add(e.dataTypeLine,
               where_ + " is " + typeName(cia) + " in CiA 301, not " + typeName(e.dataType));
        return false;
    }

    void beginObject(const EdsObject &o, const char *odType) {
        AssignRecord a;
        a.index = o.index;
        a.odType = odType;
        a.odDescIdx = static_cast<unsigned>(dev_.desc.size());
        a.name = o.name;
        dev_.assign.push_back(a);
    }

    void endObject() {
        AssignRecord &a = dev_.assign.back();
        a.numberOfSubs = static_cast<unsigned>(dev_.desc.size()) - a.odDescIdx;
        a.highestSub = a.numberOfSubs > 0 ? dev_.desc.back().sub : 0u;
        if (a.numberOfSubs == 0) dev_.assign.pop_back();  // every entry had a finding
    }

    void push(const EdsEntry &e, DescRecord d, Built b) {
        // Segmented downloads are staged whole: the stage is the largest writable entry. A
        // domain is sized by the application at run time and written in place instead.
        if ((d.attr & kW) != 0u && d.dType != "CO_DTYPE_DOMAIN") {
            if (b.size == 0 && (d.dType == "CO_DTYPE_VS_PTR" || d.dType == "CO_DTYPE_OS_PTR")) {
                f_.add(e.line, where_ +
                                   " is writable: its bound buffer needs --size, the SDO "
                                   "server stages downloads in as many bytes");
            }
            dev_.cap.sdoStage = std::max(dev_.cap.sdoStage, b.size);
        }
        d.sub = e.sub;
        if (opt_.stored.count({index_, e.sub}) != 0) {
            storedUsed_.insert({index_, e.sub});
            d.attr |= kS;
        }
        if (d.comment.empty()) d.comment = e.name;
        b.line = e.line;
        b.attr = d.attr;
        built_[{index_, e.sub}] = b;
        dev_.desc.push_back(std::move(d));
    }

    void limits(const EdsEntry &e, Width w, std::optional<Constant> value, DescRecord &d) {
        if (!e.lowLimit && !e.highLimit) return;
        if (!e.lowLimit || !e.highLimit) {
            f_.add((e.lowLimit ? e.lowLimit : e.highLimit)->line,
                   where_ + ": LowLimit and HighLimit go together");
            return;
        }
        const Evaluated lo = evaluate(e.lowLimit->text, w, nodeId_);
        const Evaluated hi = evaluate(e.highLimit->text, w, nodeId_);
        if (!lo.ok) f_.add(e.lowLimit->line, where_ + ": LowLimit " + lo.error);
        if (!hi.ok) f_.add(e.highLimit->line, where_ + ": HighLimit " + hi.error);
        if (!lo.ok || !hi.ok) return;
        if (!lessOrEqual(lo.value, hi.value, w)) {
            f_.add(e.lowLimit->line, where_ + ": LowLimit above HighLimit");
            return;
        }
        if (value && (!lessOrEqual(lo.value, *value, w) || !lessOrEqual(*value, hi.value, w))) {
            f_.add(e.value->line, where_ + ": value " + e.value->text + " outside " +
                                      e.lowLimit->text + " to " + e.highLimit->text);
            return;
        }
        d.attr |= kL;
        d.limitMinIdx = intern(w, lo.value);
        d.limitMaxIdx = intern(w, hi.value);
    }

    // C name of the constant ("od_const_u8") or variable ("od_u8") table of a width.
    static std::string tableName(bool constant, Width w) {
        return (constant ? "od_const_" : "od_") + lower(prefix(w));
    }

    // A plain number: a constant, a variable of the dictionary, or the application's.
    void number(const EdsEntry &e, Width w) {
        const std::optional<Constant> value = valueOf(e, w);
        DescRecord d;
        Built b;
        b.size = bytesOf(w);
        b.numeric = true;
        d.attr = accessBits(e.access) | kN | mappingBits(e);
        const auto bind = opt_.binds.find({index_, e.sub});
        const bool bound = bind != opt_.binds.end();
        if (bound) used_.insert(bind->first);
        const std::string cls = e.access == Access::Const ? "CONST" : bound ? "PTR" : "VAR";
        d.dType = std::string("CO_DTYPE_") + prefix(w) + "_" + cls;
        if (e.access == Access::Const) {
            if (bound) f_.add(e.accessLine, where_ + " is const: it cannot be bound to a variable");
            const unsigned k = intern(w, value.value_or(0));
            d.tableIdx = std::to_string(k);
            d.defValIdx = k;
            d.attr |= kD;
            b.readAddr = std::string("&") + tableName(true, w) + "[" + d.tableIdx + "]";
        } else {
            auto &table =
                bound ? dev_.pointers[static_cast<int>(w)] : dev_.variables[static_cast<int>(w)];
            d.tableIdx = std::to_string(table.size());
            table.push_back(bound ? bind->second : where_ + " " + e.name);
            d.defValIdx = intern(w, value.value_or(0));
            if (value) d.attr |= kD;
            b.readAddr = bound ? "&" + bind->second
                               : std::string("&") + tableName(false, w) + "[" + d.tableIdx + "]";
            b.writeAddr = b.readAddr;
        }
        limits(e, w, value, d);
        push(e, d, b);
    }

    // Bytes given with --size, else the value's own length.
    unsigned bufferSize(const EdsEntry &e, unsigned natural) {
        const auto s = opt_.sizes.find({index_, e.sub});
        if (s == opt_.sizes.end()) return natural;
        sized_.insert(s->first);
        if (s->second < natural) {
            f_.add(e.line, where_ + ": --size " + std::to_string(s->second) +
                               " is shorter than its default (" + std::to_string(natural) +
                               " bytes)");
        }
        return s->second;
    }

    std::string symbolOf(const char *stem) const {
        char buf[48];
        if (currentVar_) {
            std::snprintf(buf, sizeof buf, "%s_%04X", stem, index_);
        } else {
            std::snprintf(buf, sizeof buf, "%s_%04X_%u", stem, index_, currentSub_);
        }
        return buf;
    }

    static std::string byteList(const std::string &bytes) {
        std::string s = "{";
        for (std::size_t i = 0; i < bytes.size(); i++) {
            s += (i ? ", " : "") + hex(static_cast<unsigned char>(bytes[i]), 2);
        }
        return s + "}";
    }

    // The buffer of a string or octet string: the application's (--bind, sized by the
    // compiler unless --size says) or a generated one holding `content`.
    bool buffer(const EdsEntry &e, const std::string &content, const char *stem, const char *what,
                Buffer &buf, Built &b) {
        buf.comment = where_ + " " + e.name;
        const auto bind = opt_.binds.find({index_, e.sub});
        if (bind != opt_.binds.end()) {
            used_.insert(bind->first);
            buf.symbol = bind->second;
            const auto s = opt_.sizes.find({index_, e.sub});
            if (s != opt_.sizes.end()) sized_.insert(s->first);
            buf.length = s != opt_.sizes.end() ? std::to_string(s->second) + "u"
                                               : "sizeof(" + bind->second + ")";
            b.size = s != opt_.sizes.end() ? s->second : 0u;  // 0: known to the compiler only
        } else {
            const unsigned size = bufferSize(e, static_cast<unsigned>(content.size()));
            if (size == 0) {
                f_.add(e.line,
                       where_ + ": " + what + " needs bytes: give it a default, --size or --bind");
                return false;
            }
            buf.generated = true;
            buf.symbol = symbolOf(stem);
            buf.size = size;
            buf.length = std::to_string(size) + "u";
            buf.init = byteList(content);
            b.size = size;
        }
        b.readAddr = b.writeAddr = buf.symbol;
        return true;
    }

    void visibleString(const EdsEntry &e) {
        std::string text = e.value ? e.value->text : "";
        for (unsigned char c : text) {
            if (c < 0x20 || c > 0x7E) {
                f_.add(e.value->line, where_ + ": a VISIBLE_STRING holds printable ASCII only");
                return;
            }
        }
        DescRecord d;
        Built b;
        d.attr = accessBits(e.access) | mappingBits(e) | (e.value ? kD : 0u);
        const auto bind = opt_.binds.find({index_, e.sub});
        if (e.access == Access::Const) {
            if (bind != opt_.binds.end()) {
                used_.insert(bind->first);
                f_.add(e.accessLine, where_ + " is const: it cannot be bound to a variable");
            }
            d.dType = "CO_DTYPE_VS_CONST";
            d.tableIdx = std::to_string(dev_.constStrings.size());
            dev_.constStrings.emplace_back(text, static_cast<unsigned>(text.size()));
            b.size = static_cast<unsigned>(text.size());
            push(e, d, b);
            return;
        }
        Buffer buf;
        if (!buffer(e, text, "od_text", "a writable or read-only string", buf, b)) return;
        d.dType = "CO_DTYPE_VS_PTR";
        d.tableIdx = std::to_string(dev_.visStrings.size());
        dev_.visStrings.push_back(buf);
        push(e, d, b);
    }

    void octetString(const EdsEntry &e) {
        std::string bytes;
        if (e.value) {
            std::string digits;
            for (char c : e.value->text) {
                if (c != ' ') digits.push_back(c);
            }
            bool ok = digits.size() % 2 == 0;
            for (std::size_t i = 0; ok && i < digits.size(); i += 2) {
                const std::string pair = digits.substr(i, 2);
                ok = std::isxdigit(static_cast<unsigned char>(pair[0])) &&
                     std::isxdigit(static_cast<unsigned char>(pair[1]));
                if (ok) bytes.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
            }
            if (!ok) {
                f_.add(e.value->line,
                       where_ + ": an OCTET_STRING default is pairs of hexadecimal digits");
                return;
            }
        }
        DescRecord d;
        Built b;
        d.attr = accessBits(e.access) | mappingBits(e) | (e.value ? kD : 0u);
        d.dType = "CO_DTYPE_OS_PTR";
        Buffer buf;
        if (!buffer(e, bytes, "od_octets", "an octet string", buf, b)) return;
        d.tableIdx = std::to_string(dev_.octetStrings.size());
        dev_.octetStrings.push_back(buf);
        push(e, d, b);
    }

    // The buffer's address is held in a variable the application may change at run time
    // (coOdDomainAddrSet), so no PDO table can point at it.
    void domain(const EdsEntry &e) {
        DescRecord d;
        d.attr = accessBits(e.access) | mappingBits(e);
        d.dType = "CO_DTYPE_DOMAIN";
        Buffer buf;
        buf.comment = where_ + " " + e.name;
        const auto bind = opt_.binds.find({index_, e.sub});
        const auto s = opt_.sizes.find({index_, e.sub});
        if (s != opt_.sizes.end()) sized_.insert(s->first);
        if (bind != opt_.binds.end()) {
            used_.insert(bind->first);
            buf.symbol = bind->second;  // the application's CO_DOMAIN_PTR variable
            buf.length = s != opt_.sizes.end() ? std::to_string(s->second) + "u" : "0u";
        } else {
            buf.generated = true;
            buf.symbol = symbolOf("od_domain");
            buf.size = s != opt_.sizes.end() ? s->second : 0u;
            buf.length = std::to_string(buf.size) + "u";
        }
        d.tableIdx = std::to_string(dev_.domains.size());
        dev_.domains.push_back(buf);
        push(e, d, Built{});
    }

    void generic(const EdsEntry &e) {
        const TypeInfo *t = typeOf(e.dataType);
        if (t == nullptr || t->kind == Kind::Unsupported) {
            f_.add(e.dataTypeLine,
                   where_ + ": " + typeName(e.dataType) + " is not a data type this stack stores");
            return;
        }
        switch (t->kind) {
            case Kind::Number:
                number(e, t->width);
                return;
            case Kind::VisString:
                visibleString(e);
                return;
            case Kind::OctetString:
                octetString(e);
                return;
            case Kind::Domain:
                domain(e);
                return;
            case Kind::Unsupported:
                return;
        }
    }

    // An entry whose value a service module holds; tableIdx names the service or object.
    void service(const EdsEntry &e, Width w, const char *svc, const std::string &tableIdx,
                 std::optional<Constant> storedDefault = std::nullopt) {
        const std::uint16_t cia = w == Width::U8 ? 0x5 : w == Width::U16 ? 0x6 : 0x7;
        if (!expectType(e, cia)) return;
        std::optional<Constant> value = storedDefault ? storedDefault : valueOf(e, w);
        if (opt_.binds.count({index_, e.sub}) != 0) {
            used_.insert({index_, e.sub});
            f_.add(e.line, where_ + " is held by the stack: it cannot be bound to a variable");
        }
        DescRecord d;
        d.dType = std::string("CO_DTYPE_") + prefix(w) + "_" + svc;
        d.tableIdx = tableIdx;
        d.attr = accessBits(e.access) | kN | mappingBits(e) | (e.value ? kD : 0u);
        d.defValIdx = intern(w, value.value_or(0));
        // The services check their values themselves; stated limits are carried all the
        // same, checked against the value the file gives.
        limits(e, w, e.value && !e.value->text.empty() ? valueOf(e, w) : std::nullopt, d);
        Built b;
        b.size = bytesOf(w);
        b.numeric = true;
        push(e, d, b);
    }

    std::optional<Constant> serviceValue(const EdsEntry &e, Width w, Constant fallback) {
        if (!e.value || e.value->text.empty()) return fallback;
        return valueOf(e, w);
    }

    // ---- objects -------------------------------------------------------------------------

    void object(const EdsObject &o) {
        index_ = o.index;
        where_ = hex(o.index, 4);
        if (o.code == ObjectCode::DefType || o.code == ObjectCode::DefStruct ||
            o.code == ObjectCode::Null) {
            f_.add(o.line, where_ + ": object code " + hex(static_cast<unsigned>(o.code), 1) +
                               " (data type definition or NULL) is not served");
            return;
        }
        if (o.entries.empty()) return;  // the reader made its finding
        if (o.index < 0x1000) {
            f_.add(o.line, where_ + ": data type objects (below 0x1000) are not served");
            return;
        }
        if (o.index > 0x9FFF) {
            f_.add(o.line, where_ +
                               ": objects above 0x9FFF are not served (the resets of the "
                               "stack cover 0x1000 to 0x9FFF)");
            return;
        }
        const bool var = o.code == ObjectCode::Var || o.code == ObjectCode::Domain;
        beginObject(o, var                           ? "CO_ODTYPE_VAR"
                       : o.code == ObjectCode::Array ? "CO_ODTYPE_ARRAY"
                                                     : "CO_ODTYPE_STRUCT");
        currentVar_ = var;
        if (o.index >= 0x2000) {
            entries(o, [this](const EdsEntry &e) { generic(e); });
        } else {
            communication(o);
        }
        if (!var) highestSubIndex(o);
        endObject();
    }

    // Sub-index 0 of an ARRAY or RECORD tells a master the highest sub-index there is, except
    // for the error history and the PDO mappings, where it counts the entries in use.
    void highestSubIndex(const EdsObject &o) {
        const bool counts = o.index == 0x1003 || (o.index >= 0x1600 && o.index <= 0x17FF) ||
                            (o.index >= 0x1A00 && o.index <= 0x1BFF);
        if (counts || o.entries.size() < 1 || o.entries.front().sub != 0) return;
        const EdsEntry &zero = o.entries.front();
        if (!zero.value || zero.dataType != 0x5) return;
        const Evaluated v = evaluate(zero.value->text, Width::U8, nodeId_);
        const unsigned highest = o.entries.back().sub;
        if (v.ok && static_cast<unsigned>(v.value) != highest) {
            f_.add(zero.value->line, hex(o.index, 4) + " sub 0 says the highest sub-index is " +
                                         std::to_string(v.value) + ", but it is " +
                                         std::to_string(highest));
        }
    }

    template <typename F>
    void entries(const EdsObject &o, F each) {
        for (const EdsEntry &e : o.entries) {
            currentSub_ = e.sub;
            where_ = entryName(o.index, e.sub, currentVar_);
            each(e);
        }
        where_ = hex(o.index, 4);
    }

    bool needArray(const EdsObject &o) {
        if (o.code == ObjectCode::Array || o.code == ObjectCode::Record) return true;
        f_.add(o.line, where_ + " is an ARRAY or RECORD in CiA 301");
        return false;
    }

    bool needVar(const EdsObject &o) {
        if (o.code == ObjectCode::Var) return true;
        f_.add(o.line, where_ + " is a VAR in CiA 301");
        return false;
    }

    void unknownSub(const EdsEntry &e) {
        f_.add(e.line, where_ + " is no sub-index of this communication object in CiA 301");
    }

    const char *missingService(std::uint16_t index) {
        struct Range {
            std::uint16_t lo, hi;
            const char *service;
        };
        static const Range ranges[] = {
            {0x100C, 0x100D, "node guarding supervision (guard time, life time factor)"},
            {0x1012, 0x1013, "TIME"},
            {0x1028, 0x1028, "the EMCY consumer"},
            {0x1280, 0x12FF, "an SDO client"},
            {0x1300, 0x13FF, "safety-relevant data objects"},
        };
        for (const Range &r : ranges) {
            if (index >= r.lo && index <= r.hi) return r.service;
        }
        return nullptr;
    }

    void communication(const EdsObject &o) {
        const std::uint16_t i = o.index;
        if (const char *svc = missingService(i)) {
            f_.add(o.line,
                   where_ + " belongs to " + std::string(svc) + ", which this stack does not have");
            return;
        }
        // Plain data the stack itself does not use.
        if (i == 0x1000 || i == 0x1002 || i == 0x1008 || i == 0x1009 || i == 0x100A ||
            i == 0x1018 || i == 0x1020) {
            if (i == 0x1000) {
                for (const EdsEntry &e : o.entries) expectType(e, 0x7);
            }
            entries(o, [this](const EdsEntry &e) { generic(e); });
            return;
        }
        switch (i) {
            case 0x1010:
            case 0x1011:
                storeObject(o);
                return;
            case 0x1001:
                if (!needVar(o)) return;
                entries(o, [this](const EdsEntry &e) {
                    if (writable(e.access)) {
                        f_.add(e.accessLine, where_ + ": the error register is read-only");
                        return;
                    }
                    service(e, Width::U8, "EMCY", "0x1001");
                });
                return;
            case 0x1003:
                errorHistory(o);
                return;
            case 0x1014:
                if (!needVar(o)) return;
                dev_.emcy = true;
                entries(o, [this](const EdsEntry &e) { emcyCobId(e); });
                return;
            case 0x1005:
            case 0x1006:
            case 0x1007:
            case 0x1019:
                if (!needVar(o)) return;
                entries(o, [this](const EdsEntry &e) { syncObject(e); });
                return;
            case 0x1015:
                if (!needVar(o)) return;
                entries(o, [this](const EdsEntry &e) { service(e, Width::U16, "EMCY", "0x1015"); });
                return;
            case 0x1016:
                hbConsumer(o);
                return;
            case 0x1017:
                if (!needVar(o)) return;
                entries(o, [this](const EdsEntry &e) {
                    const auto v = serviceValue(e, Width::U16, 0);
                    if (v) dev_.heartbeatTime = static_cast<unsigned>(*v);
                    service(e, Width::U16, "ERRCTRL", "0x1017", v);
                });
                return;
            case 0x1029:
                if (!needArray(o)) return;
                entries(o, [this](const EdsEntry &e) {
                    if (e.sub == 1) {
                        service(e, Width::U8, "ERRCTRL", "0x1029");
                    } else {
                        generic(e);
                    }
                });
                return;
            default:
                break;
        }
        if (i >= 0x1200 && i <= 0x127F) return sdoServer(o);
        if (i >= 0x1400 && i <= 0x15FF) return pdoComm(o, false);
        if (i >= 0x1600 && i <= 0x17FF) return pdoMap(o, false);
        if (i >= 0x1800 && i <= 0x19FF) return pdoComm(o, true);
        if (i >= 0x1A00 && i <= 0x1BFF) return pdoMap(o, true);
        f_.add(o.line, where_ + " is a communication object this stack does not implement");
    }

    // Store parameters (0x1010) and restore defaults (0x1011): the store service serves the
    // four areas of CiA 301; sub-index 0 is an ordinary constant.
    void storeObject(const EdsObject &o) {
        if (!needArray(o)) return;
        dev_.store = true;
        entries(o, [this](const EdsEntry &e) {
            if (e.sub == 0) {
                generic(e);
            } else if (e.sub > kStoreAreas) {
                f_.add(e.line, where_ +
                                   ": the store service keeps the areas of sub-indices 1 to 4 "
                                   "only (CiA 301: all, communication, application, "
                                   "manufacturer)");
            } else {
                service(e, Width::U32, "STORE", hex(index_, 4));
            }
        });
    }

    // The SYNC service's objects; 0x1005 switches the service on (in the index order the
    // objects come in, before any PDO), and a default with bit 30 its producer too.
    void syncObject(const EdsEntry &e) {
        const bool counter = index_ == 0x1019;
        const Width w = counter ? Width::U8 : Width::U32;
        const std::string key = hex(index_, 4);
        if (index_ != 0x1005 && !dev_.sync) {
            f_.add(e.line, where_ +
                               " belongs to SYNC, whose COB-ID (0x1005) the file does not "
                               "declare before it");
            return;
        }
        const auto v = serviceValue(e, w, index_ == 0x1005 ? 0x80 : 0);
        if (!v) return;
        if (index_ == 0x1005) {
            const Constant id = *v & 0x1FFFFFFFll;
            if ((*v & 0x20000000ll) == 0 && id > 0x7FF) {
                f_.add(e.value->line, where_ +
                                          ": an 11-bit COB-ID carries no identifier above "
                                          "0x7FF: " +
                                          e.value->text);
                return;
            }
            dev_.sync = true;
            dev_.syncProducer = opt_.syncProducer || (*v & 0x40000000ll) != 0;
        }
        if (counter && (*v == 1 || *v > 240)) {
            f_.add(e.value->line, where_ + ": the synchronous counter overflow value " +
                                      e.value->text + " is reserved (0, or 2 to 240)");
            return;
        }
        service(e, w, "SYNC", key, v);
    }

    // The number n of an ARRAY whose sub-indices 1 to n follow sub-index 0 without gaps;
    // nullopt (and a finding naming `what`) at the first gap.
    std::optional<unsigned> withoutGaps(const EdsObject &o, const char *what) {
        unsigned expected = 1;
        for (const EdsEntry &e : o.entries) {
            if (e.sub == 0) continue;
            if (e.sub != expected) {
                f_.add(e.line, hex(o.index, 4) + " sub " + std::to_string(e.sub) + ": " + what +
                                   " sub-indices 1 to n without gaps (sub " +
                                   std::to_string(expected) + " is missing)");
                return std::nullopt;
            }
            expected++;
        }
        return expected - 1u;
    }

    void errorHistory(const EdsObject &o) {
        if (!needArray(o)) return;
        const auto count = withoutGaps(o, "the error history fills");
        if (!count) return;
        dev_.errHistoryCount = *count;
        entries(o, [this](const EdsEntry &e) {
            service(e, e.sub == 0 ? Width::U8 : Width::U32, "EMCY", "0x1003");
        });
    }

    // Consumer heartbeat times, held by the heartbeat consumer (a build option the device's
    // gen_define.h then switches on): sub-indices 1 to n without gaps, each node-id << 16 |
    // time in ms, with the rules of CiA 301 for their defaults.
    void hbConsumer(const EdsObject &o) {
        if (!needArray(o)) return;
        const auto count = withoutGaps(o, "the consumer heartbeat times fill");
        if (!count) return;
        if (*count == 0u) {
            f_.add(o.line, where_ + " has no consumer heartbeat time (sub-index 1 and up)");
            return;
        }
        std::map<Constant, unsigned> supervised;  // node-id -> sub-index with a time for it
        entries(o, [this, &supervised](const EdsEntry &e) {
            if (e.sub == 0) {
                generic(e);
                return;
            }
            if (!expectType(e, 0x7)) return;
            const auto v = serviceValue(e, Width::U32, 0);
            if (!v) return;
            if ((*v & 0xFF000000ll) != 0) {
                f_.add(e.value->line, where_ + ": bits 24 to 31 are reserved (0) in CiA 301");
                return;
            }
            const Constant node = (*v >> 16) & 0xFF, time = *v & 0xFFFF;
            if (time != 0 && node >= 1 && node <= 127) {
                const auto [at, fresh] = supervised.emplace(node, e.sub);
                if (!fresh) {
                    f_.add(e.value->line, where_ + ": node " + std::to_string(node) +
                                              " has a time in sub " + std::to_string(at->second) +
                                              " already; CiA 301 allows one per node");
                    return;
                }
            }
            service(e, Width::U32, "ERRCTRL", "0x1016", v);
        });
        dev_.hbConsumers = *count;
    }

    // The EMCY module sends on 0x80 + node-id; of the default only bit 31 counts.
    void emcyCobId(const EdsEntry &e) {
        if (!expectType(e, 0x7)) return;
        const auto v = serviceValue(e, Width::U32, 0x80 + static_cast<Constant>(nodeId_));
        if (!v) return;
        const Constant flags = *v & 0x80000000ll;
        if ((*v & ~0x80000000ll) != 0x80 + static_cast<Constant>(nodeId_)) {
            f_.add(e.value->line, where_ +
                                      ": the stack sends EMCY on 0x80 + node-id ($NODEID+0x80), "
                                      "not on " +
                                      e.value->text);
            return;
        }
        service(e, Width::U32, "EMCY", "0x1014", flags | 0x80);
    }

    void sdoServer(const EdsObject &o) {
        if (!needArray(o)) return;
        const unsigned nr = o.index - 0x1200u + 1u;
        dev_.sdoServers.push_back(nr);
        entries(o, [this, nr](const EdsEntry &e) {
            switch (e.sub) {
                case 0:
                    generic(e);
                    return;
                case 1:
                case 2: {
                    if (!expectType(e, 0x7)) return;
                    // Server 1 is the default server on the node-id's identifiers; the
                    // others start invalid whatever their default says.
                    const Constant base = e.sub == 1 ? 0x600 : 0x580;
                    const Constant expected =
                        nr == 1 ? base + static_cast<Constant>(nodeId_) : 0x80000000ll;
                    const auto v = serviceValue(e, Width::U32, expected);
                    if (!v) return;
                    if (*v != expected) {
                        f_.add(e.value->line, where_ + ": the stack gives this COB-ID " +
                                                  (nr == 1 ? std::string("$NODEID+") + hex(base, 0)
                                                           : std::string("0x80000000 (invalid)")) +
                                                  ", not " + e.value->text);
                        return;
                    }
                    service(e, Width::U32, "SDO_SERVER", std::to_string(nr),
                            nr == 1 ? base : 0x80000000ll);
                    return;
                }
                case 3:
                    service(e, Width::U8, "SDO_SERVER", std::to_string(nr));
                    return;
                default:
                    unknownSub(e);
            }
        });
    }

    void pdoComm(const EdsObject &o, bool tx) {
        if (!needArray(o)) return;
        const unsigned nr = o.index - (tx ? 0x1800u : 0x1400u) + 1u;
        const char *svc = tx ? "TPDO" : "RPDO";
        unsigned transType = 0, inhibit = 0, eventTime = 0, syncStart = 0;
        bool haveCobId = false, haveType = false;
        entries(o, [&](const EdsEntry &e) {
            switch (e.sub) {
                case 0:
                    generic(e);
                    return;
                case 1:
                    haveCobId = pdoCobId(e, tx, nr);
                    return;
                case 2: {
                    if (!expectType(e, 0x5)) return;
                    const auto v = serviceValue(e, Width::U8, tx ? 254 : 254);
                    if (!v) return;
                    if (!transmissionTypeServed(e, static_cast<unsigned>(*v), tx)) return;
                    transType = static_cast<unsigned>(*v);
                    haveType = true;
                    service(e, Width::U8, svc, std::to_string(nr), v);
                    return;
                }
                case 3:
                case 5: {
                    const auto v = serviceValue(e, Width::U16, 0);
                    if (v) (e.sub == 3 ? inhibit : eventTime) = static_cast<unsigned>(*v);
                    service(e, Width::U16, svc, std::to_string(nr), v);
                    return;
                }
                case 4:  // reserved (compatibility entry): described, holds no value
                    service(e, Width::U8, svc, std::to_string(nr));
                    return;
                case 6:
                    if (tx) {
                        const auto v = serviceValue(e, Width::U8, 0);
                        if (v) syncStart = static_cast<unsigned>(*v);
                        service(e, Width::U8, svc, std::to_string(nr), v);
                        return;
                    }
                    unknownSub(e);
                    return;
                default:
                    unknownSub(e);
            }
        });
        if (!haveCobId || !haveType) {
            if (!haveCobId && !hasSub(o, 1))
                f_.add(o.line, where_ + " has no sub-index 1 (COB-ID)");
            if (!haveType && !hasSub(o, 2)) {
                f_.add(o.line, where_ + " has no sub-index 2 (transmission type)");
            }
            return;
        }
        if (tx) {
            dev_.tpdos.push_back({nr, transType, inhibit, eventTime, syncStart, ""});
        } else {
            dev_.rpdos.push_back({nr, transType, inhibit, eventTime, ""});
        }
    }

    static bool hasSub(const EdsObject &o, std::uint8_t sub) {
        for (const EdsEntry &e : o.entries) {
            if (e.sub == sub) return true;
        }
        return false;
    }

    bool transmissionTypeServed(const EdsEntry &e, unsigned t, bool tx) {
        if (t <= 240 && !dev_.sync) {
            f_.add(e.value->line, where_ + ": transmission type " + std::to_string(t) +
                                      " is synchronous and needs SYNC, whose COB-ID (0x1005) "
                                      "the file does not declare");
            return false;
        }
        if (t <= 240) return true;
        if (t == 252) {
            f_.add(e.value->line, where_ +
                                      ": transmission type 252 (synchronous, on remote "
                                      "request only) is not served by this stack");
            return false;
        }
        if (t < 253 || (!tx && t == 253)) {
            f_.add(e.value->line, where_ + ": transmission type " + std::to_string(t) +
                                      " is reserved for a " + (tx ? "TPDO" : "RPDO"));
            return false;
        }
        return true;
    }

    // PDOs 1 to 4 use the pre-defined connection set; the others start invalid. Of the
    // default only bits 31 and 30 are kept, as the PDO module's reset does.
    bool pdoCobId(const EdsEntry &e, bool tx, unsigned nr) {
        if (!expectType(e, 0x7)) return false;
        const Constant base = (tx ? 0x180 : 0x200) + 0x100 * (static_cast<Constant>(nr) - 1);
        const Constant id = nr <= 4 ? base + static_cast<Constant>(nodeId_) : 0;
        const Constant fallback = nr <= 4 ? id : 0x80000000ll;
        const auto v = serviceValue(e, Width::U32, fallback);
        if (!v) return false;
        const Constant flags = *v & 0xC0000000ll;
        if ((*v & 0x3FFFFFFFll) != id || (nr > 4 && (flags & 0x80000000ll) == 0)) {
            const std::string want =
                nr <= 4 ? "$NODEID+" + hex(base, 0) + " (bits 30 and 31 may be added)"
                        : std::string("0x80000000 (invalid; bit 30 may be added)");
            f_.add(e.value->line, where_ + ": the stack gives this PDO the COB-ID " + want +
                                      ", not " + e.value->text);
            return false;
        }
        service(e, Width::U32, tx ? "TPDO" : "RPDO", std::to_string(nr),
                flags | (nr <= 4 ? base : 0));
        return true;
    }

    struct PendingMap {
        std::uint16_t index = 0;
        bool tx = false;
        bool constant = false;  // constant table (else built from the defaults at start-up)
        unsigned mapCnt = 0;
        std::vector<std::pair<std::uint32_t, int>> entries;  // value, line
        int line = 0;
    };

    void pdoMap(const EdsObject &o, bool tx) {
        if (!needArray(o)) return;
        const unsigned nr = o.index - (tx ? 0x1A00u : 0x1600u) + 1u;
        PendingMap m;
        m.index = o.index;
        m.tx = tx;
        m.line = o.line;
        const char *svc = tx ? "TMAP" : "RMAP";
        if (!tx) {
            for (const EdsEntry &e : o.entries) {
                if (!writable(e.access)) continue;
                f_.add(e.accessLine, where_ +
                                         ": receive PDO mappings are constant in this stack: "
                                         "its entries are " +
                                         accessName(e.access) + ", make them const or ro");
                return;
            }
        }
        bool anyConst = false, anyOther = false;
        for (const EdsEntry &e : o.entries)
            (e.access == Access::Const ? anyConst : anyOther) = true;
        if (anyConst && anyOther) {
            f_.add(o.line, where_ + ": a mapping is constant as a whole or not at all");
            return;
        }
        m.constant = anyConst;
        bool ok = true;
        unsigned expected = 1;
        entries(o, [&](const EdsEntry &e) {
            if (e.sub != 0 && e.sub != expected++) {
                f_.add(e.line, where_ + ": mapping entries fill sub-indices 1 to n without gaps");
                ok = false;
                return;
            }
            const Width w = e.sub == 0 ? Width::U8 : Width::U32;
            if (!expectType(e, e.sub == 0 ? 0x5 : 0x7)) {
                ok = false;
                return;
            }
            const auto v = valueOf(e, w);
            if (e.value && !e.value->text.empty() && !v) {
                ok = false;
                return;
            }
            if (e.sub == 0) {
                m.mapCnt = static_cast<unsigned>(v.value_or(0));
            } else {
                m.entries.emplace_back(static_cast<std::uint32_t>(v.value_or(0)),
                                       e.value ? e.value->line : e.line);
            }
            if (m.constant) {
                generic(e);
            } else {
                service(e, w, svc, std::to_string(nr), v.value_or(0));
            }
        });
        if (!ok) return;
        if (o.entries.empty() || o.entries.front().sub != 0) return;
        if (m.mapCnt > m.entries.size()) {
            f_.add(o.entries.front().value ? o.entries.front().value->line : o.line,
                   where_ + ": " + std::to_string(m.mapCnt) + " mapped objects but " +
                       std::to_string(m.entries.size()) + " entry sub-indices");
            return;
        }
        if (m.entries.size() > 64) {
            f_.add(o.line, where_ + ": more than 64 mapping entries");
            return;
        }
        if (m.entries.size() > mapEntriesMax_)
            mapEntriesMax_ = static_cast<unsigned>(m.entries.size());
        pendingMaps_.push_back(m);
    }

    // Every PDO has both its communication and its mapping object.
    void pdoPairs(const EdsObject &o) {
        const std::uint16_t i = o.index;
        std::uint16_t partner = 0;
        if (i >= 0x1400 && i <= 0x15FF) partner = i + 0x200;
        if (i >= 0x1600 && i <= 0x17FF) partner = i - 0x200;
        if (i >= 0x1800 && i <= 0x19FF) partner = i + 0x200;
        if (i >= 0x1A00 && i <= 0x1BFF) partner = i - 0x200;
        if (partner == 0 || eds_.objects.count(partner) != 0) return;
        f_.add(o.line, hex(i, 4) + " has no " + hex(partner, 4) +
                           ": a PDO needs its communication and its mapping object");
    }

    void resolveMapping(PendingMap &m) {
        const bool tx = m.tx;
        const unsigned nr = m.index - (tx ? 0x1A00u : 0x1600u) + 1u;
        MapTable table;
        table.mapIndex = m.index;
        table.mapCnt = m.mapCnt;
        table.name = std::string(tx ? "mapTableTPDO" : "mapTableRPDO") + std::to_string(nr);
        unsigned bytes = 0;
        bool ok = true;
        const std::string where = hex(m.index, 4);
        for (unsigned k = 0; k < m.entries.size(); k++) {
            const auto [val, line] = m.entries[k];
            MapEntry me;
            me.val = val;
            me.pVar = "nullptr";
            if (k >= m.mapCnt) {
                table.entries.push_back(me);
                continue;
            }
            const std::uint16_t index = static_cast<std::uint16_t>(val >> 16);
            const std::uint8_t sub = static_cast<std::uint8_t>((val >> 8) & 0xFFu);
            const unsigned bits = val & 0xFFu;
            const std::string at = where + " sub " + std::to_string(k + 1);
            if (index >= 1 && index <= 7) {
                static const unsigned dummyLen[8] = {0, 1, 1, 2, 4, 1, 2, 4};
                if (tx) {
                    f_.add(line, at + ": a transmit PDO maps no dummy entries");
                    ok = false;
                    continue;
                }
                me.len = dummyLen[index];
                me.numeric = true;
            } else {
                const auto b = built_.find({index, sub});
                if (b == built_.end()) {
                    f_.add(line, at + ": maps " + entryName(index, sub, false) +
                                     ", which the dictionary does not have");
                    ok = false;
                    continue;
                }
                const Built &e = b->second;
                const unsigned need = tx ? kR : kW;
                if ((e.attr & (tx ? kT : kP)) == 0 || (e.attr & need) == 0) {
                    f_.add(line, at + ": " + entryName(index, sub, false) +
                                     " is not mappable into a " + (tx ? "transmit" : "receive") +
                                     " PDO (PDOMapping and access)");
                    ok = false;
                    continue;
                }
                if (e.size == 0 || e.size > 8) {
                    f_.add(line, at + ": " + entryName(index, sub, false) +
                                     " has no size a PDO can carry");
                    ok = false;
                    continue;
                }
                me.len = e.size;
                me.numeric = e.numeric;
                const std::string &addr = tx ? e.readAddr : e.writeAddr;
                if (m.constant || !tx) {
                    if (addr.empty()) {
                        f_.add(line, at + ": " + entryName(index, sub, false) +
                                         " lives in a stack module or behind a run-time "
                                         "pointer: a constant mapping table cannot point at it");
                        ok = false;
                        continue;
                    }
                    me.pVar = addr;
                }
            }
            if (bits != me.len * 8u) {
                f_.add(line, at + ": length " + std::to_string(bits) +
                                 " bits, but the object has " + std::to_string(me.len * 8u));
                ok = false;
                continue;
            }
            bytes += me.len;
            table.entries.push_back(me);
        }
        if (!ok) return;
        if (bytes > 8) {
            f_.add(m.line, where + ": the mapping is " + std::to_string(bytes * 8) +
                               " bits long, longer than the 64 bits of a frame");
            return;
        }
        const bool constTable = m.constant || !tx;
        if (!constTable) return;  // built by the PDO module from the defaults
        for (Tpdo &t : dev_.tpdos) {
            if (tx && t.nr == nr) t.mapTable = table.name;
        }
        for (Rpdo &r : dev_.rpdos) {
            if (!tx && r.nr == nr) r.mapTable = table.name;
        }
        dev_.mapTables.push_back(std::move(table));
    }

    const Eds &eds_;
    const Options &opt_;
    Findings &f_;
    Device dev_;
    unsigned nodeId_ = 0;
    std::uint16_t index_ = 0;
    unsigned currentSub_ = 0;
    bool currentVar_ = false;
    std::string where_;
    std::map<EntryKey, Built> built_;
    std::set<EntryKey> storedUsed_;
    std::set<EntryKey> used_, sized_;
    std::vector<PendingMap> pendingMaps_;
    unsigned mapEntriesMax_ = 0;
};

}  // namespace

Device buildDevice(const Eds &eds, const Options &options, Findings &findings) {
    return Builder(eds, options, findings).build();
}

}  // namespace codev
