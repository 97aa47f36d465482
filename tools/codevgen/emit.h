// The generated files of a device: text only, the same bytes for the same device.
#pragma once

#include <string>

#include "device.h"

namespace codev {

struct Output {
    std::string genDefine;      // gen_define.h
    std::string objdictHeader;  // gen_objdict.h
    std::string objdictSource;  // gen_objdict.cpp
};

// `madeBy` names the generator in the first line of every file.
Output emit(const Device &device, const std::string &madeBy);

// Replaces every @NAME@ of the template; a name without a value is an error (throws
// std::logic_error), so a template and its filler cannot drift apart silently.
std::string fill(const std::string &templ,
                 const std::vector<std::pair<std::string, std::string>> &values);

}  // namespace codev
