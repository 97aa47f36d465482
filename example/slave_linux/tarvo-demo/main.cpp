/* tarvo-demo: a CiA 401 generic I/O device on a Linux board. */
#include "app.h"

int main(int argc, char **argv) {
    const int status = app_start(argc, argv, codrvTimerSetup);
    if (status >= 0) return status;
    for (;;) {
        codrvWaitForEvent(2);
        app_pass();
    }
}
