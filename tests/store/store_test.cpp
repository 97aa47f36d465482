// Store and restore parameters (0x1010, 0x1011) on the store test device: the CiA 301 rules
// of the two objects as a master sees them on the bus, which entries are kept, when stored
// values and restored defaults take effect, and what happens to a record that does not fit.
// Recording CAN double and in-memory store double; time only through tick().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "demo_stack.h"
#include "fake_store.h"

#include "gen_objdict.h"
#include "store_device.h"

namespace {

using Bytes = fakestore::Bytes;

constexpr uint32_t SAVE = 0x65766173;  // "save"
constexpr uint32_t LOAD = 0x64616F6C;  // "load"
constexpr uint8_t COMM = 2, APPL = 3, MANUFACTURER = 4;

// Expedited download of a 32-bit value, and the two answers it can get.
std::string download(uint16_t index, uint8_t sub, uint32_t value) {
    return "620#23" + frames::mux(index, sub) + frames::le32(value);
}
std::string confirmed(uint16_t index, uint8_t sub) {
    return "5A0#60" + frames::mux(index, sub) + "00000000";
}
std::string aborted(uint16_t index, uint8_t sub, uint32_t code) {
    return "5A0#80" + frames::mux(index, sub) + frames::le32(code);
}

// The EMCY of a record that was not applied: code 0x6300, generic error, area, result.
std::string dataSetEmcy(uint8_t area, RET_T ret) {
    return "0A0#006301" + frames::hex({area, static_cast<uint32_t>(ret)}) + "000000";
}

// A record as the service writes it: format byte, then index, sub-index, length and value.
struct Entry {
    uint16_t index;
    uint8_t sub;
    Bytes value;
};
Bytes record(const std::vector<Entry> &entries, uint8_t format = 1) {
    Bytes r{format};
    for (const Entry &e : entries) {
        r.push_back(static_cast<uint8_t>(e.index));
        r.push_back(static_cast<uint8_t>(e.index >> 8));
        r.push_back(e.sub);
        r.push_back(static_cast<uint8_t>(e.value.size()));
        r.push_back(static_cast<uint8_t>(e.value.size() >> 8));
        r.insert(r.end(), e.value.begin(), e.value.end());
    }
    return r;
}

// (index, sub-index, length) of every entry of a record the service wrote.
using Key = std::tuple<uint16_t, uint8_t, size_t>;
std::vector<Key> keys(const Bytes &r) {
    std::vector<Key> out;
    for (size_t at = 1; at + 5 <= r.size();) {
        const size_t len = r[at + 3] | (r[at + 4] << 8);
        out.emplace_back(static_cast<uint16_t>(r[at] | (r[at + 1] << 8)), r[at + 2], len);
        at += 5 + len;
    }
    return out;
}

// A value as the application reads it.
template <typename T>
T value(RET_T (*get)(UNSIGNED16, UNSIGNED8, T *), uint16_t index, uint8_t sub) {
    T v{};
    EXPECT_EQ(get(index, sub, &v), RET_OK) << std::hex << index;
    return v;
}
uint32_t u32(uint16_t index, uint8_t sub) {
    return value(coOdGetObj_u32, index, sub);
}
uint16_t u16(uint16_t index, uint8_t sub) {
    return value(coOdGetObj_u16, index, sub);
}
uint8_t u8(uint16_t index, uint8_t sub) {
    return value(coOdGetObj_u8, index, sub);
}
int32_t i32(uint16_t index, uint8_t sub) {
    return value(coOdGetObj_i32, index, sub);
}

class StoreTest : public DemoStackTest {
protected:
    void SetUp() override {
        fakestore::reset();
        powerUp();
    }

    // The device starts as from power-up: static buffers as the program image has them.
    // The frames of the start are kept in booted.
    void powerUp() {
        std::snprintf(deviceLabel, sizeof deviceLabel, "%s", "unnamed");
        DemoStackTest::SetUp();
        booted = sent();
    }

    // A master's request and the node's answer to it, nothing else.
    void expectAnswer(const std::string &request, const std::string &answer) {
        receive(request);
        EXPECT_EQ(sent(), std::vector<std::string>{answer}) << request;
    }

