// The device description of an EDS or DCF (CiA 306) as this generator reads it: the
// objects of the three object lists with their sub-indices, each field with its line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diag.h"
#include "ini.h"

namespace codev {

// CiA 306 object codes.
enum class ObjectCode : std::uint8_t {
    Null = 0x0,
    Domain = 0x2,
    DefType = 0x5,
    DefStruct = 0x6,
    Var = 0x7,
    Array = 0x8,
    Record = 0x9,
};

enum class Access { Const, ReadOnly, WriteOnly, ReadWrite, ReadWriteRead, ReadWriteWrite };

bool readable(Access a);
bool writable(Access a);
const char *accessName(Access a);

// One VAR object or one sub-index of an ARRAY or RECORD.
struct EdsEntry {
    std::uint8_t sub = 0;
    std::string name;
    int line = 0;  // its section (for a compact array: the object's section)
    std::uint16_t dataType = 0;
    int dataTypeLine = 0;
    Access access = Access::ReadOnly;
    int accessLine = 0;
    // ParameterValue where the file gives one (the value a DCF configures), else
    // DefaultValue.
    std::optional<IniValue> value;
    bool pdoMapping = false;
    int pdoMappingLine = 0;
    std::optional<IniValue> lowLimit, highLimit;
};

struct EdsObject {
    std::uint16_t index = 0;
    ObjectCode code = ObjectCode::Var;
    std::string name;
    int line = 0;                   // its section
    int listLine = 0;               // its line in the object list
    std::vector<EdsEntry> entries;  // ascending sub-indices
};

struct Eds {
    std::string path;
    std::map<std::uint16_t, EdsObject> objects;
    std::optional<IniValue> nodeId;    // [DeviceComissioning] NodeID (a DCF)
    std::optional<IniValue> baudRate;  // [DeviceComissioning] Baudrate, kbit/s
    std::string productName, vendorName;
    std::optional<IniValue> lssSupported;  // [DeviceInfo] LSS_Supported
    int mandatoryLine = 1;  // [MandatoryObjects], or the first line when it is missing
};

// A CiA 306 integer: decimal, 0x hexadecimal or 0-prefixed octal, with an optional sign;
// nullopt when the text is not one.
std::optional<long long> parseInteger(const std::string &text);

// Reads the device description. Every fault of the description becomes a finding with
// its line; the objects that could be read are returned all the same.
Eds readEds(const IniFile &ini, Findings &findings);

}  // namespace codev
