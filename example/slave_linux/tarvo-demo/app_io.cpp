/* Console LED line and the digital outputs of the CiA 401 ports on Linux sysfs GPIO pins. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "app.h"

/* Board pins of port 1, bits 0 and 1; set by the build for other boards. */
#ifndef TARVO_GPIO_PORT1_BIT0
#define TARVO_GPIO_PORT1_BIT0 251
#endif
#ifndef TARVO_GPIO_PORT1_BIT1
#define TARVO_GPIO_PORT1_BIT1 252
#endif

namespace {

/* Kernels number GPIO lines beyond 255 on many boards, so the table is wider than a byte. */
typedef UNSIGNED16 GPIO_PIN_T;
constexpr GPIO_PIN_T NO_PIN = 0xFFFFu;
static_assert(TARVO_GPIO_PORT1_BIT0 >= 0 && TARVO_GPIO_PORT1_BIT0 < NO_PIN,
              "GPIO pin of port 1 bit 0 out of range");
static_assert(TARVO_GPIO_PORT1_BIT1 >= 0 && TARVO_GPIO_PORT1_BIT1 < NO_PIN,
              "GPIO pin of port 1 bit 1 out of range");

constexpr unsigned PORT_CNT = 3u;
constexpr GPIO_PIN_T P0 = TARVO_GPIO_PORT1_BIT0;
constexpr GPIO_PIN_T P1 = TARVO_GPIO_PORT1_BIT1;
constexpr GPIO_PIN_T N = NO_PIN;

/* row = port - 1, column = bit */
constexpr GPIO_PIN_T gpiopin[PORT_CNT][8] = {
    {P0, P1, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N},
};
constexpr GPIO_PIN_T outPins[] = {P0, P1};

int leds[2];

/* sysfs GPIO class directory; tests point TARVO_GPIO_ROOT at a directory of their own. */
const char *gpioRoot() {
    const char *root = getenv("TARVO_GPIO_ROOT");
    return (root != NULL && root[0] != '\0') ? root : "/sys/class/gpio";
}

/* Path below the GPIO root; false when it does not fit (nothing is opened then). */
bool gpioPath(char (&buf)[256], const char *leaf, int pin) {
    int n;
    if (pin < 0) {
        n = snprintf(buf, sizeof buf, "%s/%s", gpioRoot(), leaf);
    } else {
        n = snprintf(buf, sizeof buf, "%s/gpio%d/%s", gpioRoot(), pin, leaf);
    }
    return n > 0 && (size_t)n < sizeof buf;
}

/* Write a short text to an existing or new sysfs file; failures only mean the pin is not set. */
void writeFile(const char *path, const char *text, size_t len) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, len) < 0) {
        /* a pin that refuses the value stays as it was */
    }
    close(fd);
}

UNSIGNED8 outputByte(UNSIGNED8 port) {
    UNSIGNED8 value = 0;
    UNSIGNED8 polarity;
    (void)coOdGetObj_u8(IDX_WRITE_OUTPUT_8, port, &value);
    if (coOdGetObj_u8(IDX_OUTPUT_POLARITY, port, &polarity) == RET_OK) value ^= polarity;
    return value;
}

} /* namespace */

int use_gpio = 1;

void showLEDs(void) {
    printf("> \033[1m\033[32m%c  \033[1m\033[31m%c\033[0m\r", leds[0] != 0 ? 'O' : ' ',
           leds[1] != 0 ? 'O' : ' ');
    fflush(stdout);
}

void ledGreenInd(BOOL_T on) {
    leds[0] = on;
    showLEDs();
}

void ledRedInd(BOOL_T on) {
    leds[1] = on;
    showLEDs();
}

int init_gpio_out(void) {
    char path[256];
    char num[16];
    for (GPIO_PIN_T pin : outPins) {
        /* no O_CREAT: a missing export file means there is no GPIO class to use */
        if (!gpioPath(path, "export", -1)) return -1;
        int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return -1;
        int len = snprintf(num, sizeof num, "%d", pin);
        /* already exported pins refuse the write; that is fine */
        if (write(fd, num, (size_t)len) < 0) {
        }
        close(fd);
        if (gpioPath(path, "direction", pin)) writeFile(path, "out", 3);
    }
    return 0;
}

void byte_out(UNSIGNED8 port) {
    if (use_gpio == 0) return;
    if (port < 1 || port > PORT_CNT) return;
    UNSIGNED8 value = outputByte(port);
    char path[256];
    for (unsigned bit = 0; bit < 8; bit++) {
        GPIO_PIN_T pin = gpiopin[port - 1][bit];
        if (pin == NO_PIN) continue;
        if (!gpioPath(path, "value", pin)) continue;
        writeFile(path, ((value >> bit) & 1u) != 0 ? "1" : "0", 1);
    }
}

void byte_out_printf(UNSIGNED8 port) {
    UNSIGNED8 value = outputByte(port);
    printf("digout port:%2d, value:0x%02x, %3d\n", port, value, value);
}
