// The store service end to end, on tarvo-io16 (its EDS has 0x1010 and 0x1011, so codevgen
// builds it with the service) on the virtual bus: parameters stored over SDO come back when
// the program starts again; restored defaults; a cut, damaged or foreign store file is ignored
// with a message and an EMCY; a store on a full or read-only file system is refused with
// 0x06060000 and leaves the old file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "small_fs.h"

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIo16 = 16;
constexpr uint32_t SAVE = 0x65766173;
constexpr uint32_t LOAD = 0x64616F6C;

Bytes real(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return le(bits, 4);
}

Bytes label(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.resize(16, 0);
    return b;
}

class StoreOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
        ASSERT_EQ(masterBus.open(bus.socketPath()), 0);
    }
    void TearDown() override {
        device.stop();
        bus.stop();
        if (mounted) smallfs::unmount(dir.file("small"));
    }

    // The device from program start, with the store file; since log position `from` its
    // boot-up was seen.
    void start() {
        const size_t from = master.mark();
        ASSERT_TRUE(device.start(dir, {"-D", bus.socketPath(), "-S", storeFile}));
        ASSERT_TRUE(master.waitBootup(kIo16, kWaitMs, from)) << device.out() << device.err();
        ASSERT_NE(device.waitOut("running\n"), std::string::npos) << device.out() << device.err();
    }
    void restart() {
        device.stop();
        start();
    }

    Bytes read(uint16_t index, uint8_t sub) {
        Bytes data;
        const comaster::SdoResult r = master.upload(kIo16, index, sub, data);
        EXPECT_TRUE(r.ok()) << std::hex << index << " sub " << int(sub) << ": " << r.message();
        return data;
    }
    void write(uint16_t index, uint8_t sub, const Bytes &data) {
        const comaster::SdoResult r = master.download(kIo16, index, sub, data);
        EXPECT_TRUE(r.ok()) << std::hex << index << " sub " << int(sub) << ": " << r.message();
    }
    comaster::SdoResult command(uint16_t index, uint8_t sub, uint32_t signature) {
        return master.download(kIo16, index, sub, le(signature, 4));
    }

    // Parameters of the communication and the manufacturer area, and process data beside
    // them (the outputs).
    void changeEverything() {
        write(0x1017, 0, le(250, 2));
        write(0x1801, 5, le(200, 2));
        write(0x2002, 0, real(2.25f));
        write(0x2003, 0, Bytes{'l', 'i', 'n', 'e', ' ', '7'});
        write(0x6200, 1, {0x33});
    }
    void expectChanged(bool changed) {
        EXPECT_EQ(read(0x1017, 0), le(changed ? 250 : 500, 2));
        EXPECT_EQ(read(0x1801, 5), le(changed ? 200 : 500, 2));
        EXPECT_EQ(read(0x2002, 0), real(changed ? 2.25f : 1.5f));
        if (changed) {
            EXPECT_EQ(read(0x2003, 0), label("line 7"));
        }
        EXPECT_EQ(read(0x6200, 1), Bytes{0x00});  // process data always start at 0
    }

    // An EMCY 0x6300 (data set) from the node since log position from.
    bool dataSetEmcy(size_t from) {
        return master
            .waitFor(
                [](const comaster::Frame &f) {
                    return f.id == 0x80u + kIo16 && f.len == 8 && f.data[0] == 0x00 &&
                           f.data[1] == 0x63;
                },
                kWaitMs, from)
            .has_value();
    }

    TempDir dir;
    cansim::BusProcess bus;
    comaster::CansimBus masterBus;
    comaster::Master master{masterBus};
    DemoProcess device{TARVO_IO16_PATH, "io16-"};
    std::string storeFile = dir.file("parameters.store");
    bool mounted = false;
};

TEST_F(StoreOnBus, StoredParametersComeBackWhenTheProgramStartsAgain) {
    start();
    changeEverything();
    ASSERT_TRUE(command(0x1010, 1, SAVE).ok());
    restart();
    expectChanged(true);
    EXPECT_EQ(read(0x2003, 0), label("line 7"));
    EXPECT_EQ(device.err(), "");
}

