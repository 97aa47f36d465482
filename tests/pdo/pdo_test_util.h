// Helpers shared by the PDO tests: frame filters, SDO expedited frames for node 32 and
// recorders for the PDO indications.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo_stack.h"

namespace pdotest {

using frames::hex;
using frames::le32;
using frames::mux;
using frames::withId;

// Expedited download request of size bytes (1, 2 or 4) to node 32.
inline std::string sdoDownload(uint16_t index, uint8_t sub, uint32_t value, unsigned size) {
    const uint32_t cs = 0x23u | ((4u - size) << 2u);
    const uint32_t v = size == 4u ? value : value & ((1u << (8u * size)) - 1u);
    return "620#" + hex({cs}) + mux(index, sub) + le32(v);
}

inline std::string sdoUpload(uint16_t index, uint8_t sub) {
    return "620#40" + mux(index, sub) + "00000000";
}

inline std::string sdoDownloadOk(uint16_t index, uint8_t sub) {
    return "5A0#60" + mux(index, sub) + "00000000";
}

inline std::string sdoAbort(uint16_t index, uint8_t sub, uint32_t code) {
    return "5A0#80" + mux(index, sub) + le32(code);
}

// CiA 301 abort codes the PDO objects produce.
constexpr uint32_t kAbortMapError = 0x06040041u;    // RET_MAP_ERROR
constexpr uint32_t kAbortMapLen = 0x06040042u;      // RET_MAP_LEN_ERROR
constexpr uint32_t kAbortInvalid = 0x06090030u;     // RET_SDO_INVALID_VALUE
constexpr uint32_t kAbortNoReadPerm = 0x06010001u;  // RET_NO_READ_PERM
constexpr uint32_t kAbortNoData = 0x08000024u;      // RET_VALUE_NOT_AVAILABLE

// Calls of the PDO indications, in call order, as "<tag>:<pdoNr>".
inline std::vector<std::string> &calls() {
    static std::vector<std::string> c;
    return c;
}
inline void pdoIndA(UNSIGNED16 n) {
    calls().push_back("pdoA:" + std::to_string(n));
}
inline void pdoIndB(UNSIGNED16 n) {
    calls().push_back("pdoB:" + std::to_string(n));
}
inline void timeoutIndA(UNSIGNED16 n) {
    calls().push_back("timeoutA:" + std::to_string(n));
}
inline void timeoutIndB(UNSIGNED16 n) {
    calls().push_back("timeoutB:" + std::to_string(n));
}

// One expedited SDO download and the answer it must get.
struct SdoStep {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    UNSIGNED32 value;
    unsigned size;
    uint32_t abort;  // 0: accepted
};

// Base for the PDO fixtures: NMT, SDO and frame helpers on top of the demo fixture.
class PdoFixture : public DemoStackTest {
protected:
    void SetUp() override {
        calls().clear();
        DemoStackTest::SetUp();
        sent();
    }

    static void start() { receive("000#0120"); }
    static void preOperational() { receive("000#8020"); }

    // One SDO request; gives the server's answers (other frames are dropped).
    static std::string sdo(const std::string &request) {
        sent();
        receive(request);
        std::string out;
        for (const auto &f : withId(sent(), "5A0")) out += (out.empty() ? "" : " ") + f;
        return out;
    }
    static std::string sdoWrite(uint16_t index, uint8_t sub, uint32_t value, unsigned size) {
        return sdo(sdoDownload(index, sub, value, size));
    }
    // Downloads in order, each checked against its expected answer.
    static void runSteps(const std::vector<SdoStep> &steps) {
        for (const auto &s : steps) {
            SCOPED_TRACE(mux(s.index, s.sub) + " = " + le32(s.value));
            EXPECT_EQ(
                sdoWrite(s.index, s.sub, s.value, s.size),
                s.abort == 0 ? sdoDownloadOk(s.index, s.sub) : sdoAbort(s.index, s.sub, s.abort));
        }
    }
};

}  // namespace pdotest
