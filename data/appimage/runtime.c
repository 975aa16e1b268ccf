// The head of Mirel's application image: an ELF program followed by a SquashFS image of the
// application folder (AppRun, the desktop entry, the icon, usr/). Run, it mounts the image that
// follows its own bytes read-only on a temporary folder with FUSE (the mount's source names the
// image), runs AppRun from there as its child with APPIMAGE (the image's path), APPDIR (the
// mount), ARGV0 and OWD set, passes the usual ending signals on to it, and unmounts when it
// ends, leaving with its exit status.
//
//   Mirel-VERSION-ARCH.AppImage [ARGUMENTS...]   run the program with these arguments
//   Mirel-VERSION-ARCH.AppImage --appimage-offset
//                                                print where the SquashFS image starts (for
//                                                unsquashfs -o OFFSET or squashfuse -o offset=)

#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <squashfuse/ll.h>

static volatile sig_atomic_t child_pid = 0;

static void pass_on(int signal_number) {
    if (child_pid > 0)
        kill((pid_t)child_pid, signal_number);
}

// One line "mirel: ..." on standard error, whatever the paths in it hold: control characters
// are written as escapes ("\\n", "\\x1b"), so a file name never splits the line.
__attribute__((format(printf, 1, 2))) static void diagnose(const char* format, ...) {
    char text[4 * PATH_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char line[4 * sizeof text + 16];
    size_t used = (size_t)snprintf(line, sizeof line, "mirel: ");
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (*c == '\n')
            used += (size_t)snprintf(line + used, sizeof line - used, "\\n");
        else if (*c == '\r')
            used += (size_t)snprintf(line + used, sizeof line - used, "\\r");
        else if (*c == '\t')
            used += (size_t)snprintf(line + used, sizeof line - used, "\\t");
        else if (*c < 0x20 || *c == 0x7f)
            used += (size_t)snprintf(line + used, sizeof line - used, "\\x%02x", *c);
        else
            line[used++] = (char)*c;
    }
    line[used++] = '\n';
    fwrite(line, 1, used, stderr);
}

// Where the image starts: the end of the ELF program, whose section header table comes last.
static long long image_offset(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Elf64_Ehdr header;
    struct stat st;
    ssize_t got = pread(fd, &header, sizeof header, 0);
    int stat_ok = fstat(fd, &st) == 0;
    close(fd);
    if (got != (ssize_t)sizeof header || !stat_ok || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return -1;
    long long end = (long long)header.e_shoff + (long long)header.e_shentsize * header.e_shnum;
    return end > 0 && end < (long long)st.st_size ? end : -1;
}

static void* serve(void* session) {
    fuse_session_loop((struct fuse_session*)session);
    return NULL;
}

int main(int argc, char** argv) {
    char self[PATH_MAX];
    if (!realpath("/proc/self/exe", self)) {
        diagnose("cannot find the application image: %s", strerror(errno));
        return 1;
    }
    long long offset = image_offset(self);
    if (offset < 0) {
        diagnose("%s holds no application image after its program", self);
        return 1;
    }
    if (argc == 2 && strcmp(argv[1], "--appimage-offset") == 0) {
        printf("%lld\n", offset);
        return 0;
    }

    sqfs_ll* ll = sqfs_ll_open(self, (size_t)offset);
    if (!ll) {
        diagnose("cannot read the application image in %s", self);
        return 1;
    }
    const char* tmp = getenv("TMPDIR");
    char mountpoint[PATH_MAX];
    snprintf(mountpoint, sizeof mountpoint, "%s/.mount_MirelXXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(mountpoint)) {
        diagnose("cannot make a folder to mount the image on: %s", strerror(errno));
        return 1;
    }

    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = sqfs_ll_op_getattr;
    ops.opendir = sqfs_ll_op_opendir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.lookup = sqfs_ll_op_lookup;
    ops.open = sqfs_ll_op_open;
    ops.create = sqfs_ll_op_create;
    ops.release = sqfs_ll_op_release;
    ops.read = sqfs_ll_op_read;
    ops.readlink = sqfs_ll_op_readlink;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.forget = sqfs_ll_op_forget;
    // The mount names the image as its source, so the program can tell that APPDIR is this
    // image's mount and not one whose variables it inherited (a comma or backslash in the path
    // is escaped for FUSE's option list).
    char options[2 * PATH_MAX + 64];
    size_t used = (size_t)snprintf(options, sizeof options, "ro,subtype=mirel,fsname=");
    for (const char* c = self; *c && used + 3 < sizeof options; ++c) {
        if (*c == ',' || *c == '\\')
            options[used++] = '\\';
        options[used++] = *c;
    }
    options[used] = '\0';
    char* fuse_argv[] = {argv[0], "-o", options, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    sqfs_ll_chan channel;
    if (sqfs_ll_mount(&channel, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) {
        diagnose("cannot mount the application image on %s (FUSE 3 and fusermount3 are needed)",
                 mountpoint);
        rmdir(mountpoint);
        return 1;
    }
    pthread_t server;
    if (pthread_create(&server, NULL, serve, channel.session) != 0) {
        diagnose("cannot start serving the application image");
        fuse_session_unmount(channel.session);
        rmdir(mountpoint);
        return 1;
    }

    char app_run[PATH_MAX + 8];
    snprintf(app_run, sizeof app_run, "%s/AppRun", mountpoint);
    char owd[PATH_MAX];
    setenv("APPIMAGE", self, 1);
    setenv("APPDIR", mountpoint, 1);
    setenv("ARGV0", argv[0], 1);
    if (getcwd(owd, sizeof owd))
        setenv("OWD", owd, 1);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const int passed[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
    for (size_t i = 0; i < sizeof passed / sizeof passed[0]; ++i)
        sigaction(passed[i], &action, NULL);

    // The ending signals wait while the child starts, so that none is lost before its pid is
    // known; the child takes them as usual again.
    sigset_t passed_set, previous;
    sigemptyset(&passed_set);
    for (size_t i = 0; i < sizeof passed / sizeof passed[0]; ++i)
        sigaddset(&passed_set, passed[i]);
    sigprocmask(SIG_BLOCK, &passed_set, &previous);
    int status = 127;
    pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        // The program gets none of the runtime's descriptors (the image file, the FUSE device).
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        argv[0] = app_run;
        execv(app_run, argv);
        diagnose("cannot run %s: %s", app_run, strerror(errno));
        _exit(127);
    }
    if (pid > 0)
        child_pid = pid;
    sigprocmask(SIG_SETMASK, &previous, NULL);
    if (pid < 0) {
        diagnose("cannot start the program: %s", strerror(errno));
    } else {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Unmounting (lazily, so a process that still holds a file does not keep it) ends the
    // server's loop.
    fuse_session_exit(channel.session);
    fuse_session_unmount(channel.session);
    pthread_join(server, NULL);
    fuse_session_destroy(channel.session);
    rmdir(mountpoint);
    return status;
}
