/* A file system whose flushes are slow, for benchmarks: preloaded into the program, every fsync
 * and fdatasync of mirel-app waits MIREL_SLOW_FSYNC_MS milliseconds (default 100) before it
 * flushes. Other programs that inherit the preload are left alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void slow_down(void) {
    if (strcmp(program_invocation_short_name, "mirel-app") != 0) {
        return;
    }
    const char *ms = getenv("MIREL_SLOW_FSYNC_MS");
    const long wait = ms ? atol(ms) : 100;
    struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int fsync(int fd) {
    slow_down();
    return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
    slow_down();
    return (int)syscall(SYS_fdatasync, fd);
}
