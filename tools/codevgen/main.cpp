// codevgen: writes a device's gen_define.h, gen_objdict.h and gen_objdict.cpp from its
// EDS or DCF (CiA 306). Exit status 0: written; 1: the file has faults or objects the
// stack cannot serve (each on standard error as file:line: message); 64: usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "codevgen.h"

#ifndef CODEVGEN_VERSION
#define CODEVGEN_VERSION "unknown"
#endif

namespace {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void usage(std::ostream &os) {
    os << "usage: codevgen [options] FILE.eds|FILE.dcf\n"
          "Writes gen_define.h, gen_objdict.h and gen_objdict.cpp of the device the file\n"
          "describes.\n"
          "  -o, --output DIR          directory of the three files (default .)\n"
          "  --node-id N               node-id 1..127, or 255 for none (LSS_Supported=1);\n"
          "                            a DCF's NodeID otherwise\n"
          "  --bind INDEX[:SUB]=NAME   serve the entry from the application's variable NAME\n"
          "                            (a number, a char array, or a CO_DOMAIN_PTR)\n"
          "  --size INDEX[:SUB]=BYTES  bytes of a string, octet string or domain buffer\n"
          "  --include HEADER          header that declares the bound variables\n"
          "  --store INDEX[:SUB]       keep a PDO-mappable entry with the parameters (0x1010)\n"
          "  --no-leds                 start the stack without the status LEDs\n"
          "  --sync-producer           build the SYNC producer too (0x1005 bit 30; without\n"
          "                            it only a default with bit 30 asks for it)\n"
          "  --rec-buffers N           receive ring slots (default 5; one stays free)\n"
          "  --tr-buffers N            transmit buffers (default 5)\n"
          "  --sdo-block N             SDO block transfer, sub-blocks of N segments (1..127)\n"
          "                            in block downloads\n"
          "  --check                   check the file only, write nothing\n";
}

unsigned parseCount(const std::string &opt, const std::string &text, unsigned lo, unsigned hi) {
    const auto v = codev::parseInteger(text);
    if (!v || *v < lo || *v > hi) {
        throw UsageError(opt + " takes a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    }
    return static_cast<unsigned>(*v);
}

// "0x2100" or "0x3000:2".
codev::EntryKey parseEntry(const std::string &opt, const std::string &entry) {
    const std::size_t colon = entry.find(':');
    const std::string index = entry.substr(0, colon);
    const std::string sub = colon == std::string::npos ? "0" : entry.substr(colon + 1);
    const auto i = codev::parseInteger(index);
    const auto s = codev::parseInteger(sub);
    if (!i || *i < 0x1000 || *i > 0xFFFF || !s || *s < 0 || *s > 0xFF) {
        throw UsageError(opt + " " + entry + ": INDEX is 0x1000..0xFFFF, SUB 0..255");
    }
    return {static_cast<std::uint16_t>(*i), static_cast<std::uint8_t>(*s)};
}

// An entry, then "=" and the rest.
std::pair<codev::EntryKey, std::string> parseEntryArg(const std::string &opt,
                                                      const std::string &text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
        throw UsageError(opt + " takes INDEX[:SUB]=VALUE");
    }
    return {parseEntry(opt, text.substr(0, eq)), text.substr(eq + 1)};
}

bool isIdentifier(const std::string &s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

struct Args {
    std::string input;
    std::string outDir = ".";
    bool checkOnly = false;
    codev::Options options;
};

// Returns false when only the usage was asked for.
bool parseArgs(int argc, char **argv, Args &a) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return false;
        }
        if (arg == "--check") {
            a.checkOnly = true;
            continue;
        }
        if (arg == "--no-leds") {
            a.options.leds = false;
            continue;
        }
        if (arg == "--sync-producer") {
            a.options.syncProducer = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            if (!a.input.empty()) throw UsageError("more than one input file");
            a.input = arg;
            continue;
        }
        if (i + 1 >= argc) throw UsageError("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "-o" || arg == "--output") {
            a.outDir = value;
        } else if (arg == "--node-id") {
            a.options.nodeId = parseCount(arg, value, 1, 255);
        } else if (arg == "--bind") {
            auto [key, symbol] = parseEntryArg(arg, value);
            if (!isIdentifier(symbol)) throw UsageError("--bind: " + symbol + " is no C name");
            if (!a.options.binds.emplace(key, symbol).second) {
                throw UsageError("--bind " + value + ": the entry is bound twice");
            }
        } else if (arg == "--size") {
            auto [key, bytes] = parseEntryArg(arg, value);
            if (!a.options.sizes.emplace(key, parseCount(arg, bytes, 1, 0xFFFFFF)).second) {
                throw UsageError("--size " + value + ": the entry is sized twice");
            }
        } else if (arg == "--store") {
            if (!a.options.stored.insert(parseEntry(arg, value)).second) {
                throw UsageError("--store " + value + ": the entry is named twice");
            }
        } else if (arg == "--include") {
            a.options.includes.push_back(value);
        } else if (arg == "--rec-buffers") {
            a.options.recBuffers = parseCount(arg, value, 2, 255);
        } else if (arg == "--tr-buffers") {
            a.options.trBuffers = parseCount(arg, value, 1, 255);
        } else if (arg == "--sdo-block") {
            a.options.sdoBlock = parseCount(arg, value, 1, 127);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (a.input.empty()) throw UsageError("no input file");
    return true;
}

std::string readAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Written beside the target and renamed, so that a failed run leaves no partial file.
void writeFile(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
        f << text;
        f.close();
        if (!f) throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string err = std::strerror(errno);
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + path + ": " + err);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    try {
        if (!parseArgs(argc, argv, args)) return 0;
        const codev::Result r = codev::generate(readAll(args.input), args.input, args.options,
                                                "codevgen (tarvo " CODEVGEN_VERSION ")");
        if (!r.findings.empty()) {
            for (const codev::Finding &f : r.findings) std::cerr << f.text() << '\n';
            std::cerr << "codevgen: " << r.findings.size() << " finding"
                      << (r.findings.size() == 1 ? "" : "s") << ", nothing written\n";
            return 1;
        }
        if (args.checkOnly) return 0;
        const std::string dir = args.outDir.empty() ? "." : args.outDir;
        writeFile(dir + "/gen_define.h", r.output.genDefine);
        writeFile(dir + "/gen_objdict.h", r.output.objdictHeader);
        writeFile(dir + "/gen_objdict.cpp", r.output.objdictSource);
        return 0;
    } catch (const UsageError &e) {
        std::cerr << "codevgen: " << e.what() << '\n';
        usage(std::cerr);
        return 64;
    } catch (const std::exception &e) {
        std::cerr << "codevgen: " << e.what() << '\n';
        return 1;
    }
}
