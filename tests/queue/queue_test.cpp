// Receive ring and transmit queue: events, duplicate suppression, replacement, inhibit
// times and recovery from refused frames.
#include "core_fixture.h"

#include <cstring>

namespace {

using core::commEvents;
using core::CoreTest;
using Events = std::vector<CO_COMM_STATE_EVENT_T>;
using Frames = std::vector<std::string>;

class Queue : public CoreTest {
protected:
    // The driver side stores a frame as the CAN driver does.
    static bool store(const char *text) {
        CO_CAN_FRAME_T *slot = coQueueGetReceiveBuffer();
        if (slot == nullptr) return false;
        const CO_CAN_FRAME_T f = frames::parse(text);
        slot->canId = f.canId;
        slot->extended = f.extended;
        slot->rtr = f.rtr;
        slot->len = f.len;
        std::memcpy(slot->data, f.data, 8);
        coQueueReceiveBufferIsFilled();
        return true;
    }

    static std::vector<std::string> takeAll() {
        std::vector<std::string> out;
        CO_RX_MESSAGE_T msg;
        while (icoQueueGetReceiveMessage(&msg)) out.push_back(frames::format(msg.frame));
        return out;
    }

    static RET_T send(UNSIGNED16 cob, std::initializer_list<UNSIGNED8> data, UNSIGNED8 flags = 0) {
        UNSIGNED8 buf[8] = {};
        std::copy(data.begin(), data.end(), buf);
        return icoTransmitMessage(cob, buf, flags);
    }
};

// ---------------------------------------------------------------- receive ring

TEST_F(Queue, RingHoldsFourFramesAndReportsTheFifthOnTheNextPass) {
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 1);
    // several rounds, so the indexes wrap
    for (int round = 0; round < 3; round++) {
        commEvents().clear();
        EXPECT_FALSE(coQueueReceiveMessageAvailable());
        for (const char *f : {"201#01", "201#02", "201#03", "201#04"}) EXPECT_TRUE(store(f));
        EXPECT_TRUE(coQueueReceiveMessageAvailable());
        EXPECT_EQ(coQueueGetReceiveBuffer(), nullptr);
        EXPECT_TRUE(commEvents().empty()) << "reported by the queue handler, not at once";
        queuePasses(2);
        EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW}) << "once";

        EXPECT_EQ(takeAll(), (Frames{"201#01", "201#02", "201#03", "201#04"}));
        EXPECT_EQ(commEvents(), (Events{CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW,
                                        CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY}));
        EXPECT_FALSE(coQueueReceiveMessageAvailable());
    }
}

TEST_F(Queue, CommitWithoutRoomDropsTheFrameAtOnce) {
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 1);
    for (const char *f : {"201#01", "201#02", "201#03", "201#04"}) ASSERT_TRUE(store(f));
    coQueueReceiveBufferIsFilled();  // a driver committing without a slot
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW});
    EXPECT_EQ(takeAll(), (Frames{"201#01", "201#02", "201#03", "201#04"}));
}

TEST_F(Queue, EmptyIsRaisedEvenWhenTheLastFrameIsDiscarded) {
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 1);
    ASSERT_TRUE(store("201#01"));
    ASSERT_TRUE(store("123#01"));  // no COB
    CO_RX_MESSAGE_T msg;
    ASSERT_TRUE(icoQueueGetReceiveMessage(&msg));
    EXPECT_TRUE(commEvents().empty());
    EXPECT_FALSE(icoQueueGetReceiveMessage(&msg));
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY});
}

TEST_F(Queue, LengthFromTheDriverNeverExceedsEightBytes) {
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 8);
    CO_CAN_FRAME_T *slot = coQueueGetReceiveBuffer();
    ASSERT_NE(slot, nullptr);
    *slot = frames::parse("201#0102030405060708");
    slot->len = 15;
    coQueueReceiveBufferIsFilled();
    CO_RX_MESSAGE_T msg;
    ASSERT_TRUE(icoQueueGetReceiveMessage(&msg));
    EXPECT_EQ(msg.frame.len, 8);
}

struct RxCase {
    const char *frame;
    bool delivered;
    CO_COB_SERVICE_T service;
    UNSIGNED16 serviceNr;
};

class QueueRx : public Queue, public ::testing::WithParamInterface<RxCase> {};

