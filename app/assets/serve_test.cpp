/*
 * Checks the step from a request path to a response: which stored file answers, with what type,
 * headers and body, and what happens when no file fits. Most tests build a store and a content
 * policy, call serve() and inspect the result; the last two call page_policy() and
 * percent_decode() directly. The generated fixture site gives known keys and hashes, while the
 * embedded store checks the pages the program really carries. Policy headers are split into
 * directives before comparison, so those checks don't depend on the order in which the directives
 * are written.
 */
#include "app/assets/embedded.h"
#include "app/assets/serve.h"
#include "app/config/content_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace assets {
// Declared outside the unnamed namespace because its definition lives in another translation unit.
// Inside it, the name would have internal linkage and would not link.
AssetStore fixture_store(); // generated from testdata/site
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The policy header split into its directives.
std::vector<std::string> directives(std::string_view header) {
    // Splits on the exact two characters "; ", so "a 'x'; b 'y'" gives "a 'x'" and "b 'y'". A
    // header without a separator gives one element, and an empty header gives one empty string,
    // not an empty list; a count of nine therefore also rules out an empty header.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = header.find("; ", start);
        // For the last directive end is npos, so the count is far larger than what is left, and
        // substr cuts it down to the rest of the header.
        out.emplace_back(header.substr(start, end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 2;
    }
}

// Puts a space before each item, the first included, so the result can be appended straight to
// "script-src 'self'". No items give an empty string and leave that text unchanged.
std::string joined(std::span<const std::string_view> items) {
    std::string out;
    for (auto item : items) {
        out += ' ';
        out += item;
    }
    return out;
}

TEST(Serve, PathsToFiles) {
    struct Case {
        std::string_view path;
        std::string_view key;
        std::string_view mime;
    };
    // The first group shows that one trailing slash is tolerated ("/settings/") but two are not
    // ("/settings//" ends at the main page), and that a path may leave out ".html" or
    // "/index.html". The blob has no extension and still comes out as image/png, so its type can't
    // come from its name. Lookups are case-sensitive, as "/Settings" shows. A missing script also
    // answers with the main page, so its expected type is text/html and not a script type.
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html/", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/settings", "/settings.html", "text/html"},
        {"/settings/", "/settings.html", "text/html"},
        {"/settings.html", "/settings.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js", "text/javascript"},
        {"/assets/copy-Qw12Er34.css", "/assets/copy-Qw12Er34.css", "text/css"},
        {"/assets/font-Aa11Bb22.woff2", "/assets/font-Aa11Bb22.woff2", "font/woff2"},
        {"/assets/font-Cc33Dd44.woff", "/assets/font-Cc33Dd44.woff", "font/woff"},
        {"/assets/blob-Ee55Ff66", "/assets/blob-Ee55Ff66", "image/png"},
        // Percent-encoded paths are decoded before the lookup.
        {"/assets%2Fmain-AbCd1234.js", "/assets/main-AbCd1234.js", "text/javascript"},
        {"%2Fsettings", "/settings.html", "text/html"},
        {"/assets/two%20words.txt", "/assets/two words.txt", "text/plain"},
        {"/%73ettings", "/settings.html", "text/html"},
        // Anything else ends at the main page.
        {"/assets/main-00000000.js", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
        {"/Settings", "/index.html", "text/html"},
        {"//settings", "/index.html", "text/html"},
        {"/settings//", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
        {"/%FF", "/index.html", "text/html"},
    };
    const auto store = fixture_store();
    const auto policy = config::ContentPolicy::release();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = serve(store, policy, c.path);
        // Stops before the dereferences below, which need a value. It also ends the whole test, so
        // the cases after a failing one are not run; the trace names the path that failed.
        ASSERT_TRUE(response.has_value());
        // The status is 200 for the fallback cases too: an unknown path is answered as a normal
        // page, not as a 404.
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->key, c.key);
        EXPECT_EQ(response->mime_type, c.mime);
        EXPECT_EQ(response->header("Content-Type"), c.mime);
        EXPECT_EQ(response->header("Access-Control-Allow-Origin"), "*");
        // Compared with what the store returns for the expected key, not for the requested path,
        // so a fallback must deliver the main page's own content.
        EXPECT_EQ(response->body, store.get(c.key));
        // Pages, and only pages, carry the policy.
        EXPECT_EQ(response->header("Content-Security-Policy").has_value(), c.mime == "text/html");
    }
}