    void save(uint8_t sub) { expectAnswer(download(0x1010, sub, SAVE), confirmed(0x1010, sub)); }
    void restore(uint8_t sub) { expectAnswer(download(0x1011, sub, LOAD), confirmed(0x1011, sub)); }

    void nmt(uint8_t command) {
        receive("000#" + frames::hex({command, 0x20}));
        (void)sent();
    }

    // One value in every area, and process data that must not be kept.
    static void changeEverything() {
        ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 100), RET_OK);
        ASSERT_EQ(coOdPutObj_u32(0x2000, 0, 0xCAFEF00D), RET_OK);
        ASSERT_EQ(coOdPutObj_u8(0x2004, 0, 9), RET_OK);
        ASSERT_EQ(coOdPutObj_u8(0x6202, 1, 0x0F), RET_OK);
        ASSERT_EQ(coOdPutObj_i32(0x6500, 0, -77), RET_OK);
        std::snprintf(deviceLabel, sizeof deviceLabel, "%s", "pump 3");
        ASSERT_EQ(coOdPutObj_u8(0x2003, 0, 55), RET_OK);
        ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x33), RET_OK);
        (void)sent();  // a new heartbeat time sends one heartbeat at once
    }
    static void expectChanged(bool comm, bool appl, bool manufacturer) {
        EXPECT_EQ(u16(0x1017, 0), comm ? 100 : 1000);
        EXPECT_EQ(u32(0x2000, 0), manufacturer ? 0xCAFEF00Du : 0x11223344u);
        EXPECT_EQ(u8(0x2004, 0), manufacturer ? 9 : 7);
        EXPECT_EQ(u8(0x6202, 1), appl ? 0x0F : 0x00);
        EXPECT_EQ(i32(0x6500, 0), appl ? -77 : -5);
    }

    std::vector<std::string> booted;
};

// ---- reading the two objects --------------------------------------------------------------

struct ReadCase {
    uint16_t index;
    uint8_t sub;
    std::string answer;
};

