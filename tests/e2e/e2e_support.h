// End-to-end helpers: a temporary directory per test, the demo program as a child process
// with its console captured in files, and a fixture with the bus, a master and the device.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "master.h"

namespace e2e {

constexpr uint8_t kNode = 32;
// Bounds of the waits; generous, a loaded machine only makes them take longer.
constexpr int kWaitMs = 5000;
constexpr int kHeartbeatWaitMs = 3000;

// Fresh directory below the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string &path);
// v as n bytes, least significant first (CANopen byte order), and the first (at most 4) bytes
// of b back as a number.
std::vector<uint8_t> le(uint32_t v, size_t n);
uint32_t value(const std::vector<uint8_t> &b);
void writeFile(const std::string &path, const std::string &text, int mode = 0644);
bool exists(const std::string &path);

// Prepares a directory as the device's world: bin/notify-send (records its arguments in
// notify.log), gpio/ with an export file and the pin directories.
void prepareWorld(const TempDir &dir);
// Arguments of each notify-send call recorded so far.
std::vector<std::vector<std::string>> notifications(const TempDir &dir);

// Children of the process that have ended but were not waited for.
int zombieChildren(pid_t parent);

// The device program the tests run: $TARVO_E2E_DEVICE when set (the demo device in the
// tickless timer mode, for the same tests in both modes), otherwise the demo.
std::string deviceBinary();

// A program of the build (default: the device), started with its console in files of the
// directory.
class DemoProcess {
public:
    explicit DemoProcess(std::string binary = deviceBinary(), std::string tag = "")
        : binary_(std::move(binary)), tag_(std::move(tag)) {}
    ~DemoProcess() { stop(); }
    DemoProcess(const DemoProcess &) = delete;
    DemoProcess &operator=(const DemoProcess &) = delete;

    // env entries "NAME=VALUE" replace or add to the test's environment. The directory gets
    // <tag>stdout.txt and <tag>stderr.txt; the program runs in cwd (default: the directory).
    bool start(const TempDir &dir, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::string &cwd = "");
    // Exit status after the program ended on its own within timeoutMs; -1 on time-out
    // (the program is then stopped), -2 when it died from a signal.
    int waitExit(int timeoutMs = kWaitMs);
    // Stop it (SIGTERM, SIGKILL after a bounded wait). Safe to call twice.
    void stop();
    pid_t pid() const { return pid_; }

    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    // Wait until stdout holds text at or after byte offset from; returns the offset just past
    // it, or std::string::npos after timeoutMs.
    size_t waitOut(const std::string &text, size_t from = 0, int timeoutMs = kWaitMs) const;
    size_t waitErr(const std::string &text, size_t from = 0, int timeoutMs = kWaitMs) const;

private:
    std::string binary_, tag_;
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// Each text in turn, each after the one before it; the first missing one is reported.
::testing::AssertionResult inOrder(const std::string &haystack,
                                   const std::vector<std::string> &texts);

// Whether the interpreter (Debian's /usr/bin/python3, which has python3-can; not whatever
// python3 is first on PATH) imports python-can; a failure says how to install it.
::testing::AssertionResult pythonHasCan(const TempDir &dir, const std::string &python);

// A bus with its socketcand endpoint on a free port of 127.0.0.1 (busArgs besides), the
// control connection attached: the endpoint's port, or an empty string after a failure.
std::string startSocketcandBus(cansim::BusProcess &bus, cansim::Control &control,
                               std::vector<std::string> busArgs = {});

// Bus, master and (optionally) the device on it.
class DemoOnBus : public ::testing::Test {
protected:
    void TearDown() override;

    // Bus with the given options (default: no pacing) and the master attached to it.
    void startBus(const std::vector<std::string> &busArgs = {"--no-pacing"});
    // The device on the bus: demo options plus "-D <socket>"; waits for the boot-up and the
    // start of the application loop.
    void startDevice(const std::vector<std::string> &demoArgs = {"-n"},
                     const std::vector<std::string> &env = {});
    // startBus() then startDevice().
    void boot(const std::vector<std::string> &demoArgs = {"-n"},
              const std::vector<std::string> &env = {});

    // The device's node on the bus (for fault injection); 0 when not found.
    int deviceBusNode();

    // Upload that must succeed.
    std::vector<uint8_t> read(uint16_t index, uint8_t sub);
    // Download that must succeed.
    void write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data);
    // NMT command and the heartbeat that shows the state.
    void nmtAndHeartbeat(comaster::NmtCommand cmd, uint8_t state);

    TempDir dir;
    cansim::BusProcess bus;
    comaster::CansimBus masterBus;
    comaster::Master master{masterBus};
    cansim::Control control;
    DemoProcess demo;
};

}  // namespace e2e
