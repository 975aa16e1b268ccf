/*
 * Exercises atomic_write, temporary_owner and remove_stale_temporaries on real temporary folders,
 * judging them by what is left on disk: content, mode bits, error texts and leftover temporary
 * files. What would spoil the test process itself (a file size limit, a kill, a counter that must
 * start at zero) happens in a child process, whose result comes back as an exit status, printed
 * lines or the state of the shared folder. The child for the counter is this same program started
 * again: seq_child, set up before main, does its work and exits when an environment variable names
 * a folder. The counter in the temporary names runs on through a process, so only that fresh child
 * can expect exact numbers.
 */
#include "app/core/atomic_write.h"

#include "app/core/store_test_support.h"

#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace store_test;

namespace {

// In a fresh process (see run_self): writes Budget.txt, fails a write at the folder step, writes
// Budget.txt again and a file whose name is not UTF-8, and prints its process id and the names
// of the temporary files it created, one a line.
const bool seq_child = [] {
    // Without the variable this is an ordinary test run and the initializer does nothing. With it,
    // the process ends in _exit below, before main is reached, so no test runs in the child.
    const char* dir = std::getenv("MIREL_STORAGE_SEQ_CHILD");
    if (dir == nullptr) {
        return false;
    }
    const fs::path folder = dir;
    // The watch has to be in place before the first write, as inotify reports only later events.
    // IN_NONBLOCK makes a read of the drained queue return instead of waiting forever.
    const int in = ::inotify_init1(IN_NONBLOCK);
    ::inotify_add_watch(in, folder.c_str(), IN_CREATE);
    // The process id goes first, because the parent needs it to build the names it expects.
    std::string out = std::to_string(::getpid()) + "\n";
    bool ok = storage::atomic_write(folder / "Budget.txt", "one").has_value();
    // The parent has put a regular file at "blocker", so no folder can be made there and this
    // write must fail. It sits between two good writes to show whether a failed folder step uses
    // up a number.
    ok = ok && !storage::atomic_write(folder / "blocker" / "sub" / "x.txt", "no").has_value();
    ok = ok && storage::atomic_write(folder / "Budget.txt", "two").has_value();
    // The byte FF can't occur in UTF-8. The target keeps its name as it is, while the temporary
    // name carries U+FFFD (EF BF BD) in its place.
    ok = ok && storage::atomic_write(folder / "b\xFF.txt", "three").has_value();
    // The files each write created, in order.
    for (const auto& name : inotify_names(in, IN_CREATE)) {
        // The rename onto the target is reported as a move, not as IN_CREATE, so the names of the
        // targets don't turn up here.
        out += name + "\n";
    }
    std::fputs(out.c_str(), stdout);
    // _exit doesn't flush stdio buffers; without this the parent could read nothing.
    std::fflush(stdout);
    ::_exit(ok ? 0 : 3);
}();

} // namespace

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesContent) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "c" / "sheet.txt";
    // Three levels of folders are missing here, not just the last one.
    ASSERT_TRUE(storage::atomic_write(target, "first"));
    EXPECT_EQ(slurp(target), "first");
    ASSERT_TRUE(storage::atomic_write(target, "second, longer content"));
    EXPECT_EQ(slurp(target), "second, longer content");
    // Empty content is a valid write: it leaves a file of 0 bytes, neither removing the target nor
    // keeping the old text.
    ASSERT_TRUE(storage::atomic_write(target, ""));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"sheet.txt"});
}

