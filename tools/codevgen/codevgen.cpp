#include "codevgen.h"

#include <algorithm>

#include "eds.h"
#include "ini.h"

namespace codev {

Result generate(const std::string &text, const std::string &path, const Options &options,
                const std::string &madeBy) {
    Result r;
    IniFile ini;
    try {
        ini = parseIni(text, path);
    } catch (const ParseError &e) {
        r.findings.push_back(e.finding);
        return r;
    }
    Findings findings(path);
    const Eds eds = readEds(ini, findings);
    const Device device = buildDevice(eds, options, findings);
    r.findings = findings.list();
    std::stable_sort(r.findings.begin(), r.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    if (r.findings.empty()) r.output = emit(device, madeBy);
    return r;
}

}  // namespace codev
