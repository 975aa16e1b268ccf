/*
 * Tests the store against two generated tables, a small fixture and the program's own pages, and
 * against a hand-made table with damaged data. Expected hashes are computed here from the decoded
 * scripts, so they follow the content. The embedded tests compare the store with the page build on
 * disk and with the window table, each in both directions.
 */
#include "app/assets/asset_store.h"
#include "app/assets/embedded.h"
#include "app/config/window_table.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace assets {
AssetStore fixture_store(); // generated from testdata/site
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Builds the string by the same steps as the generator, so equal scripts give equal sources. The
// length goes in as the buffer's capacity and comes back as the bytes written; the Base64 text
// belongs to the caller and is released with g_free once copied.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return out;
}

// Returns the still compressed bytes, as a copy that outlives the store passed in. A missing key
// marks the test failed but lets it run on with an empty vector, so callers must check the size.
std::vector<std::uint8_t> stored(const AssetStore& store, std::string_view key) {
    for (const auto& f : store.files()) {
        if (f.key == key) {
            return {f.data.begin(), f.data.end()};
        }
    }
    ADD_FAILURE() << "no stored file " << key;
    return {};
}

TEST(AssetStore, GetDecodesAfreshAndMatchesExactKeysOnly) {
    const auto store = fixture_store();
    auto css = store.get("/assets/copy-Qw12Er34.css");
    ASSERT_TRUE(css.has_value());
    EXPECT_EQ(text(*css), "body { margin: 0 }\n");
    EXPECT_EQ(store.get("/assets/copy-Qw12Er34.css"), css);
    // Near misses of stored keys. The one ending in .cs is a prefix of a stored .css key, so a
    // search that took the next entry without comparing could accept it. Falling back from / or
    // /settings to a page is left to serve().
    for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/",
                                 "/assets/copy-Qw12Er34.cs", "/settings"}) {
        EXPECT_EQ(store.get(key), std::nullopt) << key;
        EXPECT_FALSE(store.contains(key)) << key;
    }
}

TEST(AssetStore, DataThatDoesNotDecodeGivesNothing) {
    auto good = stored(fixture_store(), "/index.html");
    // Stops here if the file was missing, because end() - 1 below is invalid on an empty vector.
    ASSERT_GT(good.size(), 4u);
    auto truncated = std::vector(good.begin(), good.end() - 1);
    auto trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    const std::vector<std::uint8_t> empty;

    auto decoded = brotli_decode(good);
    ASSERT_TRUE(decoded.has_value());
    // The size hint only sizes the result.
    EXPECT_EQ(brotli_decode(good, 1), decoded);
    // The hint of 2^40 bytes, 1 TiB, is cut to the decoder's 64 MiB cap before anything is
    // reserved.
    EXPECT_EQ(brotli_decode(good, std::size_t{1} << 40), decoded);
    for (std::span<const std::uint8_t> data :
         {std::span<const std::uint8_t>(truncated), std::span<const std::uint8_t>(trailing),
          std::span<const std::uint8_t>(garbage), std::span<const std::uint8_t>(empty)}) {
        EXPECT_EQ(brotli_decode(data), std::nullopt);
    }
    // Listed in ascending key order, as the lookup needs. The entries only view the two vectors,
    // which must live as long as the store.
    const AssetFile files[] = {{"/a.js", truncated}, {"/b.js", good}};
    AssetStore store(files, {}, {});
    EXPECT_TRUE(store.contains("/a.js"));
    EXPECT_EQ(store.get("/a.js"), std::nullopt);
    EXPECT_TRUE(store.get("/b.js").has_value());
}

TEST(AssetStore, ScriptHashesOfAPageAreTheGlobalOnesThenItsOwn) {
    const auto store = fixture_store();
    auto main_js = store.get("/assets/main-AbCd1234.js");
    auto copy_js = store.get("/assets/copy-Zy98Xw76.js");
    ASSERT_TRUE(main_js && copy_js);
    std::vector<std::string> expected = {sha256_source(*main_js), sha256_source(*copy_js)};
    // The table is ordered by hash text, not by script name.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(std::vector<std::string>(store.global_script_hashes().begin(),
                                       store.global_script_hashes().end()),
              expected);

    // Must equal the fixture page's inline script byte for byte, since the hash covers all of it.
    const std::string inline_script = "window.inline = 1;";
    auto index = store.script_hashes("/index.html");
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0], expected[0]);
    EXPECT_EQ(index[1], expected[1]);
    EXPECT_EQ(index[2], sha256_source({inline_script.begin(), inline_script.end()}));
    EXPECT_EQ(store.script_hashes("/settings.html").size(), 2u);
    EXPECT_EQ(store.script_hashes("/assets/main-AbCd1234.js").size(), 2u);
}

// The compiled-in store holds exactly the files of the page build, byte for byte, under the
// names the pages use, and its script hashes are those of its scripts.
TEST(EmbeddedStore, HoldsThePageBuild) {
    const auto store = embedded_store();
    namespace fs = std::filesystem;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(MIREL_PAGES_OUT)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++count;
        std::string key = "/" + fs::relative(entry.path(), MIREL_PAGES_OUT).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        auto got = store.get(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    // Each built file was found above under its own key, so an equal count means the store holds
    // nothing else.
    EXPECT_EQ(store.files().size(), count);
    EXPECT_TRUE(store.contains("/index.html"));

    // Accepts one of five page names, or a file under /assets whose name ends in a dash and eight
    // characters, such as main-AbCd1234.js. A new page or file type has to be added here.
    const std::regex name(
        R"(/(index|quick|settings|cheatsheet|automation-floor)\.html|/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css|woff2?))");
    std::vector<std::string> hashes;
    for (const auto& f : store.files()) {
        std::string key(f.key);
        EXPECT_TRUE(std::regex_match(key, name)) << key;
        if (key.ends_with(".js")) {
            hashes.push_back(sha256_source(store.get(key).value()));
        }
    }
    // Two empty lists would compare equal below, so finding no script has to fail by itself.
    EXPECT_FALSE(hashes.empty());
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::vector<std::string>(store.global_script_hashes().begin(),
                                       store.global_script_hashes().end()),
              hashes);
    for (const auto& h : hashes) {
        // A 32-byte digest gives 44 Base64 characters, the last one a padding sign; with 8
        // characters before and the closing quote after, that makes 53.
        EXPECT_EQ(h.size(), 53u) << h;
        EXPECT_TRUE(h.ends_with("='")) << h;
    }
    EXPECT_EQ(store.script_hashes("/index.html").size(), hashes.size()); // no inline scripts
}

// The page build (app/pages/vite.config.js) lists its pages by file; the windows name theirs in
// the window table. Every window's page is built, and every page built is a window's, but for
// the typing benchmark's floor, which only test automation is served.
TEST(EmbeddedStore, HoldsThePageOfEveryWindowAndNoOtherPage) {
    const auto store = embedded_store();
    std::set<std::string> window_pages;
    for (const config::WindowConfig* window : config::window_table().rows()) {
        window_pages.insert("/" + window->page);
        EXPECT_TRUE(store.contains("/" + window->page)) << window->label << ": " << window->page;
    }
    for (const auto& f : store.files()) {
        const std::string key(f.key);
        if (key.ends_with(".html") && key != "/automation-floor.html") {
            EXPECT_TRUE(window_pages.contains(key)) << key << " is no window's page";
        }
    }
}

} // namespace
} // namespace assets