// Asks for a stylesheet that doesn't exist, so the page comes from the fallback. Its policy must
// carry the hashes of the page that is served, /index.html, and not be chosen by the path that was
// requested.
TEST(Serve, PagePolicyAddsTheScriptHashesAndNothingElse) {
    const auto store = fixture_store();
    const auto policy = config::ContentPolicy::release();
    auto response = serve(store, policy, "/assets/missing-12345678.css");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->key, "/index.html");
    auto header = response->header("Content-Security-Policy");
    ASSERT_TRUE(header.has_value());

    auto written = directives(*header);
    // The count and the loop below work together. The policy's nine directives have different
    // names, so if there are nine written texts and each expected one is among them, nothing was
    // added, dropped or repeated.
    ASSERT_EQ(written.size(), 9u);
    auto hashes = store.script_hashes("/index.html");
    // Fixes the number of hashes so that the script-src check can't pass with an empty list, where
    // joined() would add nothing.
    ASSERT_EQ(hashes.size(), 3u);
    for (const auto& d : policy.directives) {
        std::string expected = d.name + " " + d.sources;
        if (d.name == "script-src") {
            expected = "script-src 'self'" + joined(hashes);
        }
        EXPECT_NE(std::find(written.begin(), written.end(), expected), written.end())
            << expected << "\nin: " << *header;
    }
    // Repeats one directive as literal text, so this check doesn't rely on the policy object used
    // to build the expectations above. Script hashes must not leak into style-src.
    EXPECT_NE(std::find(written.begin(), written.end(), "style-src 'self' 'unsafe-inline'"),
              written.end());
}

// Runs the main page through the embedded store by three direct paths and one fallback path. Here
// script-src is expected to hold 'self' and the store's global hashes and nothing more, so a
// page-specific hash would make the comparison fail.
TEST(Serve, RealPagesGetTheirScriptHashes) {
    const auto store = embedded_store();
    const auto policy = config::ContentPolicy::release();
    for (std::string_view path : {"/", "", "/index.html", "/assets/main-00000000.js"}) {
        SCOPED_TRACE(path);
        auto response = serve(store, policy, path);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->key, "/index.html");
        EXPECT_EQ(response->mime_type, "text/html");
        EXPECT_NE(text(response->body).find("<script type=\"module\""), std::string::npos);
        // value() throws if the page has no policy header, which ends the test there instead of
        // splitting a missing text.
        auto written = directives(response->header("Content-Security-Policy").value());
        EXPECT_EQ(written.size(), 9u);
        EXPECT_NE(std::find(written.begin(), written.end(),
                            "script-src 'self'" + joined(store.global_script_hashes())),
                  written.end());
        EXPECT_NE(std::find(written.begin(), written.end(), "style-src 'self' 'unsafe-inline'"),
                  written.end());
    }
    // Each embedded file must be reachable under its own key. Comparing the key matters because a
    // failed lookup would still succeed with /index.html, and has_value() alone would not notice.
    for (const auto& f : store.files()) {
        auto response = serve(store, policy, f.key);
        ASSERT_TRUE(response.has_value()) << f.key;
        EXPECT_EQ(response->key, f.key);
        EXPECT_NE(response->mime_type, "application/octet-stream") << f.key;
    }
}

// Covers a file that is present but whose stored bytes can't be decoded. It is treated like a
// missing one: the main page answers, and only when that fails as well does serve() return an
// error.
TEST(Serve, FilesThatDoNotDecodeFallBack) {
    const auto fixture = fixture_store();
    // Takes the bytes from files() in their stored form, not the body that get() returns, because
    // they go into new AssetFile entries and are decoded again from there.
    std::vector<std::uint8_t> index;
    for (const auto& f : fixture.files()) {
        if (f.key == "/index.html") {
            index.assign(f.data.begin(), f.data.end());
        }
    }
    static const std::uint8_t kBroken[] = {0xff, 0xfe, 0xfd};
    const AssetFile with_index[] = {{"/index.html", index}, {"/settings.html", kBroken}};
    // The good page sits under /settings.html here, so the failure below also shows that no file
    // other than /index.html is used as the fallback.
    const AssetFile broken_index[] = {{"/index.html", kBroken}, {"/settings.html", index}};
    const auto policy = config::ContentPolicy::release();

    auto response = serve(AssetStore(with_index, {}, {}), policy, "/settings");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, "/index.html");

    auto failed = serve(AssetStore(broken_index, {}, {}), policy, "/missing");
    ASSERT_FALSE(failed.has_value());
    // The error names the path that was asked for, although the last file tried was /index.html.
    EXPECT_EQ(failed.error().message(), "asset not found: /missing");
    EXPECT_FALSE(serve(AssetStore({}, {}, {}), policy, "/").has_value());
}

