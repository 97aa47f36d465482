/* Rows that bind the services to the stack, and the compile-time builders that turn them into
 * the tables the communication task and the object dictionary index. The rows themselves are
 * in co_binding.cpp. C++ only: for the stack's own sources.
 *
 * Receive rows: {COB service, handler}, at most one row per service.
 *
 * Dictionary rows: {family, first key, last key, {addr, readAddr, limit, changed}}. A row
 * serves the entries of one family of service data types (CO_OD_SERVICE_T) whose key
 * (tableIdx: service number or object index, see ico_odaccess.h) lies in [first, last].
 * - A family served by one row over all keys (CO_OD_ALL_KEYS) gets that row's hooks as they
 *   are: the dictionary calls the service directly, nothing is searched.
 * - Several rows of one family, or a row over part of the keys, are tried in table order
 *   and the first that claims the key serves it; the choice is unrolled at compile time. A
 *   key that no row claims has no address, no check and no notification; so does a key
 *   whose row leaves that hook NULL (the type's own limit rule applies only to a family
 *   served by one row over all keys, or by none: give a row of a shared family its own
 *   check where it needs one).
 * - A family without rows has NULL hooks: no address (RET_VALUE_NOT_AVAILABLE on reads),
 *   the type's own limit rule, no notification. Only the families before
 *   CO_OD_SERVICE_HOOKED_CNT may have rows; the others are never served. */
#ifndef ICO_BINDING_H
#define ICO_BINDING_H

#include <stddef.h>

#include <array>
#include <iterator>
#include <utility>

#include "ico_commtask.h"
#include "ico_odaccess.h"

struct CoRxBindingRow {
    CO_COB_SERVICE_T service;
    CO_RX_HANDLER_T handler;
};

struct CoOdBindingRow {
    CO_OD_SERVICE_T family;
    UNSIGNED16 firstKey;
    UNSIGNED16 lastKey;
    CO_OD_HOOKS_T hooks;
};

/* The key range of a row that serves its whole family. */
#define CO_OD_ALL_KEYS 0x0000u, 0xFFFFu

/* The rows of FIRST, then those of REST: for rows that only some builds have (FIRST may be
 * empty). Order counts within a dictionary family, so the optional rows go where they must
 * claim; receive rows are indexed by their service and may stand anywhere. */
template <typename ROW, size_t N, size_t M>
constexpr std::array<ROW, N + M> coJoinRows(const std::array<ROW, N> &first, const ROW (&rest)[M]) {
    std::array<ROW, N + M> rows{};
    for (size_t i = 0; i < N; i++) rows[i] = first[i];
    for (size_t i = 0; i < M; i++) rows[N + i] = rest[i];
    return rows;
}

/* The indexed receive table of ROWS; checkRows() tells whether ROWS is sound. */
template <const auto &ROWS>
struct CoRxBinding {
    static constexpr bool checkRows() {
        for (const CoRxBindingRow &r : ROWS) {
            if (static_cast<unsigned>(r.service) >= CO_RX_SERVICE_CNT) return false;
            unsigned hits = 0u;
            for (const CoRxBindingRow &s : ROWS) {
                if (s.service == r.service) hits++;
            }
            if (hits != 1u) return false;
        }
        return true;
    }

    static constexpr CO_RX_BINDING_T build() {
        CO_RX_BINDING_T b{};
        for (const CoRxBindingRow &r : ROWS) b.handler[r.service] = r.handler;
        return b;
    }

    static constexpr CO_RX_BINDING_T table = build();
};

/* The per-family hooks of ROWS; checkRows() tells whether ROWS is sound. */
template <const auto &ROWS>
struct CoOdBinding {
    static constexpr bool claims(const CoOdBindingRow &r, unsigned family, UNSIGNED16 key) {
        return static_cast<unsigned>(r.family) == family && r.firstKey <= key && key <= r.lastKey;
    }

