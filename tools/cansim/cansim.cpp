// cansim: one virtual CAN line. Nodes attach through a Unix-domain socket and exchange the
// CAN device's frame records and control requests with it; see README.md for the protocol.
// On request it also takes socketcand clients over TCP, each one more node on the line.
//
// The parts: the line (line.h: controllers, arbitration, pacing, trace), the node socket
// (node_socket.h), the socketcand endpoint (socketcand_endpoint.h) and the control interface
// (control.h); this file reads the command line and runs the loop that serves them.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus_frame.h"
#include "exit_status.h"
#include "control.h"
#include "line.h"
#include "node_socket.h"
#include "socketcand.h"
#include "socketcand_endpoint.h"

namespace {

using namespace cansim::bus;
namespace status = cansim::exitstatus;

// cansim's own failure: the bus could not start (socket, trace file, socketcand address).
constexpr int kCannotStart = 1;

struct Options {
    LineOptions line;
    std::string tracePath;
    mode_t mode = 0600;
    bool quiet = false;
    bool background = false;
    std::string socketPath;
    bool socketcand = false;
    std::string tcpHost = "127.0.0.1";
    std::string tcpPort = std::to_string(cansim::socketcand::kDefaultPort);
};

// The bus's loop until SIGINT or SIGTERM: the signals, the node socket and the socketcand
// endpoint are polled, with a time-out that wakes for the end of the frame on the wire.
class Bus {
public:
    // trace: opened by the caller (or nullptr), closed by shutdown().
    Bus(const Options &o, FILE *trace) : opt_(o), trace_(trace) {}
    ~Bus() { shutdown(); }

    bool open();
    // Until SIGINT or SIGTERM: the signal's number, or 0 when the loop failed.
    int run();
    void shutdown();

private:
    Options opt_;
    FILE *trace_;
    int signalFd_ = -1;
    Line line_{opt_.line, trace_};
    SocketcandEndpoint socketcand_{line_};
    ControlInterface control_{line_, socketcand_};
    NodeSocket nodes_{line_, control_};
};

bool Bus::open() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    if (!nodes_.open(opt_.socketPath, opt_.mode)) return false;
    if (!opt_.quiet)
        std::fprintf(stderr, "cansim: %s at %u kbit/s%s on %s\n", opt_.line.ifName.c_str(),
                     opt_.line.bitRate, opt_.line.pacing ? "" : " (no pacing)",
                     opt_.socketPath.c_str());
    return !opt_.socketcand || socketcand_.open(opt_.tcpHost, opt_.tcpPort, opt_.quiet);
}

void Bus::shutdown() {
    nodes_.close();
    socketcand_.close();
    if (signalFd_ >= 0) ::close(signalFd_);
    signalFd_ = -1;
    if (trace_ != nullptr && trace_ != stdout) std::fclose(trace_);
    if (trace_ == stdout) std::fflush(stdout);
    trace_ = nullptr;
}

int64_t earliest(int64_t a, int64_t b) {
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

int Bus::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        nodes_.addPollFds(fds);
        socketcand_.addPollFds(fds);
        const int64_t wake =
            earliest(line_.wakeNs(), earliest(nodes_.wakeNs(), socketcand_.wakeNs()));
        timespec timeout{static_cast<time_t>(wake / 1000000000),
                         static_cast<long>(wake % 1000000000)};
        const int n = ppoll(fds.data(), fds.size(), wake < 0 ? nullptr : &timeout, nullptr);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "cansim: ppoll: %s\n", std::strerror(errno));
            return 0;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            if (read(signalFd_, &si, sizeof si) > 0) return static_cast<int>(si.ssi_signo);
        }
        nodes_.handle(fds);
        socketcand_.handle(fds);
        nodes_.endTurn();
        line_.advance();
        socketcand_.endTurn();
    }
}

// Plain decimal digits only (no sign, no blanks, no hex) that fit a long.
bool parseDecimal(const std::string &text, long &out) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos && parseNumber(text, out);
}

// "[ADDR:]PORT", "ADDR:" or "ADDR" (the default port); ADDR an IPv4 address or a host name.
bool parseEndpoint(const std::string &text, Options &opt) {
    if (text.empty() || text == ":") return false;
    const auto colon = text.rfind(':');
    std::string host, port;
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else if (text.find_first_not_of("0123456789") == std::string::npos) {
        port = text;
    } else {
        host = text;
    }
    if (!port.empty()) {
        long v = 0;
        if (port.size() > 5 || !parseDecimal(port, v) || v > 65535) return false;
        opt.tcpPort = std::to_string(v);
    }
    if (!host.empty()) opt.tcpHost = host;
    opt.socketcand = true;
    return !opt.tcpHost.empty();
}

void usage(FILE *out) {
    std::fprintf(
        out,
        "usage: cansim [-b KBIT] [-n] [-l FILE|-] [-i NAME] [-q N] [-m MODE] [-s]\n"
        "              [-t [ADDR:]PORT] SOCKET\n"
        "  -b, --bitrate KBIT   bit rate of the line, kbit/s: 10 20 50 100 125 250 500 800\n"
        "                       1000 (default 250)\n"
        "  -n, --no-pacing      carry frames at once instead of at the bit rate\n"
        "  -l, --log FILE       trace every frame in candump -L format ('-': stdout)\n"
        "  -i, --interface NAME interface name in the trace (default vcan0)\n"
        "  -q, --tx-buffer N    frames per node transmit buffer (default 4)\n"
        "  -m, --mode MODE      socket mode, 0600 or 0660 (default 0600)\n"
        "  -s, --silent         no start-up message\n"
        "  -B, --background     return once the bus takes nodes, printing its process id;\n"
        "                       the bus runs on in the background (stop it: kill PID)\n"
        "  -t, --socketcand [ADDR:]PORT\n"
        "                       socketcand endpoint (raw mode) on TCP, address\n"
        "                       127.0.0.1 unless given; port 29536 is socketcand's,\n"
        "                       0 takes a free one (the control command 'socketcand'\n"
        "                       tells which)\n"
        "exit status: 1 the bus could not start, 64 usage, 128 + N stopped by signal N\n"
        "(130 Ctrl-C, 143 SIGTERM; the socket is removed)\n");
}

