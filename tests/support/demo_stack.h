// Fixture that runs the whole stack with the demo device's dictionary on the recording
// driver double (or another device's, for a test linked with that device's start-up); time
// advances only through tick().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_driver.h"
#include "frames.h"

extern "C" {
#include "co_canopen.h"
}

class DemoStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakedrv::reset();
        ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        run();
    }

    // Passes of the communication task without time passing.
    static void run(int passes = 8) {
        for (int i = 0; i < passes; i++) coCommTask();
    }

    // n timer ticks, each followed by passes of the communication task.
    static void tick(unsigned n = 1) {
        for (unsigned i = 0; i < n; i++) {
            coTimerTick();
            run(3);
        }
    }

    // A frame from the bus, handled completely.
    static void receive(const std::string &frame) {
        fakedrv::offer(frames::parse(frame));
        run();
    }

    // Frames the node sent since the last call, as "ID#DATA".
    static std::vector<std::string> sent() { return fakedrv::takeSent(); }
};
