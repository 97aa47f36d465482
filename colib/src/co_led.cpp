/* CiA 303-3 status LEDs. One cyclic timer drives both patterns: even ticks belong to the
 * red LED, odd ticks to the green one, so each lit phase shows for one tick and is put out
 * by the other LED's tick (the two are never lit together unless one is steadily on). */

#include "gen_define.h"

#include "co_timer.h"
#include "ico_commtask.h"
#include "ico_led.h"
#include "ico_nmt.h"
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

/* The two LEDs by number: the other one of a LED is its number ^ 1. */
constexpr unsigned GREEN = 0u;
constexpr unsigned RED = 1u;
constexpr UNSIGNED8 ledSlots[2] = {CO_EVENT_LED_GREEN_CNT, CO_EVENT_LED_RED_CNT};
constexpr unsigned LED_SLOTS_MAX =
    CO_EVENT_LED_GREEN_CNT > CO_EVENT_LED_RED_CNT ? CO_EVENT_LED_GREEN_CNT : CO_EVENT_LED_RED_CNT;

/* The module's statics in one record, so each function needs one base address only. */
struct LedModule {
    CO_LED_T led[2]; /* ledGreen, ledRed */
    CO_SW_TIMER_T timer;
    CO_EVENT_LED_T table[2][LED_SLOTS_MAX]; /* registered lamp functions per LED */
    UNSIGNED8 tableCnt[2];
    BOOL_T timerOn;
    UNSIGNED8 cnt;        /* ticks since the timer started: even the red LED's, odd the green */
    UNSIGNED8 saveStates; /* bit s: red condition s active */
};

LedModule leds = {{{CO_LED_STATE_OFF, CO_FALSE, 0u, 1u, ledBlinkTables[CO_LED_STATE_OFF]},
                   {CO_LED_STATE_OFF, CO_FALSE, 0u, 1u, ledBlinkTables[CO_LED_STATE_OFF]}},
                  {},
                  {},
                  {0u, 0u},
                  CO_FALSE,
                  0u,
                  0u};

/* The lamp functions of one LED, the last registered first. */
__attribute__((noinline)) void ledInd(unsigned which, BOOL_T on) {
    for (unsigned i = leds.tableCnt[which]; i > 0u; i--) {
        const CO_EVENT_LED_T fct = leds.table[which][i - 1u];
        if (fct != nullptr) fct(on);
    }
}

void ledTimerInd(void *);

void stopLedTimer() {
    (void)coTimerStop(&leds.timer);
    leds.timerOn = CO_FALSE;
    leds.cnt = 0u;
}

/* Off and dark, or on and lit: further ticks would change nothing. */
bool showsSteadily(const CO_LED_T &led) {
    return (led.state == CO_LED_STATE_OFF && led.on == CO_FALSE) ||
           (led.state == CO_LED_STATE_ON && led.on != CO_FALSE);
}

/* The LED's own tick: light it if its current phase says so, then advance the phase. */
inline BOOL_T ledOwnTick(CO_LED_T &led, BOOL_T out) {
    if (led.pPattern[1u + led.phase] != 0u) out = CO_TRUE;
    led.phase++;
    if (led.phase >= led.phaseCnt) led.phase = 0u;
    return out;
}

void ledTimerInd(void *) {
    CO_LED_T &green = leds.led[GREEN];
    CO_LED_T &red = leds.led[RED];
    BOOL_T newGreen = green.on;
    BOOL_T newRed = red.on;
    if ((leds.cnt & 1u) == 0u) {
        if (green.state != CO_LED_STATE_ON) newGreen = CO_FALSE;
        newRed = ledOwnTick(red, newRed);
    } else {
        if (red.state != CO_LED_STATE_ON) newRed = CO_FALSE;
        newGreen = ledOwnTick(green, newGreen);
    }
    if (newGreen != green.on) {
        green.on = newGreen;
        ledInd(GREEN, newGreen);
    }
    if (newRed != red.on) {
        red.on = newRed;
        ledInd(RED, newRed);
    }
    leds.cnt++;
    /* A tickless driver would wake five times a second for nothing (green on in
     * Operational): the timer stops until a LED is set again, which starts it anew. */
    if (icoTimerTickless() != CO_FALSE && showsSteadily(green) && showsSteadily(red)) {
        stopLedTimer();
    }
}

