#include "fake_store.h"

#include <cstring>

char store_file_name[256];

namespace {
std::map<uint8_t, fakestore::Bytes> stored;
RET_T writeAnswer = RET_OK;
RET_T readAnswer = RET_OK;
unsigned writeCount = 0;
unsigned readCount = 0;
}  // namespace

namespace fakestore {

void reset() {
    stored.clear();
    writeAnswer = RET_OK;
    readAnswer = RET_OK;
    writeCount = 0;
    readCount = 0;
}

std::map<uint8_t, Bytes> &records() {
    return stored;
}
void refuseWrites(RET_T ret) {
    writeAnswer = ret;
}
void refuseReads(RET_T ret) {
    readAnswer = ret;
}
unsigned writes() {
    return writeCount;
}
unsigned reads() {
    return readCount;
}

}  // namespace fakestore

extern "C" {

RET_T codrvStoreWrite(const CO_STORE_RECORD_T *pRecords, UNSIGNED8 count) {
    if (pRecords == nullptr && count != 0u) return RET_INVALID_PARAMETER;
    if (writeAnswer != RET_OK) return writeAnswer;
    std::map<uint8_t, fakestore::Bytes> next = stored;
    for (UNSIGNED8 i = 0; i < count; i++) {
        const CO_STORE_RECORD_T &r = pRecords[i];
        if (r.pData == nullptr) {
            next.erase(r.id);
        } else {
            next[r.id] = fakestore::Bytes(r.pData, r.pData + r.len);
        }
    }
    stored = next;
    writeCount++;
    return RET_OK;
}

RET_T codrvStoreRead(UNSIGNED8 id, UNSIGNED8 *pData, UNSIGNED32 maxLen, UNSIGNED32 *pLen) {
    readCount++;
    if (readAnswer != RET_OK) return readAnswer;
    const auto it = stored.find(id);
    if (it == stored.end()) return RET_VALUE_NOT_AVAILABLE;
    if (it->second.size() > maxLen) return RET_OUT_OF_MEMORY;
    if (!it->second.empty()) std::memcpy(pData, it->second.data(), it->second.size());
    *pLen = static_cast<UNSIGNED32>(it->second.size());
    return RET_OK;
}

}  // extern "C"
