// The LSS slave on its test device (built without a node-id), through the receive ring and the
// transmit queue with the recording driver double: the waiting state, every command, the
// selective switch and the identification services, fastscan from the master's side, the
// node-id taking effect and the store.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "fake_store.h"
#include "frames.h"
#include "lss_device.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

// The LSS record of the store driver double: format 1, node-id, bit timing.
void storeRecord(std::vector<uint8_t> bytes) {
    fakestore::records()[CO_STORE_RECORD_LSS] = std::move(bytes);
}

constexpr std::array<UNSIGNED32, 4> kAddress = {kLssVendor, kLssProduct, kLssRevision,
                                                kLssSerialDefault};

// 8 data bytes: the given ones, then zeros.
std::string data8(std::initializer_list<uint32_t> bytes) {
    std::string hex = frames::hex(bytes);
    hex.resize(16, '0');
    return hex;
}

// A request or answer carrying a 32-bit value after the specifier.
std::string withValue(uint8_t cs, uint32_t value) {
    return data8({cs, value, value >> 8, value >> 16, value >> 24});
}

const std::string kIdentifySlave = "7E4#" + data8({0x4F});

// Passes of the communication task without time passing.
void run(int passes = 8) {
    for (int i = 0; i < passes; i++) coCommTask();
}

// n timer ticks (5 ms each), each followed by passes of the communication task.
void tick(unsigned n = 1) {
    for (unsigned i = 0; i < n; i++) {
        coTimerTick();
        run(3);
    }
}

// Frames the node sent since the last call, as "ID#DATA".
std::vector<std::string> sent() {
    return fakedrv::takeSent();
}

// A frame from the bus, handled; what the node sent since the last call.
std::vector<std::string> receive(const std::string &frame) {
    fakedrv::offer(frames::parse(frame));
    run();
    return sent();
}

// An LSS request of 8 data bytes; the node's answers.
std::vector<std::string> lss(const std::string &data) {
    return receive("7E5#" + data);
}

class LssTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakedrv::reset();
        fakestore::reset();
        lssSerial = kLssSerialDefault;
    }

    void TearDown() override {
        fakedrv::reset();
        fakestore::reset();
    }

    // Power-on: the stack started, the driver enabled, the first passes run.
    static void start() {
        fakedrv::reset();
        ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        run();
    }

    static void switchGlobal(uint8_t mode) {
        EXPECT_EQ(lss(data8({0x04, mode})), std::vector<std::string>{});
    }

    // Configure node-id, answered with success.
    static void configureNodeId(uint8_t nodeId) {
        EXPECT_EQ(lss(data8({0x11, nodeId})), std::vector<std::string>{"7E4#" + data8({0x11, 0})});
    }

    // An unconfigured node given nodeId and sent back to waiting: it boots.
    static void giveNodeId(uint8_t nodeId) {
        switchGlobal(1);
        configureNodeId(nodeId);
        const std::string bootUp = frames::format(frames::make(0x700u + nodeId, {0x00}));
        const std::string heartbeat = frames::format(frames::make(0x700u + nodeId, {0x7F}));
        EXPECT_EQ(lss(data8({0x04, 0})), (std::vector<std::string>{bootUp, heartbeat}));
    }

    // Whatever a master does outside LSS, the node does not answer.
    static void expectOutsideTheNetwork() {
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
        tick(40);  // more than a heartbeat time
        for (const char *frame : {"000#0100", "000#8200", "000#8100", "000#01FF", "77F#R",
                                  "67F#4000100000000000", "600#4000100000000000"}) {
            EXPECT_EQ(receive(frame), std::vector<std::string>{}) << frame;
        }
        const UNSIGNED8 bytes[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(coEmcyWriteReq(0x1234u, bytes), RET_INVALID_NMT_STATE);
        run();
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
    }
};

// ---- the waiting state -----------------------------------------------------------------

TEST_F(LssTest, NodeWithoutNodeIdWaitsInLssWithoutNmtHeartbeatOrSdo) {
    start();
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    expectOutsideTheNetwork();
    // LSS is heard all the while
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{"7E4#" + data8({0x50})});
}