TEST_P(QueueRx, TagsFramesWithTheirService) {
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_SDO_SERVER, 0x620, 8, 0);
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x220, 2, 4);
    makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_ERRCTRL, 0x720, 1, 0, CO_TRUE);
    ASSERT_TRUE(store(GetParam().frame));
    CO_RX_MESSAGE_T msg;
    std::memset(&msg, 0xA5, sizeof msg);
    ASSERT_EQ(icoQueueGetReceiveMessage(&msg) != CO_FALSE, GetParam().delivered);
    if (!GetParam().delivered) return;
    EXPECT_EQ(frames::format(msg.frame), GetParam().frame);
    EXPECT_EQ(msg.service, GetParam().service);
    EXPECT_EQ(msg.serviceNr, GetParam().serviceNr);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, QueueRx,
    ::testing::Values(RxCase{"620#4000100000000000", true, CO_COB_SERVICE_SDO_SERVER, 0},
                      RxCase{"220#0102", true, CO_COB_SERVICE_RPDO, 4},
                      RxCase{"720#R1", true, CO_COB_SERVICE_ERRCTRL, 0},  // node guarding
                      // boot-up and heartbeats of other nodes reach NMT without a COB
                      RxCase{"705#00", true, CO_COB_SERVICE_NMT, 0xFFFF},
                      RxCase{"77F#05", true, CO_COB_SERVICE_NMT, 0xFFFF},
                      RxCase{"700#7F", true, CO_COB_SERVICE_NMT, 0xFFFF},
                      RxCase{"720#05", true, CO_COB_SERVICE_NMT, 0xFFFF},  // our id, data
                      RxCase{"780#00", false, {}, 0}, RxCase{"6FF#00", false, {}, 0},
                      RxCase{"705#R1", false, {}, 0},       // a guarding request for node 5
                      RxCase{"00000705#00", false, {}, 0},  // 29-bit: not a CANopen node
                      RxCase{"123#01", false, {}, 0}),
    [](const auto &info) { return frames::caseName(info.param.frame); });

// ---------------------------------------------------------------- transmit queue

TEST_F(Queue, TransmitResultsAndTheFrameBuiltFromTheCob) {
    const UNSIGNED16 tpdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 3);
    const UNSIGNED16 ext = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x20012345u, 1);
    const UNSIGNED16 rpdo = makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 2);
    const UNSIGNED16 off = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x80000182u, 1);
    const UNSIGNED16 empty = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_ERRCTRL, 0x721, 0);
    enableDriver();

    EXPECT_EQ(send(static_cast<UNSIGNED16>(empty + 1), {1}), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(send(CO_COB_NONE, {1}), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(send(off, {1}), RET_COB_DISABLED);
    EXPECT_EQ(icoTransmitMessage(tpdo, nullptr, 0), RET_INVALID_PARAMETER);
    EXPECT_EQ(icoTransmitMessage(empty, nullptr, 0), RET_OK);  // no data bytes to take
    EXPECT_EQ(send(tpdo, {1, 2, 3, 4, 5}), RET_OK);            // exactly len bytes taken
    EXPECT_EQ(send(ext, {0xAA}), RET_OK);
    EXPECT_EQ(send(rpdo, {}), RET_OK);  // a receive COB asks by remote frame
    queuePasses(4);
    EXPECT_EQ(sent(), (Frames{"721#", "181#010203", "00012345#AA", "201#R2"}));
}

TEST_F(Queue, FifthBufferReportsFullAndTheSixthOverflows) {
    const UNSIGNED16 sdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 8);
    for (UNSIGNED8 i = 1; i <= 4; i++) EXPECT_EQ(send(sdo, {i}), RET_OK);
    EXPECT_TRUE(commEvents().empty());
    EXPECT_EQ(send(sdo, {5}), RET_OK);
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_TR_QUEUE_FULL});
    EXPECT_EQ(send(sdo, {6}), RET_DRV_TRANS_BUFFER_FULL);
    EXPECT_EQ(commEvents(),
              (Events{CO_COMM_STATE_EVENT_TR_QUEUE_FULL, CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW}));

    enableDriver();
    queuePasses(6);
    EXPECT_EQ(sent(),
              (Frames{"5A0#0100000000000000", "5A0#0200000000000000", "5A0#0300000000000000",
                      "5A0#0400000000000000", "5A0#0500000000000000"}));
    EXPECT_EQ(commEvents().back(), CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY);
}

std::string serviceName(CO_COB_SERVICE_T service) {
    switch (service) {
        case CO_COB_SERVICE_ERRCTRL:
            return "ErrorControl";
        case CO_COB_SERVICE_EMCY:
            return "Emcy";
        case CO_COB_SERVICE_TPDO:
            return "Tpdo";
        case CO_COB_SERVICE_SDO_SERVER:
            return "SdoServer";
        case CO_COB_SERVICE_NMT:
            return "Nmt";
        case CO_COB_SERVICE_RPDO:
            return "Rpdo";
        default:
            return "Service" + std::to_string(static_cast<int>(service));
    }
}

