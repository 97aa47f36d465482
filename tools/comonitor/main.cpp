// comonitor: the decoded view of a CAN line. Joins a cansim bus as one more node that only
// listens, or reads a candump -L log, and prints every frame as one CANopen line.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "client.h"
#include "decode.h"
#include "exit_status.h"

namespace {

// Exit statuses: the tools' shared ones and comonitor's own failures.
enum Exit {
    kOk = cansim::exitstatus::kOk,
    kBadLines = 1,  // some lines of the log were no candump -L frames
    kNoInput = 2,   // the log cannot be opened or the bus cannot be joined
    kUsage = cansim::exitstatus::kUsage,
};

void usage(FILE *out) {
    fputs(
        "usage: comonitor [-v] [-n NODE] [-s SOCKET | -i IFACE | -f FILE]\n"
        "Prints every frame on the line as CANopen: NMT, SYNC, TIME, EMCY, PDO, SDO,\n"
        "heartbeat, boot-up and node guarding; one line per frame, with its time.\n"
        "  -s, --socket SOCKET  listen on the cansim bus at SOCKET (default: $CANSIM_SOCKET)\n"
        "  -i, --interface IFACE  listen on the SocketCAN interface IFACE (can0, vcan0)\n"
        "  -f, --file FILE      decode a candump -L log instead ('-' = standard input)\n"
        "  -n, --node NODE      only the frames of node NODE (1 to 127) and broadcasts\n"
        "  -v, --verbose        the raw frame (candump ID#DATA) next to each line\n"
        "exit status: 0 done, 1 unreadable log lines, 2 no log or no bus, 64 usage,\n"
        "128 + N stopped by signal N (130 Ctrl-C, 143 SIGTERM)\n",
        out);
}

volatile sig_atomic_t stopRequested = 0;  // the signal's number

void onSignal(int signal) {
    stopRequested = signal;
}

// Time of day of a time stamp, local time: "16:02:53.381490".
std::string timeOfDay(int64_t seconds, uint32_t micros) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return "??:??:??.??????";
    char buf[32];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06u", tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    return buf;
}

struct Printer {
    int node = 0;  // 0: every frame
    bool verbose = false;

    void print(int64_t seconds, uint32_t micros, const comonitor::Frame &frame) const {
        const comonitor::Decoded d = comonitor::decode(frame);
        if (node != 0 && !comonitor::concerns(d, node)) return;
        const std::string when = timeOfDay(seconds, micros);
        if (verbose) {
            printf("%s  %-20s  %s\n", when.c_str(), frame.str().c_str(), d.text.c_str());
        } else {
            printf("%s  %s\n", when.c_str(), d.text.c_str());
        }
    }
};

int decodeLog(const char *path, const Printer &printer) {
    std::ifstream file;
    std::istream *in = &std::cin;
    if (strcmp(path, "-") != 0) {
        file.open(path);
        if (!file) {
            fprintf(stderr, "comonitor: cannot open %s: %s\n", path, strerror(errno));
            return kNoInput;
        }
        in = &file;
    }
    std::string line;
    unsigned long number = 0, bad = 0;
    comonitor::LogEntry entry;
    while (!stopRequested && std::getline(*in, line)) {
        number++;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!comonitor::parseLogLine(line, entry)) {
            if (bad++ < 10) fprintf(stderr, "comonitor: line %lu is no candump -L frame\n", number);
            continue;
        }
        printer.print(entry.seconds, entry.micros, entry.frame);
    }
    if (bad > 10) fprintf(stderr, "comonitor: %lu lines were no candump -L frames\n", bad);
    return bad == 0 ? kOk : kBadLines;
}

int listen(const char *socketPath, const char *ifname, const Printer &printer) {
    cansim::Client client;
    int rc = ifname != nullptr ? client.connectInterface(ifname) : client.connect(socketPath);
    // A started controller receives; it never writes, so the line never sees it.
    if (rc == 0) rc = client.start();
    const char *line = ifname != nullptr ? ifname : socketPath;
    if (rc != 0) {
        fprintf(stderr, "comonitor: cannot join the bus at %s: %s\n", line,
                ifname != nullptr ? strerror(rc) : cansim::connectError(socketPath, rc).c_str());
        return kNoInput;
    }
    fprintf(stderr, "comonitor: listening on %s\n", line);
    while (!stopRequested) {
        pollfd p{client.fd(), POLLIN, 0};
        const int n = poll(&p, 1, 200);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "comonitor: poll: %s\n", strerror(errno));
            return kNoInput;
        }
        if (n == 0) continue;
        cansim::Record r;
        if (!client.receive(r, 0)) {
            // readable but nothing to read: the bus closed the connection
            fprintf(stderr, "comonitor: the bus has ended\n");
            return kOk;
        }
        if (r.status) {
            if (r.flags & cansim::kStatusOverrun)
                fprintf(stderr, "comonitor: controller overrun, frames were lost\n");
            continue;
        }
        timeval tv;
        gettimeofday(&tv, nullptr);
        printer.print(tv.tv_sec, static_cast<uint32_t>(tv.tv_usec), r.frame);
    }
    return kOk;
}

}  // namespace

int main(int argc, char **argv) {
    const char *socketPath = getenv("CANSIM_SOCKET");
    const char *logPath = nullptr;
    const char *ifname = nullptr;
    Printer printer;
    static const option kOptions[] = {
        {"socket", required_argument, nullptr, 's'},
        {"file", required_argument, nullptr, 'f'},
        {"interface", required_argument, nullptr, 'i'},
        {"node", required_argument, nullptr, 'n'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    opterr = 0;  // our own messages, with our name
    while ((c = getopt_long(argc, argv, ":s:i:f:n:vh", kOptions, nullptr)) != -1) {
        switch (c) {
            case 's':
                socketPath = optarg;
                break;
            case 'i':
                ifname = optarg;
                break;
            case 'f':
                logPath = optarg;
                break;
            case 'n': {
                char *end = nullptr;
                errno = 0;
                const long v = strtol(optarg, &end, 0);
                if (errno != 0 || end == optarg || *end != '\0' || v < 1 || v > 127) {
                    fprintf(stderr, "comonitor: NODE must be 1 to 127\n");
                    usage(stderr);
                    return kUsage;
                }
                printer.node = static_cast<int>(v);
                break;
            }
            case 'v':
                printer.verbose = true;
                break;
            case 'h':
                usage(stdout);
                return kOk;
            case ':':
                fprintf(stderr, "comonitor: option needs a value: %s\n", argv[optind - 1]);
                usage(stderr);
                return kUsage;
            default:
                fprintf(stderr, "comonitor: unknown option %s\n", argv[optind - 1]);
                usage(stderr);
                return kUsage;
        }
    }
    if (optind != argc) {
        fprintf(stderr, "comonitor: unexpected argument %s\n", argv[optind]);
        usage(stderr);
        return kUsage;
    }
    if (logPath == nullptr && ifname == nullptr && (socketPath == nullptr || *socketPath == '\0')) {
        fprintf(stderr, "comonitor: no bus socket (-s), no interface (-i) and no log (-f)\n");
        usage(stderr);
        return kUsage;
    }

    // Each line goes out whole and at once, also into a pipe or a file being watched.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const int status =
        logPath != nullptr ? decodeLog(logPath, printer) : listen(socketPath, ifname, printer);
    return stopRequested != 0 ? cansim::exitstatus::kSignalBase + stopRequested : status;
}
