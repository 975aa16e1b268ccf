/*
 * Checks the storage functions by their visible results: returned errors, file contents, modes,
 * and the names left in a folder. The state that makes this hard is the counter behind temporary
 * names, which is shared by the whole process, so its start at zero can be observed only in a new
 * process. For that, a namespace-scope initializer doubles as a child program: it runs before main
 * when an environment variable is set, prints what it saw and exits before any test starts. The
 * write failures are provoked with real obstacles such as a file in a folder's place, a size limit
 * or a kill signal, and forked children keep the drastic ones away from the test runner.
 */
#include "app/core/storage.h"

#include "app/core/store_test_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace store_test;

namespace {

// The files each write of a process creates, in order, as seen by inotify on the folder.
std::vector<std::string> created_names(int inotify_fd) {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    // The loop ends when read returns -1 on the drained queue, which needs a non-blocking
    // descriptor; a blocking one would wait here forever.
    while ((n = ::read(inotify_fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Renaming a temporary file onto its target raises a move event, not IN_CREATE, so the
            // targets don't show up among the names.
            if ((ev->mask & IN_CREATE) && ev->len > 0) {
                names.emplace_back(ev->name);
            }
            // Records vary in size: len counts the name with its padding of NUL bytes, so the next
            // header starts right after it.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    return names;
}

// In a fresh process (see run_self): writes Budget.txt, fails a write at the folder step, writes
// Budget.txt again and a file whose name is not UTF-8, and prints its process id and the names
// of the temporary files it created, one a line.
const bool seq_child = [] {
    // Without the variable this is an ordinary run and the initializer does nothing. With it,
    // control never reaches main, because the lambda ends in _exit.
    const char* dir = std::getenv("MIREL_STORAGE_SEQ_CHILD");
    if (dir == nullptr) {
        return false;
    }
    const fs::path folder = dir;
    const int in = ::inotify_init1(IN_NONBLOCK);
    ::inotify_add_watch(in, folder.c_str(), IN_CREATE);
    std::string out = std::to_string(::getpid()) + "\n";
    bool ok = storage::atomic_write(folder / "Budget.txt", "one").has_value();
    // "blocker" is a regular file, so mkdir of "blocker/sub" fails and atomic_write returns before
    // it calls next_seq. The write after this one must therefore get number 1, not 2.
    ok = ok && !storage::atomic_write(folder / "blocker" / "sub" / "x.txt", "no").has_value();
    ok = ok && storage::atomic_write(folder / "Budget.txt", "two").has_value();
    // The target keeps the raw byte FF in its name, while the temporary name passes through
    // utf8_lossy and shows U+FFFD instead.
    ok = ok && storage::atomic_write(folder / "b\xFF.txt", "three").has_value();
    for (const auto& name : created_names(in)) {
        out += name + "\n";
    }
    std::fputs(out.c_str(), stdout);
    // _exit doesn't flush stdio buffers, so without this the parent could read nothing from a
    // pipe.
    std::fflush(stdout);
    ::_exit(ok ? 0 : 3);
}();

} // namespace

TEST(IoErrorText, SystemErrorsReadLikeTheSystemsDescription) {
    EXPECT_EQ(IoError::from_os(ENOENT).to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_os(ENOENT).kind(), IoErrorKind::NotFound);
    EXPECT_EQ(IoError::from_os(EACCES).to_string(), "Permission denied (os error 13)");
    EXPECT_EQ(IoError::from_os(EISDIR).kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(IoError::from_os(EINVAL).kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(IoError::from_os(ENOENT).os_error(), ENOENT);

    // An error built from a message has code 0, which makes to_string return the bare message and
    // os_error return nullopt.
    const auto own = IoError::with_message(IoErrorKind::InvalidInput, "bad id");
    EXPECT_EQ(own.to_string(), "bad id");
    EXPECT_EQ(own.kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(own.os_error(), std::nullopt);
}

TEST(Utf8, ValidityAndLossyConversion) {
    // Each replacement stands for one maximal invalid subpart. After ED the second byte may be at
    // most 9F, so ED A0 80 fails at once and its three bytes are replaced one by one, whereas F0
    // 9F 98 is a good start cut off by "o" and gives a single replacement. Some literals are split
    // in two because a hex escape would otherwise swallow a following letter such as "b".
    const std::pair<std::string, std::string> cases[] = {
        // input, lossy form (equal to the input when valid)
        {"", ""},
        {"plain ascii text, longer than eight bytes", "plain ascii text, longer than eight bytes"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
        {"x\xE2\x82", "x\xEF\xBF\xBD"}, // cut short: one replacement
        {"\xF0\x9F\x98"
         "ok",
         "\xEF\xBF\xBD"
         "ok"},
    };
    for (const auto& [input, lossy] : cases) {
        EXPECT_EQ(storage::is_utf8(input), input == lossy) << testing::PrintToString(input);
        EXPECT_EQ(storage::utf8_lossy(input), lossy) << testing::PrintToString(input);
    }
}

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesContent) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "c" / "sheet.txt";
    ASSERT_TRUE(storage::atomic_write(target, "first"));
    EXPECT_EQ(slurp(target), "first");
    ASSERT_TRUE(storage::atomic_write(target, "second, longer content"));
    EXPECT_EQ(slurp(target), "second, longer content");
    // With empty content write_all makes no write call, yet the temporary file is still created
    // and renamed, so the target ends up empty rather than missing.
    ASSERT_TRUE(storage::atomic_write(target, ""));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"sheet.txt"});

    // The new file gets 0666 less the umask, whatever the old file had.
    fs::permissions(target, fs::perms::owner_read);
    // The umask belongs to the whole process, so it is fixed for one write and then put back. 0666
    // less 022 gives the 0644 expected below; the old file's read-only mode is lost because the
    // rename puts a new file in its place.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(storage::atomic_write(target, "x"));
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, LargeContentAndNameAtTheFileSystemLimit) {
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // A changing letter at the start of each 4096-byte block makes lost or swapped blocks visible,
    // which a run of equal bytes would hide.
    for (std::size_t i = 0; i < big.size(); i += 4096) {
        big[i] = static_cast<char>('a' + (i / 4096) % 26);
    }
    ASSERT_TRUE(storage::atomic_write(dir / "big.txt", big));
    EXPECT_EQ(slurp(dir / "big.txt"), big);

    // A sheet name of 251 bytes makes a 255-byte file name; its temporary name must still fit.
    std::string name;
    // Two bytes at a time, the name stops at 250, and "z.txt" brings it to 255. With process id
    // 4321 and counter 7 the suffix takes 11 bytes, leaving room for 243; byte 243 is the second
    // half of a character, so the cut moves back to 242.
    while (name.size() < 249) {
        name += "\xC3\xA9"; // é: the shortening must not split it
    }
    name += "z.txt";
    ASSERT_EQ(name.size(), 255u);
    const auto written = storage::atomic_write(dir / name, "long name");
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(slurp(dir / name), "long name");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicWrite, PathsWithoutParentOrFileNameTouchNothing) {
    TempDir dir;
    const std::pair<fs::path, std::string> cases[] = {
        {"", "the path has no parent directory"},
        {"/", "the path has no parent directory"},
        {dir / "new" / "..", "the path has no file name"},
        {dir / "other" / "sub" / "..", "the path has no file name"},
    };
    for (const auto& [path, message] : cases) {
        const auto written = storage::atomic_write(path, "x");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error().to_string(), message) << path;
        EXPECT_EQ(written.error().kind(), IoErrorKind::Other);
    }
    // The path is split before any folder is created, so not even "new" or "other" may exist now.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, CounterStartsAtZeroAndOnlyAttemptedWritesDrawIt) {
    TempDir dir;
    put(dir / "blocker", "a regular file where a folder must be");
    const auto child = run_self({{"MIREL_STORAGE_SEQ_CHILD", dir.path().string()}});
    ASSERT_EQ(child.status, 0) << child.out;
    std::istringstream lines(child.out);
    std::string pid, line;
    std::getline(lines, pid);
    std::vector<std::string> created;
    while (std::getline(lines, line)) {
        created.push_back(line);
    }
    // Four writes were attempted but only three numbers drawn, since the one stopped at the folder
    // step took none.
    EXPECT_EQ(created, (std::vector<std::string>{
                           ".Budget.txt." + pid + "-0.tmp",
                           ".Budget.txt." + pid + "-1.tmp",
                           ".b\xEF\xBF\xBD.txt." + pid + "-2.tmp",
                       }));
    EXPECT_EQ(slurp(dir / "Budget.txt"), "two");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// Every way a write can fail leaves the target as it was and no temporary file behind.
class AtomicWriteFailure : public testing::Test {
protected:
    void expect_untouched(const std::string& old_content) {
        EXPECT_EQ(slurp(target_), old_content);
        EXPECT_TRUE(temporaries_in(dir_.path()).empty());
    }

    TempDir dir_;
    // Initialized from dir_, so it must stay declared after it.
    fs::path target_ = dir_ / "Budget.txt";
};

TEST_F(AtomicWriteFailure, FolderCannotBeCreated) {
    put(dir_ / "file", "in the way");
    // In the first case mkdir hits the file itself and reports EEXIST, which is accepted only for
    // a folder. In the second, mkdir of "file/sub" gives ENOTDIR, and only ENOENT makes
    // create_dir_all try the folder above.
    const std::pair<fs::path, std::string> cases[] = {
        {dir_ / "file" / "x.txt", "File exists (os error 17)"},
        {dir_ / "file" / "sub" / "x.txt", "Not a directory (os error 20)"},
    };
    for (const auto& [path, text] : cases) {
        const auto written = storage::atomic_write(path, "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().to_string(), text);
    }
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file"});
    EXPECT_EQ(slurp(dir_ / "file"), "in the way");
}

TEST_F(AtomicWriteFailure, TemporaryFileCannotBeCreated) {
    put(target_, "old");
    Immutable frozen(dir_.path());
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto written = storage::atomic_write(target_, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), IoErrorKind::PermissionDenied);
    // EACCES and EPERM share one kind, so only the text with its code tells them apart.
    EXPECT_EQ(written.error().to_string(), "Operation not permitted (os error 1)");
    expect_untouched("old");
}

TEST_F(AtomicWriteFailure, RenameRefusedOverImmutableTarget) {
    put(target_, "old");
    Immutable frozen(target_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // The temporary file is created and written, then the rename fails: it must be removed.
    const auto written = storage::atomic_write(target_, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "Operation not permitted (os error 1)");
    expect_untouched("old");
}

TEST_F(AtomicWriteFailure, RenameRefusedOverNonEmptyFolder) {
    fs::create_directory(target_);
    put(target_ / "inside.txt", "kept");
    const auto written = storage::atomic_write(target_, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(written.error().to_string(), "Is a directory (os error 21)");
    EXPECT_EQ(slurp(target_ / "inside.txt"), "kept");
    EXPECT_TRUE(temporaries_in(dir_.path()).empty());
}

TEST_F(AtomicWriteFailure, WriteCutShortByFileSizeLimit) {
    put(target_, "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The default action of SIGXFSZ kills the process; once it is ignored, write returns EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The first write stores 10 of the 100 bytes and reports success; write_all goes on with
        // the other 90, and that call fails.
        const auto written = storage::atomic_write(target_, std::string(100, 'n'));
        ::_exit(!written && written.error().to_string() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_untouched("old");
}

// A process killed at any moment of a write leaves the target whole: the old or the new content.
TEST(AtomicWrite, KilledWriterNeverLeavesPartialTarget) {
    TempDir dir;
    const fs::path target = dir / "sheet.txt";
    // Different letters and different lengths expose both a mixture and a truncated copy.
    const std::string a(256 * 1024, 'a');
    const std::string b(200 * 1024, 'b');
    ASSERT_TRUE(storage::atomic_write(target, a));

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // Bounded by time, but never fewer than 20 rounds however slow the machine.
    while (rounds < 20 ||
           (rounds < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))) {
        // The child loops until it is killed, so it never returns into the test runner.
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (unsigned i = 0;; ++i) {
                (void)storage::atomic_write(target, i % 2 ? a : b);
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Read only after waitpid, when the writer is certainly gone. Leftover temporary files are
        // not checked, as a killed process gets no chance to unlink its own.
        const std::string now = slurp(target);
        ASSERT_TRUE(now == a || now == b) << "round " << rounds << ": " << now.size() << " bytes";
        ++rounds;
    }
}

TEST(ReadOptional, MissingEmptyInvalidAndFolder) {
    TempDir dir;
    put(dir / "empty.txt", "");
    put(dir / "text.txt", "caf\xC3\xA9\n");
    put(dir / "bad.txt", "ok\xFF");
    fs::create_directory(dir / "folder");

    const auto read = [](const fs::path& p) -> std::optional<std::string> {
        auto got = storage::read_optional(p);
        if (!got) {
            ADD_FAILURE() << p << ": " << got.error().to_string();
            // ADD_FAILURE doesn't stop the test, so a marker is returned that matches none of the
            // expected values, nullopt included.
            return "<error>";
        }
        return *got;
    };
    EXPECT_EQ(read(dir / "missing.json"), std::nullopt);
    EXPECT_EQ(read(dir / "no" / "such" / "file"), std::nullopt);
    EXPECT_EQ(read(dir / "empty.txt"), "");
    EXPECT_EQ(read(dir / "text.txt"), "caf\xC3\xA9\n");

    const auto bad = storage::read_optional(dir / "bad.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");

    // Opening a folder read-only succeeds; the error comes from the later read call, and
    // read_optional passes it on because only NotFound becomes an empty optional.
    const auto folder = storage::read_optional(dir / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "Is a directory (os error 21)");

    const auto missing = storage::read_text(dir / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}
