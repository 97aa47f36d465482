// edsgen: writes the demo device's electronic data sheet (CiA 306 EDS) from the dictionary
// tables the device is built with, so that the two cannot drift. The stack is never
// started: the tables are read as the program holds them at start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "eds_generator.h"
#include "gen_objdict.h"

namespace {

// Exit statuses as every tool has them (README.md, "Exit statuses").
constexpr int kCannotWrite = 1;  // the EDS could not be made or written
constexpr int kUsage = 64;

// A bad command line, as distinct from a failure to make or write the file.
struct UsageError : eds::Error {
    using eds::Error::Error;
};

// The time of the build, or SOURCE_DATE_EPOCH (UTC) for a reproducible file.
void setCreationTime(eds::Options &o) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(epoch, &end, 10);
        if (errno != 0 || end == epoch || *end != '\0' || v < 0) {
            throw eds::Error("SOURCE_DATE_EPOCH is not a number of seconds");
        }
        now = static_cast<std::time_t>(v);
        gmtime_r(&now, &tm);
    } else {
        localtime_r(&now, &tm);
    }
    char time[16], date[16];
    std::strftime(time, sizeof time, "%I:%M%p", &tm);
    std::strftime(date, sizeof date, "%m-%d-%Y", &tm);
    o.creationTime = time;
    o.creationDate = date;
}

// Written beside the target and renamed, so that a failed run leaves no partial file.
void writeFile(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw eds::Error("cannot write " + tmp + ": " + std::strerror(errno));
        f << text;
        f.close();
        if (!f) throw eds::Error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string err = std::strerror(errno);
        std::remove(tmp.c_str());
        throw eds::Error("cannot rename " + tmp + " to " + path + ": " + err);
    }
}

void usage(std::ostream &os) {
    os << "usage: edsgen -o FILE [--file-name NAME] [--vendor-name TEXT]\n"
          "              [--product-name TEXT] [--order-code TEXT] [--description TEXT]\n"
          "              [--created-by TEXT] [--file-version N] [--file-revision N]\n"
          "Writes the device's CiA 306 EDS from its object dictionary tables.\n"
          "The product name defaults to the manufacturer device name (0x1008).\n"
          "SOURCE_DATE_EPOCH, when set, gives the creation time (UTC).\n";
}

unsigned parseByte(const std::string &opt, const std::string &text) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v > 255) throw UsageError(opt + " takes a number 0..255");
    return static_cast<unsigned>(v);
}

// Returns false when only the usage was asked for.
bool parseArgs(int argc, char **argv, std::string &output, eds::Options &o) {
    o.fileName.clear();
    const std::map<std::string, std::string *> texts = {
        {"--file-name", &o.fileName},       {"--vendor-name", &o.vendorName},
        {"--product-name", &o.productName}, {"--order-code", &o.orderCode},
        {"--description", &o.description},  {"--created-by", &o.createdBy},
    };
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return false;
        }
        if (i + 1 >= argc) throw UsageError("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "-o" || arg == "--output") {
            output = value;
        } else if (arg == "--file-version") {
            o.fileVersion = parseByte(arg, value);
        } else if (arg == "--file-revision") {
            o.fileRevision = parseByte(arg, value);
        } else if (auto it = texts.find(arg); it != texts.end()) {
            *it->second = value;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (output.empty()) throw UsageError("no output file (-o FILE)");
    if (o.fileName.empty()) {
        const std::size_t slash = output.find_last_of('/');
        o.fileName = slash == std::string::npos ? output : output.substr(slash + 1);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        std::string output;
        eds::Options options;
        if (!parseArgs(argc, argv, output, options)) return 0;
        setCreationTime(options);
        const eds::Dictionary dict{od_assign, CO_OD_ASSIGN_CNT, od_description, CO_OD_DESC_CNT,
                                   &od_data_variables};
        writeFile(output, eds::generate(dict, options));
        return 0;
    } catch (const UsageError &e) {
        std::cerr << "edsgen: " << e.what() << '\n';
        usage(std::cerr);
        return kUsage;
    } catch (const eds::Error &e) {
        std::cerr << "edsgen: " << e.what() << '\n';
        return kCannotWrite;
    }
}
