// In-memory double of the store driver (co_storedrv.h): the records of the stored set, a
// write counter, and refusals on command. Reset it before every test.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

extern "C" {
#include "co_storedrv.h"
}

namespace fakestore {

using Bytes = std::vector<uint8_t>;

// Nothing stored, no refusal, no write counted.
void reset();
// The stored set: record id -> bytes. Tests may also fill it before the stack starts.
std::map<uint8_t, Bytes> &records();
// Answer every following write with ret and keep the set as it was (RET_OK: accept again).
void refuseWrites(RET_T ret);
// Answer every following read with ret (RET_ERROR_STORE: a damaged set; RET_OK: normal).
void refuseReads(RET_T ret);
// Writes the driver accepted, and reads it was asked for.
unsigned writes();
unsigned reads();

}  // namespace fakestore
