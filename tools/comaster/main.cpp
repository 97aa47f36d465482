// comaster: a CANopen master on the command line, for the virtual bus.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "exit_status.h"
#include "master.h"

namespace {

// Exit statuses, for scripts: the tools' shared ones and comaster's own failures. Ctrl-C ends
// comaster by the signal, which the shell shows as 130.
enum Exit {
    kOk = cansim::exitstatus::kOk,
    kSdoAbort = 1,
    kTimeout = 2,
    kProtocol = 3,
    kBusError = 4,
    kUsage = cansim::exitstatus::kUsage,
};

bool number(const char *text, unsigned long long max, unsigned long long &value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char *end = nullptr;
    errno = 0;
    value = strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && value <= max;
}

bool signedNumber(const char *text, long long min, long long max, long long &value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    value = strtoll(text, &end, 0);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

struct TypeInfo {
    const char *name;
    size_t size;  // 0: any length
    bool isSigned;
};

constexpr TypeInfo kTypes[] = {
    {"u8", 1, false}, {"u16", 2, false}, {"u32", 4, false},    {"i8", 1, true},
    {"i16", 2, true}, {"i32", 4, true},  {"string", 0, false}, {"hex", 0, false},
};

const TypeInfo *findType(const char *name) {
    for (const TypeInfo &t : kTypes) {
        if (strcmp(t.name, name) == 0) return &t;
    }
    return nullptr;
}

int sdoStatus(const comaster::SdoResult &r) {
    switch (r.status) {
        case comaster::SdoResult::Ok:
            return kOk;
        case comaster::SdoResult::Abort:
            return kSdoAbort;
        case comaster::SdoResult::Timeout:
            return kTimeout;
        case comaster::SdoResult::Protocol:
            return kProtocol;
        case comaster::SdoResult::BusError:
            return kBusError;
    }
    return kProtocol;
}

int printValue(const TypeInfo &type, const std::vector<uint8_t> &data) {
    if (strcmp(type.name, "hex") == 0) {
        printf("%s\n", comaster::hex(data).c_str());
        return kOk;
    }
    if (strcmp(type.name, "string") == 0) {
        // a visible string ends at its first NUL; the rest of the object is padding
        std::string text(data.begin(), data.end());
        text = text.substr(0, text.find('\0'));
        fputs(text.c_str(), stdout);
        if (text.empty() || text.back() != '\n') fputc('\n', stdout);
        return kOk;
    }
    if (data.size() != type.size) {
        fprintf(stderr, "comaster: the node sent %zu bytes, %s needs %zu\n", data.size(), type.name,
                type.size);
        return kProtocol;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < data.size(); i++) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    if (type.isSigned) {
        long long s = v;
        const unsigned bits = static_cast<unsigned>(8 * type.size);
        if (bits < 64 && (v >> (bits - 1)) != 0) s -= 1LL << bits;
        printf("%lld\n", s);
    } else {
        printf("%u\n", v);
    }
    return kOk;
}

bool encodeValue(const TypeInfo &type, const char *text, std::vector<uint8_t> &data) {
    if (strcmp(type.name, "hex") == 0) return comaster::parseHex(text, data);
    if (strcmp(type.name, "string") == 0) {
        data.assign(text, text + strlen(text));
        return true;
    }
    const unsigned bits = static_cast<unsigned>(8 * type.size);
    uint64_t raw;
    if (type.isSigned) {
        long long v;
        const long long lim = 1LL << (bits - 1);
        if (!signedNumber(text, -lim, lim - 1, v)) return false;
        raw = static_cast<uint64_t>(v);
    } else {
        unsigned long long v;
        if (!number(text, (1ULL << bits) - 1, v)) return false;
        raw = v;
    }
    data.clear();
    for (size_t i = 0; i < type.size; i++) data.push_back(static_cast<uint8_t>(raw >> (8 * i)));
    return true;
}

bool nodeArg(const char *text, bool allowAll, uint8_t &node) {
    unsigned long long v;
    if (!number(text, 127, v) || (v == 0 && !allowAll)) return false;
    node = static_cast<uint8_t>(v);
    return true;
}

// What a command line asks for, checked whole before the bus is touched.
struct Request {
    std::vector<const char *> args;  // after the command's name
    comaster::NmtCommand nmt = comaster::NmtCommand::Start;
    uint8_t node = 0;
    uint16_t index = 0;
    uint8_t sub = 0;
    const TypeInfo *type = findType("hex");
    std::vector<uint8_t> data;
    comaster::Frame frame;
};

struct Session {
    comaster::CansimBus &bus;
    comaster::Master &master;
    int timeoutMs;  // -t, or -1
};

// A parse step: "" when the arguments are good, otherwise what is wrong with them.
using Parse = std::string (*)(Request &rq);
using Run = int (*)(Session &s, const Request &rq);

struct Command {
    const char *name;      // one or two words
    const char *synopsis;  // its arguments
    const char *help;
    Parse parse;
    Run run;
};

// ---- nmt ----

struct NmtName {
    const char *name;
    comaster::NmtCommand cmd;
};
constexpr NmtName kNmt[] = {{"start", comaster::NmtCommand::Start},
                            {"stop", comaster::NmtCommand::Stop},
                            {"preop", comaster::NmtCommand::PreOperational},
                            {"reset-node", comaster::NmtCommand::ResetNode},
                            {"reset-comm", comaster::NmtCommand::ResetComm}};

std::string parseNmt(Request &rq) {
    const NmtName *found = nullptr;
    for (const NmtName &n : kNmt)
        if (!rq.args.empty() && strcmp(rq.args[0], n.name) == 0) found = &n;
    if (found == nullptr || rq.args.size() != 2)
        return "nmt start|stop|preop|reset-node|reset-comm NODE";
    rq.nmt = found->cmd;
    if (!nodeArg(rq.args[1], true, rq.node)) return "NODE must be 0 to 127";
    return "";
}

int runNmt(Session &s, const Request &rq) {
    int rc = s.master.nmt(rq.nmt, rq.node);
    if (rc == 0) rc = s.bus.flush(2000);
    if (rc != 0) {
        fprintf(stderr, "comaster: NMT command not sent: %s\n", strerror(rc));
        return kBusError;
    }
    if (rq.node == 0) {
        printf("NMT %s sent to all nodes\n", rq.args[0]);
    } else {
        printf("NMT %s sent to node %u\n", rq.args[0], rq.node);
    }
    return kOk;
}

// ---- sdo ----

// NODE INDEX SUB [TYPE [VALUE]], as far as given.
std::string parseObject(Request &rq) {
    unsigned long long v;
    if (!nodeArg(rq.args[0], false, rq.node)) return "NODE must be 1 to 127";
    if (!number(rq.args[1], 0xFFFF, v)) return "INDEX must be 0 to 0xFFFF";
    rq.index = static_cast<uint16_t>(v);
    if (!number(rq.args[2], 0xFF, v)) return "SUB must be 0 to 0xFF";
    rq.sub = static_cast<uint8_t>(v);
    if (rq.args.size() >= 4) {
        rq.type = findType(rq.args[3]);
        if (rq.type == nullptr) return "unknown TYPE";
    }
    return "";
}

std::string parseSdoRead(Request &rq) {
    if (rq.args.size() != 3 && rq.args.size() != 4) return "sdo read NODE INDEX SUB [TYPE]";
    return parseObject(rq);
}

std::string parseSdoWrite(Request &rq) {
    if (rq.args.size() != 5) return "sdo write NODE INDEX SUB TYPE VALUE";
    std::string err = parseObject(rq);
    if (err.empty() && !encodeValue(*rq.type, rq.args[4], rq.data)) err = "VALUE does not fit TYPE";
    return err;
}

int sdoFailed(const Request &rq, const comaster::SdoResult &r) {
    fprintf(stderr, "comaster: node %u 0x%04X sub %u: %s\n", rq.node, rq.index, rq.sub,
            r.message().c_str());
    return sdoStatus(r);
}

int runSdoRead(Session &s, const Request &rq) {
    std::vector<uint8_t> data;
    const comaster::SdoResult r = s.master.upload(rq.node, rq.index, rq.sub, data);
    return r.ok() ? printValue(*rq.type, data) : sdoFailed(rq, r);
}

int runSdoWrite(Session &s, const Request &rq) {
    const comaster::SdoResult r = s.master.download(rq.node, rq.index, rq.sub, rq.data);
    if (!r.ok()) return sdoFailed(rq, r);
    printf("written %zu byte%s to node %u 0x%04X sub %u\n", rq.data.size(),
           rq.data.size() == 1 ? "" : "s", rq.node, rq.index, rq.sub);
    return kOk;
}

// ---- pdo ----

std::string parsePdoSend(Request &rq) {
    if (rq.args.size() != 2) return "pdo send ID HEX";
    unsigned long long id;
    if (!number(rq.args[0], 0x1FFFFFFF, id)) return "ID must be 0 to 0x1FFFFFFF";
    if (!comaster::parseHex(rq.args[1], rq.data) || rq.data.size() > 8)
        return "HEX must be 0 to 8 bytes of hex digits";
    rq.frame.id = static_cast<uint32_t>(id);
    rq.frame.extended = id > 0x7FF;
    rq.frame.len = static_cast<uint8_t>(rq.data.size());
    std::copy(rq.data.begin(), rq.data.end(), rq.frame.data.begin());
    return "";
}

int runPdoSend(Session &s, const Request &rq) {
    int rc = s.master.send(rq.frame);
    if (rc == 0) rc = s.bus.flush(2000);
    if (rc != 0) {
        fprintf(stderr, "comaster: frame not sent: %s\n", strerror(rc));
        return kBusError;
    }
    // An identifier above 0x7FF only fits a 29-bit frame: said, as a device expecting an
    // 11-bit PDO would not take it.
    printf("sent %s%s\n", rq.frame.str().c_str(),
           rq.frame.extended ? " (29-bit identifier: ID is above 0x7FF)" : "");
    return kOk;
}

// ---- wait ----

std::string parseWait(Request &rq, const char *synopsis) {
    if (rq.args.size() != 1) return synopsis;
    if (!nodeArg(rq.args[0], false, rq.node)) return "NODE must be 1 to 127";
    return "";
}

std::string parseWaitBootup(Request &rq) {
    return parseWait(rq, "wait bootup NODE");
}

std::string parseWaitHeartbeat(Request &rq) {
    return parseWait(rq, "wait heartbeat NODE");
}

int waitMs(const Session &s) {
    return s.timeoutMs > 0 ? s.timeoutMs : 5000;
}

int runWaitBootup(Session &s, const Request &rq) {
    if (!s.master.waitBootup(rq.node, waitMs(s), 0)) {
        fprintf(stderr, "comaster: no bootup of node %u within %d ms\n", rq.node, waitMs(s));
        return kTimeout;
    }
    printf("node %u: boot-up\n", rq.node);
    return kOk;
}

int runWaitHeartbeat(Session &s, const Request &rq) {
    const auto got = s.master.waitHeartbeat(rq.node, waitMs(s), 0);
    if (!got) {
        fprintf(stderr, "comaster: no heartbeat of node %u within %d ms\n", rq.node, waitMs(s));
        return kTimeout;
    }
    const uint8_t state = got->frame.data[0];
    printf("node %u: heartbeat %u (%s)\n", rq.node, state, comaster::nmtStateName(state));
    return kOk;
}

constexpr Command kCommands[] = {
    {"nmt", "start|stop|preop|reset-node|reset-comm NODE", "NMT command, NODE 0 = all nodes",
     parseNmt, runNmt},
    {"sdo read", "NODE INDEX SUB [TYPE]", "SDO upload (TYPE default hex)", parseSdoRead,
     runSdoRead},
    {"sdo write", "NODE INDEX SUB TYPE VALUE", "SDO download", parseSdoWrite, runSdoWrite},
    {"pdo send", "ID HEX", "send a frame (PDO) with these bytes", parsePdoSend, runPdoSend},
    {"wait bootup", "NODE", "wait for the node's boot-up message", parseWaitBootup, runWaitBootup},
    {"wait heartbeat", "NODE", "wait for the node's heartbeat", parseWaitHeartbeat,
     runWaitHeartbeat},
};

// The command whose name the arguments begin with; the rest of them go to rq.args.
const Command *findCommand(const std::vector<const char *> &args, Request &rq) {
    for (const Command &c : kCommands) {
        size_t words = 0;
        const char *name = c.name;
        bool match = true;
        while (match && *name != '\0') {
            const size_t len = strcspn(name, " ");
            match = words < args.size() && strlen(args[words]) == len &&
                    strncmp(args[words], name, len) == 0;
            words++;
            name += len + (name[len] == ' ' ? 1 : 0);
        }
        if (!match) continue;
        rq.args.assign(args.begin() + static_cast<std::ptrdiff_t>(words), args.end());
        return &c;
    }
    return nullptr;
}

void usage(FILE *out) {
    fputs("usage: comaster [-s SOCKET | -i IFACE] [-t MS] COMMAND\n", out);
    for (const Command &c : kCommands) {
        const std::string line = std::string(c.name) + " " + c.synopsis;
        fprintf(out, "  %-48s  %s\n", line.c_str(), c.help);
    }
    fputs(
        "TYPE: u8 u16 u32 i8 i16 i32 string hex. Numbers: decimal or 0x-prefixed hex.\n"
        "  -s SOCKET  cansim bus socket (default: $CANSIM_SOCKET)\n"
        "  -i IFACE   SocketCAN interface instead (can0, vcan0)\n"
        "  -t MS      time-out of every wait (default: 1000 for SDO responses, 5000 for wait)\n"
        "exit status: 0 done, 1 SDO abort, 2 time-out, 3 protocol error, 4 bus error, 64 usage,\n"
        "130 Ctrl-C\n",
        out);
}

int badArgs(const std::string &what) {
    fprintf(stderr, "comaster: %s\n", what.c_str());
    usage(stderr);
    return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    const char *socketPath = getenv("CANSIM_SOCKET");
    const char *ifname = nullptr;
    int timeoutMs = -1;
    int c;
    opterr = 0;  // our own messages, with our name
    while ((c = getopt(argc, argv, "+:s:i:t:h")) != -1) {
        switch (c) {
            case 's':
                socketPath = optarg;
                break;
            case 'i':
                ifname = optarg;
                break;
            case 't': {
                unsigned long long v;
                if (!number(optarg, 3600000, v) || v == 0) return badArgs("bad time-out");
                timeoutMs = static_cast<int>(v);
                break;
            }
            case 'h':
                usage(stdout);
                return kOk;
            case ':':
                return badArgs(std::string("option needs a value: -") + static_cast<char>(optopt));
            default:
                return badArgs(std::string("unknown option -") + static_cast<char>(optopt));
        }
    }
    const std::vector<const char *> args(argv + optind, argv + argc);
    if (args.size() < 2) return badArgs("missing command");
    if (ifname == nullptr && (socketPath == nullptr || *socketPath == '\0')) {
        return badArgs("no bus socket (-s) or interface (-i)");
    }

    Request rq;
    const Command *command = findCommand(args, rq);
    if (command == nullptr) return badArgs("unknown command");
    const std::string err = command->parse(rq);
    if (!err.empty()) return badArgs(err);

    comaster::CansimBus bus;
    const int rc = ifname != nullptr ? bus.openInterface(ifname) : bus.open(socketPath);
    if (rc != 0) {
        fprintf(stderr, "comaster: cannot attach to the bus at %s: %s\n",
                ifname != nullptr ? ifname : socketPath,
                ifname != nullptr ? strerror(rc) : cansim::connectError(socketPath, rc).c_str());
        return kBusError;
    }
    comaster::Master master(bus);
    if (timeoutMs > 0) master.setSdoTimeout(timeoutMs);
    Session session{bus, master, timeoutMs};
    return command->run(session, rq);
}
