/* CiA 303-3 status LEDs. One cyclic timer drives both patterns: even ticks belong to the
 * red LED, odd ticks to the green one, so each lit phase shows for one tick and is put out
 * by the other LED's tick (the two are never lit together unless one is steadily on). */

#include "gen_define.h"

#include "co_timer.h"
#include "ico_led.h"
#include "ico_registry.h"
#include "ico_timer.h"

namespace {

constexpr UNSIGNED8 LED_STATE_CNT = 7u;
constexpr UNSIGNED8 LED_PATTERN_LEN = 6u;
constexpr UNSIGNED32 LED_TICK_SLOW_US = 200000u;
constexpr UNSIGNED32 LED_TICK_FAST_US = 50000u;

/* Per state: phase count, then the phases (1 = lit). Row number = CO_LED_STATE_T. */
constexpr UNSIGNED8 ledBlinkTables[LED_STATE_CNT][LED_PATTERN_LEN] = {
    {1u, 0u, 0u, 0u, 0u, 0u}, /* off */
    {1u, 1u, 0u, 0u, 0u, 0u}, /* flickering */
    {3u, 1u, 0u, 0u, 0u, 0u}, /* single flash */
    {4u, 1u, 1u, 0u, 0u, 0u}, /* double flash */
    {5u, 1u, 1u, 1u, 0u, 0u}, /* triple flash */
    {1u, 1u, 0u, 0u, 0u, 0u}, /* blinking */
    {1u, 1u, 0u, 0u, 0u, 0u}, /* on */
};

constexpr bool patternsWellFormed() {
    for (const auto &row : ledBlinkTables) {
        if (row[0] < 1u || row[0] > LED_PATTERN_LEN - 1u) return false;
        for (UNSIGNED8 i = static_cast<UNSIGNED8>(row[0] + 1u); i < LED_PATTERN_LEN; i++) {
            if (row[i] != 0u) return false;
        }
    }
    return true;
}
static_assert(patternsWellFormed(), "LED pattern rows: 1..5 phases, unused bytes 0");
static_assert(CO_LED_STATE_ON + 1 == LED_STATE_CNT, "one pattern row per LED state");

/* Red error conditions, lowest precedence first. */
constexpr UNSIGNED8 priority[LED_STATE_CNT] = {
    CO_LED_STATE_OFF,     CO_LED_STATE_FLICKERING, CO_LED_STATE_FLASH_3, CO_LED_STATE_FLASH_1,
    CO_LED_STATE_FLASH_2, CO_LED_STATE_BLINKING,   CO_LED_STATE_ON};

struct CO_LED_T {
    CO_LED_STATE_T state;
    BOOL_T on;
    UNSIGNED8 phase;
    UNSIGNED8 phaseCnt;
    const UNSIGNED8 *pPattern;
};

CO_LED_T ledGreen = {CO_LED_STATE_OFF, CO_FALSE, 0u, 1u, ledBlinkTables[CO_LED_STATE_OFF]};
CO_LED_T ledRed = {CO_LED_STATE_OFF, CO_FALSE, 0u, 1u, ledBlinkTables[CO_LED_STATE_OFF]};

CO_SW_TIMER_T ledTimer;
BOOL_T ledTimerOn = CO_FALSE;
UNSIGNED8 ledCnt = 0u;
UNSIGNED32 saveStates = 0u;

CoRegistry<CO_EVENT_LED_T, CO_EVENT_LED_GREEN_CNT> ledGreenTable{};
CoRegistry<CO_EVENT_LED_T, CO_EVENT_LED_RED_CNT> ledRedTable{};

void ledGreenInd(BOOL_T on) {
    ledGreenTable.callAll(on);
}
void ledRedInd(BOOL_T on) {
    ledRedTable.callAll(on);
}

void ledTimerInd(void *);

RET_T startLedTimer(BOOL_T slow) {
    const RET_T ret = coTimerStart(&ledTimer, slow ? LED_TICK_SLOW_US : LED_TICK_FAST_US,
                                   ledTimerInd, nullptr, CO_TIMER_CYCLIC_CEIL);
    ledTimerOn = CO_TRUE;
    ledCnt = 0u;
    return ret;
}

void stopLedTimer() {
    (void)coTimerStop(&ledTimer);
    ledTimerOn = CO_FALSE;
    ledCnt = 0u;
}

/* The LED's own tick: light it if its current phase says so, then advance the phase. */
BOOL_T ledOwnTick(CO_LED_T &led, BOOL_T out) {
    if (led.pPattern[1u + led.phase] != 0u) out = CO_TRUE;
    led.phase++;
    if (led.phase >= led.phaseCnt) led.phase = 0u;
    return out;
}

/* Off and dark, or on and lit: further ticks would change nothing. */
bool showsSteadily(const CO_LED_T &led) {
    return (led.state == CO_LED_STATE_OFF && led.on == CO_FALSE) ||
           (led.state == CO_LED_STATE_ON && led.on != CO_FALSE);
}

void ledTimerInd(void *) {
    BOOL_T newGreen = ledGreen.on;
    BOOL_T newRed = ledRed.on;
    if ((ledCnt & 1u) == 0u) {
        if (ledGreen.state != CO_LED_STATE_ON) newGreen = CO_FALSE;
        newRed = ledOwnTick(ledRed, newRed);
    } else {
        if (ledRed.state != CO_LED_STATE_ON) newRed = CO_FALSE;
        newGreen = ledOwnTick(ledGreen, newGreen);
    }
    if (newGreen != ledGreen.on) {
        ledGreen.on = newGreen;
        ledGreenInd(newGreen);
    }
    if (newRed != ledRed.on) {
        ledRed.on = newRed;
        ledRedInd(newRed);
    }
    ledCnt++;
    /* A tickless driver would wake five times a second for nothing (green on in
     * Operational): the timer stops until a LED is set again, which starts it anew. */
    if (icoTimerTickless() != CO_FALSE && showsSteadily(ledGreen) && showsSteadily(ledRed)) {
        stopLedTimer();
    }
}

/* Shared by both LEDs; `other` is the LED that takes turns with `led`. */
void ledSet(CO_LED_T &led, void (*ind)(BOOL_T), CO_LED_T &other, void (*otherInd)(BOOL_T),
            CO_LED_STATE_T state) {
    if (static_cast<unsigned>(state) >= LED_STATE_CNT) return;
    if (led.state == CO_LED_STATE_FLICKERING) {
        stopLedTimer();
        other.state = CO_LED_STATE_OFF;
    }
    led.state = state;
    led.phase = 0u;
    led.pPattern = ledBlinkTables[state];
    led.phaseCnt = led.pPattern[0];
    if (state == CO_LED_STATE_OFF) {
        if (other.state == CO_LED_STATE_OFF) {
            stopLedTimer();
            /* No tick will come to put the other LED out. */
            if (other.on != CO_FALSE) {
                other.on = CO_FALSE;
                otherInd(CO_FALSE);
            }
        }
        if (ledTimerOn == CO_FALSE) {
            /* Keep the output in step with the lamp, so a later registration is told off. */
            led.on = CO_FALSE;
            ind(CO_FALSE);
        }
    } else if (ledTimerOn == CO_FALSE) {
        (void)startLedTimer(state == CO_LED_STATE_FLICKERING ? CO_FALSE : CO_TRUE);
    }
}

}  // namespace