TEST(Serve, WithoutScriptHashesOrPolicy) {
    const auto fixture = fixture_store();
    std::vector<std::uint8_t> index(fixture.files()[0].data.begin(), fixture.files()[0].data.end());
    ASSERT_EQ(fixture.files()[0].key, "/assets/blob-Ee55Ff66");
    index.clear();
    for (const auto& f : fixture.files()) {
        if (f.key == "/index.html") {
            index.assign(f.data.begin(), f.data.end());
        }
    }
    // A store with one page and empty hash lists, so whatever appears in the policy header below
    // comes from the configured directives alone.
    const AssetFile files[] = {{"/index.html", index}};
    const AssetStore store(files, {}, {});

    // No hashes: script-src stays as written.
    config::ContentPolicy custom{{{"script-src", "'none'"}, {"default-src", "'self'"}}};
    auto response = serve(store, custom, "/");
    ASSERT_TRUE(response.has_value());
    // Without hashes 'none' stays alone and no 'self' is added. default-src was given second but
    // is written first: the expected text has the directives in name order, not in the order of
    // the vector.
    EXPECT_EQ(response->header("Content-Security-Policy"), "default-src 'self'; script-src 'none'");

    // No policy configured: no header.
    response = serve(store, config::ContentPolicy{}, "/");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header("Content-Security-Policy"), std::nullopt);
    EXPECT_EQ(response->header("Access-Control-Allow-Origin"), "*");
}

// Once there are hashes, script-src must also hold 'self'. A script-src directive replaces
// default-src for scripts, so one with hashes alone would block the site's own script files. The
// cases cover a directive without 'self' (it goes in front), no directive at all (one is created)
// and 'self' in a later place (kept there, not repeated).
TEST(PagePolicy, ScriptSrcGainsSelfWhenMissing) {
    const std::string_view hashes[] = {"'sha256-a='", "'sha256-b='"};
    config::ContentPolicy without_self{{{"script-src", "https://x.example"}}};
    EXPECT_EQ(page_policy(without_self, hashes),
              "script-src 'self' https://x.example 'sha256-a=' 'sha256-b='");
    config::ContentPolicy no_script_src{{{"img-src", "data:"}}};
    EXPECT_EQ(page_policy(no_script_src, hashes),
              "img-src data:; script-src 'self' 'sha256-a=' 'sha256-b='");
    config::ContentPolicy self_later{{{"script-src", "blob: 'self'"}}};
    EXPECT_EQ(page_policy(self_later, hashes), "script-src blob: 'self' 'sha256-a=' 'sha256-b='");
}

TEST(PercentDecode, DecodesBytesAndReplacesInvalidUtf8) {
    struct Case {
        std::string_view in, out;
    };
    // A "%" without two hex digits after it stays as it is: in "%%41" the first one is kept and
    // "%41" becomes "A". Invalid UTF-8 is replaced after decoding. "%E2%82x" starts a valid
    // three-byte sequence and breaks off, so both bytes share one replacement character. In
    // "%ED%A0%80" the second byte is already not allowed after the first, so each of the three
    // bytes gets its own. The NUL case gives its length of 3, since a view made from the bare
    // literal would end at the NUL.
    const Case cases[] = {
        {"", ""},
        {"/a%2Fb", "/a/b"},
        {"%20", " "},
        {"%2f%2F", "//"},
        {"%", "%"},
        {"%2", "%2"},
        {"%zz%4", "%zz%4"},
        {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"a%00b", std::string_view("a\0b", 3)},
        {"%FF", "\xEF\xBF\xBD"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%E2%82x", "\xEF\xBF\xBDx"},                                         // truncated: one
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                // surrogate: three
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                               // overlong
        {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace assets
