// Status LEDs as the registered lamp functions see them. One trace token per LED timer
// period: "G" green lit, "R" red lit, "." dark (green first). The slow period is 200 ms =
// 40 ticks, the fast one 50 ms = 10 ticks.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "demo_stack.h"

namespace {

bool greenLamp = false;
bool redLamp = false;
int greenCalls = 0;
int redCalls = 0;
void greenInd(BOOL_T on) {
    greenLamp = on != CO_FALSE;
    greenCalls++;
}
void redInd(BOOL_T on) {
    redLamp = on != CO_FALSE;
    redCalls++;
}
int strayCalls = 0;
void strayInd(BOOL_T) {
    strayCalls++;
}

class LedTest : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        // Start from both LEDs dark and the pattern timer stopped.
        coLedSetGreen(CO_LED_STATE_OFF);
        greenLamp = redLamp = true;
        greenCalls = redCalls = strayCalls = 0;
    }
    void registerLamps() {
        ASSERT_EQ(coEventRegister_LED_GREEN(greenInd), RET_OK);
        ASSERT_EQ(coEventRegister_LED_RED(redInd), RET_OK);
        ASSERT_EQ(greenCalls, 1);
        ASSERT_EQ(redCalls, 1);
        ASSERT_FALSE(greenLamp);
        ASSERT_FALSE(redLamp);
        greenCalls = redCalls = 0;
    }
    static std::string trace(unsigned periods, unsigned ticksPerPeriod = 40) {
        std::string out;
        for (unsigned i = 0; i < periods; i++) {
            tick(ticksPerPeriod);
            if (!out.empty()) out += ' ';
            out += greenLamp ? 'G' : '.';
            out += redLamp ? 'R' : '.';
        }
        return out;
    }
};

struct PatternCase {
    const char *name;
    void (*setup)();
    unsigned ticksPerPeriod;
    std::string trace;
};
void PrintTo(const PatternCase &c, std::ostream *os) {
    *os << c.name;
}

const PatternCase kPatterns[] = {
    {"GreenBlinking", [] { coLedSetGreen(CO_LED_STATE_BLINKING); }, 40, ".. G. .. G. .. G. .. G."},
    {"GreenBlinkingRedSingleFlash",
     [] {
         coLedSetGreen(CO_LED_STATE_BLINKING);
         coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
     },
     40, ".R G. .. G. .. G. .R G. .. G. .. G."},
    {"BusOffRedOnGreenBlinking",
     [] {
         coLedSetGreen(CO_LED_STATE_BLINKING);
         coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
     },
     40, ".R GR .R GR .R GR"},
    {"PassiveRedFlashGreenOn",
     [] {
         coLedSetGreen(CO_LED_STATE_ON);
         coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
     },
     40, ".R G. G. G. G. G. GR G."},
    {"GreenFlickering", [] { coLedSetGreen(CO_LED_STATE_FLICKERING); }, 10, ".. G. .. G. .. G."},
    {"GreenFlickeringOnRunningSlowTimer",
     [] {
         coLedSetRed(CO_LED_STATE_FLASH_1);
         coLedSetGreen(CO_LED_STATE_FLICKERING);
     },
     40, ".R G. .. G. .. G. .R G."},
    {"GreenDoubleFlash", [] { coLedSetGreen(CO_LED_STATE_FLASH_2); }, 40,
     ".. G. .. G. .. .. .. .. .. G."},
    {"RedDoubleFlash", [] { coLedSetState(CO_LED_STATE_FLASH_2, CO_TRUE); }, 40,
     ".R .. .R .. .. .. .. .. .R .."},
    {"RedTripleFlash", [] { coLedSetState(CO_LED_STATE_FLASH_3, CO_TRUE); }, 40,
     ".R .. .R .. .R .. .. .. .. .. .R .."},
    // Several red conditions: the one of highest precedence is shown.
    {"SingleFlashBeatsTripleFlash",
     [] {
         coLedSetState(CO_LED_STATE_FLASH_3, CO_TRUE);
         coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
     },
     40, ".R .. .. .. .. .. .R .."},
    {"DoubleFlashBeatsSingleFlash",
     [] {
         coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
         coLedSetState(CO_LED_STATE_FLASH_2, CO_TRUE);
     },
     40, ".R .. .R .. .. .. .. .. .R .."},
    {"TripleFlashBeatsFlickering",
     [] {
         coLedSetState(CO_LED_STATE_FLASH_3, CO_TRUE);
         coLedSetState(CO_LED_STATE_FLICKERING, CO_TRUE);
     },
     40, ".R .. .R .. .R .. .. .. .. .. .R .."},
    {"BlinkingBeatsDoubleFlash",
     [] {
         coLedSetState(CO_LED_STATE_FLASH_2, CO_TRUE);
         coLedSetState(CO_LED_STATE_BLINKING, CO_TRUE);
     },
     40, ".R .. .R .. .R .."},
    {"OnBeatsBlinking",
     [] {
         coLedSetState(CO_LED_STATE_BLINKING, CO_TRUE);
         coLedSetState(CO_LED_STATE_ON, CO_TRUE);
     },
     40, ".R .R .R .R"},
};

