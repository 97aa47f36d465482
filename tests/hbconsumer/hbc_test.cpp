// The heartbeat consumer (0x1016) of the test device (node 0x30, tests/hbconsumer/device), the
// whole stack on the recording driver double with time driven by hand: the CiA 301 rules of
// the entries over SDO, supervision from the first heartbeat, the time-out's EMCY, indication
// and error behaviour, and the resets.
#include <string>
#include <vector>

#include "demo_stack.h"
#include "hbc_device.h"
#include "hbc_events.h"

extern "C" {
#include "ico_odaccess.h"
}

using frames::le32;
using frames::mux;
using frames::withId;

namespace {

// SDO abort codes of the 0x1016 rules.
constexpr uint32_t kAbortIncompatible = 0x06040043u;  // a second time for one node
constexpr uint32_t kAbortInvalid = 0x06090030u;       // reserved byte set
constexpr uint32_t kAbortReadOnly = 0x06010002u;      // sub 0

// The EMCY of a time-out of node 5: 0x8130, generic bit, the node-id first.
constexpr char kNode5Lost[] = "0B0#3081010500000000";
constexpr char kNode6Lost[] = "0B0#3081010600000000";

UNSIGNED32 entry(unsigned node, unsigned ms) {
    return static_cast<UNSIGNED32>(node) << 16 | ms;
}

// Heartbeat consumer indications, in call order: "<node> <event> <state>".
std::vector<std::string> told;
void hbcInd(UNSIGNED8 nodeId, CO_ERRCTRL_T event, CO_NMT_STATE_T nmtState) {
    told.push_back(std::to_string(nodeId) + " " + hbcEventName(event) + " " +
                   std::to_string(static_cast<int>(nmtState)));
}

class HbConsumer : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        told.clear();
        ASSERT_EQ(coEventRegister_HBC(hbcInd), RET_OK);
        sent();
    }

    static std::vector<std::string> takeTold() {
        std::vector<std::string> t;
        t.swap(told);
        return t;
    }

    // One expedited download to node 0x30; the server's answer.
    static std::string sdoWrite(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED32 value,
                                unsigned size = 4) {
        const uint32_t cs = 0x23u | ((4u - size) << 2u);
        sent();
        receive("630#" + frames::hex({cs}) + mux(index, sub) + le32(value));
        const auto answers = withId(sent(), "5B0");
        return answers.size() == 1 ? answers[0] : "answers: " + std::to_string(answers.size());
    }
    static std::string accepted(UNSIGNED16 index, UNSIGNED8 sub) {
        return "5B0#60" + mux(index, sub) + "00000000";
    }
    static std::string aborted(UNSIGNED16 index, UNSIGNED8 sub, uint32_t code) {
        return "5B0#80" + mux(index, sub) + le32(code);
    }
    static UNSIGNED32 entryValue(UNSIGNED8 sub) {
        UNSIGNED32 v = 0xDEADBEEFu;
        EXPECT_EQ(coOdGetObj_u32(0x1016, sub, &v), RET_OK);
        return v;
    }
    static void start() {
        receive("000#0130");
        ASSERT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    }
    static std::vector<std::string> emcys() { return withId(sent(), "0B0"); }
};

// ---- the entries: CiA 301 rules of a download, in order on one device --------------------

struct Download {
    UNSIGNED8 sub;
    UNSIGNED32 value;
    uint32_t abort;  // 0: accepted
    const char *why;
};

TEST_F(HbConsumer, DownloadsFollowTheRulesOfTheEntries) {
    EXPECT_EQ(entryValue(1), HBC_DEVICE_ENTRY1_DEFAULT);  // node 5, 200 ms
    const Download rules[] = {
        {2, entry(5, 100), kAbortIncompatible, "node 5 has a time in sub 1"},
        {2, entry(5, 0), 0, "a time of 0 leaves the entry unused"},
        {3, entry(5, 0), 0, "as many unused entries of a node as wanted"},
        {1, entry(5, 300), 0, "an entry may take a new time for its own node"},
        {2, entry(0, 100), 0, "node-id 0: unused"},
        {3, entry(0, 100), 0, "and again"},
        {2, entry(128, 100), 0, "node-id above 127: unused"},
        {3, entry(255, 100), 0, "and again"},
        {2, entry(6, 100), 0, "another node"},
        {3, entry(6, 150), kAbortIncompatible, "node 6 has a time in sub 2"},
        {3, entry(127, 150), 0, "node 127 is a node"},
        {1, 0x01000000u | entry(7, 100), kAbortInvalid, "the top byte is reserved"},
        {1, 0, 0, "sub 1 unused"},
        {2, entry(5, 100), 0, "node 5 is free again"},
    };
    for (const Download &d : rules) {
        SCOPED_TRACE(d.why);
        const UNSIGNED32 before = entryValue(d.sub);
        EXPECT_EQ(sdoWrite(0x1016, d.sub, d.value),
                  d.abort == 0 ? accepted(0x1016, d.sub) : aborted(0x1016, d.sub, d.abort));
        EXPECT_EQ(entryValue(d.sub), d.abort == 0 ? d.value : before);
    }
    EXPECT_EQ(entryValue(1), 0u);
    EXPECT_EQ(entryValue(2), entry(5, 100));
    EXPECT_EQ(entryValue(3), entry(127, 150));
    // sub 0 is the number of entries, read-only
    EXPECT_EQ(sdoWrite(0x1016, 0, 2, 1), aborted(0x1016, 0, kAbortReadOnly));
    UNSIGNED8 count = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1016, 0, &count), RET_OK);
    EXPECT_EQ(count, CO_ERR_CTRL_CNT);
}