struct DupCase {
    CO_COB_SERVICE_T service;
    bool suppressed;
};

class QueueDup : public Queue, public ::testing::WithParamInterface<DupCase> {};

TEST_P(QueueDup, IdenticalWaitingFrameIsNotQueuedAgain) {
    const UNSIGNED16 cob = makeCob(CO_COB_DIR_TRANSMIT, GetParam().service, 0x1A0, 2);
    ASSERT_EQ(send(cob, {1, 2}), RET_OK);
    ASSERT_EQ(send(cob, {1, 2}), RET_OK);
    ASSERT_EQ(send(cob, {1, 3}), RET_OK);
    enableDriver();
    queuePasses(4);
    if (GetParam().suppressed) {
        EXPECT_EQ(sent(), (Frames{"1A0#0102", "1A0#0103"}));
    } else {
        EXPECT_EQ(sent(), (Frames{"1A0#0102", "1A0#0102", "1A0#0103"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, QueueDup,
    ::testing::Values(DupCase{CO_COB_SERVICE_ERRCTRL, true}, DupCase{CO_COB_SERVICE_EMCY, true},
                      DupCase{CO_COB_SERVICE_TPDO, true}, DupCase{CO_COB_SERVICE_SDO_SERVER, false},
                      DupCase{CO_COB_SERVICE_NMT, false}, DupCase{CO_COB_SERVICE_RPDO, false}),
    [](const auto &info) { return serviceName(info.param.service); });

TEST_F(Queue, DuplicateCheckLooksOnlyAtFramesNotYetHandedOver) {
    const UNSIGNED16 hb = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_ERRCTRL, 0x720, 1);
    enableDriver();
    ASSERT_EQ(send(hb, {0x05}), RET_OK);  // written at once, not retired yet
    ASSERT_EQ(send(hb, {0x05}), RET_OK);
    queuePasses(3);
    EXPECT_EQ(sent(), (Frames{"720#05", "720#05"}));
}

TEST_F(Queue, DuplicateCheckComparesTheCobsCurrentLength) {
    // the waiting frame has 2 bytes; the COB now sends 1: not a duplicate of its first byte
    const UNSIGNED16 cob = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 2);
    ASSERT_EQ(send(cob, {7, 8}), RET_OK);
    ASSERT_EQ(icoCobSet(cob, 0x181, CO_FALSE, 1), RET_OK);
    const UNSIGNED8 one = 7;
    ASSERT_EQ(icoTransmitMessage(cob, &one, 0), RET_OK);
    enableDriver();
    queuePasses(3);
    EXPECT_EQ(sent(), (Frames{"181#0708", "181#07"}));
}

TEST_F(Queue, ReplaceOverwritesTheWaitingFrame) {
    const UNSIGNED16 tpdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 2);
    const UNSIGNED16 sdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 1);
    ASSERT_EQ(send(tpdo, {1, 1}), RET_OK);
    ASSERT_EQ(send(sdo, {9}), RET_OK);
    ASSERT_EQ(send(tpdo, {2, 2}, CO_TX_FLAG_REPLACE), RET_OK);
    enableDriver();
    queuePasses(3);
    // nothing of the COB waits any more: replacing falls back to a new entry
    ASSERT_EQ(send(tpdo, {3, 3}, CO_TX_FLAG_REPLACE), RET_OK);
    queuePasses(2);
    EXPECT_EQ(sent(), (Frames{"181#0202", "5A0#09", "181#0303"}));
}

class QueueInhibit : public Queue {
protected:
    void SetUp() override {
        Queue::SetUp();
        tpdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 1);
        ASSERT_EQ(icoCobSetInhibit(tpdo, 10), RET_OK);  // 1 ms: one 5 ms tick
        enableDriver();
    }
    UNSIGNED16 tpdo = 0;
};

TEST_F(QueueInhibit, SecondFrameIsHeldUntilTheFirstTickAfterRetirement) {
    ASSERT_EQ(send(tpdo, {1}), RET_OK);
    ASSERT_EQ(send(tpdo, {2}), RET_OK);
    EXPECT_EQ(sent(), Frames{"181#01"});

    // a tick before the first frame is retired does not count
    tickPass();  // the check runs before the retirement that starts the inhibit timer
    EXPECT_TRUE(sent().empty());
    queuePasses(5);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(commEvents().empty()) << "no empty event while a frame is held";

    tickPass();
    EXPECT_EQ(sent(), Frames{"181#02"});
    EXPECT_TRUE(commEvents().empty());
    queuePasses();
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY});
}