TEST(AtomicWrite, AReplacementKeepsTheReadAndWriteBitsANewFileTakesTheDefault) {
    TempDir dir;
    // The umask belongs to the whole process, so it is pinned for the expected values and put back
    // at the end. A new file then gets 0666 less 022, which is 0644.
    const mode_t mask = ::umask(022);
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda
        // returning the mode can't do.
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // 07777 cuts off the file type but keeps the set-id bits, so the 04755 case would show one
        // carried over.
        return st.st_mode & 07777;
    };
    const fs::path fresh = dir / "new.txt";
    ASSERT_TRUE(storage::atomic_write(fresh, "x"));
    EXPECT_EQ(mode_of(fresh), 0644u);

    // The result is the old mode and 0666, without the umask: 04755 gives 0644, and 0666 stays
    // 0666 where the umask would have made it 0644. A read-only 0400 file can be replaced, since a
    // rename needs write permission on the folder, not on the file.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {
        {0600, 0600},                // a private sheet stays private
        {0000, 0000},                // nobody may read it, still after an edit
        {0640, 0640}, {0666, 0666},  // opened by the user on purpose, not narrowed by the umask
        {0400, 0400}, {04755, 0644}, // execute and set-id bits are not carried over
    };
    for (const auto& c : cases) {
        const fs::path target = dir / fmt::format("{:o}.txt", c.before);
        put(target, "old");
        // chmod ignores the umask, so the file starts with exactly the bits of the case.
        ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
        const auto written = storage::atomic_write(target, "new");
        ASSERT_TRUE(written) << written.error().to_string();
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(mode_of(target), c.after) << fmt::format("{:o}", c.before);
    }

    // Through a link, the bits of the file it names count.
    const fs::path real = dir / "real.txt";
    put(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_symlink(real, dir / "link.txt");
    ASSERT_TRUE(storage::atomic_write(dir / "link.txt", "new"));
    // On Linux a symbolic link's own bits read 0777; had those counted, the result would be 0666
    // and a private file would have been opened up.
    EXPECT_EQ(mode_of(dir / "link.txt"), 0600u);
    ::umask(mask);
}

TEST(AtomicWrite, KeepingAnExistingTargetWritesOnlyNewFiles) {
    TempDir dir;
    ASSERT_TRUE(storage::atomic_write(dir / "a" / "new.txt", "first", storage::Existing::keep));
    EXPECT_EQ(slurp(dir / "a" / "new.txt"), "first");
    // Whatever holds the name stays: a file, a folder, a dangling link.
    put(dir / "a" / "file.txt", "old");
    fs::create_directory(dir / "a" / "folder.txt");
    // A check that follows links would find nothing behind this one and take the name for free, so
    // it is the entry itself that has to count.
    fs::create_symlink(dir / "nowhere", dir / "a" / "link.txt");
    for (const char* name : {"new.txt", "file.txt", "folder.txt", "link.txt"}) {
        const auto written = storage::atomic_write(dir / "a" / name, "x", storage::Existing::keep);
        ASSERT_FALSE(written) << name;
        // The folder too must give AlreadyExists, not the IsADirectory that a replacing write
        // reports.
        EXPECT_EQ(written.error().kind(), IoErrorKind::AlreadyExists) << name;
    }
    EXPECT_EQ(slurp(dir / "a" / "new.txt"), "first");
    EXPECT_EQ(slurp(dir / "a" / "file.txt"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "a" / "link.txt"));
    // Had the write gone through the dangling link, this file would now exist.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(temporaries_in(dir / "a").empty());
}

