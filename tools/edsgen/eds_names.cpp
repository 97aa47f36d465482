#include "eds_names.h"

#include <map>
#include <string>
#include <utility>

namespace eds {
namespace {

// kObject marks the name of the object itself rather than of one of its sub-indexes.
constexpr int kObject = -1;

struct Name {
    std::uint16_t index;
    int sub;
    const char *name;
};

// CiA 301 names for the communication area, CiA 401 names for the I/O profile area and
// the device's own names for the manufacturer area.
constexpr Name kNames[] = {
    {0x1000, kObject, "Device type"},
    {0x1001, kObject, "Error register"},
    {0x1003, kObject, "Pre-defined error field"},
    {0x1003, 0, "Number of errors"},
    {0x1003, 1, "Standard error field"},
    {0x1005, kObject, "COB-ID SYNC"},
    {0x1006, kObject, "Communication cycle period"},
    {0x1007, kObject, "Synchronous window length"},
    {0x1008, kObject, "Manufacturer device name"},
    {0x1014, kObject, "COB-ID EMCY"},
    {0x1015, kObject, "Inhibit time EMCY"},
    {0x1016, kObject, "Consumer heartbeat time"},
    {0x1016, 0, "Highest sub-index supported"},
    {0x1017, kObject, "Producer heartbeat time"},
    {0x1018, kObject, "Identity object"},
    {0x1018, 0, "Highest sub-index supported"},
    {0x1018, 1, "Vendor-ID"},
    {0x1018, 2, "Product code"},
    {0x1018, 3, "Revision number"},
    {0x1018, 4, "Serial number"},
    {0x1019, kObject, "Synchronous counter overflow value"},
    {0x1029, kObject, "Error behavior"},
    {0x1029, 0, "Highest sub-index supported"},
    {0x1029, 1, "Communication error"},
    {0x1029, 2, "Manufacturer-specific error"},
    {0x1200, kObject, "SDO server parameter"},
    {0x1200, 0, "Highest sub-index supported"},
    {0x1200, 1, "COB-ID client to server"},
    {0x1200, 2, "COB-ID server to client"},
    {0x1200, 3, "Node-ID of the SDO client"},
    {0x1400, kObject, "RPDO 1 communication parameter"},
    {0x1400, 0, "Highest sub-index supported"},
    {0x1400, 1, "COB-ID used by RPDO"},
    {0x1400, 2, "Transmission type"},
    {0x1400, 3, "Inhibit time"},
    {0x1400, 4, "Compatibility entry"},
    {0x1400, 5, "Event timer"},
    {0x1600, kObject, "RPDO 1 mapping parameter"},
    {0x1600, 0, "Number of mapped application objects in PDO"},
    {0x1600, 1, "Application object 1"},
    {0x1600, 2, "Application object 2"},
    {0x1600, 3, "Application object 3"},
    {0x1800, kObject, "TPDO 1 communication parameter"},
    {0x1800, 0, "Highest sub-index supported"},
    {0x1800, 1, "COB-ID used by TPDO"},
    {0x1800, 2, "Transmission type"},
    {0x1800, 3, "Inhibit time"},
    {0x1800, 4, "Compatibility entry"},
    {0x1800, 5, "Event timer"},
    {0x1800, 6, "SYNC start value"},
    {0x1A00, kObject, "TPDO 1 mapping parameter"},
    {0x1A00, 0, "Number of mapped application objects in PDO"},
    {0x1A00, 1, "Application object 1"},
    {0x1A00, 2, "Application object 2"},
    {0x1A00, 3, "Application object 3"},
    {0x2001, kObject, "Linux kernel version"},
    {0x2002, kObject, "Process id"},
    {0x2003, kObject, "Uptime"},
    {0x2004, kObject, "Date"},
    {0x2100, kObject, "Notification text"},
    {0x3000, kObject, "Counters"},
    {0x3000, 0, "Highest sub-index supported"},
    {0x3000, 1, "Rising counter"},
    {0x3000, 2, "Falling counter"},
    {0x6200, kObject, "Write output 8-bit"},
    {0x6200, 0, "Number of output 8-bit"},
    {0x6200, 1, "Write output 1h to 8h"},
    {0x6200, 2, "Write output 9h to 10h"},
    {0x6200, 3, "Write output 11h to 18h"},
    {0x6202, kObject, "Change polarity output 8-bit"},
    {0x6202, 0, "Number of output 8-bit"},
    {0x6202, 1, "Change polarity output 1h to 8h"},
    {0x6202, 2, "Change polarity output 9h to 10h"},
    {0x6202, 3, "Change polarity output 11h to 18h"},
};

// Objects whose sub-indexes 1 to `last` are alike: one name and the sub-index's number.
struct Numbered {
    std::uint16_t index;
    int last;
    const char *name;
};

constexpr Numbered kNumbered[] = {
    {0x1016, 127, "Consumer heartbeat time"},  // as many entries as a device has
};

const char *find(std::uint16_t index, int sub) {
    for (const Name &n : kNames) {
        if (n.index == index && n.sub == sub) return n.name;
    }
    for (const Numbered &n : kNumbered) {
        if (n.index != index || sub < 1 || sub > n.last) continue;
        static std::map<std::pair<std::uint16_t, int>, std::string> made;
        std::string &name = made[{index, sub}];
        if (name.empty()) name = std::string(n.name) + " " + std::to_string(sub);
        return name.c_str();
    }
    return nullptr;
}

}  // namespace

const char *objectName(std::uint16_t index) {
    return find(index, kObject);
}

const char *subName(std::uint16_t index, std::uint8_t sub) {
    return find(index, sub);
}

}  // namespace eds
