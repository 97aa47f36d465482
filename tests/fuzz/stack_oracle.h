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

// The application indications the fuzz target registers. Their verdicts come from the input;
// the target reports every call here so that the checks know what was refused.
enum class Ind { sdoRead, sdoCheckWrite, sdoWrite, nmt, emcy, count };
// A call of an asking indication (execute = CO_FALSE) or an informing one (CO_TRUE) that
// answers verdict; returns what the indication returns to the stack.
RET_T indication(Ind which, BOOL_T execute, RET_T verdict);
// The informing NMT indication reported newState.
void nmtInformed(CO_NMT_STATE_T newState);
// The PDO indication ran for pdoNr; the error control indication saw a boot-up of node.
void pdoIndicated(UNSIGNED16 pdoNr);
void bootUpIndicated(UNSIGNED8 node, CO_ERRCTRL_T state);

// Print every frame the node sends to standard error.
void traceSent(bool on);

// Frames the node sent during this input (for the target's statistics).
std::size_t framesSent();

// Print the message and stop the process so that the fuzzer records the input.
[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oracle
