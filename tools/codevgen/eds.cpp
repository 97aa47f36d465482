#include "eds.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <set>

namespace codev {

bool readable(Access a) {
    return a != Access::WriteOnly;
}

bool writable(Access a) {
    return a == Access::WriteOnly || a == Access::ReadWrite || a == Access::ReadWriteRead ||
           a == Access::ReadWriteWrite;
}

const char *accessName(Access a) {
    switch (a) {
        case Access::Const:
            return "const";
        case Access::ReadOnly:
            return "ro";
        case Access::WriteOnly:
            return "wo";
        case Access::ReadWrite:
            return "rw";
        case Access::ReadWriteRead:
            return "rwr";
        case Access::ReadWriteWrite:
            return "rww";
    }
    return "?";
}

std::optional<long long> parseInteger(const std::string &text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return std::nullopt;
    unsigned base = 10;
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text.size() - i > 1 && text[i] == '0') {
        base = 8;
        i += 1;
    }
    unsigned long long v = 0;
    for (; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned d;
        if (std::isdigit(c)) {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            d = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        if (v > (static_cast<unsigned long long>(LLONG_MAX) - d) / base) return std::nullopt;
        v = v * base + d;
    }
    const long long s = static_cast<long long>(v);
    return negative ? -s : s;
}

namespace {

std::string hex4(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

std::string sectionOf(unsigned index) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", index);
    return buf;
}

bool isHex(const std::string &s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; i++) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// What an upper-case section name says about the object it belongs to.
struct SectionRole {
    enum Kind { Other, Object, Sub, Extra } kind = Other;
    unsigned index = 0;
    unsigned sub = 0;
};

SectionRole roleOf(const std::string &name) {
    SectionRole r;
    if (!isHex(name, 0, 4)) return r;
    r.index = static_cast<unsigned>(std::stoul(name.substr(0, 4), nullptr, 16));
    const std::string rest = name.substr(4);
    if (rest.empty()) {
        r.kind = SectionRole::Object;
    } else if (rest.compare(0, 3, "SUB") == 0 && rest.size() >= 4 && rest.size() <= 5 &&
               isHex(rest, 3, rest.size() - 3)) {
        r.kind = SectionRole::Sub;
        r.sub = static_cast<unsigned>(std::stoul(rest.substr(3), nullptr, 16));
    } else if (rest == "NAME" || rest == "VALUE" || rest == "DENOTATION") {
        r.kind = SectionRole::Extra;
    }
    return r;
}

class Reader {
public:
    Reader(const IniFile &ini, Findings &f) : ini_(ini), f_(f) {
        for (const IniSection &s : ini_.sections) {
            const SectionRole r = roleOf(upper(s.name));
            if (r.kind == SectionRole::Sub) subSections_[r.index][r.sub] = &s;
        }
    }

    Eds read() {
        Eds eds;
        eds.path = ini_.path;
        readLists();
        for (const auto &[index, listLine] : listed_) {
            const IniSection *s = ini_.find(sectionOf(index));
            if (s == nullptr) {
                f_.add(listLine,
                       hex4(index) + " is listed but has no section [" + sectionOf(index) + "]");
                continue;
            }
            EdsObject o = readObject(*s, index);
            o.listLine = listLine;
            eds.objects.emplace(index, std::move(o));
        }
        checkUnlisted();
        if (const IniSection *c = commissioning()) {
            if (const IniValue *v = c->find("NODEID")) eds.nodeId = *v;
            if (const IniValue *v = c->find("BAUDRATE")) eds.baudRate = *v;
        }
        if (const IniSection *m = ini_.find("MANDATORYOBJECTS")) eds.mandatoryLine = m->line;
        if (const IniSection *d = ini_.find("DEVICEINFO")) {
            if (const IniValue *v = d->find("PRODUCTNAME")) eds.productName = v->text;
            if (const IniValue *v = d->find("VENDORNAME")) eds.vendorName = v->text;
            if (const IniValue *v = d->find("LSS_SUPPORTED")) eds.lssSupported = *v;
        }
        return eds;
    }

private:
    const IniSection *commissioning() const {
        // CiA 306 spells it with one m; some tools write two.
        if (const IniSection *s = ini_.find("DEVICECOMISSIONING")) return s;
        return ini_.find("DEVICECOMMISSIONING");
    }

    void readLists() {
        bool any = false;
        for (const char *name : {"MandatoryObjects", "OptionalObjects", "ManufacturerObjects"}) {
            const IniSection *s = ini_.find(upper(name));
            if (s == nullptr) continue;
            any = true;
            readList(*s);
        }
        if (ini_.find("MANDATORYOBJECTS") == nullptr) {
            f_.add(1, any ? "no [MandatoryObjects] section"
                          : "no object lists: [MandatoryObjects], [OptionalObjects] and "
                            "[ManufacturerObjects] are all missing");
        }
    }