// The foreground half of -B: the bus's pid on standard output once it takes nodes, or the
// status it ended with when it could not start (it said why).
int waitUntilReady(pid_t bus, int (&ready)[2]) {
    ::close(ready[1]);
    char byte;
    ssize_t n;
    while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) continue;
    ::close(ready[0]);
    if (n == 1) {
        std::printf("%d\n", static_cast<int>(bus));
        return status::kOk;
    }
    int st = 0;
    while (waitpid(bus, &st, 0) < 0 && errno == EINTR) continue;
    return WIFEXITED(st) ? WEXITSTATUS(st) : kCannotStart;
}

int usageError(const char *what, const char *value) {
    std::fprintf(stderr, "cansim: %s%s\n", what, value);
    std::fprintf(stderr,
                 "usage: cansim [-b KBIT] [-n] [-l FILE|-] [-i NAME] [-q N] [-m MODE] [-s]"
                 " [-t [ADDR:]PORT] SOCKET\n");
    return status::kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    static const option longOpts[] = {{"bitrate", required_argument, nullptr, 'b'},
                                      {"no-pacing", no_argument, nullptr, 'n'},
                                      {"log", required_argument, nullptr, 'l'},
                                      {"interface", required_argument, nullptr, 'i'},
                                      {"tx-buffer", required_argument, nullptr, 'q'},
                                      {"mode", required_argument, nullptr, 'm'},
                                      {"silent", no_argument, nullptr, 's'},
                                      {"background", no_argument, nullptr, 'B'},
                                      {"socketcand", required_argument, nullptr, 't'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;  // our own messages, with our name
    for (int c; (c = getopt_long(argc, argv, ":b:nl:i:q:m:sBt:h", longOpts, nullptr)) != -1;) {
        long v = 0;
        switch (c) {
            case 'b':
                // Taken whole or not at all: a value the controllers cannot be set to is never
                // read as another one.
                if (!parseDecimal(optarg, v) || !supportedRate(v)) {
                    std::fprintf(stderr, "cansim: bit rate %s cannot be set: use %s (kbit/s)\n",
                                 optarg, supportedRates(" or ").c_str());
                    return status::kUsage;
                }
                opt.line.bitRate = static_cast<unsigned>(v);
                break;
            case 'n':
                opt.line.pacing = false;
                break;
            case 'l':
                opt.tracePath = optarg;
                break;
            case 'i':
                opt.line.ifName = optarg;
                break;
            case 'q':
                if (!parseDecimal(optarg, v) || v < 1 || v > 64)
                    return usageError("transmit buffer must be 1 to 64 frames: ", optarg);
                opt.line.txBuffer = static_cast<unsigned>(v);
                break;
            case 'm':
                if (std::strcmp(optarg, "0600") == 0 || std::strcmp(optarg, "600") == 0) {
                    opt.mode = 0600;
                } else if (std::strcmp(optarg, "0660") == 0 || std::strcmp(optarg, "660") == 0) {
                    opt.mode = 0660;
                } else {
                    return usageError("socket mode must be 0600 or 0660: ", optarg);
                }
                break;
            case 's':
                opt.quiet = true;
                break;
            case 'B':
                opt.background = true;
                break;
            case 't':
                if (!parseEndpoint(optarg, opt))
                    return usageError("bad socketcand endpoint ", optarg);
                break;
            case 'h':
                usage(stdout);
                return status::kOk;
            case ':':
                return usageError("option needs a value: ", argv[optind - 1]);
            default:
                return usageError("unknown option ", argv[optind - 1]);
        }
    }
    if (optind + 1 != argc)
        return usageError(optind == argc ? "no socket path" : "more than one socket path", "");
    opt.socketPath = argv[optind];
    if (opt.background && opt.tracePath == "-")
        return usageError("a trace to standard output needs the foreground (no -B)", "");
    // In the background the caller waits on this pipe: a byte once the bus takes nodes, end
    // of file when it could not start.
    int ready[2] = {-1, -1};
    if (opt.background) {
        const pid_t bus = pipe2(ready, O_CLOEXEC) == 0 ? fork() : -1;
        if (bus < 0) {
            std::fprintf(stderr, "cansim: cannot start in the background: %s\n",
                         std::strerror(errno));
            return kCannotStart;
        }
        if (bus > 0) return waitUntilReady(bus, ready);
        ::close(ready[0]);
    }
    FILE *trace = nullptr;
    if (!opt.tracePath.empty()) {
        trace = opt.tracePath == "-" ? stdout : std::fopen(opt.tracePath.c_str(), "w");
        if (trace == nullptr) {
            std::fprintf(stderr, "cansim: %s: %s\n", opt.tracePath.c_str(), std::strerror(errno));
            return kCannotStart;
        }
    }
    Bus bus(opt, trace);
    if (!bus.open()) return kCannotStart;
    if (opt.background) {
        // Let go of the caller's input and output, so that one who reads our output to its
        // end ("pid=$(cansim -B ...)") is not held; errors still go to standard error.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            ::close(null);
        }
        (void)!write(ready[1], "", 1);
        ::close(ready[1]);
    }
    const int signal = bus.run();
    bus.shutdown();
    return signal != 0 ? status::kSignalBase + signal : kCannotStart;
}