TEST_F(StoreOnBus, WrongSignatureIsRefusedAndNothingIsStored) {
    start();
    changeEverything();
    const comaster::SdoResult r = command(0x1010, 1, LOAD);
    EXPECT_EQ(r.status, comaster::SdoResult::Abort);
    EXPECT_EQ(r.abortCode, 0x08000020u);
    EXPECT_FALSE(std::filesystem::exists(storeFile));
    restart();
    expectChanged(false);
}

TEST_F(StoreOnBus, RestoredDefaultsTakeEffectAtResetNodeAndStay) {
    start();
    changeEverything();
    ASSERT_TRUE(command(0x1010, 1, SAVE).ok());
    ASSERT_TRUE(command(0x1011, 1, LOAD).ok());
    EXPECT_EQ(read(0x1017, 0), le(250, 2));  // not before the reset
    const size_t from = master.mark();
    ASSERT_EQ(master.nmt(comaster::NmtCommand::ResetNode, kIo16), 0);
    ASSERT_TRUE(master.waitBootup(kIo16, kWaitMs, from));
    EXPECT_EQ(read(0x1017, 0), le(500, 2));
    EXPECT_EQ(read(0x2002, 0), real(1.5f));
    restart();
    expectChanged(false);
    EXPECT_EQ(read(0x2003, 0), label("io16"));
}

struct Damage {
    const char *name;
    std::function<std::string(const std::string &)> damage;
    const char *message;
};

class DamagedStoreFile : public StoreOnBus, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStoreFile, IsIgnoredWithAMessageAndAnEmcyAndReplacedByTheNextStore) {
    start();
    changeEverything();
    ASSERT_TRUE(command(0x1010, 1, SAVE).ok());
    device.stop();
    writeFile(storeFile, GetParam().damage(readFile(storeFile)));

    const size_t from = master.mark();
    start();
    EXPECT_TRUE(dataSetEmcy(from));
    EXPECT_NE(device.err().find("parameter store " + storeFile + ": " + GetParam().message +
                                "; its parameters are ignored"),
              std::string::npos)
        << device.err();
    expectChanged(false);

    changeEverything();
    ASSERT_TRUE(command(0x1010, 1, SAVE).ok());
    restart();
    expectChanged(true);
}

const char kDamaged[] = "damaged or cut short (length or CRC check failed)";

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedStoreFile,
    ::testing::Values(
        Damage{"CutInHalf", [](const std::string &f) { return f.substr(0, f.size() / 2); },
               kDamaged},
        Damage{"Empty", [](const std::string &) { return std::string(); }, kDamaged},
        Damage{"LastByteMissing", [](const std::string &f) { return f.substr(0, f.size() - 1); },
               kDamaged},
        Damage{"OneBitFlipped",
               [](const std::string &f) {
                   std::string d = f;
                   d[d.size() / 2] ^= 0x10;
                   return d;
               },
               kDamaged},
        Damage{"Foreign",
               [](const std::string &) { return std::string("[DeviceInfo]\nVendorName=x\n"); },
               "not a parameter store file"}),
    [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST_F(StoreOnBus, StoreOnAFullOrReadOnlyFileSystemIsRefusedAndTheOldFileStays) {
    const std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    if (!smallfs::mount(small)) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    mounted = true;
    storeFile = small + "/parameters.store";
    start();
    changeEverything();
    ASSERT_TRUE(command(0x1010, 1, SAVE).ok());
    const std::string stored = readFile(storeFile);

    // full
    smallfs::fill(small + "/filler");
    write(0x1017, 0, le(400, 2));
    comaster::SdoResult r = command(0x1010, 1, SAVE);
    EXPECT_EQ(r.status, comaster::SdoResult::Abort);
    EXPECT_EQ(r.abortCode, 0x06060000u);
    r = command(0x1011, 1, LOAD);
    EXPECT_EQ(r.abortCode, 0x06060000u);
    EXPECT_EQ(readFile(storeFile), stored);
    EXPECT_FALSE(std::filesystem::exists(storeFile + ".tmp"));

    // read-only
    std::filesystem::remove(small + "/filler");
    ASSERT_TRUE(smallfs::remountReadOnly(small));
    r = command(0x1010, 2, SAVE);
    EXPECT_EQ(r.status, comaster::SdoResult::Abort);
    EXPECT_EQ(r.abortCode, 0x06060000u);
    EXPECT_EQ(readFile(storeFile), stored);

    restart();
    expectChanged(true);
}

}  // namespace
}  // namespace e2e
