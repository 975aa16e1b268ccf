/*
 * Tests the parts of the updater that need no server: reading release documents, checking package
 * signatures, replacing an image on disk and keeping descriptors from an executed program. The
 * signature tests call the minisign program to make real keys and signatures in a temporary
 * folder, so it must be installed. The file and descriptor tests work on real files and start real
 * shells instead of using mocks.
 */
#include "app/shell/updater.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/temp_dir_test_support.h"
#include "app/shell/minisign.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using host::UpdateFailureKind;

// Fixed here instead of taken from default_platform_keys(), so the cases give the same results on
// other processors.
const std::vector<std::string> KEYS = {"linux-x86_64-appimage", "linux-x86_64"};

// A file that can't be opened reads as an empty string, without an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, std::string_view text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // this returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Joins three bytes into 24 bits, cut into four digits of 6 bits: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46, or "TWFu". The casts matter where char is signed: a byte from 0x80
        // up would otherwise fill the upper bits with ones.
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        out += {alphabet[v >> 18], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63], alphabet[v & 63]};
    }
    // One byte left gives two digits and two pads: "M" becomes "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {alphabet[v >> 18], alphabet[v >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        // Two bytes left give three digits and one pad: "Ma" becomes "TWE=".
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63], '='};
    }
    return out;
}

TEST(ReleaseDocument, ReadsWhatTheServerOffersForThisComputer) {
    struct Case {
        const char* body;
        // Empty when the document should be read successfully.
        std::optional<UpdateFailureKind> failure;
        const char* url; // expected package address when it reads
    };
    // The first case lists the general key before the application image's, yet expects the
    // latter's URL: our order of keys decides, not the document's. The third has no platforms and
    // uses "name" for the version. The last is valid JSON but an array, so it is unreadable rather
    // than unreachable.
    const Case cases[] = {
        {R"({"version":"0.3.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"s"},"linux-x86_64-appimage":{"url":"https://a/1","signature":"s"}}})",
         std::nullopt, "https://a/1"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"s"}}})",
         std::nullopt, "https://a/2"},
        {R"({"name":"0.3.0","url":"https://a/3","signature":"s"})", std::nullopt, "https://a/3"},
        {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         UpdateFailureKind::no_platform, nullptr},
        {"<html>hello</html>", UpdateFailureKind::unreachable, nullptr},
        {R"({"notes":"no version","url":"u","signature":"s"})",
         UpdateFailureKind::unreadable_answer, nullptr},
        {R"({"version":"three","url":"u","signature":"s"})", UpdateFailureKind::unreadable_answer,
         nullptr},
        {R"({"version":3,"url":"u","signature":"s"})", UpdateFailureKind::unreadable_answer,
         nullptr},
        {R"({"version":"0.3.0","url":"u"})", UpdateFailureKind::unreadable_answer, nullptr},
        {R"({"version":"0.3.0","notes":5,"url":"u","signature":"s"})",
         UpdateFailureKind::unreadable_answer, nullptr},
        {R"(["0.3.0"])", UpdateFailureKind::unreadable_answer, nullptr},
    };
    for (const auto& c : cases) {
        const auto read = read_release_document(c.body, KEYS);
        if (c.failure) {
            ASSERT_FALSE(read) << c.body;
            EXPECT_EQ(read.error().kind, *c.failure) << c.body << ": " << read.error().description;
        } else {
            ASSERT_TRUE(read) << c.body << ": " << read.error().description;
            EXPECT_EQ(read->url, c.url);
            EXPECT_EQ(read->version, "0.3.0");
        }
    }
}

// Keys and signatures made by Debian's minisign in a temporary folder.
class PackageSignature : public ::testing::Test {
protected:
    void SetUp() override {
        // -W makes a key without a password, so signing needs no input. If this fails, googletest
        // skips the test's body.
        ASSERT_EQ(run("minisign -G -W -p k.pub -s k.key"), 0);
        ASSERT_EQ(run("minisign -G -W -p other.pub -s other.key"), 0);
        spit(dir_ / "pkg", package_);
        // The setting holds base64 of the whole public-key file, not just of its key line.
        settings_.public_key = base64(slurp(dir_ / "k.pub"));
    }
    // Returns 0 when the command succeeded. Input comes from /dev/null, so a prompt can't hang the
    // test. The text goes through a shell, which is why sign() quotes the trusted comment.
    int run(const std::string& command) {
        return std::system(
            fmt::format("cd '{}' && {} >/dev/null 2>&1 </dev/null", dir_.path().string(), command)
                .c_str());
    }
    // The release document's signature: base64 of the .minisig file.
    std::string sign(const std::string& key, const std::string& trusted, bool legacy = false) {
        // The old signature is removed first; otherwise a failed signing would leave the previous
        // one to be read below.
        EXPECT_EQ(run(fmt::format("rm -f pkg.minisig && minisign -S {} -s {} -m pkg -t '{}'",
                                  legacy ? "-l" : "", key, trusted)),
                  0);
        return base64(slurp(dir_ / "pkg.minisig"));
    }
    host::UpdateResult<void> check(std::string signature, std::string_view package = {}) {
        // An empty `package` stands for the one that was signed. The copy must live through the
        // call, as the span only points to it.
        const std::string bytes(package.empty() ? package_ : package);
        ReleaseDocument release{"0.3.0", std::nullopt, "https://x/pkg", std::move(signature)};
        return check_package(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), release,
            settings_);
    }

    test_support::TempDir dir_{"mirel-sig"};
    // SetUp() writes these bytes to "pkg" for signing and check() passes the same ones, so the
    // signatures match.
    std::string package_ = "the new program\n";
    UpdaterSettings settings_;
};

