// Stack core under test without a dictionary: the modules are put into their initial state
// through coCanOpenStackVarInit and the tests create their own COBs.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "device_init.h"
#include "fake_driver.h"
#include "frames.h"

extern "C" {
#include "co_canopen.h"
#include "ico_cobhandler.h"
#include "ico_commtask.h"
#include "ico_event.h"
#include "ico_queue.h"
#include "ico_timer.h"
}

namespace core {

inline std::vector<CO_COMM_STATE_EVENT_T> &commEvents() {
    static std::vector<CO_COMM_STATE_EVENT_T> events;
    return events;
}

inline void recordCommEvent(CO_COMM_STATE_EVENT_T event) {
    commEvents().push_back(event);
}

// Puts every module into its initial state, with a 5 ms tick and the driver double
// disabled. canState, recQuState and trQuState survive a re-initialisation by design, so
// they are first brought to known values: bus on, and per queue an event the queue itself
// does not raise next (REC_QUEUE_FULL is never raised; TR_QUEUE_OVERFLOW only on overflow).
// Afterwards every queue event a test provokes is reported exactly once.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakedrv::reset();
        coCanOpenStackVarInit(&deviceInitVals());
        coTimerInit(5000);
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_FULL);
        coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW);
        commEvents().clear();
        ASSERT_EQ(coEventRegister_COMM_EVENT(recordCommEvent), RET_OK);
    }

    void TearDown() override { fakedrv::reset(); }

    // A created and armed COB.
    static UNSIGNED16 makeCob(CO_COB_DIR_T dir, CO_COB_SERVICE_T service, UNSIGNED32 cobId,
                              UNSIGNED8 len, UNSIGNED16 serviceNr = 0, BOOL_T rtr = CO_FALSE) {
        const UNSIGNED16 cob = icoCobCreate(dir, service, serviceNr);
        EXPECT_NE(cob, CO_COB_NONE);
        EXPECT_EQ(icoCobSet(cob, cobId, rtr, len), RET_OK);
        return cob;
    }

    // The driver double starts accepting frames (this reports bus on, already the state).
    static void enableDriver() { ASSERT_EQ(codrvCanEnable(), RET_OK); }

    // One queue pass as the communication task makes it.
    static void queuePasses(int n = 1) {
        for (int i = 0; i < n; i++) icoQueueHandler();
    }

    // One timer tick followed by the timer check and a queue pass, in the task's order.
    static void tickPass() {
        coTimerTick();
        icoTimerCheck();
        icoQueueHandler();
    }

    static std::vector<std::string> sent() { return fakedrv::takeSent(); }
};

}  // namespace core
