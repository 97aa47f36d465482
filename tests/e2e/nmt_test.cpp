// NMT commands from the master: heartbeat state byte, console lines and the LED line.
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using comaster::Frame;
using comaster::NmtCommand;

// "> " ESC[1m ESC[32m G "  " ESC[1m ESC[31m R ESC[0m CR, G and R 'O' or ' '.
const std::string kLedHead = "> \033[1m\033[32m";
const std::string kLedMid = "  \033[1m\033[31m";
const std::string kLedTail = "\033[0m\r";
const size_t kLedLen = kLedHead.size() + 1 + kLedMid.size() + 1 + kLedTail.size();

struct Led {
    char green, red;
};

bool ledLineAt(const std::string &s, size_t at, Led *led = nullptr) {
    if (s.size() < at + kLedLen || s.compare(at, kLedHead.size(), kLedHead) != 0) return false;
    const size_t g = at + kLedHead.size();
    const size_t r = g + 1 + kLedMid.size();
    if (s.compare(g + 1, kLedMid.size(), kLedMid) != 0) return false;
    if (s.compare(r + 1, kLedTail.size(), kLedTail) != 0) return false;
    if ((s[g] != 'O' && s[g] != ' ') || (s[r] != 'O' && s[r] != ' ')) return false;
    if (led != nullptr) *led = {s[g], s[r]};
    return true;
}

// Every LED line from byte offset from on; a malformed one fails the test.
std::vector<Led> ledLines(const std::string &s, size_t from) {
    std::vector<Led> leds;
    for (size_t at = s.find("> \033", from); at != std::string::npos;
         at = s.find("> \033", at + 1)) {
        Led led;
        EXPECT_TRUE(ledLineAt(s, at, &led)) << "malformed LED line at " << at;
        leds.push_back(led);
    }
    return leds;
}

struct NmtStep {
    const char *name;
    NmtCommand cmd;
    uint8_t target;              // 0 = broadcast
    bool bootup;                 // a reset: boot-up message first
    uint8_t state;               // heartbeat state afterwards
    std::vector<int> indicated;  // states reported to nmtInd, in order
};

class Nmt : public DemoOnBus {};

TEST_F(Nmt, CommandsChangeHeartbeatAndConsole) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<NmtStep> steps = {
        {"start", NmtCommand::Start, kNode, false, 0x05, {5}},
        {"stop", NmtCommand::Stop, kNode, false, 0x04, {4}},
        {"pre-operational (all nodes)", NmtCommand::PreOperational, 0, false, 0x7F, {127}},
        {"start (all nodes)", NmtCommand::Start, 0, false, 0x05, {5}},
        {"reset node", NmtCommand::ResetNode, kNode, true, 0x7F, {128, 129, 127}},
        {"start again", NmtCommand::Start, kNode, false, 0x05, {5}},
        {"reset communication", NmtCommand::ResetComm, kNode, true, 0x7F, {129, 127}},
    };
    constexpr uint32_t hbId = 0x700u + kNode;
    size_t console = demo.out().size();
    for (const NmtStep &step : steps) {
        SCOPED_TRACE(step.name);
        const size_t from = master.mark();
        ASSERT_EQ(master.nmt(step.cmd, step.target), 0);
        size_t at = from;
        if (step.bootup) {
            ASSERT_TRUE(master.waitFor([](const Frame &f) { return f.id == hbId; },
                                       kHeartbeatWaitMs, from, &at));
            EXPECT_EQ(master.log()[at].frame.str(), "720#00") << "boot-up comes first";
        }
        // a heartbeat already on its way may still carry the old state
        const uint8_t state = step.state;
        auto hb = master.waitFor(
            [state](const Frame &f) { return f.id == hbId && f.len == 1 && f.data[0] == state; },
            kHeartbeatWaitMs, at);
        ASSERT_TRUE(hb) << "no heartbeat with state " << int(state);

        for (int state : step.indicated) {
            const std::string line = "nmtInd: New NMT state " + std::to_string(state) + "\n";
            size_t end = demo.waitOut(line, console);
            ASSERT_NE(end, std::string::npos) << line << demo.out().substr(console);
            EXPECT_TRUE(ledLineAt(demo.out(), end)) << "LED line after " << line;
            console = end;
        }
    }
}

// Another node's boot-up message reaches the error control indication.
TEST_F(Nmt, BootupOfAnotherNode) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const size_t console = demo.out().size();
    ASSERT_EQ(master.send(Frame::parse("705#00")), 0);
    const size_t end = demo.waitOut("hbInd: HB Event 0 node 5 nmtState: 127\n", console);
    ASSERT_NE(end, std::string::npos) << demo.out().substr(console);
    EXPECT_TRUE(ledLineAt(demo.out(), end));
}

// The green LED blinks in pre-operational and stays on in operational; the red one is off.
TEST_F(Nmt, LedLineFollowsState) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    size_t from = demo.out().size();
    master.pump(1000);
    std::vector<Led> preop = ledLines(demo.out(), from);
    bool greenOn = false, greenOff = false;
    for (const Led &l : preop) {
        greenOn |= l.green == 'O';
        greenOff |= l.green == ' ';
        EXPECT_EQ(l.red, ' ');
    }
    EXPECT_TRUE(greenOn && greenOff) << "green blinks in pre-operational";

    ASSERT_NO_FATAL_FAILURE(nmtAndHeartbeat(NmtCommand::Start, 0x05));
    master.pump(300);  // the LED takes its new state within two of its ticks
    from = demo.out().size();
    master.pump(1000);
    std::vector<Led> op = ledLines(demo.out(), from);
    for (const Led &l : op) EXPECT_EQ(l.green, 'O');
    std::vector<Led> all = ledLines(demo.out(), 0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().green, 'O') << "green on in operational";
}

}  // namespace
}  // namespace e2e