class StoreRead : public StoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StoreRead, AnswersHighestSubIndexAndOnCommandCapability) {
    const ReadCase &c = GetParam();
    expectAnswer("620#40" + frames::mux(c.index, c.sub) + "00000000", c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cia301, StoreRead,
    ::testing::Values(
        // sub 0: the highest sub-index, 4
        ReadCase{0x1010, 0, "5A0#4F10100004000000"}, ReadCase{0x1011, 0, "5A0#4F11100004000000"},
        // subs 1..4: bit 0 set (on command), bit 1 clear (never on its own)
        ReadCase{0x1010, 1, "5A0#4310100101000000"}, ReadCase{0x1010, 2, "5A0#4310100201000000"},
        ReadCase{0x1010, 3, "5A0#4310100301000000"}, ReadCase{0x1010, 4, "5A0#4310100401000000"},
        ReadCase{0x1011, 1, "5A0#4311100101000000"}, ReadCase{0x1011, 4, "5A0#4311100401000000"},
        ReadCase{0x1010, 5, "5A0#8010100511000906"}),
    [](const ::testing::TestParamInfo<ReadCase> &i) {
        char name[16];
        std::snprintf(name, sizeof name, "x%04Xsub%u", i.param.index, i.param.sub);
        return std::string(name);
    });

// ---- signatures and areas -----------------------------------------------------------------

struct WriteCase {
    const char *name;
    uint16_t index;
    uint8_t sub;
    uint32_t value;
    uint32_t abort;  // 0: confirmed
    std::set<uint8_t> recordsAfter;
};

class StoreWrite : public StoreTest, public ::testing::WithParamInterface<WriteCase> {};

// Every case starts with all three areas stored, then one download.
TEST_P(StoreWrite, SignatureSelectsTheAreasAndAnythingElseIsRefused) {
    const WriteCase &c = GetParam();
    save(1);
    const auto before = fakestore::records();
    const std::string answer =
        c.abort == 0 ? confirmed(c.index, c.sub) : aborted(c.index, c.sub, c.abort);
    expectAnswer(download(c.index, c.sub, c.value), answer);
    std::set<uint8_t> ids;
    for (const auto &r : fakestore::records()) ids.insert(r.first);
    EXPECT_EQ(ids, c.recordsAfter);
    if (c.abort != 0) {
        EXPECT_EQ(fakestore::records(), before);
        EXPECT_EQ(fakestore::writes(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cia301, StoreWrite,
    ::testing::Values(
        WriteCase{"SaveAll", 0x1010, 1, SAVE, 0, {COMM, APPL, MANUFACTURER}},
        WriteCase{"SaveComm", 0x1010, 2, SAVE, 0, {COMM, APPL, MANUFACTURER}},
        WriteCase{"RestoreAll", 0x1011, 1, LOAD, 0, {}},
        WriteCase{"RestoreComm", 0x1011, 2, LOAD, 0, {APPL, MANUFACTURER}},
        WriteCase{"RestoreAppl", 0x1011, 3, LOAD, 0, {COMM, MANUFACTURER}},
        WriteCase{"RestoreManufacturer", 0x1011, 4, LOAD, 0, {COMM, APPL}},
        WriteCase{"SaveWithLoad", 0x1010, 1, LOAD, 0x08000020, {COMM, APPL, MANUFACTURER}},
        WriteCase{"RestoreWithSave", 0x1011, 2, SAVE, 0x08000020, {COMM, APPL, MANUFACTURER}},
        WriteCase{"SaveUpperCase", 0x1010, 2, 0x45564153, 0x08000020, {COMM, APPL, MANUFACTURER}},
        WriteCase{
            "SaveBytesReversed", 0x1010, 2, 0x73617665, 0x08000020, {COMM, APPL, MANUFACTURER}},
        WriteCase{"RestoreZero", 0x1011, 1, 0, 0x08000020, {COMM, APPL, MANUFACTURER}},
        WriteCase{
            "HighestSubIndexReadOnly", 0x1010, 0, SAVE, 0x06010002, {COMM, APPL, MANUFACTURER}},
        WriteCase{"NoSubIndexFive", 0x1011, 5, LOAD, 0x06090011, {COMM, APPL, MANUFACTURER}}),
    [](const ::testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

TEST_F(StoreTest, SaveOfOneAreaKeepsTheOtherAreasRecords) {
    save(1);
    const auto appl = fakestore::records().at(APPL);
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 300), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6202, 1, 0x44), RET_OK);
    (void)sent();
    save(COMM);
    EXPECT_EQ(fakestore::records().at(APPL), appl);
    EXPECT_EQ(fakestore::writes(), 2u);
}

// The whole of sub-index 1 is one write: the driver makes it one durable step.
TEST_F(StoreTest, SaveAllIsOneWriteOfThreeRecords) {
    save(1);
    EXPECT_EQ(fakestore::writes(), 1u);
    EXPECT_EQ(fakestore::records().size(), 3u);
}

// ---- what is kept -------------------------------------------------------------------------

TEST_F(StoreTest, KeepsWritableParametersOnly) {
    save(1);
    const auto &r = fakestore::records();
    // no read-only entries, no process data (0x2002, 0x2003, 0x6200), no commands (0x1003
    // sub 0, 0x1010, 0x1011), no constants; 0x2004 is mappable but marked as a parameter
    EXPECT_EQ(keys(r.at(COMM)), (std::vector<Key>{{0x1015, 0, 2},
                                                  {0x1017, 0, 2},
                                                  {0x1029, 1, 1},
                                                  {0x1400, 1, 4},
                                                  {0x1400, 2, 1},
                                                  {0x1400, 3, 2},
                                                  {0x1400, 5, 2},
                                                  {0x1800, 1, 4},
                                                  {0x1800, 2, 1},
                                                  {0x1800, 3, 2},
                                                  {0x1800, 5, 2},
                                                  {0x1A00, 0, 1},
                                                  {0x1A00, 1, 4},
                                                  {0x1A00, 2, 4}}));
    EXPECT_EQ(keys(r.at(APPL)), (std::vector<Key>{{0x6202, 1, 1}, {0x6500, 0, 4}}));
    EXPECT_EQ(keys(r.at(MANUFACTURER)),
              (std::vector<Key>{{0x2000, 0, 4}, {0x2001, 0, 16}, {0x2004, 0, 1}}));
}

// ---- stored values after a restart and after the NMT resets ------------------------------

TEST_F(StoreTest, StoredValuesComeBackAfterPowerUp) {
    changeEverything();
    save(1);
    powerUp();
    expectChanged(true, true, true);
    EXPECT_STREQ(deviceLabel, "pump 3");
    // process data start from their defaults
    EXPECT_EQ(u8(0x2003, 0), 7);
    EXPECT_EQ(u8(0x6200, 1), 0);
}

TEST_F(StoreTest, StoredHeartbeatTimeIsTheOneProduced) {
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 100), RET_OK);
    (void)sent();
    save(COMM);
    powerUp();
    tick(40);  // 200 ms at 100 ms: two more heartbeats; at the default 1000 ms none
    const auto frames = sent();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "720#7F"), 2)
        << ::testing::PrintToString(frames);
}

