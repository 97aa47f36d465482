// The INI layer of an EDS or DCF (CiA 306): sections of key=value lines, with the line
// of every section and key kept for the findings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "diag.h"

namespace codev {

struct IniValue {
    std::string text;  // trimmed
    int line = 0;
};

struct IniSection {
    std::string name;  // as written
    int line = 0;
    std::map<std::string, IniValue> keys;  // by upper-case key: CiA 306 names ignore case

    const IniValue *find(const std::string &upperKey) const {
        const auto it = keys.find(upperKey);
        return it == keys.end() ? nullptr : &it->second;
    }
};

struct IniFile {
    std::string path;
    int lines = 0;
    std::vector<IniSection> sections;           // in file order
    std::map<std::string, std::size_t> byName;  // upper-case name -> position

    const IniSection *find(const std::string &upperName) const {
        const auto it = byName.find(upperName);
        return it == byName.end() ? nullptr : &sections[it->second];
    }
};

std::string upper(std::string s);

// Reads the text (LF or CR LF lines, an optional UTF-8 byte order mark, ';' and '#'
// comment lines). Throws ParseError for a line that is neither a section, a key nor a
// comment, a key before the first section, a section or key given twice, and a NUL byte.
IniFile parseIni(const std::string &text, const std::string &path);

}  // namespace codev
