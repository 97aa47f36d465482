/* The console: standard output and standard error never hold up the communication loop. A
 * console that cannot take a line now (a pipe nobody reads, a stopped terminal) loses it, and
 * is told how many it lost once it takes lines again; a console that went away costs nothing. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app.h"

namespace {

enum class Sink {
    NONBLOCKING, /* a file, or a pipe or terminal opened anew for this process, non-blocking */
    SOCKET,      /* sent without waiting, call by call */
    POLLED       /* written only when poll says it takes data now */
};

struct Console {
    int fd;
    Sink sink;
    unsigned long dropped; /* lines lost since the last that got through */
};

Console outConsole = {STDOUT_FILENO, Sink::POLLED, 0};
Console errConsole = {STDERR_FILENO, Sink::POLLED, 0};

/* Lines in a piece of console text; the LED line ends in a carriage return, a partial line in
 * nothing: each counts as one. */
unsigned long linesIn(const char *buf, size_t size) {
    unsigned long n = 0;
    for (size_t i = 0; i < size; i++) {
        if (buf[i] == '\n' || buf[i] == '\r') n++;
    }
    return n != 0 ? n : 1u;
}

/* Bytes written without waiting: 0 when the console takes nothing now or is gone. */
size_t writeNow(const Console &c, const char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n;
        if (c.sink == Sink::SOCKET) {
            n = send(c.fd, buf + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            if (c.sink == Sink::POLLED) {
                struct pollfd p = {c.fd, POLLOUT, 0};
                if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) break;
            }
            /* a pipe takes up to PIPE_BUF bytes whole once poll reports room */
            const size_t chunk =
                c.sink == Sink::POLLED && size - done > PIPE_BUF ? PIPE_BUF : size - done;
            n = write(c.fd, buf + done, chunk);
        }
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; /* full (EAGAIN), gone (EPIPE) or failing: the rest is lost */
        }
    }
    return done;
}

ssize_t consoleWrite(void *cookie, const char *buf, size_t size) {
    Console &c = *static_cast<Console *>(cookie);
    if (c.dropped != 0) {
        char note[64];
        const int n = snprintf(note, sizeof note, "console: %lu lines dropped\n", c.dropped);
        if (writeNow(c, note, static_cast<size_t>(n)) != static_cast<size_t>(n)) {
            c.dropped += linesIn(buf, size);
            return static_cast<ssize_t>(size);
        }
        c.dropped = 0;
    }
    const size_t done = writeNow(c, buf, size);
    if (done < size) c.dropped += linesIn(buf + done, size - done);
    /* always all taken: stdio would otherwise keep the text and try it again */
    return static_cast<ssize_t>(size);
}

/* A pipe or terminal is shared with other processes (the shell, the reader), so its own flags
 * are left alone: this process opens it once more, non-blocking, for itself. */
Sink prepare(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Sink::POLLED;
    if (S_ISREG(st.st_mode)) return Sink::NONBLOCKING;
    if (S_ISSOCK(st.st_mode)) return Sink::SOCKET;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        char path[32];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            const bool moved = dup2(own, fd) == fd;
            close(own);
            if (moved) return Sink::NONBLOCKING;
        }
    }
    return Sink::POLLED;
}

FILE *openConsole(Console &c, int mode) {
    cookie_io_functions_t io = {};
    io.write = consoleWrite;
    FILE *f = fopencookie(&c, "w", io);
    if (f != NULL) setvbuf(f, NULL, mode, 0);
    return f;
}

} /* namespace */

void console_init(void) {
    /* a reader that goes away must not end the device */
    signal(SIGPIPE, SIG_IGN);

    outConsole.sink = prepare(STDOUT_FILENO);
    errConsole.sink = prepare(STDERR_FILENO);
    FILE *out = openConsole(outConsole, _IOLBF);
    FILE *err = openConsole(errConsole, _IONBF);
    /* line by line also when the console is a pipe or a log file */
    if (out != NULL) {
        stdout = out;
    } else {
        setvbuf(stdout, NULL, _IOLBF, 0);
    }
    if (err != NULL) stderr = err;
}