TEST_F(QueueInhibit, HeldFramesLeaveOneTickApartInOrder) {
    // each frame offered while the one before it is held: every one leaves, one per tick
    Frames seen;
    for (UNSIGNED8 i = 1; i <= 4; i++) {
        ASSERT_EQ(send(tpdo, {i}), RET_OK);
        queuePasses();
        tickPass();
        const Frames now = sent();
        EXPECT_LE(now.size(), 1u) << "at most one per inhibit time";
        seen.insert(seen.end(), now.begin(), now.end());
    }
    for (int t = 0; t < 3; t++) {
        queuePasses();
        tickPass();
        const Frames now = sent();
        EXPECT_LE(now.size(), 1u) << "at most one per inhibit time";
        seen.insert(seen.end(), now.begin(), now.end());
    }
    EXPECT_EQ(seen, (Frames{"181#01", "181#02", "181#03", "181#04"}));
}

// Frames offered faster than the inhibit time lets them go would otherwise take every
// buffer: the COB keeps one held frame, the newest, and the other services find room.
TEST_F(QueueInhibit, HeldFrameIsReplacedByTheNewestAndLeavesRoomForOthers) {
    const UNSIGNED16 sdo = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 1);
    ASSERT_EQ(codrvCanDisable(), RET_OK);
    for (UNSIGNED8 i = 1; i <= 20; i++) ASSERT_EQ(send(tpdo, {i}), RET_OK) << int(i);
    for (UNSIGNED8 i = 1; i <= 3; i++) ASSERT_EQ(send(sdo, {i}), RET_OK) << int(i);
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_TR_QUEUE_FULL}) << "no overflow";
    enableDriver();
    Frames seen;
    for (int t = 0; t < 4; t++) {
        queuePasses(4);
        tickPass();
        for (const auto &f : sent()) seen.push_back(f);
    }
    EXPECT_EQ(seen, (Frames{"181#01", "5A0#01", "5A0#02", "5A0#03", "181#14"}));
}

TEST_F(QueueInhibit, SettingTheInhibitTimeToZeroReleasesHeldFramesInOrder) {
    ASSERT_EQ(codrvCanDisable(), RET_OK);
    ASSERT_EQ(send(tpdo, {1}), RET_OK);  // waits for the driver
    ASSERT_EQ(send(tpdo, {2}), RET_OK);  // held behind it
    ASSERT_EQ(send(tpdo, {3}), RET_OK);  // replaces the held one
    ASSERT_EQ(icoCobSetInhibit(tpdo, 0), RET_OK);
    ASSERT_EQ(send(tpdo, {4}), RET_OK);  // no inhibit time: queued behind the released one
    enableDriver();
    queuePasses(5);  // no tick needed
    EXPECT_EQ(sent(), (Frames{"181#01", "181#03", "181#04"}));
}

TEST_F(QueueInhibit, ZeroInhibitTimeAlsoEndsTheRunningInhibitTimer) {
    ASSERT_EQ(send(tpdo, {1}), RET_OK);
    queuePasses();  // retired: the inhibit timer runs
    ASSERT_EQ(icoCobSetInhibit(tpdo, 0), RET_OK);
    EXPECT_EQ(send(tpdo, {2}, CO_TX_FLAG_INHIBIT_REFUSE), RET_OK);
    EXPECT_EQ(send(tpdo, {3}), RET_OK);
    queuePasses(3);  // no tick needed
    EXPECT_EQ(sent(), (Frames{"181#01", "181#02", "181#03"}));
}

TEST_F(QueueInhibit, InhibitRefuseWhileTheTimerRuns) {
    ASSERT_EQ(send(tpdo, {1}, CO_TX_FLAG_INHIBIT_REFUSE), RET_OK);  // no timer yet
    queuePasses();                                                  // retired: timer runs
    EXPECT_EQ(send(tpdo, {2}, CO_TX_FLAG_INHIBIT_REFUSE), RET_INHIBIT_ACTIVE);
    queuePasses(3);
    EXPECT_EQ(sent(), Frames{"181#01"});
    tickPass();
    EXPECT_EQ(send(tpdo, {3}, CO_TX_FLAG_INHIBIT_REFUSE), RET_OK);
    EXPECT_EQ(sent(), Frames{"181#03"});
}