TEST_F(LssTest, NodeIdConfiguredJoinsTheNetworkOnlyWhenSwitchedBackToWaiting) {
    start();
    switchGlobal(1);
    configureNodeId(0x22);
    // still in configuration: not yet in the network, and the active node-id is none
    expectOutsideTheNetwork();
    EXPECT_EQ(lss(data8({0x5E})), std::vector<std::string>{"7E4#" + data8({0x5E, 0xFF})});
    EXPECT_EQ(lss(data8({0x04, 0})), (std::vector<std::string>{"722#00", "722#7F"}));
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    // an ordinary node now: SDO, NMT and the heartbeat
    EXPECT_EQ(receive("622#4018100400000000"),
              std::vector<std::string>{"5A2#43181004" + frames::le32(kLssSerialDefault)});
    EXPECT_EQ(receive("000#0122"), std::vector<std::string>{});
    tick(20);
    EXPECT_EQ(frames::withId(sent(), "722").at(0), "722#05");
    // and still an LSS slave
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x5E})), std::vector<std::string>{"7E4#" + data8({0x5E, 0x22})});
}

TEST_F(LssTest, WaitingWithoutANodeIdStaysSilent) {
    start();
    switchGlobal(1);
    configureNodeId(0xFF);
    switchGlobal(0);
    expectOutsideTheNetwork();
}

TEST_F(LssTest, NewNodeIdOfAConfiguredNodeTakesEffectAtTheNextResetCommunication) {
    start();
    giveNodeId(0x22);
    switchGlobal(1);
    configureNodeId(0x30);
    switchGlobal(0);
    tick(20);
    const auto frames = sent();
    EXPECT_FALSE(frames::withId(frames, "722").empty());
    EXPECT_TRUE(frames::withId(frames, "730").empty());
    EXPECT_EQ(receive("000#8222"), (std::vector<std::string>{"730#00", "730#7F"}));
    EXPECT_EQ(coNmtGetNodeId(), 0x30);
    // reset node takes it too, and a node-id set back to none leaves the network
    switchGlobal(1);
    configureNodeId(0x31);
    switchGlobal(0);
    EXPECT_EQ(receive("000#8130"), (std::vector<std::string>{"731#00", "731#7F"}));
    switchGlobal(1);
    configureNodeId(0xFF);
    switchGlobal(0);
    EXPECT_EQ(receive("000#8200"), std::vector<std::string>{});
    expectOutsideTheNetwork();
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{"7E4#" + data8({0x50})});
}

TEST_F(LssTest, StackRestartBeginsInWaiting) {
    start();
    switchGlobal(1);
    configureNodeId(0x22);
    start();
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    // the configured node-id was not stored: the build's (none) again
    EXPECT_EQ(lss(data8({0x04, 0})), std::vector<std::string>{});
    expectOutsideTheNetwork();
}

TEST_F(LssTest, ServesInEveryNmtState) {
    start();
    giveNodeId(0x22);
    for (const char *command : {"000#0122", "000#0222", "000#8022"}) {
        receive(command);
        switchGlobal(1);
        EXPECT_EQ(lss(data8({0x5E})), std::vector<std::string>{"7E4#" + data8({0x5E, 0x22})})
            << command;
        switchGlobal(0);
    }
}

// ---- frames that are no LSS request ------------------------------------------------------

TEST_F(LssTest, OnlyEightByteDataFramesOn7E5AreRequests) {
    start();
    for (const char *frame : {"7E5#0401", "7E5#04010000000000", "7E5#R8", "7E4#0401000000000000",
                              "07E5#0401000000000000"}) {
        EXPECT_EQ(receive(frame), std::vector<std::string>{}) << frame;
        EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING) << frame;
    }
    // an unknown specifier and an unknown mode change nothing either
    EXPECT_EQ(lss(data8({0x99})), std::vector<std::string>{});
    EXPECT_EQ(lss(data8({0x04, 0x02})), std::vector<std::string>{});
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
}

// ---- commands of the configuration state -------------------------------------------------

struct ConfigCommand {
    const char *name;
    std::string request;
    std::string answer;  // in the configuration state
};

void PrintTo(const ConfigCommand &c, std::ostream *os) {
    *os << c.name;
}

class LssConfigurationCommand : public LssTest,
                                public ::testing::WithParamInterface<ConfigCommand> {};

