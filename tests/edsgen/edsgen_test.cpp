// The EDS generator on small dictionaries of its own: the rules the demo device does not
// exercise (node-id dependent COB-IDs of other services and numbers, signed and real
// values, limits) and the dictionaries it must refuse.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eds_generator.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Enough of an INI reader for the generator's own output.
Ini parseIni(const std::string &text) {
    Ini ini;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
            EXPECT_EQ(ini.count(section), 0u) << "section twice: " << section;
            ini[section];
            continue;
        }
        const std::size_t eq = line.find('=');
        EXPECT_NE(eq, std::string::npos) << line;
        ini[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return ini;
}

constexpr UNSIGNED16 R = CO_OD_READABLE, W = CO_OD_WRITABLE, N = CO_OD_NUMERIC,
                     T = CO_OD_TPDO_MAPPABLE, P = CO_OD_RPDO_MAPPABLE, D = CO_OD_HAS_DEFAULT,
                     L = CO_OD_HAS_LIMITS;

// Value tables of the test dictionaries; positions are named where the tests use them.
const UNSIGNED8 kConstU8[] = {0, 7, 1, 10, 5, 3};
const UNSIGNED16 kConstU16[] = {0, 1000};
const UNSIGNED32 kConstU32[] = {0, 10, 0x180, 0x80000180, 0x80000080, 0x40000000, 0x80};
const INTEGER16 kConstI16[] = {-5, 300};
const REAL32 kConstR32[] = {1.5f};
char kText[] = "ok";
char kBadText[] = "two\nlines";
const VIS_STRING kConstVs[] = {kText, kBadText};
const UNSIGNED32 kConstVsLen[] = {2, 9};

class EdsGen : public ::testing::Test {
protected:
    void SetUp() override {
        varU8_[1] = 9;  // a start value that no default overwrites
        vars_.odConst_u8 = kConstU8;
        vars_.odConst_u16 = kConstU16;
        vars_.odConst_u32 = kConstU32;
        vars_.odConst_i16 = kConstI16;
        vars_.odConst_r32 = kConstR32;
        vars_.odVar_u8 = varU8_;
        vars_.odVar_i16 = varI16_;
        vars_.odConstVisString = kConstVs;
        vars_.odConstVisStringLen = kConstVsLen;
        options_.productName = "test device";
        // The three objects every device has.
        add(0x1000, CO_ODTYPE_VAR, {{0, CO_DTYPE_U32_CONST, 1, R | N, 1, 0, 0}});
        add(0x1001, CO_ODTYPE_VAR, {{0, CO_DTYPE_U8_VAR, 0, R | N, 0, 0, 0}});
        add(0x1018, CO_ODTYPE_STRUCT,
            {{0, CO_DTYPE_U8_CONST, 2, R | N, 2, 0, 0},
             {1, CO_DTYPE_U32_CONST, 1, R | N, 1, 0, 0}});
    }

    // The assignment table stays sorted by index; the description records of an object
    // only need to lie together.
    void add(UNSIGNED16 index, CO_ODTYPE_T type, std::vector<CO_OBJECT_DESC_T> subs) {
        const CO_OD_ASSIGN_T a{index, static_cast<UNSIGNED8>(subs.size()), subs.back().subIndex,
                               type, static_cast<UNSIGNED16>(desc_.size())};
        auto at = assign_.begin();
        while (at != assign_.end() && at->index < index) ++at;
        assign_.insert(at, a);
        desc_.insert(desc_.end(), subs.begin(), subs.end());
    }

    std::string generate() {
        const eds::Dictionary dict{assign_.data(), assign_.size(), desc_.data(), desc_.size(),
                                   &vars_};
        return eds::generate(dict, options_);
    }

    // The message of the refusal, "" when the dictionary was accepted.
    std::string refusal() {
        try {
            generate();
        } catch (const eds::Error &e) {
            return e.what();
        }
        return "";
    }

    std::vector<CO_OD_ASSIGN_T> assign_;
    std::vector<CO_OBJECT_DESC_T> desc_;
    UNSIGNED8 varU8_[4] = {};
    INTEGER16 varI16_[2] = {};
    CO_OD_DATA_VARIABLES_T vars_{};
    eds::Options options_;
};

TEST_F(EdsGen, MinimalDeviceListsItsMandatoryObjects) {
    const Ini ini = parseIni(generate());
    EXPECT_EQ(ini.at("MandatoryObjects").at("SupportedObjects"), "3");
    EXPECT_EQ(ini.at("OptionalObjects").at("SupportedObjects"), "0");
    EXPECT_EQ(ini.at("DeviceInfo").at("VendorNumber"), "0x0000000A");
    EXPECT_EQ(ini.at("DeviceInfo").at("ProductName"), "test device");
    EXPECT_EQ(ini.at("DeviceInfo").at("NrOfTXPDO"), "0");
    EXPECT_EQ(ini.at("1018").at("SubNumber"), "2");
    EXPECT_EQ(ini.at("1018sub1").at("AccessType"), "const");
}