TEST_F(QueueInhibit, ReplaceAndDuplicatesUseTheNewestHeldFrame) {
    // EMCY-like sequence A, B, A: the second A is new data after B, not a repeat of the A at
    // the driver, and takes B's place as the held frame
    ASSERT_EQ(send(tpdo, {0xA}), RET_OK);
    ASSERT_EQ(send(tpdo, {0xB}), RET_OK);
    ASSERT_EQ(send(tpdo, {0xA}), RET_OK);
    queuePasses();
    tickPass();
    EXPECT_EQ(sent(), (Frames{"181#0A", "181#0A"}));

    // the A just sent is still in the list: D is held behind it
    ASSERT_EQ(send(tpdo, {0xD}), RET_OK);
    ASSERT_EQ(send(tpdo, {0xD}), RET_OK);  // duplicate of the held frame: dropped
    // replacing touches the held frame, never the one already sent
    ASSERT_EQ(send(tpdo, {0xC}, CO_TX_FLAG_REPLACE), RET_OK);
    Frames seen;
    for (int t = 0; t < 6; t++) {
        queuePasses();
        tickPass();
        for (const auto &f : sent()) seen.push_back(f);
    }
    EXPECT_EQ(seen, (Frames{"181#0C"}));
}

// ---------------------------------------------------------------- driver side

TEST_F(Queue, RefusedFramesAreOfferedAgainInOrderWithoutStall) {
    const UNSIGNED16 a = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 1);
    const UNSIGNED16 b = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 1);
    enableDriver();
    fakedrv::refuseWrites(-1);
    ASSERT_EQ(send(a, {1}), RET_OK);
    ASSERT_EQ(send(b, {2}), RET_OK);
    ASSERT_EQ(send(a, {3}), RET_OK);
    queuePasses(10);
    EXPECT_TRUE(sent().empty());
    EXPECT_GE(fakedrv::refusedCount(), 10u) << "offered again on every pass";

    fakedrv::refuseWrites(0);
    queuePasses(4);
    EXPECT_EQ(sent(), (Frames{"5A0#01", "181#02", "5A0#03"}));
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY});
}

TEST_F(Queue, SingleRefusalIsRetriedByTheNextPass) {
    const UNSIGNED16 a = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 1);
    enableDriver();
    fakedrv::refuseWrites(1);
    ASSERT_EQ(send(a, {1}), RET_OK);
    ASSERT_EQ(send(a, {2}), RET_OK);  // its start of transmission offers frame 1 again
    queuePasses(3);
    EXPECT_EQ(sent(), (Frames{"5A0#01", "5A0#02"}));
    EXPECT_EQ(fakedrv::refusedCount(), 1u);
}

TEST_F(Queue, ForeignOrStaleHandlesAreIgnored) {
    const UNSIGNED16 a = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_SDO_SERVER, 0x5A0, 1);
    ASSERT_EQ(send(a, {1}), RET_OK);
    CO_CAN_FRAME_T *pFrame = coQueueGetNextTransmitMessage();
    ASSERT_NE(pFrame, nullptr);
    EXPECT_EQ(coQueueGetNextTransmitMessage(), nullptr) << "one frame waited";

    CO_CAN_FRAME_T foreign = *pFrame;
    CO_TX_ENTRY_T outside{};
    foreign.txHandle = &outside;
    coQueueMsgTransmitted(nullptr);
    coQueueMsgRefused(nullptr);
    coQueueMsgTransmitted(&foreign);
    foreign.txHandle = nullptr;
    coQueueMsgRefused(&foreign);
    queuePasses(2);
    EXPECT_TRUE(commEvents().empty()) << "still at the driver, nothing retired";

    // the queue is emptied while the driver holds the frame: its late report changes nothing
    coQueueInit();
    coQueueMsgTransmitted(pFrame);
    coQueueMsgRefused(pFrame);
    for (UNSIGNED8 i = 1; i <= 5; i++) EXPECT_EQ(send(a, {i}), RET_OK) << "all five free";
    EXPECT_EQ(commEvents(), Events{CO_COMM_STATE_EVENT_TR_QUEUE_FULL});
    enableDriver();
    queuePasses(6);
    EXPECT_EQ(sent(), (Frames{"5A0#01", "5A0#02", "5A0#03", "5A0#04", "5A0#05"}));
}

TEST_F(Queue, QueueInitDiscardsEverything) {
    const UNSIGNED16 a = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 1);
    makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 1);
    ASSERT_EQ(icoCobSetInhibit(a, 10), RET_OK);
    ASSERT_EQ(send(a, {1}), RET_OK);
    ASSERT_EQ(send(a, {2}), RET_OK);  // held
    ASSERT_TRUE(store("201#01"));
    coQueueInit();
    EXPECT_FALSE(coQueueReceiveMessageAvailable());
    enableDriver();
    queuePasses(3);
    tickPass();
    tickPass();
    EXPECT_TRUE(sent().empty());
}

}  // namespace
