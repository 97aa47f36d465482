// EDS (CiA 306) text of a generated object dictionary.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "co_odaccess.h"

namespace eds {

// The generated tables of one device, as the stack is handed them.
struct Dictionary {
    const CO_OD_ASSIGN_T *assign;
    std::size_t assignCnt;
    const CO_OBJECT_DESC_T *desc;
    std::size_t descCnt;
    const CO_OD_DATA_VARIABLES_T *vars;
};

// Texts of [FileInfo] and [DeviceInfo] that the tables do not hold.
struct Options {
    std::string fileName = "device.eds";
    std::string vendorName = "tarvo";
    std::string productName;  // empty: the manufacturer device name in 0x1008
    std::string orderCode;
    std::string description;
    std::string createdBy = "edsgen";
    std::string creationTime = "12:00AM";     // CiA 306: hh:mm(AM|PM)
    std::string creationDate = "01-01-1970";  // CiA 306: mm-dd-yyyy
    unsigned fileVersion = 1;
    unsigned fileRevision = 0;
};

// A dictionary the EDS cannot describe faithfully; what() names the entry and the reason.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole EDS file (CR LF line ends). Value tables are read as they are now, so call it
// before anything writes them. Throws Error.
std::string generate(const Dictionary &dict, const Options &options);

}  // namespace eds
