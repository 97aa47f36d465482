#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Records every call: the argument count, then each argument, all NUL-terminated. A call is
// put together apart and appended with one write, so that two calls at once cannot interleave.
constexpr char kNotifyStandIn[] =
    "#!/bin/sh\n"
    "log=\"$(dirname \"$0\")/../notify.log\"\n"
    "{ printf '%d\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$log.$$\"\n"
    "cat \"$log.$$\" >> \"$log\"\n"
    "rm -f \"$log.$$\"\n";

size_t waitText(const std::string &path, const std::string &text, size_t from, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string s = readFile(path);
        const size_t at = from <= s.size() ? s.find(text, from) : std::string::npos;
        if (at != std::string::npos) return at + text.size();
        if (Clock::now() >= deadline) return std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-e2e-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> le(uint32_t v, size_t n) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

uint32_t value(const std::vector<uint8_t> &b) {
    uint32_t v = 0;
    for (size_t i = 0; i < b.size() && i < 4; i++) v |= static_cast<uint32_t>(b[i]) << (8 * i);
    return v;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text, int mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void prepareWorld(const TempDir &dir) {
    mkdir(dir.file("bin").c_str(), 0755);
    writeFile(dir.file("bin/notify-send"), kNotifyStandIn, 0755);
    mkdir(dir.file("gpio").c_str(), 0755);
    writeFile(dir.file("gpio/export"), "");
    mkdir(dir.file("gpio/gpio251").c_str(), 0755);
    mkdir(dir.file("gpio/gpio252").c_str(), 0755);
}

std::vector<std::vector<std::string>> notifications(const TempDir &dir) {
    const std::string log = readFile(dir.file("notify.log"));
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i] == '\0') {
            fields.push_back(log.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < fields.size();) {
        const size_t argc = std::strtoul(fields[i].c_str(), nullptr, 10);
        if (i + 1 + argc > fields.size()) break;  // a call still being written
        calls.emplace_back(fields.begin() + i + 1, fields.begin() + i + 1 + argc);
        i += 1 + argc;
    }
    return calls;
}

int zombieChildren(pid_t parent) {
    int zombies = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        // pid (comm) state ppid ...; comm may hold blanks and parentheses
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == parent && state == 'Z') zombies++;
    }
    return zombies;
}

std::string deviceBinary() {
    const char *device = getenv("TARVO_E2E_DEVICE");
    return device != nullptr && device[0] != '\0' ? device : TARVO_DEMO_PATH;
}

bool DemoProcess::start(const TempDir &dir, const std::vector<std::string> &args,
                        const std::vector<std::string> &env, const std::string &cwd) {
    stop();
    outPath_ = dir.file(tag_ + "stdout.txt");
    errPath_ = dir.file(tag_ + "stderr.txt");

    // The test's environment with the device's world in front: the stand-in notify-send and
    // the GPIO directory, so that nothing outside the temporary directory is touched.
    auto nameOf = [](const std::string &e) { return e.substr(0, e.find('=')); };
    const char *path = getenv("PATH");
    std::vector<std::string> envStore = env;
    for (const std::string &dflt :
         {"PATH=" + dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
          "TARVO_GPIO_ROOT=" + dir.file("gpio")}) {
        bool given = false;
        for (const std::string &e : env) given |= nameOf(e) == nameOf(dflt);
        if (!given) envStore.push_back(dflt);
    }
    for (char **e = environ; *e != nullptr; e++) {
        bool replaced = false;
        for (const std::string &mine : envStore) replaced |= nameOf(mine) == nameOf(*e);
        if (!replaced) envStore.push_back(*e);
    }

    std::vector<std::string> argStore{binary_};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string workDir = cwd.empty() ? dir.path() : cwd;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        closefrom(3);  // the test's own bus connections stay with the test
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

int DemoProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (Clock::now() >= deadline) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
}

void DemoProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    int st;
    pid_t r;
    while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (r == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
    pid_ = -1;
}

size_t DemoProcess::waitOut(const std::string &text, size_t from, int timeoutMs) const {
    return waitText(outPath_, text, from, timeoutMs);
}

