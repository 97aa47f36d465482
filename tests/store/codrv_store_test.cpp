// The Linux store driver on real files: records kept and replaced, every cut and every
// damaged byte of a file detected, foreign files refused, failing writes that leave the old
// file as it was, and writers killed at random instants that leave the old or the new set.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "small_fs.h"

extern "C" {
#include "co_storedrv.h"
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void writeBytes(const std::string &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A record of n bytes whose content depends on seed.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7u);
    return b;
}

// Write the records of set; a null Bytes pointer removes that record.
RET_T put(const std::map<uint8_t, const Bytes *> &set) {
    static const UNSIGNED8 none = 0;  // an empty record still needs an address
    std::vector<CO_STORE_RECORD_T> records;
    for (const auto &r : set) {
        const Bytes *b = r.second;
        records.push_back({r.first,
                           b == nullptr ? nullptr
                           : b->empty() ? &none
                                        : b->data(),
                           b != nullptr ? static_cast<UNSIGNED32>(b->size()) : 0u});
    }
    return codrvStoreWrite(records.data(), static_cast<UNSIGNED8>(records.size()));
}

struct Got {
    RET_T ret;
    Bytes data;
};
Got get(uint8_t id, UNSIGNED32 room = 64 * 1024) {
    Bytes buf(room);
    UNSIGNED32 len = 0;
    const RET_T ret = codrvStoreRead(id, buf.data(), room, &len);
    buf.resize(ret == RET_OK ? len : 0u);
    return {ret, buf};
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_driver_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/parameters.store";
        std::snprintf(store_file_name, sizeof store_file_name, "%s", path.c_str());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    bool tmpLeft() const { return std::filesystem::exists(path + ".tmp"); }

    // A stored set of two records, and the file it makes.
    Bytes storeTwo() {
        EXPECT_EQ(put({{2, &comm}, {4, &manufacturer}}), RET_OK);
        return readBytes(path);
    }

    std::string dir, path;
    const Bytes comm = pattern(40, 1);
    const Bytes manufacturer = pattern(300, 9);  // longer than the driver's copy chunk
};

TEST_F(StoreFile, NothingStoredYet) {
    EXPECT_EQ(get(2).ret, RET_VALUE_NOT_AVAILABLE);
}

TEST_F(StoreFile, RecordsReadBackAsWritten) {
    storeTwo();
    EXPECT_EQ(get(2).data, comm);
    EXPECT_EQ(get(4).data, manufacturer);
    EXPECT_EQ(get(3).ret, RET_VALUE_NOT_AVAILABLE);
    EXPECT_FALSE(tmpLeft());
}

TEST_F(StoreFile, WriteReplacesNamedRecordsAndKeepsTheOthers) {
    storeTwo();
    const Bytes newer = pattern(12, 77);
    const Bytes lss = {0x05, 0x20};
    ASSERT_EQ(put({{2, &newer}, {CO_STORE_RECORD_FIRST_SERVICE, &lss}}), RET_OK);
    EXPECT_EQ(get(2).data, newer);
    EXPECT_EQ(get(4).data, manufacturer);
    EXPECT_EQ(get(CO_STORE_RECORD_FIRST_SERVICE).data, lss);
    ASSERT_EQ(put({{4, nullptr}}), RET_OK);
    EXPECT_EQ(get(4).ret, RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(get(2).data, newer);
    ASSERT_EQ(put({{2, nullptr}, {CO_STORE_RECORD_FIRST_SERVICE, nullptr}}), RET_OK);
    EXPECT_EQ(get(2).ret, RET_VALUE_NOT_AVAILABLE);
}

TEST_F(StoreFile, EmptyRecordIsARecord) {
    const Bytes none;
    ASSERT_EQ(put({{3, &none}}), RET_OK);
    const Got g = get(3, 0);
    EXPECT_EQ(g.ret, RET_OK);
    EXPECT_TRUE(g.data.empty());
}

TEST_F(StoreFile, RecordLongerThanTheRoomIsNotCopied) {
    storeTwo();
    EXPECT_EQ(get(4, static_cast<UNSIGNED32>(manufacturer.size() - 1)).ret, RET_OUT_OF_MEMORY);
    EXPECT_EQ(get(4, static_cast<UNSIGNED32>(manufacturer.size())).data, manufacturer);
}

TEST_F(StoreFile, AnIdTwiceInOneWriteIsRefusedAndChangesNothing) {
    const Bytes before = storeTwo();
    const CO_STORE_RECORD_T twice[] = {{3, comm.data(), 4}, {3, comm.data(), 8}};
    EXPECT_EQ(codrvStoreWrite(twice, 2), RET_INVALID_PARAMETER);
    EXPECT_EQ(readBytes(path), before);
}

// Every shorter file is what a torn copy or a cut file looks like.
TEST_F(StoreFile, EveryCutOfTheFileIsDetected) {
    const Bytes whole = storeTwo();
    for (size_t len = 0; len < whole.size(); len++) {
        writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(len)));
        testing::internal::CaptureStderr();
        EXPECT_EQ(get(2).ret, RET_ERROR_STORE) << "cut to " << len;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("parameter store " + path + ": damaged or cut short"), std::string::npos)
            << "cut to " << len << ": " << err;
    }
}