/* Shared by both LEDs; the other LED is the one that takes turns with this one. */
void ledSet(unsigned which, CO_LED_STATE_T state) {
    if (static_cast<unsigned>(state) >= LED_STATE_CNT) return;
    CO_LED_T &led = leds.led[which];
    CO_LED_T &other = leds.led[which ^ 1u];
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
                ledInd(which ^ 1u, CO_FALSE);
            }
        }
        if (leds.timerOn == CO_FALSE) {
            /* Keep the output in step with the lamp, so a later registration is told off. */
            led.on = CO_FALSE;
            ledInd(which, CO_FALSE);
        }
    } else if (leds.timerOn == CO_FALSE) {
        (void)coTimerStart(&leds.timer,
                           (state == CO_LED_STATE_FLICKERING) ? LED_TICK_FAST_US : LED_TICK_SLOW_US,
                           ledTimerInd, nullptr, CO_TIMER_CYCLIC_CEIL);
        leds.timerOn = CO_TRUE;
        leds.cnt = 0u;
    }
}

/* The green LED follows the NMT state; the two reset states leave it as it is. */
void ledNmtState(CO_NMT_STATE_T state) {
    switch (state) {
        case CO_NMT_STATE_OPERATIONAL:
            coLedSetGreen(CO_LED_STATE_ON);
            break;
        case CO_NMT_STATE_PREOP:
            coLedSetGreen(CO_LED_STATE_BLINKING);
            break;
        case CO_NMT_STATE_STOPPED:
            coLedSetGreen(CO_LED_STATE_FLASH_1);
            break;
        default:
            break;
    }
}

constexpr CO_LED_HOOKS_T kLedHooks = {icoLedVarInit, ledNmtState, coLedSetState};

RET_T ledRegister(unsigned which, CO_EVENT_LED_T fct) {
    const UNSIGNED8 cnt = leds.tableCnt[which];
    if (cnt >= ledSlots[which]) return RET_EVENT_NO_RESSOURCE;
    leds.table[which][cnt] = fct;
    leds.tableCnt[which] = static_cast<UNSIGNED8>(cnt + 1u);
    ledInd(which, leds.led[which].on);
    return RET_OK;
}

}  // namespace

extern "C" {

void icoLedVarInit(void) {
    leds.tableCnt[GREEN] = 0u;
    leds.tableCnt[RED] = 0u;
    leds.timerOn = CO_FALSE;
    leds.cnt = 0u;
    /* The red conditions start from none, as the LEDs themselves do after coLedInit. */
    leds.saveStates = 0u;
}

void coLedInit(void) {
    icoLedHooks = &kLedHooks;
    coLedSetGreen(CO_LED_STATE_OFF);
    coLedSetRed(CO_LED_STATE_OFF);
}

void coLedSetGreen(CO_LED_STATE_T state) {
    ledSet(GREEN, state);
}

void coLedSetRed(CO_LED_STATE_T state) {
    ledSet(RED, state);
}

void coLedSetState(CO_LED_STATE_T state, BOOL_T on) {
    if (static_cast<unsigned>(state) >= LED_STATE_CNT) return;
    const UNSIGNED8 bit = static_cast<UNSIGNED8>(1u << static_cast<unsigned>(state));
    leds.saveStates = (on != CO_FALSE) ? static_cast<UNSIGNED8>(leds.saveStates | bit)
                                       : static_cast<UNSIGNED8>(leds.saveStates & ~bit);
    /* the highest-precedence active condition; none (or only "off") puts the LED out */
    UNSIGNED8 show = CO_LED_STATE_OFF;
    for (unsigned i = LED_STATE_CNT - 1u; i > 0u; i--) {
        if (((leds.saveStates >> priority[i]) & 1u) != 0u) {
            show = priority[i];
            break;
        }
    }
    coLedSetRed(static_cast<CO_LED_STATE_T>(show));
}

RET_T coEventRegister_LED_GREEN(CO_EVENT_LED_T fct) {
    return ledRegister(GREEN, fct);
}

RET_T coEventRegister_LED_RED(CO_EVENT_LED_T fct) {
    return ledRegister(RED, fct);
}

}  // extern "C"
