/* The demo device in the tickless timer mode, for the tests and the end-to-end benchmark:
 * the demo's own start-up and loop pass, but the loop sleeps until the stack has something
 * due instead of waking on every tick. */
#include <signal.h>
#include <string.h>

#include "app.h"

namespace {

/* Nothing to do: the signal only ends the wait, so an ended notification program is reaped
 * by the pass that follows rather than at the next due timer. */
void childEnded(int) {}

}  // namespace

int main(int argc, char **argv) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = childEnded; /* no SA_RESTART: the wait must end */
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGCHLD, &sa, NULL);

    const int status = app_start(argc, argv, codrvTimerSetupTickless);
    if (status >= 0) return status;
    for (;;) {
        codrvWaitTickless();
        app_pass();
    }
}
