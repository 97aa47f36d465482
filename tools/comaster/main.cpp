// comaster: a CANopen master on the command line, for the virtual bus.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "master.h"

namespace {

// Exit statuses, for scripts.
enum Exit {
    kOk = 0,
    kSdoAbort = 1,
    kTimeout = 2,
    kProtocol = 3,
    kBusError = 4,
    kUsage = 64,
};

void usage(FILE *out) {
    fputs(
        "usage: comaster [-s SOCKET] [-t MS] COMMAND\n"
        "  nmt start|stop|preop|reset-node|reset-comm NODE   NMT command, NODE 0 = all nodes\n"
        "  sdo read NODE INDEX SUB [TYPE]                    SDO upload (TYPE default hex)\n"
        "  sdo write NODE INDEX SUB TYPE VALUE               SDO download\n"
        "  pdo send ID HEX                                   send a frame (PDO) with these bytes\n"
        "  wait bootup|heartbeat NODE                        wait for the node's message\n"
        "TYPE: u8 u16 u32 i8 i16 i32 string hex. Numbers: decimal or 0x-prefixed hex.\n"
        "  -s SOCKET  cansim bus socket (default: $CANSIM_SOCKET)\n"
        "  -t MS      time-out of every wait (default: 1000 for SDO responses, 5000 for wait)\n"
        "exit status: 0 done, 1 SDO abort, 2 time-out, 3 protocol error, 4 bus error, 64 usage\n",
        out);
}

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

int badArgs(const char *what) {
    fprintf(stderr, "comaster: %s\n", what);
    usage(stderr);
    return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    const char *socketPath = getenv("CANSIM_SOCKET");
    int timeoutMs = -1;
    int c;
    while ((c = getopt(argc, argv, "+s:t:h")) != -1) {
        switch (c) {
            case 's':
                socketPath = optarg;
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
            default:
                usage(stderr);
                return kUsage;
        }
    }
    std::vector<const char *> args(argv + optind, argv + argc);
    if (args.size() < 2) return badArgs("missing command");
    if (socketPath == nullptr || *socketPath == '\0') return badArgs("no bus socket (-s)");

    const std::string group = args[0];
    const std::string verb = args[1];

    // Check the whole command before touching the bus.
    comaster::NmtCommand nmtCmd = comaster::NmtCommand::Start;
    uint8_t node = 0;
    unsigned long long index = 0, sub = 0, id = 0;
    const TypeInfo *type = findType("hex");
    std::vector<uint8_t> data;
    if (group == "nmt") {
        static const struct {
            const char *name;
            comaster::NmtCommand cmd;
        } kNmt[] = {{"start", comaster::NmtCommand::Start},
                    {"stop", comaster::NmtCommand::Stop},
                    {"preop", comaster::NmtCommand::PreOperational},
                    {"reset-node", comaster::NmtCommand::ResetNode},
                    {"reset-comm", comaster::NmtCommand::ResetComm}};
        bool found = false;
        for (const auto &n : kNmt) {
            if (verb == n.name) {
                nmtCmd = n.cmd;
                found = true;
            }
        }
        if (!found || args.size() != 3)
            return badArgs("nmt start|stop|preop|reset-node|reset-comm NODE");
        if (!nodeArg(args[2], true, node)) return badArgs("NODE must be 0 to 127");
    } else if (group == "sdo" && (verb == "read" || verb == "write")) {
        const bool write = verb == "write";
        if (write ? args.size() != 7 : (args.size() != 5 && args.size() != 6)) {
            return badArgs(write ? "sdo write NODE INDEX SUB TYPE VALUE"
                                 : "sdo read NODE INDEX SUB [TYPE]");
        }
        if (!nodeArg(args[2], false, node)) return badArgs("NODE must be 1 to 127");
        if (!number(args[3], 0xFFFF, index)) return badArgs("INDEX must be 0 to 0xFFFF");
        if (!number(args[4], 0xFF, sub)) return badArgs("SUB must be 0 to 0xFF");
        if (args.size() >= 6) {
            type = findType(args[5]);
            if (type == nullptr) return badArgs("unknown TYPE");
        }
        if (write && !encodeValue(*type, args[6], data)) return badArgs("VALUE does not fit TYPE");
    } else if (group == "pdo" && verb == "send") {
        if (args.size() != 4) return badArgs("pdo send ID HEX");
        if (!number(args[2], 0x1FFFFFFF, id)) return badArgs("ID must be 0 to 0x1FFFFFFF");
        if (!comaster::parseHex(args[3], data) || data.size() > 8) {
            return badArgs("HEX must be 0 to 8 bytes of hex digits");
        }
    } else if (group == "wait" && (verb == "bootup" || verb == "heartbeat")) {
        if (args.size() != 3) return badArgs("wait bootup|heartbeat NODE");
        if (!nodeArg(args[2], false, node)) return badArgs("NODE must be 1 to 127");
    } else {
        return badArgs("unknown command");
    }

    comaster::CansimBus bus;
    int rc = bus.open(socketPath);
    if (rc != 0) {
        fprintf(stderr, "comaster: cannot attach to the bus at %s: %s\n", socketPath, strerror(rc));
        return kBusError;
    }
    comaster::Master master(bus);
    if (timeoutMs > 0) master.setSdoTimeout(timeoutMs);

    if (group == "nmt") {
        rc = master.nmt(nmtCmd, node);
        if (rc == 0) rc = bus.flush(2000);
        if (rc != 0) {
            fprintf(stderr, "comaster: NMT command not sent: %s\n", strerror(rc));
            return kBusError;
        }
        if (node == 0) {
            printf("NMT %s sent to all nodes\n", verb.c_str());
        } else {
            printf("NMT %s sent to node %u\n", verb.c_str(), node);
        }
        return kOk;
    }
    if (group == "sdo") {
        comaster::SdoResult r;
        if (verb == "read") {
            r = master.upload(node, static_cast<uint16_t>(index), static_cast<uint8_t>(sub), data);
            if (r.ok()) return printValue(*type, data);
        } else {
            r = master.download(node, static_cast<uint16_t>(index), static_cast<uint8_t>(sub),
                                data);
            if (r.ok()) {
                printf("written %zu bytes to node %u 0x%04llX sub %llu\n", data.size(), node, index,
                       sub);
                return kOk;
            }
        }
        fprintf(stderr, "comaster: node %u 0x%04llX sub %llu: %s\n", node, index, sub,
                r.message().c_str());
        return sdoStatus(r);
    }
    if (group == "pdo") {
        comaster::Frame f;
        f.id = static_cast<uint32_t>(id);
        f.extended = id > 0x7FF;
        f.len = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), f.data.begin());
        rc = master.send(f);
        if (rc == 0) rc = bus.flush(2000);
        if (rc != 0) {
            fprintf(stderr, "comaster: frame not sent: %s\n", strerror(rc));
            return kBusError;
        }
        printf("sent %s\n", f.str().c_str());
        return kOk;
    }

    // wait
    const int waitMs = timeoutMs > 0 ? timeoutMs : 5000;
    auto got = verb == "bootup" ? master.waitBootup(node, waitMs, 0)
                                : master.waitHeartbeat(node, waitMs, 0);
    if (!got) {
        fprintf(stderr, "comaster: no %s of node %u within %d ms\n", verb.c_str(), node, waitMs);
        return kTimeout;
    }
    const uint8_t state = got->frame.data[0];
    if (verb == "bootup") {
        printf("node %u: boot-up\n", node);
    } else {
        printf("node %u: heartbeat %u (%s)\n", node, state, comaster::nmtStateName(state));
    }
    return kOk;
}