    void readList(const IniSection &s) {
        const IniValue *count = s.find("SUPPORTEDOBJECTS");
        long long n = 0;
        if (count == nullptr) {
            f_.add(s.line, "[" + s.name + "] has no SupportedObjects");
        } else if (auto v = parseInteger(count->text); !v || *v < 0 || *v > 0xFFFF) {
            f_.add(count->line, "SupportedObjects=" + count->text + " is not a count");
        } else {
            n = *v;
        }
        for (long long i = 1; i <= n; i++) {
            const IniValue *e = s.find(std::to_string(i));
            if (e == nullptr) {
                f_.add(count->line, "[" + s.name + "] has no entry " + std::to_string(i) +
                                        " of SupportedObjects=" + count->text);
                continue;
            }
            const auto index = parseInteger(e->text);
            if (!index || *index < 1 || *index > 0xFFFF) {
                f_.add(e->line, "object list entry " + e->text + " is not an index");
                continue;
            }
            const auto [it, fresh] = listed_.emplace(static_cast<std::uint16_t>(*index), e->line);
            if (!fresh) {
                f_.add(e->line, hex4(static_cast<unsigned>(*index)) +
                                    " is listed twice (first at line " +
                                    std::to_string(it->second) + ")");
            }
        }
        for (const auto &[key, value] : s.keys) {
            if (key == "SUPPORTEDOBJECTS") continue;
            const auto k = parseInteger(key);
            if (k && *k >= 1 && *k <= n) continue;
            f_.add(value.line, "[" + s.name + "] entry " + key +
                                   " is beyond SupportedObjects=" + std::to_string(n));
        }
    }

    // A required number of a section, within [lo, hi]; nullopt (and a finding) otherwise.
    std::optional<long long> number(const IniSection &s, const char *key, long long lo,
                                    long long hi, bool required) {
        const IniValue *v = s.find(upper(key));
        if (v == nullptr) {
            if (required) f_.add(s.line, "[" + s.name + "] has no " + key);
            return std::nullopt;
        }
        const auto n = parseInteger(v->text);
        if (!n || *n < lo || *n > hi) {
            f_.add(v->line, std::string(key) + "=" + v->text + " is not a number from " +
                                std::to_string(lo) + " to " + std::to_string(hi));
            return std::nullopt;
        }
        return n;
    }

    std::optional<Access> access(const IniValue &v) {
        const std::string a = upper(v.text);
        if (a == "CONST") return Access::Const;
        if (a == "RO") return Access::ReadOnly;
        if (a == "WO") return Access::WriteOnly;
        if (a == "RW") return Access::ReadWrite;
        if (a == "RWR") return Access::ReadWriteRead;
        if (a == "RWW") return Access::ReadWriteWrite;
        f_.add(v.line, "AccessType=" + v.text + " is none of const, ro, wo, rw, rwr, rww");
        return std::nullopt;
    }

    std::string name(const IniSection &s) {
        const IniValue *v = s.find("PARAMETERNAME");
        if (v == nullptr) {
            f_.add(s.line, "[" + s.name + "] has no ParameterName");
            return {};
        }
        return v->text;
    }

    // The value keys of an entry; `s` is the section that holds DataType and AccessType.
    void readValueKeys(const IniSection &s, EdsEntry &e) {
        if (const auto t = number(s, "DataType", 0, 0xFFFF, true)) {
            e.dataType = static_cast<std::uint16_t>(*t);
            e.dataTypeLine = s.find("DATATYPE")->line;
        } else {
            e.dataTypeLine = s.line;
        }
        if (const IniValue *a = s.find("ACCESSTYPE")) {
            if (const auto acc = access(*a)) e.access = *acc;
            e.accessLine = a->line;
        } else {
            f_.add(s.line, "[" + s.name + "] has no AccessType");
            e.accessLine = s.line;
        }
        if (const IniValue *v = s.find("PARAMETERVALUE")) {
            e.value = *v;
        } else if (const IniValue *d = s.find("DEFAULTVALUE")) {
            e.value = *d;
        }
        if (const auto m = number(s, "PDOMapping", 0, 1, false)) {
            e.pdoMapping = *m == 1;
            e.pdoMappingLine = s.find("PDOMAPPING")->line;
        }
        for (auto [key, slot] :
             {std::make_pair("LOWLIMIT", &e.lowLimit), std::make_pair("HIGHLIMIT", &e.highLimit)}) {
            const IniValue *v = s.find(key);
            if (v != nullptr && !v->text.empty()) *slot = *v;
        }
    }

    EdsEntry readEntry(const IniSection &s, std::uint8_t sub) {
        EdsEntry e;
        e.sub = sub;
        e.line = s.line;
        e.name = name(s);
        readValueKeys(s, e);
        return e;
    }

