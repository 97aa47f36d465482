// Invariants of the whole stack under arbitrary bus input, checked while the fuzz target
// drives it. The stack's receive handlers, icoTransmitMessage, icoQueueHandler,
// coQueueInit and the driver's codrvCanStartTransmission are linked through
// -Wl,--wrap so that every frame queued, every frame the driver takes and every handled
// request is seen the moment it happens.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include "co_canopen.h"
}

namespace oracle {

// Call before coCanOpenStackInit(): forgets the frames and buffers of the previous input.
void resetModel();

// Call after coCanOpenStackInit() and the driver's enable: takes the dictionary's values
// as the reference.
void begin();

// Checks that hold between any two calls into the stack: COB table, values, queue model.
void checkQuiescent(const char *where);

// The application's own NMT request, with the checks of an NMT command.
RET_T localStateReq(CO_NMT_STATE_T state);

// End of input: writes accepted, time runs until every queued frame has left; then the
// transmit buffers are filled once to prove all of them came back. Stops on a violation.
void drainAndFinish();

// Print every frame the node sends to standard error.
void traceSent(bool on);

// Frames the node sent during this input (for the target's statistics).
std::size_t framesSent();

// Print the message and stop the process so that the fuzzer records the input.
[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oracle
