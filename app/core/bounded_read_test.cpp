/*
 * Builds real files, links, a pipe and folders in a temporary folder and checks what the storage
 * readers return for each: the text, nothing, or an error of an exact kind and wording. The
 * readers are held to one set of rules. They differ on a missing file, which is an error for
 * read_text but a success holding no value for read_optional. The last test checks the wording of
 * the size message by itself, without reading a file.
 */
#include "app/core/bounded_read.h"

#include "app/core/store_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace store_test;

TEST(ReadOptional, MissingEmptyInvalidAndFolder) {
    TempDir dir;
    put(dir / "empty.txt", "");
    put(dir / "text.txt", "caf\xC3\xA9\n");
    // The byte FF never occurs in UTF-8, so the two good letters before it must not save the file.
    put(dir / "bad.txt", "ok\xFF");
    fs::create_directory(dir / "folder");

    // Unwraps the outer result so that a missing file (a success without a value) stays distinct
    // from a failure. A failure is recorded with its path and yields "<error>", which equals none
    // of the values expected below.
    const auto read = [](const fs::path& p) -> std::optional<std::string> {
        auto got = storage::read_optional(p);
        if (!got) {
            ADD_FAILURE() << p << ": " << got.error().to_string();
            return "<error>";
        }
        return *got;
    };
    EXPECT_EQ(read(dir / "missing.json"), std::nullopt);
    // Missing parent folders count as a missing file too.
    EXPECT_EQ(read(dir / "no" / "such" / "file"), std::nullopt);
    EXPECT_EQ(read(dir / "empty.txt"), "");
    EXPECT_EQ(read(dir / "text.txt"), "caf\xC3\xA9\n");

    const auto bad = storage::read_optional(dir / "bad.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");

    const auto folder = storage::read_optional(dir / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "Is a directory (os error 21)");

    const auto missing = storage::read_text(dir / "missing.json", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

// Only a regular file is read, and only up to a limit: a device, a pipe or a huge file must
// neither hang the reader nor fill memory.
TEST(ReadText, OnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    constexpr std::uint64_t limit = 1024 * 1024;
    // Nothing here opens the pipe for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("/dev/urandom", dir / "urandom");
    fs::create_directory(dir / "folder");
    put(dir / "at-limit", std::string(limit, 'a'));
    // The smallest size that must be refused.
    put(dir / "over-limit", std::string(limit + 1, 'a'));
    fs::resize_file(dir / "at-limit", limit); // exactly the limit
    { std::ofstream sparse(dir / "huge", std::ios::binary); }
    // Growing the empty file sets its size without writing 50 million bytes; the reported size is
    // 50,000,000 / 1,048,576 = 47.68, rounded up to 47.7 MiB.
    fs::resize_file(dir / "huge", 50'000'000);
    put(dir / "latin1", "caf\xE9");

    struct Case {
        fs::path path;
        IoErrorKind kind;
        std::string text;
    };
    // The path with a NUL would end after "/" if it were passed on as a C string, and so name
    // another file; the reader has to refuse it instead.
    const Case cases[] = {
        {dir / "pipe", IoErrorKind::InvalidInput, "not a regular file"},
        {dir / "zero", IoErrorKind::InvalidInput, "not a regular file"},
        {dir / "urandom", IoErrorKind::InvalidInput, "not a regular file"},
        {dir / "folder", IoErrorKind::IsADirectory, "Is a directory (os error 21)"},
        {dir / "over-limit", IoErrorKind::FileTooLarge,
         "the file is too large (1.1 MiB; the limit is 1 MiB)"},
        {dir / "huge", IoErrorKind::FileTooLarge,
         "the file is too large (47.7 MiB; the limit is 1 MiB)"},
        {dir / "latin1", IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
        {fs::path(std::string("/\0", 2) + (dir / "at-limit").string().substr(1)),
         IoErrorKind::InvalidInput, "the path contains a NUL character"},
        {dir / "missing", IoErrorKind::NotFound, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto read = storage::read_text(c.path, limit);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind(), c.kind) << c.path;
        EXPECT_EQ(read.error().to_string(), c.text) << c.path;
        // For the missing file both sides are empty, since read_optional succeeds there; in the
        // other cases it must give the same error as read_text.
        const auto optional = storage::read_optional(c.path, limit);
        EXPECT_EQ(optional ? std::optional<IoError>() : optional.error(),
                  c.kind == IoErrorKind::NotFound ? std::optional<IoError>() : read.error());
    }
    // The limit is inclusive: a file of exactly that many bytes is read whole.
    EXPECT_EQ(storage::read_text(dir / "at-limit", limit)->size(), limit);
    EXPECT_EQ(storage::read_optional(dir / "at-limit", limit)->value().size(), limit);

    // Opened through the folder, a link is refused, not followed.
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    EXPECT_EQ(storage::read_text_at(dir_fd, "zero", limit).error().to_string(),
              "not a regular file");
    EXPECT_EQ(storage::read_text_at(dir_fd, "pipe", limit).error().to_string(),
              "not a regular file");
    EXPECT_EQ(storage::read_text_at(dir_fd, "at-limit", limit)->size(), limit);
    ::close(dir_fd);
}

TEST(SizeOverLimit, RoundsUpToATenth) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // One byte above 16 MiB rounds up to 16.1, so the size never reads the same as the limit it
    // exceeds.
    EXPECT_EQ(storage::size_over_limit(16 * MiB + 1, 16 * MiB), "16.1 MiB; the limit is 16 MiB");
    EXPECT_EQ(storage::size_over_limit(50'000'000, 16 * MiB), "47.7 MiB; the limit is 16 MiB");
    // An exact multiple gets no decimal, and from the next line on, a large enough size moves to
    // GiB.
    EXPECT_EQ(storage::size_over_limit(2 * MiB, MiB), "2 MiB; the limit is 1 MiB");
    EXPECT_EQ(storage::size_over_limit(5ull << 30, MiB), "5 GiB; the limit is 1 MiB");
}