    EdsObject readObject(const IniSection &s, std::uint16_t index) {
        EdsObject o;
        o.index = index;
        o.line = s.line;
        o.name = name(s);
        if (const IniValue *t = s.find("OBJECTTYPE")) {
            const auto code = parseInteger(t->text);
            const std::set<long long> known = {0x0, 0x2, 0x5, 0x6, 0x7, 0x8, 0x9};
            if (!code || known.count(*code) == 0) {
                f_.add(t->line, "ObjectType=" + t->text + " is no CiA 306 object code");
                return o;
            }
            o.code = static_cast<ObjectCode>(*code);
        }
        const auto subs = subSections_.find(index);
        switch (o.code) {
            case ObjectCode::Var:
            case ObjectCode::Domain: {
                if (subs != subSections_.end()) {
                    f_.add(subs->second.begin()->second->line,
                           "a VAR object has no sub-index sections");
                }
                if (const auto n = number(s, "SubNumber", 0, 0, false); !n && s.find("SUBNUMBER")) {
                    break;  // the finding is made
                }
                EdsEntry e = readEntry(s, 0);
                if (o.code == ObjectCode::Domain && s.find("DATATYPE") == nullptr) e.dataType = 0xF;
                o.entries.push_back(std::move(e));
                break;
            }
            case ObjectCode::Array:
            case ObjectCode::Record:
                if (s.find("COMPACTSUBOBJ") != nullptr &&
                    parseInteger(s.find("COMPACTSUBOBJ")->text).value_or(-1) != 0) {
                    readCompact(s, o, subs != subSections_.end());
                } else {
                    readSubs(s, o);
                }
                break;
            default:
                break;  // data type definitions and NULL objects carry no entries
        }
        return o;
    }

    void readSubs(const IniSection &s, EdsObject &o) {
        const auto n = number(s, "SubNumber", 1, 255, true);
        const auto it = subSections_.find(o.index);
        std::size_t found = 0;
        if (it != subSections_.end()) {
            for (const auto &[sub, section] : it->second) {
                if (sub > 0xFF) {
                    f_.add(section->line, "sub-index above 0xFF");
                    continue;
                }
                if (const IniValue *t = section->find("OBJECTTYPE")) {
                    if (parseInteger(t->text).value_or(-1) != 0x7) {
                        f_.add(t->line, "a sub-index has ObjectType 0x7 (VAR), not " + t->text);
                    }
                }
                o.entries.push_back(readEntry(*section, static_cast<std::uint8_t>(sub)));
                found++;
            }
        }
        if (o.entries.empty() || o.entries.front().sub != 0) {
            f_.add(s.line, "[" + s.name + "] has no sub-index 0 section [" + s.name + "sub0]");
        }
        if (n && static_cast<std::size_t>(*n) != found) {
            f_.add(s.find("SUBNUMBER")->line, "SubNumber=" + s.find("SUBNUMBER")->text + " but " +
                                                  std::to_string(found) +
                                                  " sub-index sections are given");
        }
    }

    void readCompact(const IniSection &s, EdsObject &o, bool hasSubSections) {
        // CiA 306 names arrays; real files use it for records of one type too (mappings).
        const auto n = number(s, "CompactSubObj", 1, 254, true);
        if (!n) return;
        const int line = s.find("COMPACTSUBOBJ")->line;
        if (hasSubSections) f_.add(line, "CompactSubObj and sub-index sections both given");
        EdsEntry count;
        count.sub = 0;
        count.name = "Highest sub-index supported";
        count.line = line;
        count.dataType = 0x5;
        count.dataTypeLine = line;
        count.access = Access::ReadOnly;
        count.accessLine = line;
        count.value = IniValue{std::to_string(*n), line};
        o.entries.push_back(count);
        EdsEntry proto;
        proto.line = s.line;
        readValueKeys(s, proto);
        const IniSection *names = ini_.find(upper(s.name) + "NAME");
        const IniSection *values = ini_.find(upper(s.name) + "VALUE");
        for (long long i = 1; i <= *n; i++) {
            EdsEntry e = proto;
            e.sub = static_cast<std::uint8_t>(i);
            const IniValue *nm = names ? names->find(std::to_string(i)) : nullptr;
            e.name = nm ? nm->text : o.name + " " + std::to_string(i);
            if (const IniValue *v = values ? values->find(std::to_string(i)) : nullptr)
                e.value = *v;
            o.entries.push_back(std::move(e));
        }
    }

    // A section of an object no list names would be dropped without a word otherwise.
    void checkUnlisted() {
        for (const IniSection &s : ini_.sections) {
            const SectionRole r = roleOf(upper(s.name));
            if (r.kind == SectionRole::Other) continue;
            if (listed_.count(static_cast<std::uint16_t>(r.index)) != 0) continue;
            f_.add(s.line, "section [" + s.name + "] belongs to " + hex4(r.index) +
                               ", which no object list names");
        }
    }

    const IniFile &ini_;
    Findings &f_;
    std::map<std::uint16_t, int> listed_;  // index -> line in its list
    std::map<unsigned, std::map<unsigned, const IniSection *>> subSections_;
};

}  // namespace

Eds readEds(const IniFile &ini, Findings &findings) {
    return Reader(ini, findings).read();
}

}  // namespace codev
