/* The demo device's reactions to stack events: console lines, the Linux information objects,
 * desktop notifications and the digital outputs. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "app.h"
#include "application.h"

namespace {

/* The stack's tick interrupts every blocking call, so reads and sleeps are resumed. */
void sleepUs(long us) {
    struct timespec ts = {0, us * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* fgets() that survives interruption by the tick: up to size - 1 characters, line feed kept. */
bool readLine(FILE *fp, char *buf, size_t size) {
    size_t n = 0;
    while (n + 1u < size) {
        int c = getc(fp);
        if (c == EOF) {
            if (ferror(fp) && errno == EINTR) {
                clearerr(fp);
                continue;
            }
            break;
        }
        buf[n++] = (char)c;
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n > 0;
}

/* Runs cmd (a fixed command of this program) and keeps its output line in buf (256 bytes). */
void command(const char *cmd, char *buf) {
    FILE *fp = popen(cmd, "r");
    if (fp == NULL) return;
    sleepUs(2000);
    fprintf(stderr, "pipe open %p OK, %d\n", (void *)fp, 256);

    char line[256];
    if (readLine(fp, line, sizeof line)) {
        /* the whole object is served: no bytes of an older, longer text stay behind */
        memset(buf, 0, sizeof line);
        memcpy(buf, line, strlen(line) + 1u);
        fprintf(stderr, ">%s<\n", buf);
        while (readLine(fp, line, sizeof line)) {
            memset(buf, 0, sizeof line);
            memcpy(buf, line, strlen(line) + 1u);
            fprintf(stderr, "line\n");
            printf("> %s", buf);
        }
    } else {
        /* nothing printed: the object keeps its last text, the trace shows the empty output */
        fprintf(stderr, "><\n");
    }
    pclose(fp);
}

} /* namespace */

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute == CO_TRUE) {
        printf("nmtInd: New NMT state %d\n", (int)newState);
        showLEDs();
    }
    return RET_OK;
}

void hbState(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    printf("hbInd: HB Event %d node %d nmtState: %d\n", (int)state, nodeId, (int)nmtState);
    showLEDs();
}

void pdoInd(UNSIGNED16 pdoNr) {
    printf("pdoInd: pdo %d received\n", pdoNr);
    if (pdoNr == 1) {
        byte_out_printf(1);
        byte_out(1);
        byte_out_printf(2);
        byte_out_printf(3);
    }
    showLEDs();
}

void pdoRecEvent(UNSIGNED16 pdoNr) {
    printf("pdoRecEvent: pdo %d time out\n", pdoNr);
    showLEDs();
}

RET_T sdoServerReadInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)sdoNr;
    (void)subIndex;
    if (execute != CO_TRUE) return RET_OK;
    if (index == IDX_UPTIME) {
        puts("client is reading the uptime");
        command("/usr/bin/uptime", uptime);
    } else if (index == IDX_DATE) {
        puts("client is reading the date");
        command("/bin/date", date);
    }
    return RET_OK;
}

RET_T sdoServerCheckWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex,
                             const UNSIGNED8 *pData) {
    (void)execute;
    (void)sdoNr;
    (void)index;
    (void)subIndex;
    (void)pData;
    return RET_OK;
}

RET_T sdoServerWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)sdoNr;
    if (execute == CO_FALSE) return RET_OK;
    if (index == IDX_WRITE_OUTPUT_8 && subIndex != 0) {
        byte_out_printf(subIndex);
        byte_out(subIndex);
        showLEDs();
    } else if (index == IDX_NOTIFICATION) {
        notify_show(notification, strnlen(notification, sizeof notification));
    }
    return RET_OK;
}

void canInd(CO_CAN_STATE_T canState) {
    switch (canState) {
        case CO_CAN_STATE_BUS_ON:
            puts("CAN: Bus On");
            break;
        case CO_CAN_STATE_BUS_OFF:
            puts("CAN: Bus Off");
            break;
        case CO_CAN_STATE_PASSIVE:
            puts("CAN: Passiv");
            break;
        default:
            break;
    }
}

void commInd(CO_COMM_STATE_EVENT_T commEvent) {
    const char *line = NULL;
    switch (commEvent) {
        case CO_COMM_STATE_EVENT_BUS_OFF:
        case CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY:
            line = "COMM-Event Bus Off";
            break;
        case CO_COMM_STATE_EVENT_BUS_ON:
            line = "COMM-Event Bus On";
            break;
        case CO_COMM_STATE_EVENT_PASSIVE:
            line = "COMM-Event Bus Passive";
            break;
        case CO_COMM_STATE_EVENT_ACTIVE:
            line = "COMM-Event Bus Active";
            break;
        case CO_COMM_STATE_EVENT_CAN_OVERRUN:
            line = "COMM-Event CAN Overrun";
            break;
        case CO_COMM_STATE_EVENT_REC_QUEUE_FULL:
            line = "COMM-Event Rec Queue Full";
            break;
        case CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW:
            line = "COMM-Event Rec Queue Overflow";
            break;
        case CO_COMM_STATE_EVENT_TR_QUEUE_FULL:
            line = "COMM-Event Tr Queue Full";
            break;
        case CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW:
            line = "COMM-Event Tr Queue Overflow";
            break;
        case CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY:
            line = "COMM-Event Tr Queue Empty";
            break;
        default:
            break;
    }
    if (line != NULL) puts(line);
}