// The inhibit time is applied at reset communication after the load, like the COB-ID.
TEST_F(StoreTest, StoredEmcyInhibitTimeHoldsBackTheSecondEmcy) {
    ASSERT_EQ(coOdPutObj_u16(0x1015, 0, 500), RET_OK);  // 50 ms
    save(COMM);
    powerUp();
    ASSERT_EQ(coEmcyWriteReq(0x1000, nullptr), RET_OK);
    ASSERT_EQ(coEmcyWriteReq(0x1001, nullptr), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0010010000000000"});
    tick(11);
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0110010000000000"});
}

TEST_F(StoreTest, TpdoMappingAndTimerComeBackAndAreUsed) {
    // switch the TPDO off, map only 0x2004, event timer 50 ms, on again
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x800001A0u), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x1A00, 0, 0), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1A00, 1, 0x20040008u), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x1A00, 0, 1), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x1800, 5, 50), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1800, 1, 0x1A0u), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x2004, 0, 0x5A), RET_OK);
    save(1);
    powerUp();
    nmt(0x01);
    tick(10);
    const auto frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "1A0#5A");
}

TEST_F(StoreTest, ResetNodeBringsBackStoredValuesOfEveryArea) {
    changeEverything();
    save(1);
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 2000), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x2000, 0, 1), RET_OK);
    ASSERT_EQ(coOdPutObj_i32(0x6500, 0, 1), RET_OK);
    nmt(0x81);
    expectChanged(true, true, true);
}

TEST_F(StoreTest, ResetCommunicationLoadsTheCommunicationAreaOnly) {
    changeEverything();
    save(1);
    ASSERT_EQ(coOdPutObj_u16(0x1017, 0, 2000), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x2000, 0, 1), RET_OK);
    nmt(0x82);
    EXPECT_EQ(u16(0x1017, 0), 100);
    EXPECT_EQ(u32(0x2000, 0), 1u);
}

// CiA 301: restored defaults take effect at the next reset of their area, not at once.
TEST_F(StoreTest, RestoredDefaultsWaitForTheReset) {
    changeEverything();
    save(1);
    restore(1);
    expectChanged(true, true, true);
    nmt(0x81);
    expectChanged(false, false, false);
    powerUp();
    expectChanged(false, false, false);
}

TEST_F(StoreTest, RestoredCommunicationDefaultsTakeEffectAtResetCommunication) {
    changeEverything();
    save(1);
    restore(COMM);
    nmt(0x82);
    expectChanged(false, true, true);
    powerUp();
    expectChanged(false, true, true);
}

TEST_F(StoreTest, RestoredApplicationDefaultsWaitForResetNode) {
    changeEverything();
    save(1);
    restore(APPL);
    nmt(0x82);
    expectChanged(true, true, true);
    nmt(0x81);
    expectChanged(true, false, true);
}

TEST_F(StoreTest, NothingStoredLeavesDefaultsAndSendsNoEmcy) {
    EXPECT_EQ(booted, (std::vector<std::string>{"720#00", "720#7F"}));
    expectChanged(false, false, false);
}

// ---- a store that fails --------------------------------------------------------------------

TEST_F(StoreTest, RefusedWriteAnswersHardwareErrorAndKeepsTheOldRecords) {
    save(1);
    const auto before = fakestore::records();
    changeEverything();
    fakestore::refuseWrites(RET_HARDWARE_ERROR);
    expectAnswer(download(0x1010, 1, SAVE), aborted(0x1010, 1, 0x06060000));
    expectAnswer(download(0x1011, 2, LOAD), aborted(0x1011, 2, 0x06060000));
    EXPECT_EQ(fakestore::records(), before);
    fakestore::refuseWrites(RET_OK);
    powerUp();
    expectChanged(false, false, false);
}