TEST(AtomicWrite, LargeContentAndNameAtTheFileSystemLimit) {
    TempDir dir;
    // 768 blocks of 4096 bytes and 17 bytes more, so the content doesn't end on a block boundary.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096) {
        // Each block starts with the next letter of a to z, so two neighbouring blocks in the
        // wrong order fail the comparison.
        big[i] = static_cast<char>('a' + (i / 4096) % 26);
    }
    ASSERT_TRUE(storage::atomic_write(dir / "big.txt", big));
    EXPECT_EQ(slurp(dir / "big.txt"), big);

    // A sheet name of 251 bytes makes a 255-byte file name; its temporary name must still fit.
    std::string name;
    // The loop stops at 250 bytes, 125 characters of two bytes each; "z.txt" adds 5 and makes 255.
    // The temporary name adds a dot, process id, counter, random part and ".tmp", so the target's
    // name has to be shortened in it.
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
    // std::filesystem doesn't refuse these by itself: parent_path() of "/" is "/" again, and
    // filename() of a path ending in ".." is "..".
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
    // Not even "new" or "other" was created, so the path has to be checked before any folder is
    // made.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, CounterStartsAtZeroAndOnlyAttemptedWritesDrawIt) {
    TempDir dir;
    put(dir / "blocker", "a regular file where a folder must be");
    // Other tests in this process have already drawn numbers, so only a fresh process can show the
    // counter at zero.
    const auto child = run_self({{"MIREL_STORAGE_SEQ_CHILD", dir.path().string()}});
    ASSERT_EQ(child.status, 0) << child.out;
    std::istringstream lines(child.out);
    std::string pid, line;
    std::getline(lines, pid);
    std::vector<std::string> created;
    while (std::getline(lines, line)) {
        created.push_back(line);
    }
    // The counter, then a random part that keeps the name from being guessed.
    const std::string stems[] = {".Budget.txt." + pid + "-0-", ".Budget.txt." + pid + "-1-",
                                 ".b\xEF\xBF\xBD.txt." + pid + "-2-"};
    // Four writes but three names: the one stopped at "blocker" created no file and drew no
    // number. Had it drawn one, the stems would end in 0, 2 and 3.
    ASSERT_EQ(created.size(), std::size(stems)) << child.out;
    for (std::size_t i = 0; i < created.size(); ++i) {
        const std::string& name = created[i];
        ASSERT_TRUE(name.starts_with(stems[i]) && name.ends_with(".tmp")) << name;
        // Takes off the stem and the 4 characters of ".tmp". With process id 4242 the first stem
        // has 19 characters and the whole name 39, which leaves 16.
        const std::string random = name.substr(stems[i].size(), name.size() - stems[i].size() - 4);
        EXPECT_EQ(random.size(), 16u) << name;
        EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        // Ties the writer of the names to their reader: if the format changes in one only,
        // remove_stale_temporaries no longer recognises what atomic_write leaves behind.
        EXPECT_EQ(storage::temporary_owner(name), std::stoi(pid)) << name;
    }
    EXPECT_EQ(slurp(dir / "Budget.txt"), "two");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// Every way a write can fail leaves the target as it was and no temporary file behind.
class AtomicWriteFailure : public testing::Test {
protected:
    // Temporary files are looked for in dir_ itself, because atomic_write puts them beside the
    // target and not in a system-wide folder.
    void expect_untouched(const std::string& old_content) {
        EXPECT_EQ(slurp(target_), old_content);
        EXPECT_TRUE(temporaries_in(dir_.path()).empty());
    }

    TempDir dir_;
    // Initialized from dir_, so it has to be declared after it.
    fs::path target_ = dir_ / "Budget.txt";
};

