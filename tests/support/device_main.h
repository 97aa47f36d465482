/* The command line, start-up and loop shared by the test devices' programs:
 *     NAME -D DEVICE [-b KBIT] [options of the device]
 * Header only: each device compiles it against its own stack (its own gen_define.h).
 * Exit statuses: 64 usage; 1 CAN driver, 2 stack, 3 timer, 4 indications, 5 enabling the CAN
 * driver. */
#ifndef TESTS_DEVICE_MAIN_H
#define TESTS_DEVICE_MAIN_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "co_canopen.h"

struct TestDevice {
    const char *usage;   /* "use: ..." line */
    const char *options; /* getopt letters beyond "b:D:" */
    /* An option of the device's own; returns 0, or the exit status (64). */
    int (*option)(int c, const char *arg);
    RET_T (*registerIndications)(void);
    void (*started)(void); /* after the CAN driver is enabled, may be NULL */
    void (*passed)(void);  /* after each pass of the loop, may be NULL */
};

inline int runTestDevice(int argc, char **argv, const TestDevice &d) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    char opts[32];
    snprintf(opts, sizeof opts, "b:D:%s", d.options != NULL ? d.options : "");
    int baud = 250;
    const char *device = NULL;
    int c;
    while ((c = getopt(argc, argv, opts)) != -1) {
        if (c == 'b') {
            baud = atoi(optarg);
        } else if (c == 'D') {
            device = optarg;
        } else if (c == '?' || d.option == NULL) {
            fprintf(stderr, "%s\n", d.usage);
            return 64;
        } else if (int status = d.option(c, optarg); status != 0) {
            return status;
        }
    }
    if (device == NULL) {
        fprintf(stderr, "%s\n", d.usage);
        return 64;
    }
    snprintf(can_device_name, sizeof can_device_name, "%s", device);
    if (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK) return 1;
    if (coCanOpenStackInit(NULL) != RET_OK) return 2;
    if (codrvTimerSetup(CO_TIMER_INTERVAL) != RET_OK) return 3;
    if (d.registerIndications() != RET_OK) return 4;
    if (codrvCanEnable() != RET_OK) return 5;
    if (d.started != NULL) d.started();
    puts("== Going into application loop ==");
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
        if (d.passed != NULL) d.passed();
    }
}

#endif /* TESTS_DEVICE_MAIN_H */
