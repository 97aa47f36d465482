// SYNC consumer and producer, and the synchronous PDOs they drive, on the SYNC test device:
// frames in through the receive ring, frames out through the transmit queue, time by hand.

#include <string>
#include <vector>

#include "sync_fixture.h"

using namespace synctest;

namespace {

void recordPdo(UNSIGNED16 pdoNr) {
    calls().push_back("pdo:" + std::to_string(pdoNr));
}
void recordSync(UNSIGNED8 counter) {
    calls().push_back("sync:" + std::to_string(counter));
}

// Which SYNCs of a sequence a TPDO went out at: one character per SYNC, 'x' sent, '.' not.
std::string pattern(const std::vector<std::vector<std::string>> &perSync, const std::string &id) {
    std::string p;
    for (const auto &frames : perSync) p += withId(frames, id).empty() ? '.' : 'x';
    return p;
}

// ---- cyclic types, counter and start value ----------------------------------------------

struct CountCase {
    const char *name;
    UNSIGNED8 overflow;         // 0x1019
    UNSIGNED8 type;             // TPDO 2 transmission type
    UNSIGNED8 start;            // TPDO 2 SYNC start value
    std::vector<int> counters;  // one SYNC each: its counter byte, -1 for none
    const char *sentAt;         // 'x' where TPDO 2 must go out
};

const CountCase kCountCases[] = {
    {"type1_every_sync", 0, 1, 0, {-1, -1, -1, -1}, "xxxx"},
    {"type3_every_third_from_the_first", 0, 3, 0, {-1, -1, -1, -1, -1, -1, -1}, "..x..x."},
    {"start_value_names_the_first_sync", 4, 1, 3, {1, 2, 3, 4, 1}, "..xxx"},
    {"start_value_sets_the_phase", 4, 2, 3, {1, 2, 3, 4, 1, 2, 3, 4}, "...x.x.x"},
    {"start_value_0_counts_from_the_first", 4, 2, 0, {3, 4, 1, 2}, ".x.x"},
    {"start_value_without_counter_ignored", 0, 2, 3, {-1, -1, -1, -1}, ".x.x"},
    // 0x1019 = 0: a counter byte on the line is not the node's counter
    {"counter_byte_ignored_when_0x1019_is_0", 0, 1, 3, {1, 2, 3}, "xxx"},
    {"type240", 0, 240, 0, {-1, -1}, ".."},
};

class SyncCount : public SyncDevice, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SyncCount, TransmitsAtTheRightSyncs) {
    const CountCase &c = GetParam();
    runSteps({{0x1019, 0, c.overflow, 1, 0}});
    setTpdo(2, c.type, c.start);
    start();
    std::vector<std::vector<std::string>> perSync;
    for (int counter : c.counters) {
        if (counter < 0) {
            sync();
        } else {
            sync(static_cast<unsigned>(counter));
        }
        perSync.push_back(sent());
    }
    EXPECT_EQ(pattern(perSync, "291"), c.sentAt);
    // TPDO 1 (type 1) keeps going out at every SYNC whatever TPDO 2 does
    EXPECT_EQ(pattern(perSync, "191"), std::string(c.counters.size(), 'x'));
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncCount, ::testing::ValuesIn(kCountCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncDevice, SynchronousTpdoCarriesTheValuesAtTheSync) {
    start();
    syncDevU16[1] = 0x1234;  // input A
    syncDevU16[0] = 0x00AB;  // output
    syncDevU32[0] = 0x11223344;
    sync();
    sync();
    sync();
    const auto out = sent();
    EXPECT_EQ(withId(out, "191"), std::vector<std::string>(3, "191#3412AB00"));
    EXPECT_EQ(withId(out, "291"), std::vector<std::string>{"291#44332211"});
}

TEST_F(SyncDevice, NothingSynchronousWithoutSyncOrOutsideOperational) {
    // Pre-operational: a SYNC sends no PDO
    sync();
    EXPECT_TRUE(withId(sent(), "191").empty());
    start();
    // Operational: the requests of synchronous types return RET_OK and wait for the SYNC
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    EXPECT_EQ(coPdoReqNr(3, 0), RET_OK);
    tick(400);  // two seconds without SYNC
    EXPECT_EQ(sent(), std::vector<std::string>{});
    receive("000#0211");  // stopped
    sync();
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(SyncDevice, RemoteFrameOnTheSyncIdentifierIsNoSync) {
    start();
    receive("080#R");
    EXPECT_TRUE(withId(sent(), "191").empty());
}

// Type 0: sent at the SYNC after an application event, once per event.
TEST_F(SyncDevice, AcyclicTypeSendsAtTheNextSyncAfterAnEvent) {
    start();
    // entering Operational counts as the first event: the start value goes out once
    sync();
    EXPECT_EQ(withId(sent(), "391"), std::vector<std::string>{"391#0000"});
    sync();
    EXPECT_TRUE(withId(sent(), "391").empty());

    syncDevU16[1] = 7;
    EXPECT_EQ(coPdoReqNr(3, 0), RET_OK);
    EXPECT_EQ(coPdoReqObj(0x2000, 2, 0), RET_OK);  // mapped in TPDO 1 and 3: both asked
    EXPECT_TRUE(withId(sent(), "391").empty());
    syncDevU16[1] = 8;  // sampled at the SYNC, not at the request
    sync();
    EXPECT_EQ(withId(sent(), "391"), std::vector<std::string>{"391#0800"});
    sync();
    EXPECT_TRUE(withId(sent(), "391").empty());
}

TEST_F(SyncDevice, ReconfiguredTpdoCountsFromItsNextSync) {
    start();
    sync();
    sync();  // TPDO 2 (type 3) has counted two
    sent();
    setTpdo(2, 3);
    sync();
    sync();
    EXPECT_TRUE(withId(sent(), "291").empty());
    sync();
    EXPECT_EQ(withId(sent(), "291").size(), 1u);
}

// ---- synchronous receive PDOs -----------------------------------------------------------

TEST_F(SyncDevice, SynchronousRpdoAppliedAtTheNextSync) {
    ASSERT_EQ(coEventRegister_PDO(recordPdo), RET_OK);
    start();
    receive("211#3412");
    EXPECT_EQ(syncDevU16[0], 0u);  // not on reception
    EXPECT_TRUE(calls().empty());
    receive("211#7856");  // the last frame before the SYNC counts
    sync();
    EXPECT_EQ(syncDevU16[0], 0x5678u);
    EXPECT_EQ(calls(), std::vector<std::string>{"pdo:1"});
    // TPDO 1 sampled before the RPDO was applied: the new output shows at the next SYNC
    sync();
    EXPECT_EQ(withId(sent(), "191"), (std::vector<std::string>{"191#00000000", "191#00007856"}));
    EXPECT_EQ(calls(), std::vector<std::string>{"pdo:1"});  // nothing new, nothing applied
}

struct RxTypeCase {
    const char *name;
    UNSIGNED8 type;
    bool onReception;
};

class SyncRxType : public SyncDevice, public ::testing::WithParamInterface<RxTypeCase> {};

TEST_P(SyncRxType, AppliedWhenItsTypeSays) {
    runSteps({{0x1400, 1, 0x80000211u, 4, 0},
              {0x1400, 2, GetParam().type, 1, 0},
              {0x1400, 1, 0x211u, 4, 0}});
    start();
    receive("211#3412");
    EXPECT_EQ(syncDevU16[0], GetParam().onReception ? 0x1234u : 0u);
    sync();
    EXPECT_EQ(syncDevU16[0], 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(Types, SyncRxType,
                         ::testing::Values(RxTypeCase{"type0", 0, false},
                                           RxTypeCase{"type240", 240, false},
                                           RxTypeCase{"type254", 254, true},
                                           RxTypeCase{"type255", 255, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncDevice, ShortSynchronousRpdoRaisesEmcyAndIsNotApplied) {
    start();
    receive("211#34");
    EXPECT_EQ(withId(sent(), "091"), std::vector<std::string>{"091#1082010100000000"});
    sync();
    EXPECT_EQ(syncDevU16[0], 0u);
}

TEST_F(SyncDevice, RpdoReceivedBeforeLeavingOperationalIsNotAppliedLater) {
    start();
    receive("211#3412");
    receive("000#8011");  // pre-operational
    receive("000#0111");  // operational again
    sync();
    EXPECT_EQ(syncDevU16[0], 0u);
}

TEST_F(SyncDevice, RpdoMadeAsynchronousDropsWhatItKeptForTheSync) {
    start();
    receive("211#3412");
    runSteps({{0x1400, 1, 0x80000211u, 4, 0}, {0x1400, 2, 254, 1, 0}, {0x1400, 1, 0x211u, 4, 0}});
    sync();
    EXPECT_EQ(syncDevU16[0], 0u);
}

// ---- synchronous window ----------------------------------------------------------------

struct WindowCase {
    const char *name;
    UNSIGNED32 window;  // 0x1007, us
    unsigned ticks;     // between the SYNC and the RPDO
    bool applied;
};

class SyncWindowRx : public SyncDevice, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SyncWindowRx, RpdoOutsideTheWindowIsNotApplied) {
    const WindowCase &c = GetParam();
    runSteps({{0x1007, 0, c.window, 4, 0}});
    start();
    sync();
    tick(c.ticks);
    receive("211#3412");
    sync();
    EXPECT_EQ(syncDevU16[0], c.applied ? 0x1234u : 0u);
    // the next SYNC opens the window again
    receive("211#7856");
    sync();
    EXPECT_EQ(syncDevU16[0], 0x5678u);
}

// 10000 us are two ticks of 5 ms
INSTANTIATE_TEST_SUITE_P(Cases, SyncWindowRx,
                         ::testing::Values(WindowCase{"inside", 10000, 1, true},
                                           WindowCase{"after_its_end", 10000, 2, false},
                                           WindowCase{"long_after", 10000, 50, false},
                                           WindowCase{"no_window", 0, 50, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncDevice, TpdoStillWaitingWhenTheWindowEndsIsNotSent) {
    runSteps({{0x1007, 0, 10000, 4, 0}});
    start();
    fakedrv::refuseWrites(-1);  // the line is busy: the frames wait in the queue
    sync();
    tick(1);
    fakedrv::refuseWrites(0);
    run();
    EXPECT_EQ(withId(sent(), "191").size(), 1u);  // inside the window it still goes

    fakedrv::refuseWrites(-1);
    sync();
    tick(2);  // the window ends
    fakedrv::refuseWrites(0);
    run();
    tick(5);
    EXPECT_TRUE(withId(sent(), "191").empty());
    // the queue was left consistent: the next cycle goes out as usual
    sync();
    EXPECT_EQ(withId(sent(), "191").size(), 1u);
}

// ---- time-out ------------------------------------------------------------------------------

TEST_F(SyncDevice, TimeoutRaisesOneEmcyPerLoss) {
    runSteps({{0x1006, 0, 10000, 4, 0}});  // 10 ms: time-out after 15 ms, three ticks
    start();
    tick(40);
    EXPECT_TRUE(withId(sent(), "091").empty());  // supervised only once a SYNC came
    sync();
    tick(2);
    sync();  // in time
    tick(2);
    EXPECT_TRUE(withId(sent(), "091").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "091"), std::vector<std::string>{kSyncTimeoutEmcy});
    tick(100);
    EXPECT_TRUE(withId(sent(), "091").empty());  // once
    sync();                                      // back: supervised again
    tick(3);
    EXPECT_EQ(withId(sent(), "091"), std::vector<std::string>{kSyncTimeoutEmcy});
}

TEST_F(SyncDevice, NoTimeoutWithoutPeriodAndNoneInStopped) {
    start();
    sync();
    tick(400);
    EXPECT_TRUE(withId(sent(), "091").empty());
    runSteps({{0x1006, 0, 10000, 4, 0}});
    sync();
    receive("000#0211");  // stopped: no EMCY may be sent
    tick(10);
    EXPECT_TRUE(withId(sent(), "091").empty());
}

TEST_F(SyncDevice, NewPeriodSupervisedFromTheNextSync) {
    runSteps({{0x1006, 0, 10000, 4, 0}});
    sync();
    tick(1);
    runSteps({{0x1006, 0, 50000, 4, 0}});
    tick(5);
    EXPECT_TRUE(withId(sent(), "091").empty());
    sync();
    tick(14);  // 75 ms are 15 ticks
    EXPECT_TRUE(withId(sent(), "091").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "091"), std::vector<std::string>{kSyncTimeoutEmcy});
}

// ---- indication ------------------------------------------------------------------------------

TEST_F(SyncDevice, IndicationAfterEverySyncInPreopAndOperational) {
    ASSERT_EQ(coEventRegister_SYNC(recordSync), RET_OK);
    ASSERT_EQ(coEventRegister_SYNC(recordSync), RET_OK);
    EXPECT_EQ(coEventRegister_SYNC(recordSync), RET_EVENT_NO_RESSOURCE);
    runSteps({{0x1019, 0, 5, 1, 0}});
    sync(4);
    start();
    sync(5);
    receive("000#0211");
    sync(1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"sync:4", "sync:4", "sync:5", "sync:5"}));
}

// ---- producer --------------------------------------------------------------------------------

TEST_F(SyncDevice, ProducerSendsEveryPeriodWithItsCounter) {
    ASSERT_EQ(coEventRegister_SYNC(recordSync), RET_OK);
    runSteps({{0x1019, 0, 3, 1, 0}, {0x1006, 0, 10000, 4, 0}, {0x1005, 0, 0x40000080u, 4, 0}});
    std::vector<std::string> syncs;
    for (int i = 0; i < 8; i++) {
        tick();
        for (const auto &f : withId(sent(), "080")) syncs.push_back(std::to_string(i) + ":" + f);
    }
    EXPECT_EQ(syncs, (std::vector<std::string>{"1:080#01", "3:080#02", "5:080#03", "7:080#01"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"sync:1", "sync:2", "sync:3", "sync:1"}));
}

TEST_F(SyncDevice, ProducerDrivesTheNodesOwnPdos) {
    runSteps({{0x1006, 0, 10000, 4, 0}, {0x1005, 0, 0x40000080u, 4, 0}});
    start();
    receive("211#3412");
    std::vector<std::string> out;
    for (int i = 0; i < 6; i++) {
        tick();
        for (const auto &f : sent()) out.push_back(f);
    }
    // each SYNC first, then the PDOs it releases; the RPDO applied at the first
    EXPECT_EQ(out,
              (std::vector<std::string>{"080#", "191#00000000", "391#0000", "080#", "191#00003412",
                                        "080#", "191#00003412", "291#00000000"}));
}

TEST_F(SyncDevice, ProducerSilentInStoppedAndCountsAgainFromOne) {
    runSteps({{0x1019, 0, 4, 1, 0}, {0x1006, 0, 10000, 4, 0}, {0x1005, 0, 0x40000080u, 4, 0}});
    tick(4);
    EXPECT_EQ(withId(sent(), "080"), (std::vector<std::string>{"080#01", "080#02"}));
    receive("000#0211");
    tick(10);
    EXPECT_TRUE(withId(sent(), "080").empty());
    receive("000#8011");
    tick(2);
    EXPECT_EQ(withId(sent(), "080"), std::vector<std::string>{"080#01"});
}

TEST_F(SyncDevice, ProducerIsNoConsumerOfItsOwnIdentifier) {
    ASSERT_EQ(coEventRegister_SYNC(recordSync), RET_OK);
    runSteps({{0x1006, 0, 1000000, 4, 0}, {0x1005, 0, 0x40000080u, 4, 0}});
    sync();  // another producer on the same identifier: a configuration fault, not a SYNC
    EXPECT_TRUE(calls().empty());
    runSteps({{0x1005, 0, 0x80u, 4, 0}});
    sync();
    EXPECT_EQ(calls(), std::vector<std::string>{"sync:0"});
}

TEST_F(SyncDevice, ResetCommunicationEndsProductionAndRestoresDefaults) {
    runSteps({{0x1006, 0, 10000, 4, 0}, {0x1007, 0, 2000, 4, 0}, {0x1005, 0, 0x40000080u, 4, 0}});
    tick(2);
    EXPECT_EQ(withId(sent(), "080").size(), 1u);
    receive("000#8211");
    tick(20);
    EXPECT_TRUE(withId(sent(), "080").empty());
    UNSIGNED32 v = 1;
    EXPECT_EQ(coOdGetObj_u32(0x1005, 0, &v), RET_OK);
    EXPECT_EQ(v, 0x80u);
    EXPECT_EQ(coOdGetObj_u32(0x1006, 0, &v), RET_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(coOdGetObj_u32(0x1007, 0, &v), RET_OK);
    EXPECT_EQ(v, 0u);
}

// ---- the objects' rules ------------------------------------------------------------------

TEST_F(SyncDevice, SyncObjectWrites) {
    runSteps({
        {0x1005, 0, 0x701, 4, kAbortInvalid},       // restricted identifier
        {0x1005, 0, 0x40000701, 4, kAbortInvalid},  // also as producer
        {0x1005, 0, 0x800, 4, kAbortInvalid},       // 11-bit COB-ID beyond 11 bits
        {0x1005, 0, 0x20000800, 4, 0},              // a 29-bit one
        {0x1005, 0, 0x80000081, 4, 0},              // bit 31 carries no meaning
        {0x1005, 0, 0x81, 4, 0},
        {0x1019, 0, 1, 1, kAbortInvalid},  // reserved
        {0x1019, 0, 241, 1, kAbortInvalid},
        {0x1019, 0, 240, 1, 0},
        {0x1006, 0, 10000, 4, 0},
        {0x1019, 0, 2, 1, kAbortDeviceState},  // not while a cycle runs
        {0x1007, 0, 0xFFFFFFFF, 4, 0},
        {0x1005, 0, 0x40000081, 4, 0},              // produce
        {0x1005, 0, 0x40000082, 4, kAbortInvalid},  // not moved while producing
        {0x1005, 0, 0x00000082, 4, kAbortInvalid},
        {0x1005, 0, 0x00000081, 4, 0},  // production off first
        {0x1005, 0, 0x00000082, 4, 0},
        {0x1006, 0, 0, 4, 0},
        {0x1019, 0, 2, 1, 0},
        {0x1005, 1, 0x80, 4, kAbortNoSub},
    });
    UNSIGNED32 v = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1005, 0, &v), RET_OK);
    EXPECT_EQ(v, 0x82u);
    // the consumer follows its identifier
    start();
    receive("080#");
    EXPECT_TRUE(withId(sent(), "191").empty());
    receive("082#");
    EXPECT_EQ(withId(sent(), "191").size(), 1u);
}

TEST_F(SyncDevice, SynchronousTransmissionTypesAccepted) {
    runSteps({
        {0x1800, 2, 0, 1, kAbortInvalid},  // not while the PDO is valid
        {0x1800, 1, 0x80000191u, 4, 0},
        {0x1800, 2, 0, 1, 0},
        {0x1800, 2, 240, 1, 0},
        {0x1800, 2, 241, 1, kAbortInvalid},
        {0x1800, 2, 252, 1, kAbortInvalid},
        {0x1800, 2, 253, 1, 0},
        {0x1800, 2, 1, 1, 0},
        {0x1800, 6, 240, 1, 0},
        {0x1800, 1, 0x191u, 4, 0},
        {0x1800, 6, 1, 1, kAbortInvalid},  // start value only while invalid
        {0x1400, 1, 0x80000211u, 4, 0},
        {0x1400, 2, 0, 1, 0},
        {0x1400, 2, 240, 1, 0},
        {0x1400, 2, 241, 1, kAbortInvalid},
        {0x1400, 2, 253, 1, kAbortInvalid},
        {0x1400, 2, 255, 1, 0},
    });
}

}  // namespace
