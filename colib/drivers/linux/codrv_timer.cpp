/* Timer and hardware driver: a POSIX per-process timer gives the stack its tick. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "co_drv.h"
#include "co_timer.h"
#include "codrv_linux.h"

extern "C" {

void timerInt(int signal, siginfo_t *pInfo, void *pContext) {
    (void)signal;
    (void)pInfo;
    (void)pContext;
    coTimerTick();
}

RET_T codrvTimerSetup(UNSIGNED32 interval) {
    /* An interval of 0 would leave the timer disarmed: the stack would never tick. */
    if (interval == 0) return RET_INVALID_PARAMETER;

    printf("Establishing handler for signal %d\n", SIGRTMIN);
    fflush(stdout);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO; /* no SA_RESTART: the tick must end the main loop's wait */
    sa.sa_sigaction = timerInt;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGRTMIN, &sa, NULL) == -1) return RET_INTERNAL_ERROR;

    timer_t timerId;
    struct sigevent sev;
    memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    if (timer_create(CLOCK_REALTIME, &sev, &timerId) == -1) return RET_INTERNAL_ERROR;
    printf("timer ID is 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(timerId)));
    fflush(stdout);

    struct itimerspec its;
    its.it_value = codrv::tickInterval(interval);
    its.it_interval = its.it_value;
    if (timer_settime(timerId, 0, &its, NULL) == -1) return RET_INTERNAL_ERROR;
    return RET_OK;
}

void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}

} /* extern "C" */