// Answered in the configuration state, ignored in waiting.
TEST_P(LssConfigurationCommand, AnsweredOnlyInConfiguration) {
    start();
    const ConfigCommand &c = GetParam();
    EXPECT_EQ(lss(c.request), std::vector<std::string>{}) << "waiting";
    switchGlobal(1);
    EXPECT_EQ(lss(c.request), std::vector<std::string>{"7E4#" + c.answer});
    lss(data8({0x04, 0}));  // a node-id configured here makes the node boot
    EXPECT_EQ(lss(c.request), std::vector<std::string>{}) << "waiting again";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LssConfigurationCommand,
    ::testing::Values(
        ConfigCommand{"inquire_vendor", data8({0x5A}), withValue(0x5A, kLssVendor)},
        ConfigCommand{"inquire_product", data8({0x5B}), withValue(0x5B, kLssProduct)},
        ConfigCommand{"inquire_revision", data8({0x5C}), withValue(0x5C, kLssRevision)},
        ConfigCommand{"inquire_serial", data8({0x5D}), withValue(0x5D, kLssSerialDefault)},
        ConfigCommand{"inquire_node_id_none", data8({0x5E}), data8({0x5E, 0xFF})},
        ConfigCommand{"node_id_1", data8({0x11, 1}), data8({0x11, 0})},
        ConfigCommand{"node_id_127", data8({0x11, 127}), data8({0x11, 0})},
        ConfigCommand{"node_id_none", data8({0x11, 0xFF}), data8({0x11, 0})},
        ConfigCommand{"node_id_0", data8({0x11, 0}), data8({0x11, 1})},
        ConfigCommand{"node_id_128", data8({0x11, 128}), data8({0x11, 1})},
        ConfigCommand{"node_id_254", data8({0x11, 0xFE}), data8({0x11, 1})},
        ConfigCommand{"bit_timing_1000", data8({0x13, 0, 0}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_800", data8({0x13, 0, 1}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_500", data8({0x13, 0, 2}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_250", data8({0x13, 0, 3}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_125", data8({0x13, 0, 4}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_reserved_index", data8({0x13, 0, 5}), data8({0x13, 1})},
        ConfigCommand{"bit_timing_50", data8({0x13, 0, 6}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_20", data8({0x13, 0, 7}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_10", data8({0x13, 0, 8}), data8({0x13, 0})},
        ConfigCommand{"bit_timing_automatic", data8({0x13, 0, 9}), data8({0x13, 1})},
        ConfigCommand{"bit_timing_table_1", data8({0x13, 1, 0}), data8({0x13, 1})},
        ConfigCommand{"store", data8({0x17}), data8({0x17, 0})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LssTest, InquiryReadsTheIdentityObjectAsItIsNow) {
    lssSerial = 0x00C0FFEEu;
    start();
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x5D})), std::vector<std::string>{"7E4#" + withValue(0x5D, 0x00C0FFEEu)});
}

TEST_F(LssTest, RefusedNodeIdLeavesThePendingOneAsItWas) {
    start();
    switchGlobal(1);
    configureNodeId(0x22);
    EXPECT_EQ(lss(data8({0x11, 0x80})), std::vector<std::string>{"7E4#" + data8({0x11, 1})});
    EXPECT_EQ(lss(data8({0x04, 0})), (std::vector<std::string>{"722#00", "722#7F"}));
}

// ---- store configuration and what a start loads -------------------------------------------

TEST_F(LssTest, StoreKeepsThePendingNodeIdAndBitTiming) {
    start();
    switchGlobal(1);
    configureNodeId(0x15);
    EXPECT_EQ(lss(data8({0x13, 0, 3})), std::vector<std::string>{"7E4#" + data8({0x13, 0})});
    EXPECT_EQ(lss(data8({0x17})), std::vector<std::string>{"7E4#" + data8({0x17, 0})});
    EXPECT_EQ(fakestore::records()[CO_STORE_RECORD_LSS], (fakestore::Bytes{1, 0x15, 3}));
    // an unconfigured node stores its node-id without joining the network
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
}

TEST_F(LssTest, StoreWritesItsOwnRecordOnly) {
    fakestore::records()[CO_STORE_AREA_COMM] = {1, 2, 3};
    start();
    switchGlobal(1);
    configureNodeId(0x15);
    EXPECT_EQ(lss(data8({0x17})), std::vector<std::string>{"7E4#" + data8({0x17, 0})});
    EXPECT_EQ(fakestore::writes(), 1u);
    EXPECT_EQ(fakestore::records().size(), 2u);
    EXPECT_EQ(fakestore::records()[CO_STORE_AREA_COMM], (fakestore::Bytes{1, 2, 3}));
    // no bit timing configured: none stored, the application's rate stays at the next start
    EXPECT_EQ(fakestore::records()[CO_STORE_RECORD_LSS], (fakestore::Bytes{1, 0x15, 0xFF}));
}

TEST_F(LssTest, StoreRefusedByTheMediumIsAStorageMediaError) {
    storeRecord({1, 0x15, 3});
    fakestore::refuseWrites(RET_HARDWARE_ERROR);
    start();
    sent();
    switchGlobal(1);
    configureNodeId(0x16);
    EXPECT_EQ(lss(data8({0x17})), std::vector<std::string>{"7E4#" + data8({0x17, 2})});
    EXPECT_EQ(fakestore::records()[CO_STORE_RECORD_LSS], (fakestore::Bytes{1, 0x15, 3}));
}

TEST_F(LssTest, StartWithAStoredConfigurationBootsWithItsNodeIdAtItsBitRate) {
    storeRecord({1, 0x15, 3});
    start();
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{250});
    EXPECT_EQ(sent(), (std::vector<std::string>{"715#00", "715#7F"}));
    EXPECT_EQ(coNmtGetNodeId(), 0x15);
}

TEST_F(LssTest, StoredBitTimingIsKeptByAStoreThatDidNotConfigureOne) {
    storeRecord({1, 0x15, 4});
    start();
    EXPECT_EQ(sent(), (std::vector<std::string>{"715#00", "715#7F"}));
    switchGlobal(1);
    configureNodeId(0x16);
    EXPECT_EQ(lss(data8({0x17})), std::vector<std::string>{"7E4#" + data8({0x17, 0})});
    EXPECT_EQ(fakestore::records()[CO_STORE_RECORD_LSS], (fakestore::Bytes{1, 0x16, 4}));
}

struct LoadCase {
    const char *name;
    std::vector<uint8_t> record;  // empty: none stored
    RET_T readResult;
};

void PrintTo(const LoadCase &c, std::ostream *os) {
    *os << c.name;
}

class LssLoadIgnored : public LssTest, public ::testing::WithParamInterface<LoadCase> {};

// The build's node-id (none) and the application's bit rate stay.
TEST_P(LssLoadIgnored, NodeStaysUnconfigured) {
    if (!GetParam().record.empty()) storeRecord(GetParam().record);
    fakestore::refuseReads(GetParam().readResult);
    start();
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{});
    expectOutsideTheNetwork();
}

INSTANTIATE_TEST_SUITE_P(
    Loads, LssLoadIgnored,
    ::testing::Values(LoadCase{"nothing_stored", {}, RET_OK},
                      LoadCase{"set_damaged", {1, 0x15, 3}, RET_ERROR_STORE},
                      LoadCase{"medium_unreadable", {1, 0x15, 3}, RET_HARDWARE_ERROR},
                      LoadCase{"stored_none", {1, 0xFF, 0xFF}, RET_OK},
                      LoadCase{"node_id_out_of_range", {1, 0x80, 3}, RET_OK},
                      LoadCase{"node_id_zero", {1, 0x00, 0xFF}, RET_OK},
                      LoadCase{"bit_timing_unknown", {1, 0x15, 9}, RET_OK},
                      LoadCase{"other_format", {2, 0x15, 3}, RET_OK},
                      LoadCase{"too_short", {1, 0x15}, RET_OK},
                      LoadCase{"too_long", {1, 0x15, 3, 0}, RET_OK}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- activate bit timing -----------------------------------------------------------------

TEST_F(LssTest, ActivateBitTimingSwitchesAfterTheDelayAndSendsAfterASecondOne) {
    start();
    giveNodeId(0x22);
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x13, 0, 2})), std::vector<std::string>{"7E4#" + data8({0x13, 0})});
    // 100 ms: 20 ticks
    EXPECT_EQ(lss(data8({0x15, 100, 0})), std::vector<std::string>{});
    EXPECT_FALSE(fakedrv::enabled());
    tick(19);
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{});
    tick(1);
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{500});
    tick(19);
    EXPECT_FALSE(fakedrv::enabled());
    EXPECT_EQ(sent(), std::vector<std::string>{});
    tick(1);
    EXPECT_TRUE(fakedrv::enabled());
    // the heartbeats of the silent time follow now
    EXPECT_FALSE(frames::withId(sent(), "722").empty());
}

