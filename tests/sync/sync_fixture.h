// The whole stack of the SYNC test device (tests/sync/device) on the recording driver double;
// time advances only through tick(). Node 0x11: SDO 0x611/0x591, TPDOs 0x191, 0x291, 0x391,
// RPDO 0x211, EMCY 0x091, SYNC 0x080.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_stack.h"
#include "sync_device.h"

namespace synctest {

using frames::le32;
using frames::mux;
using frames::withId;

// CiA 301 abort codes the SYNC and PDO objects give.
constexpr uint32_t kAbortInvalid = 0x06090030u;      // RET_SDO_INVALID_VALUE
constexpr uint32_t kAbortDeviceState = 0x08000022u;  // RET_ERROR_PRESENT_DEVICE_STATE
constexpr uint32_t kAbortNoSub = 0x06090011u;        // RET_SUBIDX_NOT_FOUND

// The EMCY of a SYNC time-out: code 0x8100, error register with the generic bit.
constexpr char kSyncTimeoutEmcy[] = "091#0081010000000000";

// One expedited SDO download and the abort it must get (0: accepted).
struct SdoStep {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    UNSIGNED32 value;
    unsigned size;
    uint32_t abort;
};

// Calls of the PDO and SYNC indications, in call order.
inline std::vector<std::string> &calls() {
    static std::vector<std::string> c;
    return c;
}

// The demo fixture's start-up and helpers run the device the test links: this one.
class SyncDevice : public DemoStackTest {
protected:
    void SetUp() override {
        calls().clear();
        DemoStackTest::SetUp();
        sent();
    }
    void TearDown() override { fakedrv::reset(); }

    static void start() {
        receive("000#0111");
        sent();
    }
    // A SYNC from the line, without counter or with one.
    static void sync() { receive("080#"); }
    static void sync(unsigned counter) { receive("080#" + frames::hex({counter})); }

    // One expedited download to node 0x11; gives the server's answer.
    static std::string sdoWrite(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED32 value, unsigned size) {
        const uint32_t cs = 0x23u | ((4u - size) << 2u);
        sent();
        receive("611#" + frames::hex({cs}) + mux(index, sub) + le32(value));
        const auto answers = withId(sent(), "591");
        return answers.size() == 1 ? answers[0] : "answers: " + std::to_string(answers.size());
    }
    static void runSteps(const std::vector<SdoStep> &steps) {
        for (const auto &s : steps) {
            SCOPED_TRACE(mux(s.index, s.sub) + " = " + le32(s.value));
            const std::string head = "591#" + std::string(s.abort == 0 ? "60" : "80");
            EXPECT_EQ(sdoWrite(s.index, s.sub, s.value, s.size),
                      head + mux(s.index, s.sub) + le32(s.abort));
        }
    }
    // A transmit PDO's type and start value, changed the CiA 301 way (invalid meanwhile).
    static void setTpdo(UNSIGNED8 pdoNr, UNSIGNED8 type, UNSIGNED8 startValue = 0) {
        const UNSIGNED16 comm = static_cast<UNSIGNED16>(0x1800u + pdoNr - 1u);
        const UNSIGNED32 cobId = 0x180u + 0x100u * (pdoNr - 1u) + CO_NODE_ID;
        runSteps({{comm, 1, cobId | 0x80000000u, 4, 0},
                  {comm, 2, type, 1, 0},
                  {comm, 6, startValue, 1, 0},
                  {comm, 1, cobId, 4, 0}});
    }
};

}  // namespace synctest
