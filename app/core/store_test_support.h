#pragma once

// Helpers of the sheet store's tests: temporary folders on a real file system, the immutable
// flag (chattr +i) to make writes fail even for root, and child processes.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/core/temp_dir_test_support.h"

namespace store_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline bool set_immutable(const fs::path& p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// chattr +i on a file or folder for the guard's lifetime: nothing in an immutable folder can
// be created, removed or renamed, and an immutable file can't be replaced, not even by root.
class Immutable {
public:
    explicit Immutable(fs::path p) : path_(std::move(p)), on_(set_immutable(path_, true)) {}
    ~Immutable() {
        if (on_) {
            set_immutable(path_, false);
        }
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // False where the file system has no immutable flag (tmpfs, for one): skip the test then.
    bool active() const { return on_; }

private:
    fs::path path_;
    bool on_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void put(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Hidden temporary files of atomic writes left in a folder.
inline std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& name : names_in(dir)) {
        if (name.starts_with(".") && name.ends_with(".tmp")) {
            found.push_back(name);
        }
    }
    return found;
}

// Every entry of a folder and below with its kind, link target, bytes and modification time:
// taken before a hostile case runs and compared after, to show it changed nothing there.
class FolderMark {
public:
    explicit FolderMark(fs::path folder) : folder_(std::move(folder)), entries_(take(folder_)) {}
    bool unchanged() const { return take(folder_) == entries_; }

private:
    static std::vector<std::string> take(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            std::string line = entry.path().string() + " " + std::to_string(st.st_mode) + " " +
                               std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
            if (S_ISLNK(st.st_mode)) {
                line += " -> " + fs::read_symlink(entry.path()).string();
            } else if (S_ISREG(st.st_mode)) {
                line += " " + slurp(entry.path());
            }
            out.push_back(std::move(line));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
    std::vector<std::string> entries_;
};

// The names of the entries of a watched folder that had any of the events in `mask` since the
// last call, in order, read from a non-blocking inotify descriptor.
inline std::vector<std::string> inotify_names(int inotify_fd, std::uint32_t mask) {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = ::read(inotify_fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            if ((ev->mask & mask) && ev->len > 0) {
                names.emplace_back(ev->name);
            }
            p += sizeof(inotify_event) + ev->len;
        }
    }
    return names;
}

struct ChildResult {
    int status = -1; // exit code, or -1 when the child did not exit normally
    std::string out; // what it wrote on standard output
};

// Runs this test program again in a fresh process with the given environment variables added;
// a static initialiser of the test file recognises them and does its work before any test runs.
// Used where the first use of a process-wide value matters (the temporary-file counter, the
// desktop's data folder that GIO reads once).
inline ChildResult run_self(const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        char* argv[] = {program_invocation_short_name, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    ChildResult result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            result.out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace store_test