size_t DemoProcess::waitErr(const std::string &text, size_t from, int timeoutMs) const {
    return waitText(errPath_, text, from, timeoutMs);
}

::testing::AssertionResult inOrder(const std::string &haystack,
                                   const std::vector<std::string> &texts) {
    size_t at = 0;
    for (const std::string &t : texts) {
        const size_t found = haystack.find(t, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "\"" << t << "\" missing (or out of order) in:\n"
                   << haystack;
        }
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pythonHasCan(const TempDir &dir, const std::string &python) {
    DemoProcess probe(python, "probe-");
    if (probe.start(dir, {"-c", "import can"}) && probe.waitExit() == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << python << " cannot import can (install python3-can: scripts/install-deps.sh)\n"
           << probe.err();
}

std::string startSocketcandBus(cansim::BusProcess &bus, cansim::Control &control,
                               std::vector<std::string> busArgs) {
    busArgs.push_back("-t");
    busArgs.push_back("127.0.0.1:0");
    if (!bus.start(CANSIM_PATH, busArgs)) {
        ADD_FAILURE() << "cansim did not start";
        return "";
    }
    if (control.connect(bus.socketPath()) != 0) {
        ADD_FAILURE() << "no control connection to the bus";
        return "";
    }
    const std::string reply = control.command("socketcand");
    if (reply.rfind("ok 127.0.0.1:", 0) != 0) {
        ADD_FAILURE() << "socketcand endpoint: " << reply;
        return "";
    }
    return reply.substr(reply.rfind(':') + 1);
}

void DemoOnBus::TearDown() {
    demo.stop();
    control.close();
    bus.stop();
}

void DemoOnBus::startBus(const std::vector<std::string> &busArgs) {
    ASSERT_FALSE(dir.path().empty());
    prepareWorld(dir);
    ASSERT_TRUE(bus.start(CANSIM_PATH, busArgs));
    ASSERT_EQ(masterBus.open(bus.socketPath()), 0);
    ASSERT_EQ(control.connect(bus.socketPath()), 0);
}

void DemoOnBus::startDevice(const std::vector<std::string> &demoArgs,
                            const std::vector<std::string> &env) {
    std::vector<std::string> args = demoArgs;
    args.push_back("-D");
    args.push_back(bus.socketPath());
    const size_t from = master.mark();
    ASSERT_TRUE(demo.start(dir, args, env));
    ASSERT_TRUE(master.waitBootup(kNode, kWaitMs, from)) << demo.out() << demo.err();
    ASSERT_NE(demo.waitOut("== Going into application loop ==\n"), std::string::npos)
        << demo.out() << demo.err();
}

void DemoOnBus::boot(const std::vector<std::string> &demoArgs,
                     const std::vector<std::string> &env) {
    startBus();
    if (HasFatalFailure()) return;
    startDevice(demoArgs, env);
}

int DemoOnBus::deviceBusNode() {
    for (const cansim::NodeInfo &n : control.list()) {
        if (n.id != masterBus.client().id()) return n.id;
    }
    return 0;
}

std::vector<uint8_t> DemoOnBus::read(uint16_t index, uint8_t sub) {
    std::vector<uint8_t> data;
    comaster::SdoResult r = master.upload(kNode, index, sub, data);
    if (!r.ok()) {
        ADD_FAILURE() << "read 0x" << std::hex << index << " sub " << int(sub) << ": "
                      << r.message();
    }
    return data;
}

void DemoOnBus::write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) {
    comaster::SdoResult r = master.download(kNode, index, sub, data);
    EXPECT_TRUE(r.ok()) << "write 0x" << std::hex << index << " sub " << int(sub) << ": "
                        << r.message();
}

void DemoOnBus::nmtAndHeartbeat(comaster::NmtCommand cmd, uint8_t state) {
    const size_t from = master.mark();
    ASSERT_EQ(master.nmt(cmd, kNode), 0);
    constexpr uint32_t id = 0x700u + kNode;
    auto hb = master.waitFor(
        [state](const comaster::Frame &f) {
            return f.id == id && f.len == 1 && f.data[0] == state;
        },
        kHeartbeatWaitMs, from);
    ASSERT_TRUE(hb) << "no heartbeat with state " << int(state);
}

}  // namespace e2e