    /* Every family known, every range the right way round, and no row that earlier rows
     * of its family hide completely (it could never be reached). */
    static constexpr bool checkRows() {
        constexpr size_t n = std::size(ROWS);
        for (size_t i = 0; i < n; i++) {
            const CoOdBindingRow &r = ROWS[i];
            if (static_cast<unsigned>(r.family) >= CO_OD_SERVICE_HOOKED_CNT) return false;
            if (r.firstKey > r.lastKey) return false;
            unsigned long key = r.firstKey;
            bool reachable = false;
            while (key <= r.lastKey && !reachable) {
                reachable = true;
                for (size_t k = 0; k < i; k++) {
                    if (claims(ROWS[k], r.family, static_cast<UNSIGNED16>(key))) {
                        reachable = false;
                        key = ROWS[k].lastKey + 1ul;
                        break;
                    }
                }
            }
            if (!reachable) return false;
        }
        return true;
    }

    static constexpr unsigned rowsOf(unsigned family) {
        unsigned cnt = 0u;
        for (const CoOdBindingRow &r : ROWS) {
            if (static_cast<unsigned>(r.family) == family) cnt++;
        }
        return cnt;
    }

    static constexpr const CoOdBindingRow *firstRowOf(unsigned family) {
        for (const CoOdBindingRow &r : ROWS) {
            if (static_cast<unsigned>(r.family) == family) return &r;
        }
        return nullptr;
    }

    static constexpr bool direct(unsigned family) {
        const CoOdBindingRow *pRow = firstRowOf(family);
        return rowsOf(family) == 1u && pRow->firstKey == 0x0000u && pRow->lastKey == 0xFFFFu;
    }

    /* The row that serves the key; NULL when none claims it. Unrolled over the constant
     * rows, so a chosen hook is a direct call. */
    static constexpr const CoOdBindingRow *rowFor(unsigned family, UNSIGNED16 key) {
        for (const CoOdBindingRow &r : ROWS) {
            if (claims(r, family, key)) return &r;
        }
        return nullptr;
    }

    template <unsigned F>
    static void *addr(UNSIGNED16 key, UNSIGNED8 subIndex) {
        const CoOdBindingRow *pRow = rowFor(F, key);
        if (pRow == nullptr || pRow->hooks.addr == nullptr) return nullptr;
        return pRow->hooks.addr(key, subIndex);
    }

    template <unsigned F>
    static void *readAddr(UNSIGNED16 key, UNSIGNED8 subIndex) {
        const CoOdBindingRow *pRow = rowFor(F, key);
        if (pRow == nullptr || pRow->hooks.readAddr == nullptr) return nullptr;
        return pRow->hooks.readAddr(key, subIndex);
    }

    template <unsigned F>
    static RET_T limit(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
        const CoOdBindingRow *pRow = rowFor(F, key);
        if (pRow == nullptr || pRow->hooks.limit == nullptr) return RET_OK;
        return pRow->hooks.limit(key, subIndex, width, value);
    }

    template <unsigned F>
    static RET_T changed(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8 width) {
        const CoOdBindingRow *pRow = rowFor(F, key);
        if (pRow == nullptr || pRow->hooks.changed == nullptr) return RET_OK;
        return pRow->hooks.changed(key, subIndex, width);
    }

    template <unsigned F>
    static constexpr CO_OD_HOOKS_T hooksOf() {
        if (rowsOf(F) == 0u) return CO_OD_HOOKS_T{nullptr, nullptr, nullptr, nullptr};
        if (direct(F)) return firstRowOf(F)->hooks;
        return CO_OD_HOOKS_T{&addr<F>, &readAddr<F>, &limit<F>, &changed<F>};
    }

    template <size_t... F>
    static constexpr CO_OD_BINDING_T build(std::index_sequence<F...>) {
        return CO_OD_BINDING_T{{hooksOf<F>()...}};
    }

    static constexpr CO_OD_BINDING_T table =
        build(std::make_index_sequence<CO_OD_SERVICE_HOOKED_CNT + 1>{});
};

#endif /* ICO_BINDING_H */