struct CobCase {
    const char *what;
    UNSIGNED16 index;
    CO_DATA_TYPE_T type;
    UNSIGNED8 sub;
    UNSIGNED16 serviceNr;  // tableIdx
    UNSIGNED16 defValIdx;
    const char *section;
    const char *expected;
};

// COB-IDs as their services set them at reset communication.
const CobCase kCobCases[] = {
    {"TPDO 1", 0x1800, CO_DTYPE_U32_TPDO, 1, 1, 2, "1800sub1", "$NODEID+0x180"},
    {"TPDO 2 ignores the table's identifier", 0x1800, CO_DTYPE_U32_TPDO, 1, 2, 2, "1800sub1",
     "$NODEID+0x280"},
    {"TPDO 1 keeps bit 31 of the default", 0x1800, CO_DTYPE_U32_TPDO, 1, 1, 3, "1800sub1",
     "$NODEID+0x80000180"},
    {"TPDO 1 keeps bit 30 of the default", 0x1800, CO_DTYPE_U32_TPDO, 1, 1, 5, "1800sub1",
     "$NODEID+0x40000180"},
    {"TPDO 5 has no predefined identifier", 0x1800, CO_DTYPE_U32_TPDO, 1, 5, 2, "1800sub1",
     "0x80000000"},
    {"RPDO 4", 0x1400, CO_DTYPE_U32_RPDO, 1, 4, 2, "1400sub1", "$NODEID+0x500"},
    {"EMCY keeps bit 31", 0x1014, CO_DTYPE_U32_EMCY, 0, 0x1014, 4, "1014", "$NODEID+0x80000080"},
    {"SDO server 1 request", 0x1200, CO_DTYPE_U32_SDO_SERVER, 1, 1, 0, "1200sub1", "$NODEID+0x600"},
    {"SDO server 1 response", 0x1200, CO_DTYPE_U32_SDO_SERVER, 2, 1, 0, "1200sub2",
     "$NODEID+0x580"},
    {"SDO server 2", 0x1200, CO_DTYPE_U32_SDO_SERVER, 1, 2, 0, "1200sub1", "0x80000000"},
};

TEST_F(EdsGen, CobIdDefaultsFollowTheirService) {
    const std::vector<CO_OD_ASSIGN_T> baseAssign = assign_;
    const std::vector<CO_OBJECT_DESC_T> baseDesc = desc_;
    for (const CobCase &c : kCobCases) {
        SCOPED_TRACE(c.what);
        assign_ = baseAssign;
        desc_ = baseDesc;
        const CO_OBJECT_DESC_T entry{c.sub, c.type, c.serviceNr, R | W | N | D, c.defValIdx, 0, 0};
        if (c.index == 0x1014) {
            add(c.index, CO_ODTYPE_VAR, {entry});
        } else {
            add(c.index, CO_ODTYPE_STRUCT, {{0, CO_DTYPE_U8_CONST, 2, R | N, 2, 0, 0}, entry});
        }
        const Ini ini = parseIni(generate());
        EXPECT_EQ(ini.at(c.section).at("DefaultValue"), c.expected);
    }
}

// The SYNC service's objects, for a device built with it: their CiA 301 names and types,
// and defaults that are no node-id's.
TEST_F(EdsGen, SyncObjectsDeclared) {
    add(0x1005, CO_ODTYPE_VAR, {{0, CO_DTYPE_U32_SYNC, 0x1005, R | W | N | D, 6, 0, 0}});
    add(0x1006, CO_ODTYPE_VAR, {{0, CO_DTYPE_U32_SYNC, 0x1006, R | W | N | D, 1, 0, 0}});
    add(0x1007, CO_ODTYPE_VAR, {{0, CO_DTYPE_U32_SYNC, 0x1007, R | W | N | D, 0, 0, 0}});
    add(0x1019, CO_ODTYPE_VAR, {{0, CO_DTYPE_U8_SYNC, 0x1019, R | W | N | D, 0, 0, 0}});
    const Ini ini = parseIni(generate());
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"1005",
         {{"ParameterName", "COB-ID SYNC"},
          {"DataType", "0x0007"},
          {"DefaultValue", "0x00000080"}}},
        {"1006",
         {{"ParameterName", "Communication cycle period"},
          {"DataType", "0x0007"},
          {"DefaultValue", "0x0000000A"}}},
        {"1007",
         {{"ParameterName", "Synchronous window length"},
          {"DataType", "0x0007"},
          {"DefaultValue", "0x00000000"}}},
        {"1019",
         {{"ParameterName", "Synchronous counter overflow value"},
          {"DataType", "0x0005"},
          {"DefaultValue", "0"}}},
    };
    for (const auto &[section, keys] : want) {
        SCOPED_TRACE(section);
        ASSERT_EQ(ini.count(section), 1u);
        for (const auto &[key, value] : keys) EXPECT_EQ(ini.at(section).at(key), value) << key;
        EXPECT_EQ(ini.at(section).at("AccessType"), "rw");
        EXPECT_EQ(ini.at(section).at("PDOMapping"), "0");
    }
    EXPECT_EQ(ini.at("OptionalObjects").at("SupportedObjects"), "4");
}

