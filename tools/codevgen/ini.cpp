#include "ini.h"

#include <cctype>

namespace codev {
namespace {

std::string trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    return s.substr(b, e - b);
}

}  // namespace

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

IniFile parseIni(const std::string &text, const std::string &path) {
    IniFile file;
    file.path = path;
    auto fail = [&](int line, const std::string &msg) { throw ParseError({path, line, msg}); };
    std::size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    int line = 0;
    IniSection *current = nullptr;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        line++;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.find('\0') != std::string::npos) fail(line, "NUL byte in the text");
        const std::string s = trim(raw);
        if (s.empty() || s[0] == ';' || s[0] == '#') continue;
        if (s[0] == '[') {
            const std::size_t close = s.find(']');
            if (close == std::string::npos) fail(line, "section name without ']'");
            const std::string rest = trim(s.substr(close + 1));
            if (!rest.empty() && rest[0] != ';') fail(line, "text after the section name");
            const std::string name = trim(s.substr(1, close - 1));
            if (name.empty()) fail(line, "empty section name");
            const std::string key = upper(name);
            if (const IniSection *seen = file.find(key)) {
                fail(line, "section [" + name + "] given twice (first at line " +
                               std::to_string(seen->line) + ")");
            }
            file.byName[key] = file.sections.size();
            file.sections.push_back({name, line, {}});
            current = &file.sections.back();
            continue;
        }
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos)
            fail(line, "neither a section, a key=value line nor a comment");
        if (current == nullptr) fail(line, "key before the first section");
        const std::string key = trim(s.substr(0, eq));
        if (key.empty()) fail(line, "empty key name");
        const std::string upperKey = upper(key);
        if (const IniValue *seen = current->find(upperKey)) {
            fail(line, key + " given twice in [" + current->name + "] (first at line " +
                           std::to_string(seen->line) + ")");
        }
        current->keys[upperKey] = {trim(s.substr(eq + 1)), line};
    }
    file.lines = line;
    return file;
}

}  // namespace codev
