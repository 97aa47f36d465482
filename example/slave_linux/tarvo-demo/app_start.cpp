/* The demo's start-up up to its application loop, and the work of one loop pass: shared by
 * tarvo-demo and by programs that run the same device with another timer mode. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app.h"
#include "application.h"

namespace {

void usage() {
    puts("CANopen CiA 401 Linux example, compiled Mar 20 2015 $Revision: 8809 $ ");
    puts("use: slave* [-b bitrate] [-D device] [-n]");
    puts(" -n\t\tdon't use process io via gpio");
}

/* First line of the kernel's version file, served as object 0x2001. */
void get_version() {
    FILE *fp = fopen("/proc/version", "r");
    if (fp == NULL) {
        snprintf(uname, sizeof uname, "%s", "can't open /proc/version");
        return;
    }
    if (fgets(uname, sizeof uname, fp) == NULL) uname[0] = '\0';
    fclose(fp);
}

/* Names beginning with '.' or '/' are paths; others are nodes below /dev. A name longer than
 * 49 characters is refused: cut, it would name another device. */
constexpr size_t DEVICE_NAME_MAX = 49u;
static_assert(sizeof can_device_name >= DEVICE_NAME_MAX + 1u, "device name buffer too small");

bool setDeviceName(const char *name) {
    const char *prefix = (name[0] == '.' || name[0] == '/') ? "" : "/dev/";
    if (strlen(prefix) + strlen(name) > DEVICE_NAME_MAX) {
        fprintf(stderr, "CAN device name %s%s too long: at most %u characters\n", prefix, name,
                (unsigned)DEVICE_NAME_MAX);
        return false;
    }
    snprintf(can_device_name, sizeof can_device_name, "%s%s", prefix, name);
    return true;
}

/* The CiA 301 bit rates, in kbit/s: the ones the CAN drivers set. */
constexpr int BIT_RATES[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};

/* Decimal kbit/s, one of BIT_RATES; anything else is refused rather than passed on to
 * become another rate (or none) in the driver. */
bool parseBitRate(const char *text, int *pBaud) {
    long v = text[0] != '\0' ? 0 : -1;
    for (const char *p = text; *p != '\0' && v >= 0; p++) {
        v = (*p >= '0' && *p <= '9' && v <= 100000) ? v * 10 + (*p - '0') : -1;
    }
    for (int rate : BIT_RATES) {
        if (v == rate) {
            *pBaud = rate;
            return true;
        }
    }
    fprintf(stderr,
            "bit rate %s not supported: use 10, 20, 50, 100, 125, 250, 500, 800 or 1000 (Kbit/s)\n",
            text);
    return false;
}

/* A start-up step failed: say which, and end with its status. */
int failed(const char *step, int status) {
    fprintf(stderr, "error %s\n", step);
    return status;
}

} /* namespace */

int app_start(int argc, char **argv, RET_T (*timerSetup)(UNSIGNED32 interval)) {
    static const UNSIGNED8 emcyData[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    RET_T ret;
    int c;
    int baud = 250;

    console_init();

    puts("CANopen CiA 401 Linux example, compiled Mar 20 2015");
    snprintf(can_device_name, sizeof can_device_name, "%s", "/dev/can0");

    /* values are judged after all options are read: -h and unknown options keep their usage
     * exit whatever else the line holds */
    const char *bitRateText = NULL;
    const char *deviceText = NULL;
    while ((c = getopt(argc, argv, "b:D:hn")) != -1) {
        switch (c) {
            case 'b':
                bitRateText = optarg;
                break;
            case 'D':
                deviceText = optarg;
                break;
            case 'n':
                use_gpio = 0;
                break;
            case 'h':
            default:
                usage();
                return 0;
        }
    }

    if (bitRateText != NULL && !parseBitRate(bitRateText, &baud)) return 1;
    if (deviceText != NULL && !setDeviceName(deviceText)) return 1;

    if (use_gpio != 0) {
        if (init_gpio_out() != 0) {
            fprintf(stderr, "Can not set or reserve gpio pins\n");
            fprintf(stderr, "Try calling as root, or disable io with parameter \"-n\"\n");
            return 1;
        }
        puts("successful initialized GPIO pins for digital out");
    }

    if (codrvCanInit((UNSIGNED16)baud) != RET_OK) {
        fprintf(stderr, "error init CAN driver %s\n", can_device_name);
        return 1;
    }
    printf("successful initialized CAN driver %s with bit rate %d Kbit/s\n", can_device_name, baud);

    ret = coCanOpenStackInit(NULL);
    if (ret != RET_OK) {
        fprintf(stderr, "error init library, ret = %d\n", (int)ret);
        return 1;
    }
    puts("successful initialized CANopen stack");

    if (timerSetup(CO_TIMER_INTERVAL) != RET_OK) {
        fprintf(stderr, "error setup CANopen timer\n");
        return 2;
    }
    puts("successful set up CANopen timer");

    if (coEventRegister_NMT(nmtInd) != RET_OK) {
        fprintf(stderr, "error register NMT indication\n");
        return 3;
    }
    puts("successful registered NMT indication");
    if (coEventRegister_ERRCTRL(hbState) != RET_OK)
        return failed("register CANopen Error control", 4);
    puts("successful registered CANopen Error control");
    if (coEventRegister_SDO_SERVER_READ(sdoServerReadInd) != RET_OK)
        return failed("register SDO read indication", 5);
    puts("successful registered SDO read indication");
    if (coEventRegister_SDO_SERVER_CHECK_WRITE(sdoServerCheckWriteInd) != RET_OK)
        return failed("register SDO check write indication", 6);
    puts("successful registered SDO write indication");
    if (coEventRegister_SDO_SERVER_WRITE(sdoServerWriteInd) != RET_OK)
        return failed("register SDO write indication", 7);
    if (coEventRegister_PDO(pdoInd) != RET_OK) return failed("register PDO write indication", 8);
    puts("successful registered PDO write indication");
    if (coEventRegister_PDO_REC_EVENT(pdoRecEvent) != RET_OK)
        return failed("register PDO time-out indication", 9);
    if (coEventRegister_LED_GREEN(ledGreenInd) != RET_OK)
        return failed("register green LED indication", 10);
    if (coEventRegister_LED_RED(ledRedInd) != RET_OK)
        return failed("register red LED indication", 11);
    if (coEventRegister_CAN_STATE(canInd) != RET_OK)
        return failed("register CAN state indication", 12);
    if (coEventRegister_COMM_EVENT(commInd) != RET_OK)
        return failed("register communication event indication", 13);

    get_version();
    (void)coOdPutObj_u32(IDX_PROCESS_ID, 0, (UNSIGNED32)getpid());

    if (codrvCanEnable() != RET_OK) {
        fprintf(stderr, "error enable CAN driver %s\n", can_device_name);
        return 14;
    }
    puts("successfully enabled CAN driver");

    puts("Send out a dummy EMCY");
    if (coEmcyWriteReq(0x1234, emcyData) != RET_OK) return failed("send dummy EMCY", 15);

    puts("== Going into application loop ==");

    /* no wait here: the boot-up frames are on their way and must not be held up */
    static const char started[] = "CANopen started";
    notify_show(started, strlen(started));

    return -1;
}

void app_pass(void) {
    static int i = 0;
    coCommTask();
    if (i == 5000) {
        i = 0;
    } else {
        i++;
    }
    (void)coOdPutObj_u16(IDX_COUNTERS, 1, (UNSIGNED16)i);
    (void)coOdPutObj_u16(IDX_COUNTERS, 2, (UNSIGNED16)(5000 - i));
    notify_reap();
}