TEST_F(PackageSignature, AcceptsOurKeyNamingTheVersionInBothForms) {
    // The version may stand among other words of the trusted comment.
    EXPECT_TRUE(check(sign("k.key", "timestamp:1 version:0.3.0")));
    EXPECT_TRUE(check(sign("k.key", "version:0.3.0", true)));
}

TEST_F(PackageSignature, RefusesEverySignatureThatIsNotOursForThisVersion) {
    const std::string good = sign("k.key", "version:0.3.0");
    std::string tampered_comment = minisign::decode_base64(good).value();
    // Changes only the 13 characters of the signed comment; the signatures around it stay as they
    // were, so the refusal shows that the comment itself is covered.
    tampered_comment.replace(tampered_comment.find("version:0.3.0"), 13, "version:0.3.1");
    const struct {
        const char* what;
        std::string signature;
        std::string package;
    } cases[] = {
        {"another key", sign("other.key", "version:0.3.0"), {}},
        {"another version", sign("k.key", "version:0.3.1"), {}},
        {"no version", sign("k.key", "built by ci"), {}},
        {"changed package", good, "the new program!\n"},
        {"changed trusted comment", base64(tampered_comment), {}},
        {"not base64", "%%%not base64%%%", {}},
        {"not minisign", base64("hello\nworld\n"), {}},
    };
    for (const auto& c : cases) {
        const auto checked = check(c.signature, c.package);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().kind, UpdateFailureKind::signature) << c.what;
    }
    // The same signature as in the "no version" case, which now passes: there it was refused only
    // for the missing version.
    settings_.require_signed_version = false;
    EXPECT_TRUE(check(sign("k.key", "built by ci")));
}

TEST(ReplaceImage, WritesTheNewImageWholeAndExecutable) {
    const test_support::TempDir dir{"mirel-img"};
    const fs::path image = dir / "Mirel.AppImage";
    spit(image, "old");
    const std::string package = "new image bytes";
    ASSERT_TRUE(replace_image(
        image.string(),
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size())));
    EXPECT_EQ(slurp(image), package);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The file is created with 0600, so this shows that the mode was changed afterwards.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // One entry means only the image is there: the temporary file was renamed, not copied and left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A folder that can't take the new file: the old image stays, nothing is left beside it.
    EXPECT_FALSE(replace_image((dir / "missing" / "x").string(), {}));
}

TEST(Restart, TheProgramExecutedGetsNoneOfOurDescriptors) {
    // Opened as libraries do it, without close-on-exec: a file, a pipe, a folder.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int opened[] = {::open("/dev/urandom", O_RDONLY), pipe_ends[0], pipe_ends[1],
                          ::open("/proc", O_RDONLY | O_DIRECTORY)};
    // Builds a shell loop that exits with 1 if one of the numbers is open in the shell itself.
    // With descriptors 3 to 6 free before the test it reads "for fd in 5 3 4 6; do ...", as the
    // pipe is opened first.
    std::string probe = "for fd in";
    for (const int fd : opened) {
        // Also catches a failed open, which gives -1.
        ASSERT_GE(fd, 3);
        probe += fmt::format(" {}", fd);
    }
    probe += "; do [ -e /proc/$$/fd/$fd ] && exit 1; done; exit 0";
    // The single quotes keep the outer shell of system() from expanding $$, so it is the id of the
    // inner, executed shell.
    const std::string command = fmt::format("sh -c '{}'", probe);
    // Run once before the marking, to prove that the probe can see these descriptors; otherwise
    // the check below could pass for nothing.
    EXPECT_NE(std::system(command.c_str()), 0) << "the probe sees no leaked descriptor before";

    mark_descriptors_close_on_exec();
    EXPECT_EQ(std::system(command.c_str()), 0) << "a descriptor reached the new program";
    // The standard descriptors must still reach the new program, so their flag has to stay clear.
    for (const int fd : {0, 1, 2}) {
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "standard descriptor " << fd;
    }
    for (const int fd : opened) {
        ::close(fd);
    }
}

} // namespace
} // namespace shell