extern "C" {

void icoLedVarInit(void) {
    ledGreenTable.clear();
    ledRedTable.clear();
    ledTimerOn = CO_FALSE;
    ledCnt = 0u;
    /* The red conditions start from none, as the LEDs themselves do after coLedInit. */
    saveStates = 0u;
}

void coLedInit(void) {
    coLedSetGreen(CO_LED_STATE_OFF);
    coLedSetRed(CO_LED_STATE_OFF);
}

void coLedSetGreen(CO_LED_STATE_T state) {
    ledSet(ledGreen, ledGreenInd, ledRed, ledRedInd, state);
}

void coLedSetRed(CO_LED_STATE_T state) {
    ledSet(ledRed, ledRedInd, ledGreen, ledGreenInd, state);
}

void coLedSetState(CO_LED_STATE_T state, BOOL_T on) {
    if (static_cast<unsigned>(state) >= LED_STATE_CNT) return;
    const UNSIGNED32 bit = 1uL << static_cast<unsigned>(state);
    if (on != CO_FALSE) {
        saveStates |= bit;
    } else {
        saveStates &= ~bit;
    }
    if (saveStates == 0u) {
        coLedSetRed(CO_LED_STATE_OFF);
        return;
    }
    for (UNSIGNED8 i = LED_STATE_CNT; i > 0u; i--) {
        if ((saveStates & (1uL << priority[i - 1u])) != 0u) {
            coLedSetRed(static_cast<CO_LED_STATE_T>(priority[i - 1u]));
            return;
        }
    }
}

RET_T coEventRegister_LED_GREEN(CO_EVENT_LED_T fct) {
    const RET_T ret = ledGreenTable.add(fct);
    if (ret == RET_OK) ledGreenInd(ledGreen.on);
    return ret;
}

RET_T coEventRegister_LED_RED(CO_EVENT_LED_T fct) {
    const RET_T ret = ledRedTable.add(fct);
    if (ret == RET_OK) ledRedInd(ledRed.on);
    return ret;
}

}  // extern "C"