TEST_F(StoreFile, EveryDamagedByteIsDetected) {
    const Bytes whole = storeTwo();
    testing::internal::CaptureStderr();
    for (size_t at = 0; at < whole.size(); at++) {
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes damaged = whole;
            damaged[at] ^= flip;
            writeBytes(path, damaged);
            EXPECT_EQ(get(2).ret, RET_ERROR_STORE) << "byte " << at << " ^ " << int(flip);
            EXPECT_EQ(get(4).ret, RET_ERROR_STORE) << "byte " << at << " ^ " << int(flip);
        }
    }
    (void)testing::internal::GetCapturedStderr();
}

TEST_F(StoreFile, GarbageAfterTheSetIsDetected) {
    Bytes longer = storeTwo();
    longer.push_back(0);
    writeBytes(path, longer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get(2).ret, RET_ERROR_STORE);
    (void)testing::internal::GetCapturedStderr();
}

struct ForeignCase {
    const char *name;
    Bytes content;
    const char *message;
};

class ForeignFile : public StoreFile, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFile, IsIgnoredWithItsReason) {
    writeBytes(path, GetParam().content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get(2).ret, RET_ERROR_STORE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "parameter store " + path + ": " + GetParam().message +
                       "; its parameters are ignored\n");
}

// A set of the next format version with a correct CRC (computed by the driver's rule).
Bytes newerVersion() {
    Bytes b = {'C', 'O', 'P', 'S', 2, 0, 0, 0};
    UNSIGNED32 crc = 0xFFFFFFFFu;
    for (uint8_t byte : b) {
        crc ^= byte;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Store, ForeignFile,
    ::testing::Values(ForeignCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'},
                                  "not a parameter store file"},
                      ForeignCase{"OneByte", Bytes{0x00}, "not a parameter store file"},
                      ForeignCase{"NewerFormat", newerVersion(),
                                  "written in a format this program does not know"}),
    [](const ::testing::TestParamInfo<ForeignCase> &i) { return std::string(i.param.name); });

TEST_F(StoreFile, TheSameDamagedFileIsReportedOnce) {
    writeBytes(path, Bytes{'x', 'y', 'z', 'w', 'v'});
    testing::internal::CaptureStderr();
    EXPECT_EQ(get(2).ret, RET_ERROR_STORE);
    EXPECT_EQ(get(3).ret, RET_ERROR_STORE);
    EXPECT_EQ(get(4).ret, RET_ERROR_STORE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ignored"), err.rfind("ignored")) << err;
}

TEST_F(StoreFile, WriteOverADamagedFileStartsANewSet) {
    storeTwo();
    writeBytes(path, Bytes{'C', 'O', 'P', 'S', 1});
    testing::internal::CaptureStderr();
    const Bytes newer = pattern(5, 3);
    ASSERT_EQ(put({{3, &newer}}), RET_OK);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(get(3).data, newer);
    EXPECT_EQ(get(2).ret, RET_VALUE_NOT_AVAILABLE);
}

TEST_F(StoreFile, WriteIntoAMissingDirectoryFails) {
    std::snprintf(store_file_name, sizeof store_file_name, "%s", (dir + "/none/p.store").c_str());
    EXPECT_EQ(put({{2, &comm}}), RET_HARDWARE_ERROR);
}

// Run fn in a child process; its exit status (or -signal).
template <typename Fn>
int inChild(Fn fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The file system refuses the new file part way (a file size limit: as a full disk does).
TEST_F(StoreFile, WriteThatRunsOutOfSpaceKeepsTheOldFile) {
    const Bytes before = storeTwo();
    const Bytes big = pattern(8192, 5);
    const int ret = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        const struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        return static_cast<int>(put({{3, &big}}));
    });
    EXPECT_EQ(ret, RET_HARDWARE_ERROR);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_FALSE(tmpLeft());
}