TEST_F(LssTest, ActivateBitTimingWithoutADelaySwitchesAtOnce) {
    start();
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x13, 0, 4})), std::vector<std::string>{"7E4#" + data8({0x13, 0})});
    EXPECT_EQ(lss(data8({0x15, 0, 0})), std::vector<std::string>{});
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{125});
    EXPECT_TRUE(fakedrv::enabled());
}

TEST_F(LssTest, ActivateWithoutAConfiguredBitTimingChangesNothing) {
    start();
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x15, 10, 0})), std::vector<std::string>{});
    tick(10);
    EXPECT_EQ(fakedrv::bitRates(), std::vector<UNSIGNED16>{});
    EXPECT_TRUE(fakedrv::enabled());
}

// ---- switch state selective -------------------------------------------------------------

struct Selection {
    const char *name;
    std::array<UNSIGNED32, 4> address;  // vendor, product, revision, serial
    bool matches;
};

void PrintTo(const Selection &s, std::ostream *os) {
    *os << s.name;
}

class LssSelective : public LssTest, public ::testing::WithParamInterface<Selection> {};

TEST_P(LssSelective, OnlyTheWholeAddressSwitchesToConfiguration) {
    start();
    const Selection &s = GetParam();
    std::vector<std::string> answers;
    for (uint8_t part = 0; part < 4; part++) {
        for (const auto &a : lss(withValue(static_cast<uint8_t>(0x40 + part), s.address[part]))) {
            answers.push_back(a);
        }
    }
    if (s.matches) {
        EXPECT_EQ(answers, std::vector<std::string>{"7E4#" + data8({0x44})});
        EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
    } else {
        EXPECT_EQ(answers, std::vector<std::string>{});
        EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LssSelective,
    ::testing::Values(
        Selection{"own_address", kAddress, true},
        Selection{
            "other_vendor", {kLssVendor ^ 1u, kLssProduct, kLssRevision, kLssSerialDefault}, false},
        Selection{"other_product",
                  {kLssVendor, kLssProduct + 1u, kLssRevision, kLssSerialDefault},
                  false},
        Selection{"other_revision",
                  {kLssVendor, kLssProduct, kLssRevision - 1u, kLssSerialDefault},
                  false},
        Selection{"other_serial", {kLssVendor, kLssProduct, kLssRevision, 0x8BADCAFEu}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LssTest, SelectiveSwitchNeedsItsFramesInOrder) {
    start();
    // product before vendor, and the serial on its own: nothing
    EXPECT_EQ(lss(withValue(0x41, kLssProduct)), std::vector<std::string>{});
    EXPECT_EQ(lss(withValue(0x40, kLssVendor)), std::vector<std::string>{});
    EXPECT_EQ(lss(withValue(0x42, kLssRevision)), std::vector<std::string>{});
    EXPECT_EQ(lss(withValue(0x43, kLssSerialDefault)), std::vector<std::string>{});
    EXPECT_EQ(lss(withValue(0x43, kLssSerialDefault)), std::vector<std::string>{});
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    // a vendor frame starts the sequence over, even in its middle
    lss(withValue(0x40, kLssVendor));
    lss(withValue(0x41, kLssProduct));
    lss(withValue(0x40, kLssVendor));
    lss(withValue(0x41, kLssProduct));
    lss(withValue(0x42, kLssRevision));
    EXPECT_EQ(lss(withValue(0x43, kLssSerialDefault)),
              std::vector<std::string>{"7E4#" + data8({0x44})});
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
}

TEST_F(LssTest, SelectiveSwitchOfAnotherNodeLeavesThisOneInConfiguration) {
    start();
    switchGlobal(1);
    for (uint8_t part = 0; part < 4; part++) {
        EXPECT_EQ(lss(withValue(static_cast<uint8_t>(0x40 + part), kAddress[part] + 1u)),
                  std::vector<std::string>{});
    }
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
}

// ---- identify remote slave ---------------------------------------------------------------

struct Identification {
    const char *name;
    UNSIGNED32 vendor, product, revisionLow, revisionHigh, serialLow, serialHigh;
    bool answered;
};

void PrintTo(const Identification &i, std::ostream *os) {
    *os << i.name;
}

class LssIdentify : public LssTest, public ::testing::WithParamInterface<Identification> {
protected:
    static std::vector<std::string> identify(const Identification &i) {
        std::vector<std::string> answers;
        const UNSIGNED32 values[6] = {i.vendor,       i.product,   i.revisionLow,
                                      i.revisionHigh, i.serialLow, i.serialHigh};
        for (uint8_t k = 0; k < 6; k++) {
            for (const auto &a : lss(withValue(static_cast<uint8_t>(0x46 + k), values[k]))) {
                answers.push_back(a);
            }
        }
        return answers;
    }
};

// In waiting and in configuration alike; the state is not changed.
TEST_P(LssIdentify, AnsweredWhenTheAddressLiesInTheRanges) {
    start();
    const Identification &i = GetParam();
    const auto expected =
        i.answered ? std::vector<std::string>{kIdentifySlave} : std::vector<std::string>{};
    EXPECT_EQ(identify(i), expected) << "waiting";
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    switchGlobal(1);
    EXPECT_EQ(identify(i), expected) << "configuration";
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
}

constexpr UNSIGNED32 kSerial = kLssSerialDefault;

INSTANTIATE_TEST_SUITE_P(
    Ranges, LssIdentify,
    ::testing::Values(Identification{"whole_ranges", kLssVendor, kLssProduct, 0, 0xFFFFFFFFu, 0,
                                     0xFFFFFFFFu, true},
                      Identification{"exact_bounds", kLssVendor, kLssProduct, kLssRevision,
                                     kLssRevision, kSerial, kSerial, true},
                      Identification{"revision_below", kLssVendor, kLssProduct, kLssRevision + 1u,
                                     0xFFFFFFFFu, 0, 0xFFFFFFFFu, false},
                      Identification{"revision_above", kLssVendor, kLssProduct, 0,
                                     kLssRevision - 1u, 0, 0xFFFFFFFFu, false},
                      Identification{"serial_below", kLssVendor, kLssProduct, 0, 0xFFFFFFFFu,
                                     kSerial + 1u, 0xFFFFFFFFu, false},
                      Identification{"serial_above", kLssVendor, kLssProduct, 0, 0xFFFFFFFFu, 0,
                                     kSerial - 1u, false},
                      Identification{"empty_range", kLssVendor, kLssProduct, 0xFFFFFFFFu, 0, 0,
                                     0xFFFFFFFFu, false},
                      Identification{"other_vendor", kLssVendor + 1u, kLssProduct, 0, 0xFFFFFFFFu,
                                     0, 0xFFFFFFFFu, false},
                      Identification{"other_product", kLssVendor, kLssProduct ^ 0x100u, 0,
                                     0xFFFFFFFFu, 0, 0xFFFFFFFFu, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LssTest, IdentifyNonConfiguredIsAnsweredOnlyWithoutANodeId) {
    start();
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{"7E4#" + data8({0x50})});
    switchGlobal(1);
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{"7E4#" + data8({0x50})});
    configureNodeId(0x22);
    // pending is not active: still without one
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{"7E4#" + data8({0x50})});
    EXPECT_EQ(lss(data8({0x04, 0})), (std::vector<std::string>{"722#00", "722#7F"}));
    EXPECT_EQ(lss(data8({0x4C})), std::vector<std::string>{});
}

// ---- fastscan ---------------------------------------------------------------------------

// A fastscan master as CiA 305 has it, on this node alone: each request is answered (0x4F)
// or not before the next goes out.
class FastscanMaster {
public:
    // One fastscan request; whether the node answered it.
    bool ask(UNSIGNED32 id, uint8_t bitChecked, uint8_t sub, uint8_t next) {
        requests++;
        const auto answers =
            lss(data8({0x51, id, id >> 8, id >> 16, id >> 24, bitChecked, sub, next}));
        if (answers.empty()) return false;
        EXPECT_EQ(answers, std::vector<std::string>{kIdentifySlave});
        return true;
    }

    // The whole scan: a reset, then every address part from its highest bit down, each part
    // confirmed whole and the next one named. false when a step found no node.
    bool scan(std::array<UNSIGNED32, 4> &found) {
        if (!ask(0, 0x80, 0, 0)) return false;
        for (uint8_t sub = 0; sub < 4; sub++) {
            UNSIGNED32 id = 0;
            for (int bit = 31; bit >= 0; bit--) {
                // no answer: the node's bit is 1
                if (!ask(id, static_cast<uint8_t>(bit), sub, sub)) id |= 1uL << bit;
            }
            if (!ask(id, 0, sub, static_cast<uint8_t>((sub + 1) % 4))) return false;
            found[sub] = id;
        }
        return true;
    }

    int requests = 0;
};

class LssFastscan : public LssTest, public ::testing::WithParamInterface<UNSIGNED32> {};

TEST_P(LssFastscan, FindsTheAddressBitByBitAndSwitchesToConfiguration) {
    lssSerial = GetParam();
    start();
    FastscanMaster master;
    std::array<UNSIGNED32, 4> found{};
    ASSERT_TRUE(master.scan(found));
    EXPECT_EQ(found,
              (std::array<UNSIGNED32, 4>{kLssVendor, kLssProduct, kLssRevision, GetParam()}));
    EXPECT_EQ(master.requests, 1 + 4 * 33);
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
    // the node found is the one configured
    EXPECT_EQ(lss(data8({0x5D})), std::vector<std::string>{"7E4#" + withValue(0x5D, GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Serials, LssFastscan,
                         ::testing::Values(0u, 0xFFFFFFFFu, kLssSerialDefault, 0x80000001u),
                         [](const auto &info) { return "serial_" + std::to_string(info.index); });

TEST_F(LssTest, FastscanTakesPartOnlyWhileWaitingWithoutANodeId) {
    start();
    FastscanMaster master;
    switchGlobal(1);
    EXPECT_FALSE(master.ask(0, 0x80, 0, 0)) << "in configuration";
    configureNodeId(0x22);
    EXPECT_EQ(lss(data8({0x04, 0})), (std::vector<std::string>{"722#00", "722#7F"}));
    EXPECT_FALSE(master.ask(0, 0x80, 0, 0)) << "with a node-id";
}

TEST_F(LssTest, FastscanAnswersOnlyItsOwnSubAndComparedBits) {
    start();
    FastscanMaster master;
    // before a reset the node has no position in a scan, and no sub names that
    EXPECT_FALSE(master.ask(kLssVendor, 0, 0, 1));
    EXPECT_FALSE(master.ask(0, 0, 0xFF, 0));
    ASSERT_TRUE(master.ask(0, 0x80, 0, 0));
    // vendor 0x12345678: bit 31 is 0, bit 28 is 1
    EXPECT_TRUE(master.ask(0x00000000u, 31, 0, 0));
    EXPECT_FALSE(master.ask(0x00000000u, 28, 0, 0));
    EXPECT_TRUE(master.ask(0x10000000u, 28, 0, 0));
    // not its sub yet, and a bit number beyond 31
    EXPECT_FALSE(master.ask(kLssProduct, 0, 1, 2));
    EXPECT_FALSE(master.ask(kLssVendor, 32, 0, 0));
    // the vendor confirmed: on to the product, the vendor no longer answered
    EXPECT_TRUE(master.ask(kLssVendor, 0, 0, 1));
    EXPECT_FALSE(master.ask(kLssVendor, 0, 0, 1));
    EXPECT_TRUE(master.ask(kLssProduct, 0, 1, 2));
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    // a reset starts over from the vendor
    ASSERT_TRUE(master.ask(0, 0x80, 0, 0));
    EXPECT_FALSE(master.ask(kLssRevision, 0, 2, 3));
    EXPECT_TRUE(master.ask(kLssVendor, 0, 0, 1));
}

TEST_F(LssTest, FastscanMayConfirmKnownPartsAtOnce) {
    start();
    FastscanMaster master;
    ASSERT_TRUE(master.ask(0, 0x80, 0, 0));
    // all bits compared at once, part by part
    EXPECT_TRUE(master.ask(kLssVendor, 0, 0, 1));
    EXPECT_TRUE(master.ask(kLssProduct, 0, 1, 2));
    EXPECT_TRUE(master.ask(kLssRevision, 0, 2, 3));
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_WAITING);
    EXPECT_TRUE(master.ask(kLssSerialDefault, 0, 3, 0));
    EXPECT_EQ(coLssGetState(), CO_LSS_STATE_CONFIGURATION);
    // found and switched: it takes no part in the next scan until sent back to waiting
    EXPECT_FALSE(master.ask(0, 0x80, 0, 0));
}

}  // namespace