TEST_F(EdsGen, NumbersTypesAccessAndMapping) {
    add(0x6200, CO_ODTYPE_ARRAY,
        {
            {0, CO_DTYPE_U8_CONST, 5, R | N, 5, 0, 0},
            {1, CO_DTYPE_I16_VAR, 0, R | W | N | D, 0, 0, 0},  // signed default -5
            {2, CO_DTYPE_U8_VAR, 1, W | N | P, 0, 0, 0},       // no default: start value 9
            {3, CO_DTYPE_U8_VAR, 2, W | N | T, 0, 0, 0},       // transmit bit, not readable
        });
    add(0x2001, CO_ODTYPE_VAR, {{0, CO_DTYPE_R32_CONST, 0, R | N, 0, 0, 0}});
    add(0x2002, CO_ODTYPE_VAR, {{0, CO_DTYPE_VS_CONST, 0, R, 0, 0, 0}});
    add(0x2003, CO_ODTYPE_VAR, {{0, CO_DTYPE_U16_CONST, 1, R | N | T, 1, 0, 0}});
    const Ini ini = parseIni(generate());

    struct Expect {
        const char *section, *dataType, *access, *defaultValue, *pdoMapping;
    };
    const Expect expects[] = {
        {"6200sub0", "0x0005", "const", "3", "0"}, {"6200sub1", "0x0003", "rw", "-5", "0"},
        {"6200sub2", "0x0005", "wo", "9", "1"},    {"6200sub3", "0x0005", "wo", "0", "0"},
        {"2001", "0x0008", "const", "1.5", "0"},   {"2002", "0x0009", "const", "ok", "0"},
        {"2003", "0x0006", "const", "1000", "1"},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.section);
        const auto &s = ini.at(e.section);
        EXPECT_EQ(s.at("DataType"), e.dataType);
        EXPECT_EQ(s.at("AccessType"), e.access);
        EXPECT_EQ(s.at("DefaultValue"), e.defaultValue);
        EXPECT_EQ(s.at("PDOMapping"), e.pdoMapping);
    }
    EXPECT_EQ(ini.at("6200").at("ObjectType"), "0x8");
    EXPECT_EQ(ini.at("6200").at("SubNumber"), "4");
    EXPECT_EQ(ini.at("OptionalObjects").at("1"), "0x6200");
    EXPECT_EQ(ini.at("ManufacturerObjects").at("SupportedObjects"), "3");
    EXPECT_EQ(ini.at("ManufacturerObjects").at("3"), "0x2003");
}

TEST_F(EdsGen, LimitsOnlyWhenTheyAdmitTheDefault) {
    add(0x6202, CO_ODTYPE_ARRAY,
        {
            {0, CO_DTYPE_U8_CONST, 5, R | N, 5, 0, 0},
            {1, CO_DTYPE_U8_VAR, 0, R | W | N | D | L, 4, 2, 3},  // 5 in 1..10
            {2, CO_DTYPE_U8_VAR, 1, R | W | N | D | L, 1, 0, 0},  // 0..0: no range
            {3, CO_DTYPE_U8_VAR, 2, R | W | N | D | L, 1, 2, 5},  // 7 outside 1..3
        });
    add(0x2001, CO_ODTYPE_VAR, {{0, CO_DTYPE_I16_VAR, 0, R | W | N | D | L, 1, 0, 1}});
    const Ini ini = parseIni(generate());
    EXPECT_EQ(ini.at("6202sub1").at("LowLimit"), "1");
    EXPECT_EQ(ini.at("6202sub1").at("HighLimit"), "10");
    EXPECT_EQ(ini.at("6202sub2").count("LowLimit"), 0u);
    EXPECT_EQ(ini.at("6202sub3").count("LowLimit"), 0u);
    EXPECT_EQ(ini.at("2001").at("LowLimit"), "-5");
    EXPECT_EQ(ini.at("2001").at("HighLimit"), "300");
    EXPECT_EQ(ini.at("2001").at("DefaultValue"), "300");
}

struct RefusalCase {
    const char *what;
    UNSIGNED16 index;
    CO_OBJECT_DESC_T entry;
    const char *message;  // part of the refusal
};

