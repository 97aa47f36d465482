// What the cost benchmarks share: the measured region, frames through it and the start-up of
// the device they are linked with (its coCanOpenStackInit) on the lean driver.
#pragma once

#include "lean_driver.h"

namespace bench {

// A frame from the bus, as the controller holds it.
struct Request {
    UNSIGNED32 canId;
    UNSIGNED8 len;
    const UNSIGNED8 *pData;
};

}  // namespace bench

// The measured region: callgrind collects only inside it (--toggle-collect=bench_pass).
// With a request: the driver's receive call for it, then one pass of the communication
// task. Without: the timer tick, then one pass.
extern "C" void bench_pass(const bench::Request *pReq);

namespace bench {

// A frame from the bus through the measured region: received, then handled by one pass.
void exchange(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData);

// Reports a failed check on standard error; always false.
bool fail(const char *what);

// Stack start-up, driver enabled, configure() (may be NULL; false fails the start), then the
// start-up frames sent and the node started by NMT (all nodes).
bool startStack(bool (*configure)());

}  // namespace bench