class LedPatternTest : public LedTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(LedPatternTest, Trace) {
    registerLamps();
    GetParam().setup();
    const PatternCase &c = GetParam();
    const unsigned periods = static_cast<unsigned>(c.trace.size() + 1) / 3;  // "xx" tokens
    EXPECT_EQ(trace(periods, c.ticksPerPeriod), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Patterns, LedPatternTest, ::testing::ValuesIn(kPatterns),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LedTest, GreenAloneNeverCallsRed) {
    registerLamps();
    coLedSetGreen(CO_LED_STATE_BLINKING);
    trace(10);
    EXPECT_EQ(greenCalls, 9);
    EXPECT_EQ(redCalls, 0);
}

// Red conditions switched on and off one after the other; with green dark the timer stops
// when the last one goes.
TEST_F(LedTest, RedPrioritySequenceThenTimerStops) {
    registerLamps();
    coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
    EXPECT_EQ(trace(6), ".R .. .. .. .. ..");
    coLedSetState(CO_LED_STATE_ON, CO_TRUE);
    EXPECT_EQ(trace(4), ".R .R .R .R");
    coLedSetState(CO_LED_STATE_ON, CO_FALSE);
    EXPECT_EQ(trace(5), ".R .. .. .. ..");  // single flash again, from its first phase
    coLedSetState(CO_LED_STATE_ON, CO_TRUE);
    EXPECT_EQ(trace(1), "..");  // an odd tick: red lights only at its own, even tick
    EXPECT_EQ(trace(1), ".R");
    coLedSetState(CO_LED_STATE_ON, CO_FALSE);
    coLedSetState(CO_LED_STATE_FLASH_1, CO_FALSE);
    EXPECT_FALSE(redLamp);  // put out at once, no timer tick needed

    // The timer stopped: a running one would now be at an odd count, a new one starts even.
    const int calls = greenCalls + redCalls;
    EXPECT_EQ(trace(4), ".. .. .. ..");
    EXPECT_EQ(greenCalls + redCalls, calls);
    coLedSetGreen(CO_LED_STATE_BLINKING);
    EXPECT_EQ(trace(2), ".. G.");
}

TEST_F(LedTest, BusOnClearsPassiveAndBusOff) {
    registerLamps();
    coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(trace(3), ".R .R .R");
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    EXPECT_FALSE(redLamp);
    EXPECT_EQ(trace(3), ".. .. ..");
}

TEST_F(LedTest, GreenLeavingFlickeringRestartsSlowTimer) {
    registerLamps();
    coLedSetGreen(CO_LED_STATE_FLICKERING);
    EXPECT_EQ(trace(4, 10), ".. G. .. G.");
    coLedSetGreen(CO_LED_STATE_BLINKING);
    EXPECT_EQ(trace(12, 10), "G. G. G. .. .. .. .. G. G. G. G. ..");
}

TEST_F(LedTest, GreenLeavingFlickeringToOff) {
    registerLamps();
    coLedSetGreen(CO_LED_STATE_FLICKERING);
    EXPECT_EQ(trace(2, 10), ".. G.");
    coLedSetGreen(CO_LED_STATE_OFF);
    EXPECT_FALSE(greenLamp);
    const int calls = greenCalls;
    EXPECT_EQ(trace(4, 10), ".. .. .. ..");
    EXPECT_EQ(greenCalls, calls);
}

TEST_F(LedTest, GreenFollowsNmtState) {
    registerLamps();
    receive("000#0120");
    EXPECT_EQ(trace(4), ".. G. G. G.");
    receive("000#0220");
    EXPECT_EQ(trace(8), ".. G. .. .. .. .. .. G.");
    receive("000#8020");
    EXPECT_EQ(trace(4), ".. G. .. G.");
}

// A lamp registered later hears the LED's current output at once.
struct RegistrationCase {
    const char *name;
    void (*setup)();
    unsigned ticks;
    bool green, red;
};
void PrintTo(const RegistrationCase &c, std::ostream *os) {
    *os << c.name;
}

const RegistrationCase kRegistrations[] = {
    {"BothDark", [] {}, 80, false, false},
    {"GreenSteadyOn", [] { coLedSetGreen(CO_LED_STATE_ON); }, 80, true, false},
    {"RedSteadyOn", [] { coLedSetState(CO_LED_STATE_ON, CO_TRUE); }, 40, false, true},
    {"GreenSwitchedOffAfterBeingLit",
     [] {
         coLedSetGreen(CO_LED_STATE_ON);
         for (int i = 0; i < 80; i++) {
             coTimerTick();
             coCommTask();
         }
         coLedSetGreen(CO_LED_STATE_OFF);
     },
     0, false, false},
};

class LedRegistrationTest : public LedTest,
                            public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(LedRegistrationTest, CallsLampAtOnce) {
    const RegistrationCase &c = GetParam();
    c.setup();
    tick(c.ticks);
    ASSERT_EQ(coEventRegister_LED_GREEN(greenInd), RET_OK);
    EXPECT_EQ(greenCalls, 1);
    EXPECT_EQ(greenLamp, c.green);
    ASSERT_EQ(coEventRegister_LED_RED(redInd), RET_OK);
    EXPECT_EQ(redCalls, 1);
    EXPECT_EQ(redLamp, c.red);

    EXPECT_EQ(coEventRegister_LED_GREEN(strayInd), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_LED_RED(strayInd), RET_EVENT_NO_RESSOURCE);
    trace(6);
    EXPECT_EQ(strayCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Lamps, LedRegistrationTest, ::testing::ValuesIn(kRegistrations),
                         [](const auto &info) { return std::string(info.param.name); });

// With the tickless timer mode the pattern timer stops while both lamps are steady (its ticks
// would change nothing), so an idle device does not wake five times a second for it; a new
// state starts it again. With the periodic tick it keeps running, as it always did.
struct SteadyCase {
    const char *name;
    bool tickless;
};
void PrintTo(const SteadyCase &c, std::ostream *os) {
    *os << c.name;
}
void noSync() {}  // the test counts the ticks itself

class LedSteadyTest : public LedTest, public ::testing::WithParamInterface<SteadyCase> {
protected:
    void SetUp() override {
        LedTest::SetUp();
        coTimerSetTickless(GetParam().tickless ? noSync : nullptr);
    }
    void TearDown() override {
        coTimerSetTickless(nullptr);
        LedTest::TearDown();
    }
};

TEST_P(LedSteadyTest, PatternTimerWhileBothLampsAreSteady) {
    registerLamps();
    receive("620#2B17100000000000");  // heartbeat off: the pattern timer is the only one
    sent();
    EXPECT_EQ(coTimerNextDue(), CO_TIMER_NEVER) << "both dark";

    coLedSetGreen(CO_LED_STATE_ON);
    EXPECT_EQ(coTimerNextDue(), 40u);
    EXPECT_EQ(trace(5), ".. G. G. G. G.");
    if (GetParam().tickless) {
        EXPECT_EQ(coTimerNextDue(), CO_TIMER_NEVER) << "green on, red off";
    } else {
        EXPECT_LE(coTimerNextDue(), 40u);
    }
    const int calls = greenCalls + redCalls;

    // error passive: red single flash, from its next own tick on, in either mode
    coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    EXPECT_LE(coTimerNextDue(), 40u);
    const std::string t = trace(6);
    EXPECT_EQ(std::count(t.begin(), t.end(), 'R'), 1) << t;
    EXPECT_EQ(std::count(t.begin(), t.end(), 'G'), 6) << t;
    EXPECT_GT(greenCalls + redCalls, calls);

    // bus on again: steady once more, and the timer stops again in the tickless mode
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    EXPECT_EQ(trace(6), "G. G. G. G. G. G.");
    if (GetParam().tickless) {
        EXPECT_EQ(coTimerNextDue(), CO_TIMER_NEVER);
    }
}

const SteadyCase kSteadyCases[] = {{"PeriodicTick", false}, {"Tickless", true}};
INSTANTIATE_TEST_SUITE_P(Modes, LedSteadyTest, ::testing::ValuesIn(kSteadyCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