TEST_F(AtomicWriteFailure, FolderCannotBeCreated) {
    put(dir_ / "file", "in the way");
    // The file stands in the way once as the direct parent and once a level higher; both must end
    // in the same error.
    const std::pair<fs::path, std::string> cases[] = {
        {dir_ / "file" / "x.txt", "Not a directory (os error 20)"},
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
    // The immutable flag stops even root from adding entries, which removed write bits would not.
    // Where it can't be set, the test is skipped.
    Immutable frozen(dir_.path());
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto written = storage::atomic_write(target_, "new");
    ASSERT_FALSE(written);
    // EPERM (1) is expected to map to this kind.
    EXPECT_EQ(written.error().kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(written.error().to_string(), "Operation not permitted (os error 1)");
    expect_untouched("old");
}

TEST_F(AtomicWriteFailure, RenameRefusedOverImmutableTarget) {
    put(target_, "old");
    // Only the file is frozen; the folder still takes new entries, so the write gets as far as the
    // rename.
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
    // Linux refuses to rename a file over a folder with EISDIR, and that error must come through
    // unchanged.
    EXPECT_EQ(written.error().kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(written.error().to_string(), "Is a directory (os error 21)");
    EXPECT_EQ(slurp(target_ / "inside.txt"), "kept");
    EXPECT_TRUE(temporaries_in(dir_.path()).empty());
}

TEST_F(AtomicWriteFailure, WriteCutShortByFileSizeLimit) {
    put(target_, "old");
    // The limit is set in a child, since a lowered hard limit can't be raised again without
    // privilege and would hit every later test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Of the 100 bytes the first 10 fit, so the system may report a short write first and the
        // error only on the next call. Taking the short write for success would put a cut-off file
        // in place.
        const auto written = storage::atomic_write(target_, std::string(100, 'n'));
        ::_exit(!written && written.error().to_string() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status to judge, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_untouched("old");
}

// A process killed at any moment of a write leaves the target whole: the old or the new content.
TEST(AtomicWrite, KilledWriterNeverLeavesPartialTarget) {
    TempDir dir;
    const fs::path target = dir / "sheet.txt";
    // The two contents differ in letter and in length, so a truncated or mixed file equals
    // neither.
    const std::string a(256 * 1024, 'a');
    const std::string b(200 * 1024, 'b');
    // Gives the target whole content before the first round, whose child may be killed before it
    // has written anything.
    ASSERT_TRUE(storage::atomic_write(target, a));

    std::mt19937 rng(12345);
    // Up to 4 ms, so that the kill lands at different points of a write. The fixed seed repeats
    // the same delays, though not the same timing.
    std::uniform_int_distribution<int> delay_us(0, 4000);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // Bounded by time, but never fewer than 20 rounds however slow the machine.
    while (rounds < 20 ||
           (rounds < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Ends only by the kill. It starts with b, so the first write already changes the
            // target.
            for (unsigned i = 0;; ++i) {
                (void)storage::atomic_write(target, i % 2 ? a : b);
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        // Waits until the child is really gone; before that it could still replace the target
        // while it is being read. Temporary files of killed rounds may pile up here and are not
        // checked.
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = slurp(target);
        ASSERT_TRUE(now == a || now == b) << "round " << rounds << ": " << now.size() << " bytes";
        ++rounds;
    }
}

// Someone who can write into the folder plants links under the names the temporary files of
// earlier versions were given (".<name>.<pid>-<counter>.tmp"): the write must never go through
// one, nor rename one over the target.
TEST(AtomicWrite, NeverWritesThroughAPlantedEntry) {
    TempDir dir;
    const fs::path folder = dir / "sheets";
    const fs::path outside = dir / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    put(outside / "victim", "precious");
    // Taken after the victim is written, so that any later change in the folder counts as damage.
    const FolderMark untouched(outside);
    std::vector<std::string> planted;
    // Earlier tests in this process have moved the counter on by an amount not known here, so a
    // whole range of numbers is planted for each target.
    for (int n = 0; n < 64; ++n) {
        for (const std::string target : {"Normal.txt", "settings.json", "state.json"}) {
            const std::string name =
                "." + target + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
            fs::create_symlink(outside / "victim", folder / name);
            planted.push_back(name);
        }
    }
    for (const std::string target : {"Normal.txt", "settings.json", "state.json"}) {
        for (const std::string text : {"first", "second"}) {
            const auto written = storage::atomic_write(folder / target, text);
            ASSERT_TRUE(written) << written.error().to_string();
            EXPECT_EQ(slurp(folder / target), text);
            // Reading the right text isn't enough: a planted link renamed over the target would
            // also give it, if the write had gone through the link.
            EXPECT_FALSE(fs::is_symlink(folder / target));
        }
    }
    EXPECT_TRUE(untouched.unchanged());
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(temporaries_in(folder), planted) << "the planted links are left as they are";
}

TEST(TemporaryOwner, ExactlyTheNamesOfAtomicWrite) {
    // The name of the target may hold dots and dashes itself, so the parts have to be told apart
    // from the end. Taking 16 final digits for the random part at once would leave
    // ".x.1-1234567890123456.tmp" without a counter. Refused are an empty target name, process id
    // 0, a leading zero, capital hexadecimal digits and a random part of the wrong length.
    const std::pair<std::string, std::optional<pid_t>> cases[] = {
        {".Budget.txt.4242-0.tmp", 4242},
        {".Budget.txt.4242-17-0123456789abcdef.tmp", 4242},
        {".a.b-c.txt.7-3-ffffffffffffffff.tmp", 7},
        {".x.1-1234567890123456.tmp", 1}, // an old name whose counter has 16 digits
        {".settings.json.99-2.tmp", 99},
        {".Budget.txt.4242.tmp", std::nullopt},
        {"Budget.txt.4242-0.tmp", std::nullopt},
        {"..4242-0.tmp", std::nullopt},
        {".Budget.txt.4242-0.tmp.bak", std::nullopt},
        {".Budget.txt.4242-x.tmp", std::nullopt},
        {".Budget.txt.-0.tmp", std::nullopt},
        {".Budget.txt.0-0.tmp", std::nullopt},
        {".Budget.txt.042-0.tmp", std::nullopt},
        {".Budget.txt.4242-0-0123456789ABCDEF.tmp", std::nullopt},
        {".Budget.txt.4242-0-0123.tmp", std::nullopt},
        {".notes.tmp", std::nullopt},
        {".window-state.json.Q1W2E3", std::nullopt},
    };
    for (const auto& [name, owner] : cases) {
        EXPECT_EQ(storage::temporary_owner(name), owner) << name;
    }
}

// Temporaries of writes cut short by a kill are removed at the next start; nothing else is.
TEST(RemoveStaleTemporaries, OnlyThoseOfProcessesThatAreGone) {
    TempDir dir;
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    // Until it is waited for, an exited child keeps its process id and would still pass for
    // existing.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string self = std::to_string(::getpid());
    // The parent of the test process serves as a process that is running but isn't this one.
    const std::string running = std::to_string(::getppid());
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    put(outside / "victim", "precious");

    const std::vector<std::string> stale = {
        ".Budget.txt." + dead + "-0.tmp", ".Budget.txt." + dead + "-3-0123456789abcdef.tmp",
        ".settings.json." + self + "-1-fedcba9876543210.tmp", // an earlier process with our id
    };
    // Nearly every entry misses a single condition for removal, so a condition dropped from the
    // code shows up as a missing name.
    const std::vector<std::string> kept = {
        ".Budget.txt." + running + "-0-0123456789abcdef.tmp", // its process still runs
        ".recent.txt." + dead + "-1.tmp",                     // written just now
        ".link.txt." + dead + "-2.tmp",                       // not a regular file
        ".folder.txt." + dead + "-4.tmp",
        ".notes.tmp",
        ".Budget.txt." + dead + "-0.tmp.bak",
        "Budget.txt",
        "Budget.txt." + dead + "-5.tmp",
    };
    for (const auto& name : stale) {
        put(dir / name, "partial");
    }
    for (const auto& name : kept) {
        if (name.starts_with(".link")) {
            fs::create_symlink(outside / "victim", dir / name);
        } else if (name.starts_with(".folder")) {
            fs::create_directory(dir / name);
        } else {
            put(dir / name, "keep");
        }
    }
    // Access and modification time, both far more than a minute in the past, so that age alone
    // protects no entry but ".recent".
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& name : names_in(dir.path())) {
        // Times are set on a link itself, not on its target, so ".link" is old too and stays only
        // for not being a regular file.
        if (!name.starts_with(".recent")) {
            ::utimensat(AT_FDCWD, (dir / name).c_str(), old_times, AT_SYMLINK_NOFOLLOW);
        }
    }
    // Only now, since the loop above has changed the times of "outside" as well.
    const FolderMark untouched(outside);

    // The list comes in no promised order, so both sides are sorted before they are compared.
    auto removed = storage::remove_stale_temporaries(dir.path());
    std::sort(removed.begin(), removed.end());
    auto expected = stale;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    auto left = kept;
    left.push_back("outside");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir.path()), left);
    EXPECT_TRUE(untouched.unchanged());
    // A folder that doesn't exist gives an empty list, not an exception, so a first start needs no
    // check beforehand.
    EXPECT_TRUE(storage::remove_stale_temporaries(dir / "missing").empty());
}
