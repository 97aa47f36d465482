// A device as the stack binds it: the dictionary's records and value tables, the services
// the start-up creates, and the capacities of gen_define.h, built from an EDS.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diag.h"
#include "eds.h"

namespace codev {

using EntryKey = std::pair<std::uint16_t, std::uint8_t>;  // index, sub-index

// What the command line adds to the description.
struct Options {
    std::optional<unsigned> nodeId;         // overrides a DCF's NodeID
    std::map<EntryKey, std::string> binds;  // entry -> application variable
    std::map<EntryKey, unsigned> sizes;     // string, octet string or domain bytes
    std::vector<std::string> includes;      // headers declaring the bound variables
    std::set<EntryKey> stored;              // PDO-mappable entries kept by 0x1010 all the same
    bool leds = true;                       // coLedInit() in the start-up
    bool syncProducer = false;              // build the SYNC producer (0x1005 bit 30)
    unsigned recBuffers = 5;                // receive ring slots (one stays free)
    unsigned trBuffers = 5;                 // transmit buffers
    unsigned sdoBlock = 0;                  // SDO block transfer: sub-block size, 0 = off
};

// Widths of the stack's number tables, in the order of their C names below.
enum class Width { U8, U16, U32, R32, I8, I16, I32 };
constexpr int kWidths = 7;

// One element of a constant table: an integer, or for R32 the float's bit pattern.
using Constant = long long;

struct DescRecord {
    std::uint8_t sub = 0;
    std::string dType;     // CO_DTYPE_...
    std::string tableIdx;  // position, service number or object index, as C text
    unsigned attr = 0;     // CO_OD_... bits
    unsigned defValIdx = 0, limitMinIdx = 0, limitMaxIdx = 0;
    std::string comment;
};

struct AssignRecord {
    std::uint16_t index = 0;
    unsigned numberOfSubs = 0, highestSub = 0;
    std::string odType;  // CO_ODTYPE_...
    unsigned odDescIdx = 0;
    std::string name;
};

// A buffer behind a string, octet string or domain entry.
struct Buffer {
    std::string symbol;  // the C array (generated or the application's)
    std::string length;  // C expression of its size in bytes
    bool generated = false;
    std::string init;   // C initialiser of a generated array
    unsigned size = 0;  // bytes of a generated array
    std::string comment;
};

struct MapEntry {
    std::string pVar;  // C address expression, "nullptr" for a dummy or an unused entry
    unsigned len = 0;  // bytes
    bool numeric = false;
    std::uint32_t val = 0;
};

struct MapTable {
    std::string name;
    std::uint16_t mapIndex = 0;
    unsigned mapCnt = 0;
    std::vector<MapEntry> entries;  // one per entry sub-index
};

struct Tpdo {
    unsigned nr = 0;
    unsigned transType = 0, inhibit = 0, eventTime = 0, syncStart = 0;
    std::string mapTable;  // constant table, or empty: built from the defaults of 0x1A00+n-1
};

struct Rpdo {
    unsigned nr = 0;
    unsigned transType = 0, inhibit = 0, eventTime = 0;
    std::string mapTable;
};

struct Capacities {
    unsigned nodeId = 0;
    unsigned bitRate = 0;  // kbit/s of a DCF, 0 when not given
    unsigned cobs = 0, recBuffers = 0, trBuffers = 0;
    unsigned sdoBlock = 0;  // sub-block size of SDO block downloads; 0: no block transfer
    unsigned sdoServers = 0, trPdos = 0, recPdos = 0, trMapTables = 0, mapEntries = 0;
    unsigned errHistory = 0;
    unsigned sdoStage = 0;  // bytes of the largest writable entry (not a domain)
};

struct Device {
    std::string source;  // file name of the description
    std::vector<AssignRecord> assign;
    std::vector<DescRecord> desc;
    std::vector<Constant> constants[kWidths];
    std::vector<std::string> variables[kWidths];                 // one comment per element
    std::vector<std::string> pointers[kWidths];                  // application variables
    std::vector<std::pair<std::string, unsigned>> constStrings;  // text, length
    std::vector<Buffer> visStrings, octetStrings, domains;
    std::vector<MapTable> mapTables;
    std::vector<unsigned> sdoServers;
    std::vector<Tpdo> tpdos;
    std::vector<Rpdo> rpdos;
    unsigned heartbeatTime = 0;
    unsigned hbConsumers = 0;  // entries of 0x1016: the heartbeat consumer is switched on
    bool emcy = false;
    bool lss = false;  // [DeviceInfo] LSS_Supported=1: the LSS slave is switched on
    // 0x1010/0x1011: the store service, and the bytes its records may take at most.
    bool store = false;
    unsigned storeBytes = 0;
    bool sync = false;          // the SYNC service (0x1005 declared)
    bool syncProducer = false;  // and its producer
    bool leds = true;
    std::vector<std::string> includes;
    Capacities cap;
    // Counts the start-up passes to the modules (the capacities are at least 1).
    unsigned trPdoCount = 0, recPdoCount = 0, errHistoryCount = 0;
};

// Builds the device. Every object or value the stack cannot serve is a finding with its
// line; the device is complete only when `findings` stays empty.
Device buildDevice(const Eds &eds, const Options &options, Findings &findings);

}  // namespace codev