// ---- records that do not fit are never applied ----------------------------------------------

struct LoadCase {
    const char *name;
    uint8_t area;
    Bytes record;
};

class StoreLoad : public StoreTest, public ::testing::WithParamInterface<LoadCase> {};

// Each record starts with a valid entry; none of it may be applied.
TEST_P(StoreLoad, RecordNotFittingTheDictionaryIsIgnoredWholeWithOneEmcy) {
    const LoadCase &c = GetParam();
    fakestore::records()[c.area] = c.record;
    powerUp();
    expectChanged(false, false, false);
    EXPECT_EQ(booted,
              (std::vector<std::string>{"720#00", "720#7F", dataSetEmcy(c.area, RET_ERROR_STORE)}));
    EXPECT_EQ(u8(0x1003, 0), 1);
    EXPECT_EQ(u32(0x1003, 1) & 0xFFFFu, 0x6300u);
}

const Bytes kHeartbeat = {0x64, 0x00};
const Bytes kParam2000 = {0x0D, 0xF0, 0xFE, 0xCA};

Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Foreign, StoreLoad,
    ::testing::Values(
        LoadCase{"UnknownFormat", COMM, record({{0x1017, 0, kHeartbeat}}, 2)},
        LoadCase{"Empty", COMM, Bytes{}},
        LoadCase{"UnknownIndex", COMM,
                 record({{0x1017, 0, kHeartbeat}, {0x1016, 1, {0, 0, 0, 0}}})},
        LoadCase{"UnknownSubIndex", COMM,
                 record({{0x1017, 0, kHeartbeat}, {0x1017, 1, kHeartbeat}})},
        LoadCase{"SizeDiffers", COMM, record({{0x1017, 0, kHeartbeat}, {0x1015, 0, {1, 0, 0, 0}}})},
        LoadCase{"ReadOnlyEntry", COMM,
                 record({{0x1017, 0, kHeartbeat}, {0x1014, 0, {0xA0, 0, 0, 0}}})},
        LoadCase{"CommandEntry", COMM, record({{0x1017, 0, kHeartbeat}, {0x1003, 0, {0}}})},
        LoadCase{"ProcessData", MANUFACTURER, record({{0x2000, 0, kParam2000}, {0x2003, 0, {1}}})},
        LoadCase{"OutsideTheArea", MANUFACTURER,
                 record({{0x2000, 0, kParam2000}, {0x1017, 0, kHeartbeat}})},
        LoadCase{"CutInAnEntry", MANUFACTURER,
                 cut(record({{0x2000, 0, kParam2000}, {0x2004, 0, {9}}}), 1)},
        LoadCase{"CutInAHeader", APPL,
                 cut(record({{0x6202, 1, {0x0F}}, {0x6500, 0, {0, 0, 0, 0}}}), 7)}),
    [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

TEST_F(StoreTest, DamagedSetKeepsDefaultsWithOneEmcyAfterTheBootUp) {
    changeEverything();
    save(1);
    fakestore::refuseReads(RET_ERROR_STORE);
    powerUp();
    expectChanged(false, false, false);
    // reset application reads the manufacturer record first
    EXPECT_EQ(booted, (std::vector<std::string>{"720#00", "720#7F",
                                                dataSetEmcy(MANUFACTURER, RET_ERROR_STORE)}));
    // each reset tries again, and says so again
    receive("000#8220");
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"720#00", "720#7F", dataSetEmcy(COMM, RET_ERROR_STORE)}));
}

TEST_F(StoreTest, UnreadableStoreKeepsDefaultsWithEmcy) {
    save(1);
    fakestore::refuseReads(RET_HARDWARE_ERROR);
    powerUp();
    EXPECT_EQ(booted, (std::vector<std::string>{"720#00", "720#7F",
                                                dataSetEmcy(MANUFACTURER, RET_HARDWARE_ERROR)}));
}

TEST_F(StoreTest, ValidRecordsOfOtherAreasStillApplyBesideAForeignOne) {
    changeEverything();
    save(1);
    fakestore::records()[APPL] = record({{0x6202, 1, {0x0F}}}, 9);
    powerUp();
    expectChanged(true, false, true);
}

}  // namespace
