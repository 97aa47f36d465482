/* Declarations shared by the demo program's own sources (main, indications, I/O). */
#ifndef TARVO_APP_H
#define TARVO_APP_H

#include <stddef.h>

#include "co_canopen.h"

/* Objects of this device that the program reads or writes itself. */
#define IDX_PROCESS_ID 0x2002u
#define IDX_UPTIME 0x2003u
#define IDX_DATE 0x2004u
#define IDX_NOTIFICATION 0x2100u
#define IDX_COUNTERS 0x3000u
#define IDX_WRITE_OUTPUT_8 0x6200u  /* CiA 401 write output 8-bit, sub-index = port */
#define IDX_OUTPUT_POLARITY 0x6202u /* CiA 401 change polarity output 8-bit */

/* 1 = drive the digital outputs through GPIO; the -n option clears it. */
extern int use_gpio;

/* Console LED line and the lamp functions registered with the stack. */
void showLEDs(void);
void ledGreenInd(BOOL_T on);
void ledRedInd(BOOL_T on);

/* GPIO outputs of the CiA 401 ports (1 to 3). */
int init_gpio_out(void);
void byte_out(UNSIGNED8 port);
void byte_out_printf(UNSIGNED8 port);

/* Indications registered by main. */
RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState);
void hbState(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState);
RET_T sdoServerReadInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T sdoServerCheckWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex,
                             const UNSIGNED8 *pData);
RET_T sdoServerWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
void pdoInd(UNSIGNED16 pdoNr);
void pdoRecEvent(UNSIGNED16 pdoNr);
void canInd(CO_CAN_STATE_T canState);
void commInd(CO_COMM_STATE_EVENT_T commEvent);

/* Desktop notification: starts notify-send with text[0..len) as its only argument, no shell,
 * and does not wait for it; notify_reap() collects it once it has ended. While the table of
 * running ones is full the notification is dropped with a console line. */
void notify_show(const char *text, size_t len);
/* Collect notification programs that have ended, without waiting; cheap when none runs. */
void notify_reap(void);

/* Console on standard output and error that never blocks: lines a full pipe or terminal
 * cannot take are dropped and counted; SIGPIPE is ignored. First call of app_start. */
void console_init(void);
/* Start-up of the device, everything before the application loop, with the given timer
 * set-up (codrvTimerSetup, or codrvTimerSetupTickless). Returns -1 when the loop may begin,
 * otherwise the exit status. */
int app_start(int argc, char **argv, RET_T (*timerSetup)(UNSIGNED32 interval));
/* One pass of the application loop after its wait: the stack's pass, the two counters of
 * 0x3000 and the reaping of ended notification programs. */
void app_pass(void);

#endif /* TARVO_APP_H */
