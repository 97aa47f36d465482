// Findings about an input file: each names the file and the line it is about.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace codev {

struct Finding {
    std::string file;
    int line;  // 1-based; the first line when the finding is about the whole file
    std::string message;

    // "file:line: message", the form compilers use, so editors jump to the line.
    std::string text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

// Input that cannot be read at all (the INI structure itself is broken).
struct ParseError : std::runtime_error {
    explicit ParseError(const Finding &f) : std::runtime_error(f.text()), finding(f) {}
    Finding finding;
};

// Collects every finding of a pass, so one run reports all of them.
class Findings {
public:
    explicit Findings(std::string file) : file_(std::move(file)) {}
    void add(int line, std::string message) { list_.push_back({file_, line, std::move(message)}); }
    bool empty() const { return list_.empty(); }
    const std::vector<Finding> &list() const { return list_; }
    const std::string &file() const { return file_; }

private:
    std::string file_;
    std::vector<Finding> list_;
};

}  // namespace codev