// ---- supervision: scenarios on the line, time in 5 ms ticks -------------------------------

// A frame from the line (none: ""), then ticks; what the application was told and the EMCY
// frames meanwhile.
struct Step {
    std::string rx;
    unsigned ticks;
    std::vector<std::string> told;
    std::vector<std::string> emcy;
};
struct Scenario {
    const char *name;
    std::vector<UNSIGNED32> entries;  // 0x1016 sub 1.. written first
    std::vector<Step> steps;
};
void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

// Node 5 at 200 ms: its timer runs 41 ticks from a heartbeat (the time and one tick, so that
// a heartbeat that came late in its tick is not reported early): after 40 quiet ticks the
// node is still alive, at the 41st it is reported.
const Scenario kScenarios[] = {
    {"SilentNodeIsNeverReported", {}, {{"", 1000, {}, {}}}},
    {"HeartbeatsWithinTheTimeKeepItAlive",
     {},
     {{"705#05", 40, {"5 started 5"}, {}},
      {"705#05", 40, {}, {}},
      {"705#05", 40, {}, {}},
      {"", 1, {"5 timed out 0"}, {kNode5Lost}},
      {"", 1000, {}, {}}}},
    {"ReportedOnceThenStartsAgainWithTheNextHeartbeat",
     {},
     {{"705#7F", 41, {"5 started 127", "5 timed out 0"}, {kNode5Lost}},
      {"", 400, {}, {}},
      {"705#7F", 40, {"5 started 127"}, {}},
      {"", 1, {"5 timed out 0"}, {kNode5Lost}}}},
    {"StateChangesAreTold",
     {},
     {{"705#7F", 10, {"5 started 127"}, {}},
      {"705#7F", 10, {}, {}},
      {"705#05", 10, {"5 new state 5"}, {}},
      {"705#04", 10, {"5 new state 4"}, {}},
      {"705#84", 10, {}, {}},  // bit 7 is reserved
      {"705#7F", 10, {"5 new state 127"}, {}}}},
    {"BootUpEndsSupervisionUntilTheNextHeartbeat",
     {},
     {{"705#05", 20, {"5 started 5"}, {}},
      {"705#00", 400, {"5 boot-up 127"}, {}},
      {"705#7F", 41, {"5 started 127", "5 timed out 0"}, {kNode5Lost}},
      {"705#00", 1, {"5 boot-up 127"}, {}}}},
    {"OnlyTheEntriesNodeCounts",
     {},
     {{"706#05", 100, {}, {}},
      {"785#05", 100, {}, {}},    // not error control
      {"705#R1", 100, {}, {}},    // a remote frame is no heartbeat
      {"705#0500", 100, {}, {}},  // nor one of two bytes
      {"00000705#05", 100, {}, {}}}},
    {"EachEntryOnItsOwnTime",
     {entry(5, 200), entry(6, 100)},
     {{"705#05", 0, {"5 started 5"}, {}},
      {"706#7F", 20, {"6 started 127"}, {}},
      {"", 1, {"6 timed out 0"}, {kNode6Lost}},
      {"705#05", 40, {}, {}},
      {"", 1, {"5 timed out 0"}, {kNode5Lost}}}},
    {"UnusedEntriesSuperviseNothing",
     {entry(5, 0), entry(0, 100), entry(200, 100)},
     {{"705#05", 100, {}, {}}, {"700#05", 100, {}, {}}}},
    {"TimeRoundedUpToWholeTicks",
     {entry(5, 12)},  // 12 ms: 3 ticks, and one
     {{"705#05", 3, {"5 started 5"}, {}}, {"", 1, {"5 timed out 0"}, {kNode5Lost}}}},
};

class HbConsumerScenario : public HbConsumer, public ::testing::WithParamInterface<Scenario> {};

