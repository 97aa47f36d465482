/* Application indication registries, shared by every module that calls the application back.
 * A registry is a fixed table of functions and the count of those in use: registration
 * appends (a full table refuses with RET_EVENT_NO_RESSOURCE), there is no removal, and calls
 * go from the last registered to the first. A NULL registration takes its slot but is never
 * called. C++ only: for the stack's own sources. */
#ifndef ICO_REGISTRY_H
#define ICO_REGISTRY_H

#include "co_datatype.h"

template <typename FCT, unsigned SLOTS, typename COUNT = UNSIGNED8>
struct CoRegistry {
    static_assert(SLOTS > 0u && SLOTS <= static_cast<COUNT>(~static_cast<COUNT>(0)),
                  "the slots must fit the count");
    FCT table[SLOTS];
    COUNT cnt;

    void clear() { cnt = 0u; }

    RET_T add(FCT fct) {
        if (cnt >= SLOTS) return RET_EVENT_NO_RESSOURCE;
        table[cnt] = fct;
        cnt++;
        return RET_OK;
    }

    /* Plain calling; results, if any, are ignored. */
    template <typename... ARGS>
    void callAll(ARGS... args) const {
        for (unsigned i = cnt; i > 0u; i--) {
            if (table[i - 1u] != nullptr) (void)table[i - 1u](args...);
        }
    }

    /* Veto: the first result other than RET_OK stops the round and is returned. */
    template <typename... ARGS>
    RET_T askAll(ARGS... args) const {
        for (unsigned i = cnt; i > 0u; i--) {
            if (table[i - 1u] == nullptr) continue;
            const RET_T ret = table[i - 1u](args...);
            if (ret != RET_OK) return ret;
        }
        return RET_OK;
    }

    /* Two-phase calling: everyone is asked with execute = CO_FALSE; only when all agreed are
     * they told with execute = CO_TRUE. */
    template <typename... ARGS>
    RET_T askThenTell(ARGS... args) const {
        const RET_T ret = askAll(static_cast<BOOL_T>(CO_FALSE), args...);
        if (ret != RET_OK) return ret;
        callAll(static_cast<BOOL_T>(CO_TRUE), args...);
        return RET_OK;
    }
};

#endif /* ICO_REGISTRY_H */