const RefusalCase kRefusals[] = {
    {"object without a name", 0x2FFF, {0, CO_DTYPE_U8_VAR, 0, R | N, 0, 0, 0}, "0x2FFF"},
    {"constant marked writable", 0x2001, {0, CO_DTYPE_U8_CONST, 0, R | W | N, 0, 0, 0}, "writable"},
    {"constant with another default",
     0x2001,
     {0, CO_DTYPE_U8_CONST, 1, R | N | D, 2, 0, 0},
     "different default"},
    {"neither readable nor writable",
     0x2001,
     {0, CO_DTYPE_U8_VAR, 0, N, 0, 0, 0},
     "neither readable nor writable"},
    {"declared-only width", 0x2001, {0, CO_DTYPE_U24_VAR, 0, R | N, 0, 0, 0}, "no storage"},
    {"absent value table", 0x2001, {0, CO_DTYPE_U16_VAR, 0, R | N, 0, 0, 0}, "odVar_u16"},
    {"text an INI line cannot carry", 0x2001, {0, CO_DTYPE_VS_CONST, 1, R, 0, 0, 0}, "character"},
    {"VAR object with sub-index 1", 0x2001, {1, CO_DTYPE_U8_VAR, 0, R | N, 0, 0, 0}, "sub-index 0"},
};

TEST_F(EdsGen, RefusesWhatItCannotDescribe) {
    const std::vector<CO_OD_ASSIGN_T> baseAssign = assign_;
    const std::vector<CO_OBJECT_DESC_T> baseDesc = desc_;
    for (const RefusalCase &c : kRefusals) {
        SCOPED_TRACE(c.what);
        assign_ = baseAssign;
        desc_ = baseDesc;
        add(c.index, CO_ODTYPE_VAR, {c.entry});
        const std::string why = refusal();
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
}

// A device with the heartbeat consumer declares its entries of 0x1016, each with the default
// its service loads (node-id << 16 | time in ms), whatever their number.
TEST_F(EdsGen, ConsumerHeartbeatTimes) {
    std::vector<CO_OBJECT_DESC_T> subs = {{0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0}};
    for (UNSIGNED8 sub = 1; sub <= 7; sub++) {
        subs.push_back({sub, CO_DTYPE_U32_ERRCTRL, 0x1016, R | W | N | D,
                        static_cast<UNSIGNED16>(sub == 1 ? 1 : 0), 0, 0});
    }
    add(0x1016, CO_ODTYPE_ARRAY, subs);
    const Ini ini = parseIni(generate());
    EXPECT_EQ(ini.at("OptionalObjects").at("SupportedObjects"), "1");
    EXPECT_EQ(ini.at("OptionalObjects").at("1"), "0x1016");
    EXPECT_EQ(ini.at("1016").at("ParameterName"), "Consumer heartbeat time");
    EXPECT_EQ(ini.at("1016").at("ObjectType"), "0x8");
    EXPECT_EQ(ini.at("1016").at("SubNumber"), "8");
    EXPECT_EQ(ini.at("1016sub0").at("AccessType"), "const");
    EXPECT_EQ(ini.at("1016sub0").at("DefaultValue"), "7");
    EXPECT_EQ(ini.at("1016sub1").at("ParameterName"), "Consumer heartbeat time 1");
    EXPECT_EQ(ini.at("1016sub1").at("DataType"), "0x0007");
    EXPECT_EQ(ini.at("1016sub1").at("AccessType"), "rw");
    EXPECT_EQ(ini.at("1016sub1").at("PDOMapping"), "0");
    EXPECT_EQ(ini.at("1016sub1").at("DefaultValue"), "0x0000000A");
    EXPECT_EQ(ini.at("1016sub7").at("ParameterName"), "Consumer heartbeat time 7");
    EXPECT_EQ(ini.at("1016sub7").at("DefaultValue"), "0x00000000");
}

TEST_F(EdsGen, NamesEverySubIndexWithoutName) {
    add(0x3000, CO_ODTYPE_ARRAY,
        {{0, CO_DTYPE_U8_CONST, 3, R | N, 3, 0, 0},
         {1, CO_DTYPE_U8_VAR, 0, R | N, 0, 0, 0},
         {9, CO_DTYPE_U8_VAR, 1, R | N, 0, 0, 0}});
    const std::string why = refusal();
    EXPECT_NE(why.find("0x3000 sub 9"), std::string::npos) << why;
    EXPECT_EQ(why.find("0x3000 sub 1"), std::string::npos) << why;
}

TEST_F(EdsGen, RefusesADeviceWithoutMandatoryObject) {
    assign_.erase(assign_.begin() + 1);  // 0x1001
    EXPECT_NE(refusal().find("mandatory"), std::string::npos);
}

TEST_F(EdsGen, RefusesOptionsOfMoreThanOneLine) {
    options_.description = "one\ntwo";
    EXPECT_NE(refusal().find("description"), std::string::npos);
}

}  // namespace