TEST_P(HbConsumerScenario, OnTheLine) {
    const Scenario &s = GetParam();
    for (size_t i = 0; i < s.entries.size(); i++) {
        const UNSIGNED8 sub = static_cast<UNSIGNED8>(i + 1u);
        ASSERT_EQ(sdoWrite(0x1016, sub, s.entries[i]), accepted(0x1016, sub));
    }
    sent();
    for (size_t i = 0; i < s.steps.size(); i++) {
        const Step &step = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " " + step.rx);
        if (!step.rx.empty()) receive(step.rx);
        tick(step.ticks);
        EXPECT_EQ(takeTold(), step.told);
        EXPECT_EQ(emcys(), step.emcy);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HbConsumerScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the time-out's error behaviour (0x1029 sub 1), as on bus-off -------------------------

struct BehaviourCase {
    const char *name;
    UNSIGNED8 behaviour;
    const char *nmt;  // the command that brings the node into its state first ("" none)
    CO_NMT_STATE_T before, after;
    bool emcy;  // a stopped node sends none
};
void PrintTo(const BehaviourCase &c, std::ostream *os) {
    *os << c.name;
}

const BehaviourCase kBehaviours[] = {
    {"OperationalToPreOperational", 0, "000#0130", CO_NMT_STATE_OPERATIONAL, CO_NMT_STATE_PREOP,
     true},
    {"OperationalToStopped", 2, "000#0130", CO_NMT_STATE_OPERATIONAL, CO_NMT_STATE_STOPPED, true},
    {"OperationalStays", 1, "000#0130", CO_NMT_STATE_OPERATIONAL, CO_NMT_STATE_OPERATIONAL, true},
    {"PreOperationalStays", 2, "", CO_NMT_STATE_PREOP, CO_NMT_STATE_PREOP, true},
    {"StoppedStaysAndSendsNoEmcy", 0, "000#0230", CO_NMT_STATE_STOPPED, CO_NMT_STATE_STOPPED,
     false},
};

class HbConsumerBehaviour : public HbConsumer,
                            public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(HbConsumerBehaviour, AppliesAtTheTimeOut) {
    const BehaviourCase &c = GetParam();
    ASSERT_EQ(sdoWrite(0x1029, 1, c.behaviour, 1), accepted(0x1029, 1));
    if (*c.nmt != 0) receive(c.nmt);
    ASSERT_EQ(coNmtGetState(), c.before);
    receive("705#05");
    tick(40);
    EXPECT_EQ(coNmtGetState(), c.before);
    tick(1);
    EXPECT_EQ(coNmtGetState(), c.after);
    EXPECT_EQ(takeTold(), (std::vector<std::string>{"5 started 5", "5 timed out 0"}));
    EXPECT_EQ(emcys(), c.emcy ? std::vector<std::string>{kNode5Lost} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, HbConsumerBehaviour, ::testing::ValuesIn(kBehaviours),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- changes of the entries and the resets ------------------------------------------------

TEST_F(HbConsumer, ChangedEntryWaitsForTheNextHeartbeat) {
    receive("705#05");
    tick(20);
    ASSERT_EQ(sdoWrite(0x1016, 1, entry(5, 300)), accepted(0x1016, 1));
    tick(400);  // no time-out of the old time, nor of the new one: nothing heard since
    EXPECT_EQ(takeTold(), std::vector<std::string>{"5 started 5"});
    receive("705#05");
    tick(60);
    EXPECT_EQ(takeTold(), std::vector<std::string>{"5 started 5"});
    tick(1);
    EXPECT_EQ(takeTold(), std::vector<std::string>{"5 timed out 0"});
    EXPECT_EQ(emcys(), std::vector<std::string>{kNode5Lost});
    // a typed write of the application is a change too
    receive("705#05");
    ASSERT_EQ(coOdPutObj_u32(0x1016, 1, entry(5, 0)), RET_OK);
    tick(400);
    EXPECT_EQ(takeTold(), std::vector<std::string>{"5 started 5"});
    EXPECT_EQ(emcys(), std::vector<std::string>{});
}

TEST_F(HbConsumer, ResetCommunicationRestoresTheEntriesAndWaitsForFirstHeartbeats) {
    ASSERT_EQ(sdoWrite(0x1016, 2, entry(6, 100)), accepted(0x1016, 2));
    receive("705#05");
    receive("706#05");
    takeTold();
    receive("000#8230");  // reset communication
    EXPECT_EQ(entryValue(1), HBC_DEVICE_ENTRY1_DEFAULT);
    EXPECT_EQ(entryValue(2), 0u);
    tick(400);
    receive("706#05");  // sub 2 is unused again
    tick(400);
    EXPECT_EQ(takeTold(), std::vector<std::string>{});
    EXPECT_EQ(emcys(), std::vector<std::string>{});
    receive("705#05");
    tick(41);
    EXPECT_EQ(takeTold(), (std::vector<std::string>{"5 started 5", "5 timed out 0"}));
}

TEST_F(HbConsumer, ResetNodeLikewise) {
    receive("705#05");
    receive("000#8130");  // reset node
    tick(400);
    EXPECT_EQ(takeTold(), std::vector<std::string>{"5 started 5"});
    EXPECT_EQ(emcys(), std::vector<std::string>{});
}

// ---- the indication and the EMCY veto -----------------------------------------------------

void laterInd(UNSIGNED8, CO_ERRCTRL_T, CO_NMT_STATE_T) {
    told.push_back("later");
}
RET_T vetoEmcy(UNSIGNED16, const UNSIGNED8 *) {
    return RET_INVALID_PARAMETER;
}

TEST_F(HbConsumer, IndicationsLastRegisteredFirstAndNoMoreThanTheSlots) {
    // the fixture's indication takes the first of CO_EVENT_HBC_CNT (2) slots
    ASSERT_EQ(coEventRegister_HBC(laterInd), RET_OK);
    EXPECT_EQ(coEventRegister_HBC(laterInd), RET_EVENT_NO_RESSOURCE);
    receive("705#05");
    EXPECT_EQ(takeTold(), (std::vector<std::string>{"later", "5 started 5"}));
}

TEST_F(HbConsumer, ApplicationMaySuppressTheEmcyNotTheIndication) {
    ASSERT_EQ(coEventRegister_EMCY(vetoEmcy), RET_OK);
    receive("705#05");
    tick(41);
    EXPECT_EQ(takeTold(), (std::vector<std::string>{"5 started 5", "5 timed out 0"}));
    EXPECT_EQ(emcys(), std::vector<std::string>{});
}

// The EMCY of a time-out goes to the error history like any other.
TEST_F(HbConsumer, TimeOutIsInTheErrorHistory) {
    receive("705#05");
    tick(41);
    UNSIGNED32 newest = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1003, 1, &newest), RET_OK);
    EXPECT_EQ(newest, 0x05008130u);  // first manufacturer byte in bits 24..31
}

// ---- the dictionary binding of this build --------------------------------------------

// Error control shares its family with the consumer here: 0x1016 goes to the consumer, and
// error control's own entries keep the rule of their types, as in a build without it (8 and
// 16 bits take any value; a 32-bit entry that claims limits is refused by the generic check).
TEST_F(HbConsumer, ErrorControlEntriesKeepTheirRuleBesideTheConsumer) {
    constexpr UNSIGNED16 RWN = CO_OD_READABLE | CO_OD_WRITABLE | CO_OD_NUMERIC;
    constexpr UNSIGNED16 L = CO_OD_HAS_LIMITS;
    const CO_OD_ASSIGN_T assign[] = {
        {0x1016, 1, 1, CO_ODTYPE_ARRAY, 0}, {0x1017, 1, 0, CO_ODTYPE_VAR, 1},
        {0x1029, 1, 1, CO_ODTYPE_ARRAY, 2}, {0x5000, 1, 0, CO_ODTYPE_VAR, 3},
        {0x5001, 1, 0, CO_ODTYPE_VAR, 4},
    };
    const CO_OBJECT_DESC_T desc[] = {
        {1, CO_DTYPE_U32_ERRCTRL, 0x1016, RWN | L, 0, 0, 0},
        {0, CO_DTYPE_U16_ERRCTRL, 0x1017, RWN | L, 0, 0, 0},
        {1, CO_DTYPE_U8_ERRCTRL, 0x1029, RWN | L, 0, 0, 0},
        {0, CO_DTYPE_U32_ERRCTRL, 0x5000, RWN | L, 0, 0, 0},
        {0, CO_DTYPE_U32_ERRCTRL, 0x5001, RWN, 0, 0, 0},
    };
    const CO_OD_DATA_VARIABLES_T vars = {};
    coOdInitOdPtr(assign, 5, desc, 5, nullptr, &vars);
    const UNSIGNED8 ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const UNSIGNED8 node5[4] = {0x64, 0x00, 0x05, 0x00};
    EXPECT_EQ(icoOdCheckObjLimits(&desc[0], ones), RET_SDO_INVALID_VALUE);  // reserved byte
    EXPECT_EQ(icoOdCheckObjLimits(&desc[0], node5), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(&desc[1], ones), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(&desc[2], ones), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(&desc[3], ones), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(icoOdCheckObjLimits(&desc[4], ones), RET_OK);
}

// Error control's own objects work as before beside the consumer: a producer time.
TEST_F(HbConsumer, ProducerHeartbeatBesideTheConsumer) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 100, 2), accepted(0x1017, 0));
    tick(40);
    EXPECT_EQ(withId(sent(), "730").size(), 2u);  // after 20 and after 40 ticks
}

}  // namespace
