// codevgen on descriptions written here (valid and broken ones), on the EDS and DCF files of
// other projects, and as a program (exit status, files written or not).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codevgen.h"

namespace {

using codev::Finding;
using codev::Options;
using codev::Result;

const char kMadeBy[] = "codevgen (test)";

// A small valid device: the mandatory objects, the SDO server, one TPDO, one RPDO. `extra`
// is appended (more object sections); `optional` and `manufacturer` list more objects.
std::string device(const std::string &extra = "", const std::vector<std::string> &optional = {},
                   const std::vector<std::string> &manufacturer = {}) {
    std::string s =
        "[DeviceInfo]\nVendorName=test\nProductName=test device\n\n"
        "[MandatoryObjects]\nSupportedObjects=3\n1=0x1000\n2=0x1001\n3=0x1018\n\n";
    const std::vector<std::string> opt = {"0x1017", "0x1200", "0x1400",
                                          "0x1600", "0x1800", "0x1A00"};
    std::vector<std::string> all = opt;
    all.insert(all.end(), optional.begin(), optional.end());
    s += "[OptionalObjects]\nSupportedObjects=" + std::to_string(all.size()) + "\n";
    for (std::size_t i = 0; i < all.size(); i++) s += std::to_string(i + 1) + "=" + all[i] + "\n";
    std::vector<std::string> man = {"0x2000", "0x6200"};
    man.insert(man.end(), manufacturer.begin(), manufacturer.end());
    s += "\n[ManufacturerObjects]\nSupportedObjects=" + std::to_string(man.size()) + "\n";
    for (std::size_t i = 0; i < man.size(); i++) s += std::to_string(i + 1) + "=" + man[i] + "\n";
    s += R"(
[1000]
ParameterName=Device type
DataType=0x0007
AccessType=ro
DefaultValue=0x00030191

[1001]
ParameterName=Error register
DataType=0x0005
AccessType=ro

[1017]
ParameterName=Producer heartbeat time
DataType=0x0006
AccessType=rw
DefaultValue=500

[1018]
ParameterName=Identity object
ObjectType=0x9
SubNumber=2

[1018sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=const
DefaultValue=1

[1018sub1]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=const
DefaultValue=0

[1200]
ParameterName=SDO server parameter
ObjectType=0x9
SubNumber=3

[1200sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=const
DefaultValue=2

[1200sub1]
ParameterName=COB-ID client to server
DataType=0x0007
AccessType=ro
DefaultValue=$NODEID+0x600

[1200sub2]
ParameterName=COB-ID server to client
DataType=0x0007
AccessType=ro
DefaultValue=$NODEID+0x580

[1400]
ParameterName=RPDO 1 communication parameter
ObjectType=0x9
SubNumber=3

[1400sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=const
DefaultValue=2

[1400sub1]
ParameterName=COB-ID used by RPDO
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x200

[1400sub2]
ParameterName=Transmission type
DataType=0x0005
AccessType=rw
DefaultValue=255

[1600]
ParameterName=RPDO 1 mapping parameter
ObjectType=0x9
SubNumber=2

[1600sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=const
DefaultValue=1

[1600sub1]
ParameterName=Mapped object 1
DataType=0x0007
AccessType=const
DefaultValue=0x62000108

[1800]
ParameterName=TPDO 1 communication parameter
ObjectType=0x9
SubNumber=4

[1800sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=const
DefaultValue=5

[1800sub1]
ParameterName=COB-ID used by TPDO
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180

[1800sub2]
ParameterName=Transmission type
DataType=0x0005
AccessType=rw
DefaultValue=254

[1800sub5]
ParameterName=Event timer
DataType=0x0006
AccessType=rw
DefaultValue=100

[1A00]
ParameterName=TPDO 1 mapping parameter
ObjectType=0x9
SubNumber=2

[1A00sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=1

[1A00sub1]
ParameterName=Mapped object 1
DataType=0x0007
AccessType=rw
DefaultValue=0x20000020

[2000]
ParameterName=Counter
DataType=0x0007
AccessType=ro
PDOMapping=1
DefaultValue=0

[6200]
ParameterName=Write output 8-bit
ObjectType=0x8
SubNumber=2

[6200sub0]
ParameterName=Number of outputs
DataType=0x0005
AccessType=const
DefaultValue=1

[6200sub1]
ParameterName=Outputs 1 to 8
DataType=0x0005
AccessType=rw
PDOMapping=1
DefaultValue=0
)";
    return s + extra;
}

// The SYNC service's COB-ID, the object that switches the service on.
const std::string kSyncCobId =
    "\n[1005]\nParameterName=COB-ID SYNC\nDataType=7\nAccessType=rw\nDefaultValue=0x80\n";

Options nodeId(unsigned n) {
    Options o;
    o.nodeId = n;
    return o;
}

Result run(const std::string &text, const Options &o = nodeId(5)) {
    return codev::generate(text, "dev.eds", o, kMadeBy);
}

std::string findingsText(const Result &r) {
    std::string s;
    for (const Finding &f : r.findings) s += f.text() + "\n";
    return s;
}

// The text with the first occurrence of `from` replaced.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    const std::size_t at = s.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from + " in the device");
    return s.replace(at, from.size(), to);
}

// 1-based line of the first occurrence of `needle` in `text`.
int lineOf(const std::string &text, const std::string &needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    int line = 1;
    for (std::size_t i = 0; i < at; i++) line += text[i] == '\n';
    return line;
}

TEST(Codevgen, SmallDeviceIsServed) {
    const Result r = run(device());
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    const std::string &src = r.output.objdictSource;
    EXPECT_NE(src.find("ret = coSdoServerInit(1);"), std::string::npos);
    EXPECT_NE(src.find("ret = coErrorCtrlInit(500, 0);"), std::string::npos);
    EXPECT_NE(src.find("ret = coPdoTransmitInit(1, 254, 0, 100, 0, nullptr);"), std::string::npos);
    EXPECT_NE(src.find("ret = coPdoReceiveInit(1, 255, 0, 0, &mapTableRPDO1);"), std::string::npos);
    // No 0x1014: no EMCY producer, and its COB is not counted.
    EXPECT_EQ(src.find("coEmcyProducerInit"), std::string::npos);
    EXPECT_NE(r.output.genDefine.find("#define CO_COB_CNT 6u"), std::string::npos);
    EXPECT_NE(r.output.genDefine.find("#define CO_NODE_ID 5u"), std::string::npos);
    EXPECT_NE(src.find("{&od_u8[0], 1, CO_TRUE, 0x62000108}"), std::string::npos) << src;
}

// 0x1010 or 0x1011 in the description: the store service in gen_define.h, the two objects on
// it, its start in the start-up, and room for every writable value: 0x1017 (2 bytes), 0x1400
// sub 1 and 2 (4 + 1), 0x1800 sub 1, 2, 5 (4 + 1 + 2), 0x1A00 sub 0 and 1 (1 + 4), 0x6200
// sub 1 (1), 20 bytes, with 5 bytes of header each, and one format byte per record: 68.
std::string storeObjects(const std::string &name, const std::string &index, int subs) {
    std::string s = "\n[" + index + "]\nParameterName=" + name +
                    "\nObjectType=0x8\nSubNumber=" + std::to_string(subs + 1) + "\n\n[" + index +
                    "sub0]\nParameterName=Highest sub-index supported\nDataType=0x0005\n"
                    "AccessType=ro\nDefaultValue=" +
                    std::to_string(subs) + "\n";
    for (int i = 1; i <= subs; i++) {
        s += "\n[" + index + "sub" + std::to_string(i) + "]\nParameterName=area " +
             std::to_string(i) + "\nDataType=0x0007\nAccessType=rw\nDefaultValue=1\n";
    }
    return s;
}

// 0x1016 with `entries` as its sub-indices 1.. (each "DefaultValue" text), as an extra object.
std::string hbConsumer(const std::vector<std::string> &entries) {
    std::string s = "\n[1016]\nParameterName=Consumer heartbeat time\nObjectType=0x8\nSubNumber=" +
                    std::to_string(entries.size() + 1) +
                    "\n\n[1016sub0]\nParameterName=Highest sub-index supported\nDataType=0x0005"
                    "\nAccessType=const\nDefaultValue=" +
                    std::to_string(entries.size()) + "\n";
    for (std::size_t i = 0; i < entries.size(); i++) {
        s += "\n[1016sub" + std::to_string(i + 1) + "]\nParameterName=Consumer heartbeat time " +
             std::to_string(i + 1) +
             "\nDataType=0x0007\nAccessType=rw\nDefaultValue=" + entries[i] + "\n";
    }
    return s;
}

TEST(Codevgen, StoreObjectsSwitchTheStoreServiceOn) {
    const Result r = run(device(storeObjects("Store parameters", "1010", 4) +
                                    storeObjects("Restore default parameters", "1011", 4),
                                {"0x1010", "0x1011"}));
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    EXPECT_NE(r.output.genDefine.find("#define CO_STORE_SERVICE 1u\n"), std::string::npos);
    EXPECT_NE(r.output.genDefine.find("#define CO_STORE_BUFFER_SIZE 68u\n"), std::string::npos)
        << r.output.genDefine;
    const std::string &src = r.output.objdictSource;
    EXPECT_NE(src.find("{1, CO_DTYPE_U32_STORE, 0x1010, R | W | N | D,"), std::string::npos) << src;
    EXPECT_NE(src.find("{4, CO_DTYPE_U32_STORE, 0x1011, R | W | N | D,"), std::string::npos);
    EXPECT_NE(src.find("ret = coStoreInit(od_assign, CO_OD_ASSIGN_CNT, od_description);"),
              std::string::npos);
    // without them, none of it
    const Result plain = run(device());
    EXPECT_EQ(plain.output.genDefine.find("CO_STORE"), std::string::npos);
    EXPECT_EQ(plain.output.objdictSource.find("coStoreInit"), std::string::npos);
}

// --store marks a PDO-mappable entry as a parameter; it must name an entry, and the file must
// have the store objects.
TEST(Codevgen, StoreOptionMarksAMappableEntry) {
    const std::string stored = device(storeObjects("Store parameters", "1010", 4), {"0x1010"});
    Options o = nodeId(5);
    o.stored.insert({0x6200, 1});
    const Result r = run(stored, o);
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    const std::string &src = r.output.objdictSource;
    const std::size_t row = src.find("/* 0x6200");
    ASSERT_NE(row, std::string::npos) << src;
    const std::size_t sub1 = src.find("{1, CO_DTYPE_U8_VAR", row);
    ASSERT_NE(sub1, std::string::npos) << src;
    EXPECT_NE(src.substr(sub1, src.find('\n', sub1) - sub1).find("| CO_OD_STORE"),
              std::string::npos)
        << src.substr(sub1, 80);

    o.stored = {{0x6201, 1}};
    EXPECT_NE(findingsText(run(stored, o)).find("--store 0x6201 sub 1: no such entry"),
              std::string::npos)
        << findingsText(run(stored, o));
    o.stored = {{0x6200, 1}};
    EXPECT_NE(findingsText(run(device(), o)).find("the file has no 0x1010 or 0x1011"),
              std::string::npos);
}

// A device with 0x1016 switches the heartbeat consumer on, with one entry per sub-index; one
// without it leaves the service off.
TEST(Codevgen, ConsumerHeartbeatTimesSwitchTheConsumerOn) {
    const Result r = run(device(hbConsumer({"0x000A012C", "0", "0x000A0000"}), {"0x1016"}));
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    const std::string &def = r.output.genDefine;
    EXPECT_NE(def.find("#define CO_ERR_CTRL_CNT 3u\n"), std::string::npos) << def;
    EXPECT_NE(def.find("#define CO_HB_CONSUMER 1u"), std::string::npos) << def;
    EXPECT_NE(def.find("#define CO_EVENT_HBC_CNT 1u\n"), std::string::npos) << def;
    const std::string &src = r.output.objdictSource;
    EXPECT_NE(src.find("{1, CO_DTYPE_U32_ERRCTRL, 0x1016, R | W | N | D,"), std::string::npos)
        << src;
    EXPECT_NE(src.find("{3, CO_DTYPE_U32_ERRCTRL, 0x1016,"), std::string::npos) << src;
    EXPECT_NE(src.find("CO_ERR_CTRL_CNT == 3u"), std::string::npos);
    // no COB of its own: heartbeats come in on the unmatched error control identifiers
    EXPECT_NE(def.find("#define CO_COB_CNT 6u"), std::string::npos);

    const Result off = run(device());
    ASSERT_TRUE(off.findings.empty()) << findingsText(off);
    EXPECT_NE(off.output.genDefine.find("#define CO_ERR_CTRL_CNT 0u\n"), std::string::npos);
    EXPECT_EQ(off.output.genDefine.find("CO_HB_CONSUMER"), std::string::npos);
    EXPECT_EQ(off.output.genDefine.find("CO_EVENT_HBC_CNT"), std::string::npos);
}

// With 0x1005 the SYNC service is built: its objects go to it, the synchronous transmission
// types are served, its COBs counted; a default with bit 30, or the option, adds the producer.
TEST(Codevgen, SyncDeviceIsServed) {
    const std::string objects =
        kSyncCobId +
        "\n[1006]\nParameterName=Cycle\nDataType=7\nAccessType=rw\nDefaultValue=10000\n"
        "\n[1007]\nParameterName=Window\nDataType=7\nAccessType=rw\nDefaultValue=0\n"
        "\n[1019]\nParameterName=Overflow\nDataType=5\nAccessType=rw\nDefaultValue=4\n";
    const std::string text =
        replaced(replaced(device(objects, {"0x1005", "0x1006", "0x1007", "0x1019"}),
                          "DefaultValue=254", "DefaultValue=3"),
                 "DefaultValue=255", "DefaultValue=0");
    const Result r = run(text);
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    const std::string &def = r.output.genDefine;
    const std::string &src = r.output.objdictSource;
    EXPECT_NE(def.find("#define CO_SYNC_CONSUMER 1u"), std::string::npos) << def;
    EXPECT_NE(def.find("#define CO_SYNC_PRODUCER 0u"), std::string::npos);
    EXPECT_NE(def.find("#define CO_EVENT_SYNC_CNT 1u"), std::string::npos);
    EXPECT_NE(def.find("#define CO_COB_CNT 7u"), std::string::npos);  // one more than without
    for (const char *row : {"CO_DTYPE_U32_SYNC, 0x1005,", "CO_DTYPE_U32_SYNC, 0x1006,",
                            "CO_DTYPE_U32_SYNC, 0x1007,", "CO_DTYPE_U8_SYNC, 0x1019,"}) {
        EXPECT_NE(src.find(row), std::string::npos) << row << "\n" << src;
    }
    // the SYNC COBs before the PDOs', which the PDOs' types need
    const std::size_t sync = src.find("ret = coSyncInit();");
    EXPECT_NE(sync, std::string::npos);
    EXPECT_LT(sync, src.find("ret = coPdoTransmitInit(1, 3, 0, 100, 0, nullptr);"));
    EXPECT_NE(src.find("ret = coPdoReceiveInit(1, 0, 0, 0, &mapTableRPDO1);"), std::string::npos);

    Options producer = nodeId(5);
    producer.syncProducer = true;
    const std::string byOption = run(text, producer).output.genDefine;
    const std::string byDefault =
        run(replaced(text, "DefaultValue=0x80", "DefaultValue=0x40000080")).output.genDefine;
    for (const std::string *d : {&byOption, &byDefault}) {
        EXPECT_NE(d->find("#define CO_SYNC_PRODUCER 1u"), std::string::npos) << *d;
        EXPECT_NE(d->find("#define CO_COB_CNT 8u"), std::string::npos);
    }
    // a device without SYNC gets none of it, and no producer
    EXPECT_EQ(run(device()).output.genDefine.find("SYNC"), std::string::npos);
    const Result none = run(device(), producer);
    ASSERT_EQ(none.findings.size(), 1u);
    EXPECT_NE(none.findings[0].message.find("declares no SYNC"), std::string::npos);
}

TEST(Codevgen, OutputIsDeterministicAndSaysWhatMadeIt) {
    const Result a = run(device()), b = run(device());
    ASSERT_TRUE(a.findings.empty());
    for (const std::string *s :
         {&a.output.genDefine, &a.output.objdictHeader, &a.output.objdictSource}) {
        EXPECT_EQ(s->rfind("/* Generated by codevgen (test) from dev.eds; do not edit. */\n", 0),
                  0u)
            << s->substr(0, 80);
    }
    EXPECT_EQ(a.output.genDefine, b.output.genDefine);
    EXPECT_EQ(a.output.objdictHeader, b.output.objdictHeader);
    EXPECT_EQ(a.output.objdictSource, b.output.objdictSource);
    EXPECT_NE(run(device(), nodeId(6)).output.genDefine, a.output.genDefine);
}

TEST(Codevgen, ValuesOfEveryStoredType) {
    const std::string extra = R"(
[2001]
ParameterName=Signed byte from a bit pattern
DataType=0x0002
AccessType=rw
DefaultValue=0xFE

[2002]
ParameterName=Signed word
DataType=0x0003
AccessType=ro
DefaultValue=-300
LowLimit=-400
HighLimit=1250

[2003]
ParameterName=Float
DataType=0x0008
AccessType=rw
DefaultValue=1.5

[2004]
ParameterName=Octal and node-id
DataType=0x0006
AccessType=const
DefaultValue=0x100+$NODEID

[2005]
ParameterName=Label
DataType=0x0009
AccessType=rw
DefaultValue=abc

[2006]
ParameterName=Serial
DataType=0x000A
AccessType=ro
DefaultValue=0102A0FF

[2007]
ParameterName=Blob
DataType=0x000F
AccessType=rw

[2008]
ParameterName=Debounce
ObjectType=0x8
DataType=0x0005
AccessType=ro
DefaultValue=010
CompactSubObj=2

[2008Name]
NrOfEntries=2
1=First
2=Second

[2009]
ParameterName=Application word
DataType=0x0004
AccessType=rw
DefaultValue=7
)";
    Options o = nodeId(5);
    o.binds[{0x2009, 0}] = "appWord";
    o.sizes[{0x2005, 0}] = 16;
    o.includes.push_back("app.h");
    const Result r = run(device(extra, {},
                                {"0x2001", "0x2002", "0x2003", "0x2004", "0x2005", "0x2006",
                                 "0x2007", "0x2008", "0x2009"}),
                         o);
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    const std::string &src = r.output.objdictSource;
    EXPECT_NE(src.find("od_const_i8[1] = {\n    -2,"), std::string::npos) << src;
    EXPECT_NE(src.find("{0, CO_DTYPE_I16_VAR, 0, R | N | D | L, 0, 1, 2}"), std::string::npos);
    EXPECT_NE(src.find("-300, -400, 1250,"), std::string::npos);
    EXPECT_NE(src.find("1.5f,"), std::string::npos);
    EXPECT_NE(src.find("261,"), std::string::npos);  // 0x100 + node-id 5
    EXPECT_NE(src.find("char od_text_2005[16] = {0x61, 0x62, 0x63};"), std::string::npos);
    EXPECT_NE(src.find("od_octets_2006[4] = {0x01, 0x02, 0xA0, 0xFF};"), std::string::npos);
    EXPECT_NE(src.find("CO_DOMAIN_PTR od_domain_2007 = nullptr;"), std::string::npos);
    EXPECT_NE(src.find("const INTEGER32 *od_ptr_i32[1] = {&appWord};"), std::string::npos);
    EXPECT_NE(src.find("#include \"app.h\""), std::string::npos);
    // CompactSubObj: sub 0 and two entries with their names, octal 010 = 8.
    EXPECT_NE(src.find("{0x2008, 3, 2, CO_ODTYPE_ARRAY,"), std::string::npos);
    EXPECT_NE(src.find("/* Second */"), std::string::npos);
    EXPECT_NE(src.find("    0, 1, 2, 255, 5, 254, 8,"), std::string::npos) << src;
}

// Segmented downloads are staged in CO_SDO_SERVER_STAGE_SIZE bytes: the largest writable
// entry's size. Read-only entries and domains (sized at run time, written in place) do not
// count; a writable string bound to the application needs --size to be counted.
TEST(Codevgen, SdoStageIsTheLargestWritableEntry) {
    const std::string extra = R"(
[2005]
ParameterName=Label
DataType=0x0009
AccessType=rw
DefaultValue=abc

[2006]
ParameterName=Long read-only text
DataType=0x0009
AccessType=ro
DefaultValue=0123456789012345678901234567890123456789

[2007]
ParameterName=Blob
DataType=0x000F
AccessType=rw
)";
    const std::string eds = device(extra, {}, {"0x2005", "0x2006", "0x2007"});
    Options o = nodeId(5);
    o.sizes[{0x2005, 0}] = 24;
    const Result r = run(eds, o);
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    EXPECT_NE(r.output.genDefine.find("#define CO_SDO_SERVER_STAGE_SIZE 24u"), std::string::npos)
        << r.output.genDefine;
    EXPECT_NE(r.output.genDefine.find("#define CO_SDO_SERVER_TIMEOUT_MS 1000u"), std::string::npos);

    Options bound = nodeId(5);
    bound.binds[{0x2005, 0}] = "label";
    const Result b = run(eds, bound);
    ASSERT_EQ(b.findings.size(), 1u) << findingsText(b);
    EXPECT_EQ(b.findings[0].line, lineOf(eds, "[2005]")) << findingsText(b);
    EXPECT_NE(b.findings[0].message.find("needs --size"), std::string::npos) << findingsText(b);
    bound.sizes[{0x2005, 0}] = 8;
    EXPECT_TRUE(run(eds, bound).findings.empty());
}

TEST(Codevgen, DcfGivesNodeIdAndBitRateAndParameterValues) {
    std::string dcf = device() + "\n[DeviceComissioning]\nNodeID=0x12\nBaudrate=500\n";
    dcf.replace(dcf.find("DefaultValue=500"), 16, "DefaultValue=500\nParameterValue=250");
    const Result r = run(dcf, Options{});
    ASSERT_TRUE(r.findings.empty()) << findingsText(r);
    EXPECT_NE(r.output.genDefine.find("#define CO_NODE_ID 18u"), std::string::npos);
    EXPECT_NE(r.output.genDefine.find("#define CO_BIT_RATE 500u"), std::string::npos);
    EXPECT_NE(r.output.objdictSource.find("coErrorCtrlInit(250, 0)"), std::string::npos);
    // The command line wins over the DCF.
    EXPECT_NE(run(dcf, nodeId(3)).output.genDefine.find("#define CO_NODE_ID 3u"),
              std::string::npos);
}

// ---- broken and unservable descriptions ------------------------------------------------

struct Broken {
    const char *name;
    std::string text;
    std::string at;       // the finding's line is the first line holding this text
    const char *message;  // part of the finding's text
};

// LSS_Supported=1 in [DeviceInfo] switches the LSS slave on: its two COBs, its start before
// NMT's; such a device may come without a node-id (255). Without it, none of that.
TEST(Codevgen, LssSupportedSwitchesTheLssSlaveOn) {
    const std::string lss = replaced(device(), "ProductName=test device\n",
                                     "ProductName=test device\nLSS_Supported=1\n");
    for (unsigned node : {5u, 255u}) {
        const Result r = run(lss, nodeId(node));
        ASSERT_TRUE(r.findings.empty()) << findingsText(r);
        const std::string &def = r.output.genDefine;
        EXPECT_NE(def.find("#define CO_LSS_SLAVE 1u"), std::string::npos) << def;
        EXPECT_NE(def.find("#define CO_COB_CNT 8u"), std::string::npos) << def;
        EXPECT_NE(def.find("#define CO_NODE_ID " + std::to_string(node) + "u"), std::string::npos);
        const std::string &src = r.output.objdictSource;
        EXPECT_NE(src.find("ret = coLssInit();"), std::string::npos) << src;
        EXPECT_LT(src.find("ret = coLssInit();"), src.find("coNmtInit(0)"));
    }
    for (const std::string &off :
         std::vector<std::string>{device(), replaced(lss, "LSS_Supported=1", "LSS_Supported=0")}) {
        const Result r = run(off);
        ASSERT_TRUE(r.findings.empty()) << findingsText(r);
        EXPECT_EQ(r.output.genDefine.find("CO_LSS_SLAVE"), std::string::npos);
        EXPECT_NE(r.output.genDefine.find("#define CO_COB_CNT 6u"), std::string::npos);
        EXPECT_EQ(r.output.objdictSource.find("coLssInit"), std::string::npos);
        // without LSS there is no node without a node-id
        EXPECT_NE(findingsText(run(off, nodeId(255))).find("--node-id 255 is not 1 to 127"),
                  std::string::npos);
    }
    EXPECT_NE(findingsText(run(lss, nodeId(200))).find("--node-id 200 is not 1 to 127"),
              std::string::npos);
    EXPECT_NE(findingsText(run(replaced(lss, "LSS_Supported=1", "LSS_Supported=2")))
                  .find("LSS_Supported=2 is not 0 or 1"),
              std::string::npos);
}

const std::string kCounter = "[2000]\nParameterName=Counter\nDataType=0x0007\n";

std::vector<Broken> brokenCases() {
    const std::string d = device();
    return {
        // The INI structure.
        {"LineWithoutEquals", replaced(d, "VendorName=test", "VendorName test"), "VendorName test",
         "neither a section"},
        {"KeyBeforeSection", "Foo=1\n" + d, "Foo=1", "key before the first section"},
        {"SectionTwice", d + "\n[1000]\nParameterName=again\n", "[1000]\nParameterName=again",
         "given twice"},
        {"KeyTwice", replaced(d, "DefaultValue=0x00030191", "DefaultValue=1\nDefaultValue=2"),
         "DefaultValue=2", "given twice"},
        {"UnclosedSection", d + "\n[2100\n", "[2100", "without ']'"},
        // Missing sections.
        {"NoMandatoryObjects", replaced(d, "[MandatoryObjects]", "[Mandatory]"), "[DeviceInfo]",
         "no [MandatoryObjects] section"},
        {"ListedWithoutSection", device("", {}, {"0x2100"}), "=0x2100", "has no section [2100]"},
        {"SubSectionMissing", replaced(d, "SubNumber=4", "SubNumber=5"), "SubNumber=5",
         "SubNumber=5 but 4 sub-index sections"},
        {"NoSubIndexZero", replaced(d, "[6200sub0]", "[6200sub2]"), "[6200]", "no sub-index 0"},
        {"MandatoryMissing",
         replaced(replaced(d, "3=0x1018\n", ""), "SupportedObjects=3", "SupportedObjects=2"),
         "[MandatoryObjects]", "0x1018 is mandatory (CiA 301) and missing"},
        {"UnlistedObject", d + "\n[2100]\nParameterName=x\nDataType=5\nAccessType=ro\n", "[2100]",
         "which no object list names"},
        // Bad numbers.
        {"DataTypeNotANumber",
         replaced(d, kCounter, "[2000]\nParameterName=Counter\nDataType=0xZZ\n"), "DataType=0xZZ",
         "DataType=0xZZ is not a number"},
        {"DefaultNotANumber", replaced(d, "DefaultValue=0x00030191", "DefaultValue=12abc"),
         "DefaultValue=12abc", "'12abc' is not a number"},
        {"CountNotANumber", replaced(d, "SupportedObjects=3", "SupportedObjects=three"),
         "SupportedObjects=three", "is not a count"},
        {"BadAccessType",
         replaced(d, "AccessType=ro\nDefaultValue=0x00030191",
                  "AccessType=read\nDefaultValue=0x00030191"),
         "AccessType=read", "none of const, ro"},
        {"BadObjectType",
         replaced(d, "ObjectType=0x9\nSubNumber=2\n\n[1018sub0]",
                  "ObjectType=0x4\nSubNumber=2\n\n[1018sub0]"),
         "ObjectType=0x4", "no CiA 306 object code"},
        // Sub-index gaps the stack cannot serve.
        {"ErrorHistoryGap",
         device("\n[1003]\nParameterName=Errors\nObjectType=0x8\nSubNumber=2\n\n"
                "[1003sub0]\nParameterName=n\nDataType=5\nAccessType=rw\nDefaultValue=0\n\n"
                "[1003sub2]\nParameterName=e2\nDataType=7\nAccessType=ro\n",
                {"0x1003"}),
         "[1003sub2]", "without gaps"},
        {"ConsumerHeartbeatGap",
         device(replaced(hbConsumer({"0", "0"}), "[1016sub2]", "[1016sub3]"), {"0x1016"}),
         "[1016sub3]", "without gaps (sub 2 is missing)"},
        {"ConsumerHeartbeatTwiceForANode",
         device(hbConsumer({"0x000A012C", "0x000A0064"}), {"0x1016"}), "DefaultValue=0x000A0064",
         "node 10 has a time in sub 1 already"},
        {"ConsumerHeartbeatReservedByte", device(hbConsumer({"0x010A012C"}), {"0x1016"}),
         "DefaultValue=0x010A012C", "bits 24 to 31 are reserved"},
        {"ConsumerHeartbeatNotU32",
         device(replaced(hbConsumer({"0"}), "1\nDataType=0x0007", "1\nDataType=0x0004"),
                {"0x1016"}),
         "DataType=0x0004", "UNSIGNED32 (0x0007) in CiA 301"},
        {"HighestSubIndexWrong",
         replaced(d,
                  "Highest sub-index supported\nDataType=0x0005\nAccessType=const\nDefaultValue=1",
                  "Highest sub-index supported\nDataType=0x0005\nAccessType=const\nDefaultValue=3"),
         "DefaultValue=3", "0x1018 sub 0 says the highest sub-index is 3, but it is 1"},
        {"MappingGap", replaced(d, "[1A00sub1]", "[1A00sub2]"), "[1A00sub2]",
         "mapping entries fill sub-indices 1 to n"},
        // Values that do not fit.
        {"ByteTooLarge",
         replaced(d, "Outputs 1 to 8\nDataType=0x0005\nAccessType=rw\nPDOMapping=1\nDefaultValue=0",
                  "Outputs 1 to 8\nDataType=0x0005\nAccessType=rw\nPDOMapping=1\nDefaultValue=256"),
         "DefaultValue=256", "does not fit 8 unsigned bits"},
        {"NegativeUnsigned", replaced(d, "DefaultValue=500", "DefaultValue=-1"), "DefaultValue=-1",
         "does not fit 16 unsigned bits"},
        {"DefaultOutsideLimits",
         replaced(d, "DefaultValue=500", "DefaultValue=500\nLowLimit=0\nHighLimit=100"),
         "DefaultValue=500", "outside 0 to 100"},
        {"LimitsReversed",
         replaced(d, "DefaultValue=500", "DefaultValue=50\nLowLimit=100\nHighLimit=0"),
         "LowLimit=100", "LowLimit above HighLimit"},
        {"StringNotAscii",
         device("\n[2100]\nParameterName=t\nDataType=9\nAccessType=ro\nDefaultValue=caf\xC3\xA9\n",
                {}, {"0x2100"}),
         "DefaultValue=caf", "printable ASCII"},
        {"OctetsNotHex",
         device("\n[2100]\nParameterName=t\nDataType=0xA\nAccessType=ro\nDefaultValue=0G\n", {},
                {"0x2100"}),
         "DefaultValue=0G", "pairs of hexadecimal digits"},
        // Duplicates.
        {"ListedTwice", device("", {}, {"0x2000"}), "3=0x2000", "0x2000 is listed twice"},
        // Mappings.
        {"MappingLongerThan64Bits",
         replaced(replaced(d, "SubNumber=2\n\n[1A00sub0]", "SubNumber=4\n\n[1A00sub0]"),
                  "DefaultValue=1\n\n[1A00sub1]", "DefaultValue=3\n\n[1A00sub1]") +
             "\n[1A00sub2]\nParameterName=m2\nDataType=7\nAccessType=rw\nDefaultValue=0x20000020\n"
             "\n[1A00sub3]\nParameterName=m3\nDataType=7\nAccessType=rw\nDefaultValue=0x20000020\n",
         "[1A00]", "96 bits long, longer than the 64 bits"},
        {"MapsMissingObject", replaced(d, "DefaultValue=0x20000020", "DefaultValue=0x21000020"),
         "DefaultValue=0x21000020", "which the dictionary does not have"},
        {"MapsUnmappable", replaced(d, "DefaultValue=0x20000020", "DefaultValue=0x10000020"),
         "DefaultValue=0x10000020", "not mappable into a transmit PDO"},
        {"MappingLengthWrong", replaced(d, "DefaultValue=0x20000020", "DefaultValue=0x20000010"),
         "DefaultValue=0x20000010", "length 16 bits, but the object has 32"},
        {"WritableRpdoMapping",
         replaced(d, "Number of mapped objects\nDataType=0x0005\nAccessType=const",
                  "Number of mapped objects\nDataType=0x0005\nAccessType=rw"),
         "AccessType=rw\nDefaultValue=1\n\n[1600sub1]", "receive PDO mappings are constant"},
        {"PdoWithoutMapping",
         device("\n[1801]\nParameterName=TPDO 2\nObjectType=0x9\nSubNumber=3\n"
                "\n[1801sub0]\nParameterName=n\nDataType=5\nAccessType=const\nDefaultValue=2\n"
                "\n[1801sub1]\nParameterName=c\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+"
                "0x280\n"
                "\n[1801sub2]\nParameterName=t\nDataType=5\nAccessType=rw\nDefaultValue=254\n",
                {"0x1801"}),
         "[1801]", "has no 0x1A01"},
        // What the stack does not have or does otherwise.
        {"UnsupportedType",
         replaced(d, kCounter, "[2000]\nParameterName=Counter\nDataType=0x0001\n"),
         "DataType=0x0001", "BOOLEAN (0x0001) is not a data type this stack stores"},
        {"StoreAreaBeyondFour", device(storeObjects("Store parameters", "1010", 5), {"0x1010"}),
         "[1010sub5]", "keeps the areas of sub-indices 1 to 4 only"},
        {"StoreAsVar",
         device("\n[1011]\nParameterName=Restore\nDataType=7\nAccessType=rw\n", {"0x1011"}),
         "[1011]", "is an ARRAY or RECORD in CiA 301"},
        {"ServiceNotPresent",
         device("\n[1012]\nParameterName=COB-ID TIME\nDataType=7\nAccessType=rw\n", {"0x1012"}),
         "[1012]", "belongs to TIME"},
        // SYNC objects the service cannot take.
        {"SyncObjectWithoutCobId",
         device("\n[1006]\nParameterName=Cycle\nDataType=7\nAccessType=rw\nDefaultValue=0\n",
                {"0x1006"}),
         "[1006]", "whose COB-ID (0x1005) the file does not declare"},
        {"SyncCounterReserved",
         device(kSyncCobId + "\n[1019]\nParameterName=Overflow\nDataType=5\nAccessType=rw\n"
                             "DefaultValue=0x01\n",
                {"0x1005", "0x1019"}),
         "DefaultValue=0x01", "is reserved (0, or 2 to 240)"},
        {"SyncCobIdBeyond11Bits",
         replaced(device(kSyncCobId, {"0x1005"}), "DefaultValue=0x80", "DefaultValue=0x800"),
         "DefaultValue=0x800", "no identifier above 0x7FF"},
        {"SynchronousOnRemoteRequest",
         replaced(device(kSyncCobId, {"0x1005"}), "DefaultValue=254", "DefaultValue=252"),
         "DefaultValue=252", "transmission type 252"},
        {"SynchronousPdo", replaced(d, "DefaultValue=254", "DefaultValue=1"),
         "DefaultValue=1\n\n[1800sub5]", "transmission type 1 is synchronous"},
        {"SdoCobIdElsewhere", replaced(d, "$NODEID+0x600", "0x601"), "DefaultValue=0x601",
         "$NODEID+0x600"},
        {"PdoCobIdElsewhere", replaced(d, "$NODEID+0x180", "$NODEID+0x190"), "$NODEID+0x190",
         "the stack gives this PDO the COB-ID $NODEID+0x180"},
        {"NoNodeId", d, "[DeviceInfo]", "no node-id"},
    };
}

void PrintTo(const Broken &b, std::ostream *os) {
    *os << b.name;
}

class BrokenTest : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenTest, NamesTheLine) {
    const Broken &c = GetParam();
    const Result r = std::string(c.name) == "NoNodeId" ? run(c.text, Options{}) : run(c.text);
    const int line = lineOf(c.text, c.at);
    ASSERT_GT(line, 0) << c.at;
    ASSERT_FALSE(r.findings.empty()) << c.name;
    bool found = false;
    for (const Finding &f : r.findings) {
        EXPECT_EQ(f.file, "dev.eds");
        found = found || (f.line == line && f.message.find(c.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << "expected at line " << line << ": " << c.message << "\ngot:\n"
                       << findingsText(r);
    EXPECT_TRUE(r.output.objdictSource.empty());
}

INSTANTIATE_TEST_SUITE_P(Codevgen, BrokenTest, ::testing::ValuesIn(brokenCases()),
                         [](const ::testing::TestParamInfo<Broken> &i) { return i.param.name; });

// ---- the EDS and DCF files of other projects -------------------------------------------

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Sample {
    const char *file;
    unsigned nodeId;  // 0: the DCF's own
    // Findings the generator must make, as (line, part of the text); a served file has none.
    std::vector<std::pair<int, const char *>> expected;
    std::size_t count;  // number of findings
};

const std::vector<Sample> kSamples = {
    {"canopennode--DS301_profile.eds",
     1,
     {{447, "0x1012 belongs to TIME"},
      {612, "0x1280 belongs to an SDO client"},
      {833, "0x1600: receive PDO mappings are constant in this stack: its entries are rw"}},
     6},  // its 0x1016 and its SYNC objects are served too
    {"python-canopen--e35.eds",
     32,
     {{116, "no entry 105 of SupportedObjects=105"},
      {5538, "UNSIGNED64 (0x001B) is not a data type"},
      {6662, "section [2FFF] belongs to 0x2FFF, which no object list names"},
      {6775, "0x6505 is listed but has no section [6505]"},
      {6866, "0x100C belongs to node guarding supervision"}},
     11},
    {"python-canopen--sample.eds",
     1,
     {{77, "SubNumber=5 but 4 sub-index sections"},
      {141, "0x1003 sub 3: the error history fills sub-indices 1 to n without gaps"},
      {194, "section [1400] belongs to 0x1400, which no object list names"}},
     107},
    {"python-canopen--datatypes.eds",
     1,
     {{50, "0x1000 is mandatory (CiA 301) and missing"},
      {131, "0x2001: BOOLEAN (0x0001)"},
      {307, "0x201B: UNSIGNED64 (0x001B)"}},
     15},
    {"lely-core--co-sdev.dcf", 1, {{95, "0x2001: BOOLEAN (0x0001)"}}, 15},
    {"lely-core--co-pdo-transmit.dcf",
     0,
     {{94, "0x1800 sub 2: transmission type 1 is synchronous"},
      {105, "0x1A00 sub 1: length 28 bits, but the object has 32"}},
     2},
    {"lely-core--co-nmt-slave.dcf",
     0,
     {{91, "0x1F50 is a communication object this stack does not implement"},
      {158, "0x1F80 is a communication object"}},
     5},
};

void PrintTo(const Sample &s, std::ostream *os) {
    *os << s.file;
}

class SampleTest : public ::testing::TestWithParam<Sample> {};

// Every file is read (no INI fault); every finding names the file and a line of it, and the
// characteristic ones are where they belong.
TEST_P(SampleTest, ReadAndServedOrNamed) {
    const Sample &s = GetParam();
    const std::string path = std::string(EDS_SAMPLES_DIR) + "/" + s.file;
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    Options o;
    if (s.nodeId != 0) o.nodeId = s.nodeId;
    const Result r = codev::generate(text, path, o, kMadeBy);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    for (const Finding &f : r.findings) {
        EXPECT_EQ(f.file, path);
        EXPECT_GE(f.line, 1);
        EXPECT_LE(f.line, lines);
        EXPECT_EQ(f.message.find("neither a section"), std::string::npos) << f.text();
    }
    for (const auto &[line, part] : s.expected) {
        bool found = false;
        for (const Finding &f : r.findings) {
            found = found || (f.line == line && f.message.find(part) != std::string::npos);
        }
        EXPECT_TRUE(found) << line << ": " << part << "\n" << findingsText(r);
    }
    if (s.count != 0) {
        EXPECT_EQ(r.findings.size(), s.count) << findingsText(r);
    }
    EXPECT_EQ(r.findings.empty(), !r.output.objdictSource.empty());
}

INSTANTIATE_TEST_SUITE_P(EdsSamples, SampleTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample> &i) {
                             std::string n;
                             for (const char *p = i.param.file; *p != '\0' && *p != '.'; p++) {
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

// ---- templates -------------------------------------------------------------------------

TEST(Templates, EveryNameNeedsAValue) {
    EXPECT_EQ(codev::fill("a @X@ b @Y@", {{"X", "1"}, {"Y", "2"}}), "a 1 b 2");
    EXPECT_THROW(codev::fill("a @X@ b @Z@", {{"X", "1"}}), std::logic_error);
    EXPECT_THROW(codev::fill("a @X", {{"X", "1"}}), std::logic_error);
}

// ---- the program -----------------------------------------------------------------------

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp ? tmp : "/tmp") + "/codevgen-test-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override {
        for (const char *f :
             {"gen_define.h", "gen_objdict.h", "gen_objdict.cpp", "dev.eds", "err.txt"}) {
            std::remove((dir + "/" + f).c_str());
        }
        rmdir(dir.c_str());
    }
    // Exit status of codevgen with the arguments; its standard error in `err`.
    int codevgen(const std::vector<std::string> &args) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> argv = {const_cast<char *>(CODEVGEN_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            if (freopen((dir + "/err.txt").c_str(), "w", stderr) == nullptr) _exit(127);
            execv(CODEVGEN_PATH, argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        err = readFile(dir + "/err.txt");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    bool exists(const std::string &name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    void writeEds(const std::string &text) { std::ofstream(dir + "/dev.eds") << text; }

    std::string dir, err;
};

TEST_F(Program, WritesTheThreeFiles) {
    writeEds(device());
    ASSERT_EQ(codevgen({"--node-id", "5", "-o", dir, dir + "/dev.eds"}), 0) << err;
    for (const char *f : {"gen_define.h", "gen_objdict.h", "gen_objdict.cpp"}) {
        EXPECT_TRUE(exists(f)) << f;
        EXPECT_EQ(readFile(dir + "/" + f).rfind("/* Generated by codevgen (tarvo ", 0), 0u) << f;
    }
}

TEST_F(Program, FindingsGiveStatusOneAndWriteNothing) {
    writeEds(replaced(device(), "DefaultValue=500", "DefaultValue=70000"));
    EXPECT_EQ(codevgen({"--node-id", "5", "-o", dir, dir + "/dev.eds"}), 1);
    EXPECT_NE(err.find(dir + "/dev.eds:" + std::to_string(lineOf(device(), "DefaultValue=500")) +
                       ": 0x1017: 70000 does not fit 16 unsigned bits"),
              std::string::npos)
        << err;
    EXPECT_FALSE(exists("gen_define.h"));
    EXPECT_FALSE(exists("gen_objdict.cpp"));
}

TEST_F(Program, UsageErrorsGiveStatus64) {
    writeEds(device());
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--node-id", "0", dir + "/dev.eds"},
        {"--bind", "0x2000", dir + "/dev.eds"},
        {"--bind", "0x2000=not a name", dir + "/dev.eds"},
        {"--frobnicate", dir + "/dev.eds"},
        {dir + "/missing.eds"},
    };
    for (const auto &args : bad) {
        EXPECT_EQ(codevgen(args), 64) << (args.empty() ? "" : args[0]);
        EXPECT_NE(err.find("usage: codevgen"), std::string::npos) << err;
    }
    EXPECT_FALSE(exists("gen_define.h"));
}

TEST_F(Program, BindingsMustNameEntries) {
    writeEds(device());
    EXPECT_EQ(codevgen({"--node-id", "5", "--bind", "0x2222=x", "-o", dir, dir + "/dev.eds"}), 1);
    EXPECT_NE(err.find("--bind 0x2222 sub 0=x: no such variable entry"), std::string::npos) << err;
}

}  // namespace
