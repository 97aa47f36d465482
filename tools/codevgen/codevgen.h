// The generator as one call: EDS or DCF text in, the device's three files or the findings
// out. Used by the program, the tests and the fuzz target.
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "diag.h"
#include "emit.h"

namespace codev {

struct Result {
    std::vector<Finding> findings;  // by line; empty when the files were made
    Output output;                  // empty unless there are no findings
};

// Never throws for any input text (a broken INI structure is a finding like any other).
Result generate(const std::string &text, const std::string &path, const Options &options,
                const std::string &madeBy);

}  // namespace codev
