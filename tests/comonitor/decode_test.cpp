// The decoder of comonitor: frames of every CANopen service to the line the monitor prints.
#include <gtest/gtest.h>

#include <string>

#include "decode.h"

namespace {

using comonitor::decode;
using comonitor::Frame;
using comonitor::kBroadcast;
using comonitor::kNoNode;

struct Case {
    const char *frame;  // candump ID#DATA
    const char *text;
    int node;
};

void checkTable(const Case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.frame);
        const comonitor::Decoded d = decode(Frame::parse(c.frame));
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.node, c.node);
    }
}

TEST(ComonitorDecode, NmtSyncAndTime) {
    const Case cases[] = {
        {"000#0120", "NMT Start remote node -> node 32", 32},
        {"000#0200", "NMT Stop remote node -> all nodes", kBroadcast},
        {"000#8020", "NMT Enter pre-operational -> node 32", 32},
        {"000#8101", "NMT Reset node -> node 1", 1},
        {"000#827F", "NMT Reset communication -> node 127", 127},
        {"000#0520", "NMT unknown command 0x05 -> node 32", 32},
        {"000#0180", "NMT Start remote node -> node 128 (not a valid node-id)", 128},
        {"000#01", "NMT malformed: 1 byte 01", kBroadcast},
        {"000#", "NMT malformed: no data", kBroadcast},
        {"000#012000", "NMT malformed: 3 bytes 01 20 00", kBroadcast},
        {"000#R", "unknown remote request 0x000, length 0", kNoNode},
        {"080#", "SYNC", kBroadcast},
        {"080#05", "SYNC counter 5", kBroadcast},
        {"080#0102", "SYNC malformed: 2 bytes 01 02", kBroadcast},
        {"080#R", "unknown remote request 0x080, length 0", kNoNode},
        {"100#952CB3028B39", "TIME 2024-05-01 12:34:56.789", kBroadcast},
        // the four top bits of the milliseconds are reserved
        {"100#952CB3F28B39", "TIME 2024-05-01 12:34:56.789", kBroadcast},
        {"100#000000000F17", "TIME 2000-02-29 00:00:00.000", kBroadcast},
        {"100#000000000000", "TIME 1984-01-01 00:00:00.000", kBroadcast},
        {"100#952CB3028B", "TIME malformed: 5 bytes 95 2C B3 02 8B", kBroadcast},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, ErrorControl) {
    const Case cases[] = {
        {"720#00", "Boot-up node 32", 32},
        {"720#7F", "HB node 32 Pre-operational", 32},
        {"720#05", "HB node 32 Operational", 32},
        {"720#04", "HB node 32 Stopped", 32},
        {"701#05", "HB node 1 Operational", 1},
        {"77F#7F", "HB node 127 Pre-operational", 127},
        {"720#12", "HB node 32 unknown state 0x12", 32},
        {"720#85", "Guarding reply node 32 Operational, toggle 1", 32},
        {"720#FF", "Guarding reply node 32 Pre-operational, toggle 1", 32},
        {"720#80", "Guarding reply node 32 unknown state 0x00, toggle 1", 32},
        {"720#R", "Node guarding request -> node 32", 32},
        {"720#R1", "Node guarding request -> node 32", 32},
        {"720#0500", "Error control node 32 malformed: 2 bytes 05 00", 32},
        {"720#", "Error control node 32 malformed: no data", 32},
        {"700#00", "unknown frame 0x700: 00", kNoNode},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, EmergencyAndPdo) {
    const Case cases[] = {
        {"0A0#1082010100000000",
         "EMCY node 32 code 0x8210 (PDO not processed due to length error) register 0x01 "
         "(generic) manufacturer 01 00 00 00 00",
         32},
        {"0A0#0000000000000000",
         "EMCY node 32 code 0x0000 (error reset or no error) register 0x00 manufacturer 00 00 00 "
         "00 00",
         32},
        // unknown codes are named by their class
        {"081#3412110102030405",
         "EMCY node 1 code 0x1234 (generic error) register 0x11 (generic, communication) "
         "manufacturer 01 02 03 04 05",
         1},
        {"0FF#12FFE0",
         "EMCY node 127 code 0xFF12 (device specific) register 0xE0 (device profile, reserved, "
         "manufacturer)",
         127},
        {"0A0#1081", "EMCY node 32 malformed: 2 bytes 10 81", 32},
        {"0A0#R", "unknown remote request 0x0A0, length 0", kNoNode},
        {"1A0#5A022E11", "TPDO 1 of node 32: 5A 02 2E 11", 32},
        {"2A0#", "TPDO 2 of node 32: no data", 32},
        {"3A0#R", "TPDO 3 of node 32: remote request", 32},
        {"481#0102030405060708", "TPDO 4 of node 1: 01 02 03 04 05 06 07 08", 1},
        {"220#0F0102", "RPDO 1 of node 32: 0F 01 02", 32},
        {"320#01", "RPDO 2 of node 32: 01", 32},
        {"47F#01", "RPDO 3 of node 127: 01", 127},
        {"520#0102", "RPDO 4 of node 32: 01 02", 32},
        {"220#R", "unknown remote request 0x220, length 0", kNoNode},
        {"180#01", "unknown frame 0x180: 01", kNoNode},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, EmergencyCodeMeanings) {
    const struct {
        uint16_t code;
        const char *text;
    } cases[] = {
        {0x8110, "CAN overrun (objects lost)"},
        {0x8130, "life guard error or heartbeat error"},
        {0x8250, "RPDO time-out"},
        {0x8111, "communication"},  // by its class 0x81xx
        {0x2345, "current, device output side"},
        {0x5123, "device hardware"},  // by its class 0x5xxx
        {0x0012, "error reset or no error"},
        {0xE000, "unknown error code"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(comonitor::emcyText(c.code), c.text) << std::hex << c.code;
    }
}

TEST(ComonitorDecode, SdoRequests) {
    const Case cases[] = {
        {"620#4018100100000000", "SDO request node 32: initiate upload 0x1018 sub 1", 32},
        {"620#2F00620105000000",
         "SDO request node 32: initiate download expedited 0x6200 sub 1 = 05 (5)", 32},
        {"620#2B17100064000000",
         "SDO request node 32: initiate download expedited 0x1017 sub 0 = 64 00 (100, 0x0064)", 32},
        {"620#2700620101020300",
         "SDO request node 32: initiate download expedited 0x6200 sub 1 = 01 02 03 (197121, "
         "0x030201)",
         32},
        {"620#2300140080000000",
         "SDO request node 32: initiate download expedited 0x1400 sub 0 = 80 00 00 00 (128, "
         "0x00000080)",
         32},
        {"620#2200620105000000",
         "SDO request node 32: initiate download expedited 0x6200 sub 1 = 05 00 00 00 (5, "
         "0x00000005), size not indicated",
         32},
        {"620#210021000B000000",
         "SDO request node 32: initiate download segmented 0x2100 sub 0, size 11", 32},
        {"620#2000210000000000",
         "SDO request node 32: initiate download segmented 0x2100 sub 0, size not indicated", 32},
        {"620#0068656C6C6F2074",
         "SDO request node 32: download segment toggle 0, 7 bytes: 68 65 6C 6C 6F 20 74 "
         "\"hello t\"",
         32},
        {"620#1768657265000000",
         "SDO request node 32: download segment toggle 1, 4 bytes: 68 65 72 65 \"here\", last", 32},
        {"620#0D0A000000000000", "SDO request node 32: download segment toggle 0, 1 byte: 0A, last",
         32},
        {"620#0F00000000000000", "SDO request node 32: download segment toggle 0, 0 bytes, last",
         32},
        {"620#6000000000000000", "SDO request node 32: upload segment toggle 0", 32},
        {"620#7000000000000000", "SDO request node 32: upload segment toggle 1", 32},
        {"620#8018100500000405",
         "SDO request node 32: abort 0x1018 sub 5, code 0x05040000: SDO protocol timed out", 32},
        {"620#8000000001000000",
         "SDO request node 32: abort 0x0000 sub 0, code 0x00000001: unknown abort code", 32},
        {"620#A018100100000000", "SDO request node 32: block upload: A0 18 10 01 00 00 00 00", 32},
        {"620#C018100100000000", "SDO request node 32: block download: C0 18 10 01 00 00 00 00",
         32},
        {"620#E000000000000000",
         "SDO request node 32: unknown command specifier 7: E0 00 00 00 00 00 00 00", 32},
        {"620#4018", "SDO request node 32 malformed: 2 bytes 40 18", 32},
        {"620#R", "unknown remote request 0x620, length 0", kNoNode},
        {"600#4018100100000000", "unknown frame 0x600: 40 18 10 01 00 00 00 00", kNoNode},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, SdoResponses) {
    const Case cases[] = {
        {"5A0#4318100100000000",
         "SDO response node 32: initiate upload expedited 0x1018 sub 1 = 00 00 00 00 (0, "
         "0x00000000)",
         32},
        {"5A0#4F00620105000000",
         "SDO response node 32: initiate upload expedited 0x6200 sub 1 = 05 (5)", 32},
        {"5A0#4200100091018200",
         "SDO response node 32: initiate upload expedited 0x1000 sub 0 = 91 01 82 00 (8520081, "
         "0x00820191), size not indicated",
         32},
        {"5A0#4101200000010000",
         "SDO response node 32: initiate upload segmented 0x2001 sub 0, size 256", 32},
        {"5A0#4001200000000000",
         "SDO response node 32: initiate upload segmented 0x2001 sub 0, size not indicated", 32},
        {"5A0#004C696E75782076",
         "SDO response node 32: upload segment toggle 0, 7 bytes: 4C 69 6E 75 78 20 76 "
         "\"Linux v\"",
         32},
        {"5A0#1049432040300A00",
         "SDO response node 32: upload segment toggle 1, 7 bytes: 49 43 20 40 30 0A 00 "
         "\"IC @0\\n\\0\"",
         32},
        {"5A0#0022005C00000000",
         "SDO response node 32: upload segment toggle 0, 7 bytes: 22 00 5C 00 00 00 00 "
         "\"\\\"\\0\\\\\\0\\0\\0\\0\"",
         32},
        // bytes that are no text: hex only
        {"5A0#0701FF0000000000",
         "SDO response node 32: upload segment toggle 0, 4 bytes: 01 FF 00 00, last", 32},
        {"5A0#0700000000000000",
         "SDO response node 32: upload segment toggle 0, 4 bytes: 00 00 00 00, last", 32},
        {"5A0#1D65000000000000",
         "SDO response node 32: upload segment toggle 1, 1 byte: 65 \"e\", last", 32},
        {"5A0#6000620100000000", "SDO response node 32: initiate download confirmed 0x6200 sub 1",
         32},
        {"5A0#2000000000000000", "SDO response node 32: download segment confirmed toggle 0", 32},
        {"5A0#3000000000000000", "SDO response node 32: download segment confirmed toggle 1", 32},
        {"5A0#8018100511000906",
         "SDO response node 32: abort 0x1018 sub 5, code 0x06090011: sub-index does not exist", 32},
        {"5A0#A400000000000000", "SDO response node 32: block download: A4 00 00 00 00 00 00 00",
         32},
        {"5A0#C400000000000000", "SDO response node 32: block upload: C4 00 00 00 00 00 00 00", 32},
        {"5A0#", "SDO response node 32 malformed: no data", 32},
        {"5FF#60006201000000", "SDO response node 127 malformed: 7 bytes 60 00 62 01 00 00 00",
         127},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, FramesOutsideTheConnectionSet) {
    const Case cases[] = {
        // CANopen's pre-defined connection set uses 11-bit identifiers only
        {"00000720#00", "unknown frame 0x00000720 (29-bit): 00", kNoNode},
        {"12345678#1122", "unknown frame 0x12345678 (29-bit): 11 22", kNoNode},
        {"12345678#R2", "unknown remote request 0x12345678 (29-bit), length 2", kNoNode},
        {"123#", "unknown frame 0x123, no data", kNoNode},
        {"7E5#0400", "unknown frame 0x7E5: 04 00", kNoNode},
        {"100#R", "unknown remote request 0x100, length 0", kNoNode},
    };
    checkTable(cases, std::size(cases));
}

TEST(ComonitorDecode, NodeFilterKeepsTheNodeAndBroadcasts) {
    const struct {
        const char *frame;
        bool shown;
    } cases[] = {
        {"720#00", true},           {"5A0#6000620100000000", true},
        {"000#0100", true},         {"080#", true},
        {"100#000000000000", true}, {"000#0121", false},
        {"721#05", false},          {"7E5#0400", false},
        {"12345678#11", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(comonitor::concerns(decode(Frame::parse(c.frame)), 32), c.shown) << c.frame;
    }
}

TEST(ComonitorLog, ParsesCandumpLines) {
    const struct {
        const char *line;
        int64_t seconds;
        uint32_t micros;
        const char *interface;
        const char *frame;
    } cases[] = {
        {"(1436509052.249713) vcan0 720#7F", 1436509052, 249713, "vcan0", "720#7F"},
        {"(1.5) can0 12345678#R", 1, 500000, "can0", "12345678#R"},
        {"(0.000001)\tvcan0\t000#0120 \r", 0, 1, "vcan0", "000#0120"},
        {"(12.1234567) vcan0 5A0#", 12, 123456, "vcan0", "5A0#"},
        {"(1436509052.249713) vcan0 720#R2", 1436509052, 249713, "vcan0", "720#R2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        comonitor::LogEntry e;
        ASSERT_TRUE(comonitor::parseLogLine(c.line, e));
        EXPECT_EQ(e.seconds, c.seconds);
        EXPECT_EQ(e.micros, c.micros);
        EXPECT_EQ(e.interface, c.interface);
        EXPECT_EQ(e.frame, Frame::parse(c.frame));
    }
}

TEST(ComonitorLog, RefusesOtherLines) {
    const char *lines[] = {
        "",
        "   ",
        "1436509052.249713 vcan0 720#7F",
        "(1436509052) vcan0 720#7F",
        "(x.1) vcan0 720#7F",
        "(1.) vcan0 720#7F",
        "(1.1 vcan0 720#7F",
        "(1.1)vcan0 720#7F",
        "(1.1) vcan0",
        "(1.1) vcan0 ",
        "(1.1) vcan0 720#7F extra",
        "(1.1) vcan0 720##0112",
        "(1.1) vcan0 720#7",
        "(1.1) vcan0 800#00",
        "(1.1) vcan0 720#001122334455667788",
        "(1.1) vcan0 720#R9",
        "(1.1) vcan0 #00",
        "(1234567890123456789.1) vcan0 720#00",
    };
    for (const char *line : lines) {
        comonitor::LogEntry e;
        EXPECT_FALSE(comonitor::parseLogLine(line, e)) << '"' << line << '"';
    }
}

}  // namespace