// In a child with the small file system mounted at mp: 0 when all went as it should.
int fillThenStore(const std::string &mp) {
    const Bytes first = pattern(100, 1);
    const Bytes second = pattern(100, 2);
    std::snprintf(store_file_name, sizeof store_file_name, "%s", (mp + "/p.store").c_str());
    if (put({{2, &first}}) != RET_OK) return 101;
    const Bytes before = readBytes(mp + "/p.store");
    smallfs::fill(mp + "/filler");
    if (put({{2, &second}}) != RET_HARDWARE_ERROR) return 102;
    if (readBytes(mp + "/p.store") != before) return 103;
    if (std::filesystem::exists(mp + "/p.store.tmp")) return 104;
    std::filesystem::remove(mp + "/filler");
    if (put({{2, &second}}) != RET_OK) return 105;
    return get(2).data == second ? 0 : 106;
}

int readOnlyThenStore(const std::string &mp) {
    const Bytes first = pattern(100, 1);
    const Bytes second = pattern(100, 2);
    std::snprintf(store_file_name, sizeof store_file_name, "%s", (mp + "/p.store").c_str());
    if (put({{2, &first}}) != RET_OK) return 101;
    if (!smallfs::remountReadOnly(mp)) return 77;
    if (put({{2, &second}}) != RET_HARDWARE_ERROR) return 102;
    return get(2).data == first ? 0 : 103;
}

TEST_F(StoreFile, WriteOnAFullFileSystemFailsAndKeepsTheOldFile) {
    const std::string mp = dir + "/small";
    std::filesystem::create_directory(mp);
    const int ret = inChild([&] { return smallfs::mount(mp) ? fillThenStore(mp) : 77; });
    if (ret == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    EXPECT_EQ(ret, 0);
}

TEST_F(StoreFile, WriteOnAReadOnlyFileSystemFailsAndKeepsTheOldFile) {
    const std::string mp = dir + "/small";
    std::filesystem::create_directory(mp);
    const int ret = inChild([&] { return smallfs::mount(mp) ? readOnlyThenStore(mp) : 77; });
    if (ret == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    EXPECT_EQ(ret, 0);
}

// A writer killed at any instant: the file's name leads to the old set or the new one, whole.
TEST_F(StoreFile, WriterKilledAtRandomLeavesTheOldOrTheNewSet) {
    const Bytes a2 = pattern(20000, 1), a4 = pattern(3000, 2);
    const Bytes b2 = pattern(17000, 3), b4 = pattern(5000, 4);
    ASSERT_EQ(put({{2, &a2}, {4, &a4}}), RET_OK);
    srand(1234);
    int seenA = 0, seenB = 0;
    for (int round = 0; round < 40; round++) {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (unsigned i = 0;; i++) {
                const bool b = (i % 2u) == 0u;
                (void)put({{2, b ? &b2 : &a2}, {4, b ? &b4 : &a4}});
            }
        }
        const struct timespec pause = {0, (rand() % 20000) * 1000L};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const Got g2 = get(2), g4 = get(4);
        ASSERT_EQ(g2.ret, RET_OK) << "round " << round;
        ASSERT_EQ(g4.ret, RET_OK) << "round " << round;
        const bool isA = g2.data == a2 && g4.data == a4;
        const bool isB = g2.data == b2 && g4.data == b4;
        ASSERT_TRUE(isA || isB) << "round " << round << ": a mix or a torn set";
        seenA += isA;
        seenB += isB;
    }
    // both sets were met, so the kills did fall inside writes
    EXPECT_GT(seenA, 0);
    EXPECT_GT(seenB, 0);
}

}  // namespace
