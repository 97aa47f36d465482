/* Desktop notifications through notify-send, started without a shell so that no character
 * of the text is interpreted. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app.h"

extern char **environ;

namespace {

/* Notifications still running; the communication loop reaps them without waiting. */
constexpr unsigned PENDING_MAX = 8u;
pid_t pending[PENDING_MAX];
unsigned pendingCnt;

/* true when the child has ended (or cannot be waited for) */
bool reaped(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
}

} /* namespace */

void notify_reap(void) {
    unsigned kept = 0;
    for (unsigned i = 0; i < pendingCnt; i++) {
        if (!reaped(pending[i])) pending[kept++] = pending[i];
    }
    pendingCnt = kept;
}

void notify_show(const char *text, size_t len) {
    notify_reap();
    /* the device never waits for a notification program: a desktop that hangs costs
     * notifications, not the bus */
    if (pendingCnt >= PENDING_MAX) {
        printf("notification dropped: %u notifications still running\n", pendingCnt);
        return;
    }

    /* the object's text need not be terminated: copy what is there and terminate it here */
    char arg[256];
    if (len >= sizeof arg) len = sizeof arg - 1u;
    memcpy(arg, text, len);
    arg[len] = '\0';

    char prog[] = "notify-send";
    char *argv[] = {prog, arg, NULL};

    /* its messages (no desktop, no bus) must not mix into the device's console */
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return;
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    /* the device ignores SIGPIPE; the program gets the default back */
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return;
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int rc = posix_spawnp(&pid, prog, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return; /* not installed: nothing to show */
    pending[pendingCnt++] = pid;
}
