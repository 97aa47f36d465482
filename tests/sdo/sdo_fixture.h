// Shared helpers of the SDO server tests: the demo device (node-id 32) seen from an SDO
// client, requests on 0x620 and responses on 0x5A0.
#pragma once

#include <cctype>
#include <cstdint>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "demo_stack.h"

#include "gen_objdict.h"

extern "C" {
#include "ico_sdoserver.h"
}

using frames::hex;
using frames::le32;
using frames::mux;

// The abort frame a client expects.
inline std::string abortFrame(uint16_t index, uint8_t sub, uint32_t code) {
    return "5A0#80" + mux(index, sub) + le32(code);
}

// Request text of a download segment with toggle t carrying bytes (at most 7).
inline std::string downloadSegment(uint8_t t, const std::vector<uint8_t> &bytes, bool last) {
    uint8_t f[8] = {0};
    f[0] = static_cast<uint8_t>((t ? 0x10 : 0) | ((7 - bytes.size()) << 1) | (last ? 1 : 0));
    for (size_t i = 0; i < bytes.size(); i++) f[1 + i] = bytes[i];
    return hex(f, 8);
}

// One request and the one frame expected in answer, for tables of cases.
struct Exchange {
    const char *what;
    const char *request;   // data bytes on 0x620
    const char *response;  // the frame expected, "ID#DATA"
};

inline void PrintTo(const Exchange &e, std::ostream *os) {
    *os << e.request << " -> " << e.response;
}

inline std::string exchangeName(const ::testing::TestParamInfo<Exchange> &info) {
    return frames::caseName(info.param.what);
}

class SdoTest : public DemoStackTest {
    VIS_STRING savedStrings[sizeof od_vis_string / sizeof od_vis_string[0]];
    UNSIGNED32 savedLengths[sizeof od_vis_string_len / sizeof od_vis_string_len[0]];

protected:
    void SetUp() override {
        std::memcpy(savedStrings, od_vis_string, sizeof savedStrings);
        std::memcpy(savedLengths, od_vis_string_len, sizeof savedLengths);
        DemoStackTest::SetUp();
        sent();  // boot-up and whatever start-up sent
    }
    // Tests point string entries at their own buffers: give the demo its buffers back.
    void TearDown() override {
        std::memcpy(od_vis_string, savedStrings, sizeof savedStrings);
        std::memcpy(od_vis_string_len, savedLengths, sizeof savedLengths);
    }

    // Ticks an open transfer without requests is kept at least (the build's time-out), and
    // by when it has been aborted: a fifth more at most.
    static unsigned sdoTimeoutTicks() {
        return (CO_SDO_SERVER_TIMEOUT_MS * 1000u + CO_TIMER_INTERVAL - 1u) / CO_TIMER_INTERVAL;
    }
    static unsigned sdoAbortedTicks() { return sdoTimeoutTicks() + sdoTimeoutTicks() / 5u + 1u; }

    // The server's frames among those sent since the last call (heartbeats left out).
    static std::vector<std::string> sdoSent() { return frames::withId(sent(), "5A0"); }

    // One request to the server; the frames the node sent in answer.
    static std::vector<std::string> request(const std::string &data) {
        receive("620#" + data);
        return sent();
    }

    // A request that must be answered by exactly one frame; its text, or a marker.
    static std::string exchange(const std::string &data) {
        const auto out = request(data);
        if (out.size() != 1) return "<" + std::to_string(out.size()) + " frames>";
        return out[0];
    }

    // A complete segmented upload as a client runs it; checks every toggle, the end bit, the
    // byte count and that unused bytes are zero. Counts request/response exchanges.
    static std::vector<uint8_t> uploadSegmented(uint16_t index, uint8_t sub, int *exchanges) {
        std::vector<uint8_t> data;
        *exchanges = 1;
        const auto init = request("40" + mux(index, sub) + "00000000");
        EXPECT_EQ(init.size(), 1u);
        if (init.size() != 1) return data;
        const CO_CAN_FRAME_T r = frames::parse(init[0]);
        EXPECT_EQ(r.data[0], 0x41);
        EXPECT_EQ(init[0].substr(6, 6), mux(index, sub));
        const uint32_t size =
            r.data[4] | r.data[5] << 8 | r.data[6] << 16 | uint32_t(r.data[7]) << 24;
        uint8_t t = 0;
        for (;;) {
            const auto out = request(t ? "7000000000000000" : "6000000000000000");
            ++*exchanges;
            EXPECT_EQ(out.size(), 1u);
            if (out.size() != 1) return data;
            const CO_CAN_FRAME_T s = frames::parse(out[0]);
            EXPECT_EQ(s.canId, 0x5A0u);
            EXPECT_EQ(s.data[0] & 0xE0, 0x00) << out[0];
            EXPECT_EQ(s.data[0] & 0x10, t) << out[0];
            const bool last = s.data[0] & 1;
            const unsigned n = last ? 7 - ((s.data[0] >> 1) & 7) : 7;
            for (unsigned i = 0; i < n; i++) data.push_back(s.data[1 + i]);
            for (unsigned i = n; i < 7; i++) EXPECT_EQ(s.data[1 + i], 0) << out[0];
            t ^= 0x10;
            if (last || data.size() > size) break;
        }
        EXPECT_EQ(data.size(), size);
        return data;
    }
};
