/* Desktop notifications through notify-send, started without a shell so that no character
 * of the text is interpreted. */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app.h"

extern char **environ;

namespace {

/* Notifications that outlived their wait; reaped later so that none stays a zombie. */
constexpr unsigned PENDING_MAX = 8u;
pid_t pending[PENDING_MAX];
unsigned pendingCnt;

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    /* the stack's tick ends the sleep early; the caller loops on its own deadline */
    nanosleep(&ts, NULL);
}

/* true when the child has ended (or cannot be waited for) */
bool reaped(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
}

void keepPending(pid_t pid) {
    if (pendingCnt < PENDING_MAX) {
        pending[pendingCnt++] = pid;
        return;
    }
    /* table full: the oldest one has had plenty of time; wait for it now */
    int status;
    while (waitpid(pending[0], &status, 0) < 0 && errno == EINTR) {
    }
    memmove(&pending[0], &pending[1], (PENDING_MAX - 1u) * sizeof pending[0]);
    pending[PENDING_MAX - 1u] = pid;
}

} /* namespace */

void notify_reap(void) {
    unsigned kept = 0;
    for (unsigned i = 0; i < pendingCnt; i++) {
        if (!reaped(pending[i])) pending[kept++] = pending[i];
    }
    pendingCnt = kept;
}

void notify_show(const char *text, size_t len, unsigned maxWaitMs) {
    notify_reap();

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

    pid_t pid;
    int rc = posix_spawnp(&pid, prog, &fa, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return; /* not installed: nothing to show */

    /* the stack waits while this runs, so the wait is bounded */
    long long deadline = nowMs() + maxWaitMs;
    for (;;) {
        if (reaped(pid)) return;
        if (nowMs() >= deadline) break;
        sleepMs(1);
    }
    keepPending(pid);
}
