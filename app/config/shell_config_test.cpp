/*
 * Checks the values compiled into the configuration record: identity, main window, updater
 * settings and the content policies. The tests call build_config() afresh and compare with
 * literals, so a deliberate change to one of those settings must be made here as well. The updater
 * values differ by build, so their form is tested and not their exact text.
 */
#include "app/config/shell_config.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

namespace config {
namespace {

TEST(ShellConfig, IdentityAndMainWindow) {
    const auto c = build_config();
    EXPECT_EQ(c.identity.product_name, "Mirel");
    EXPECT_EQ(c.identity.version.to_string(), "0.2.0");
    EXPECT_EQ(c.identity.package_name, "mirel-app");
    EXPECT_TRUE(c.identity.authors.empty());
    // The identifier also serves as the D-Bus name, so it has to meet GLib's rules for application
    // ids.
    EXPECT_TRUE(g_application_id_is_valid(c.identity.identifier.c_str())) << c.identity.identifier;

    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig* main = find_window(c, "main");
    // Stops here on null, since the checks below dereference the pointer.
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(find_window(c, "quick"), nullptr);
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "Mirel");
    EXPECT_EQ(main->size, (Size{1100, 720}));
    EXPECT_EQ(main->min_size, (Size{560, 360}));
    EXPECT_EQ(main->max_size, std::nullopt);
    EXPECT_EQ(main->position, std::nullopt);
    EXPECT_TRUE(main->center);
    EXPECT_FALSE(main->visible); // start-up shows it
    EXPECT_TRUE(main->resizable);
    EXPECT_TRUE(main->decorations);
}

// The updater refuses to work with a malformed key or address: check the build's values
// have the forms it needs.
TEST(ShellConfig, UpdaterSettingsHaveTheirForms) {
    const auto c = build_config();
    const std::string suffix = "/mirel/latest.json";
    EXPECT_TRUE(c.updater.endpoint.starts_with("https://")) << c.updater.endpoint;
    EXPECT_TRUE(c.updater.endpoint.ends_with(suffix)) << c.updater.endpoint;
    EXPECT_TRUE(c.updater.require_signed_version);

    // The size follows from the decoded file: 39 characters of comment, 16 of key id, a newline
    // and a 56-character key line make 112 bytes, or 113 with a final newline. Base64 writes
    // either as 38 groups of 4, which is 152 characters.
    ASSERT_EQ(c.updater.public_key.size(), 152u);
    gsize length = 0;
    // GLib allocates the decoded buffer, so it has to be released with g_free and not with delete.
    std::unique_ptr<guchar, decltype(&g_free)> decoded(
        g_base64_decode(c.updater.public_key.c_str(), &length), g_free);
    // Built with the explicit length, because the decoded bytes are not a NUL-terminated string.
    std::string file(reinterpret_cast<const char*>(decoded.get()), length);
    const std::string comment = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file.starts_with(comment)) << file;
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(newline - comment.size(), 16u) << "key id of 16 hex digits";
    // The key line: base64 of "Ed", the 8-byte key id and the 32-byte key.
    std::string key_line = file.substr(newline + 1);
    // The final newline is optional, and it must not count towards the length of the key line.
    if (key_line.ends_with('\n')) {
        key_line.pop_back();
    }
    // 2 + 8 + 32 bytes are 42, which base64 writes as 56 characters without padding.
    EXPECT_EQ(key_line.size(), 56u);
    EXPECT_TRUE(key_line.starts_with("RWQ") || key_line.starts_with("RWS")) << key_line;
}

TEST(ContentPolicy, ReleaseHasTheNineDirectives) {
    const auto p = ContentPolicy::release();
    EXPECT_EQ(p.header_value(),
              "base-uri 'none'; connect-src ipc: http://ipc.localhost; default-src 'self'; "
              "font-src 'self' data:; form-action 'none'; img-src 'self' data:; "
              "object-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(build_config().policy, p);
    EXPECT_EQ(p.sources("style-src"), "'self' 'unsafe-inline'");
    EXPECT_EQ(p.sources("frame-src"), std::nullopt);
    EXPECT_EQ(ContentPolicy{}.header_value(), "");
}

TEST(ContentPolicy, DevelopmentAddsOnlyTheDevServerSocket) {
    const auto release = ContentPolicy::release();
    const auto dev = ContentPolicy::development();
    // Equal sizes make the shared index in the loop valid and show that the development policy
    // adds no directive of its own.
    ASSERT_EQ(dev.directives.size(), release.directives.size());
    for (std::size_t i = 0; i < dev.directives.size(); ++i) {
        if (dev.directives[i].name == "connect-src") {
            EXPECT_EQ(dev.directives[i].sources, "ipc: http://ipc.localhost ws://localhost:1420");
        } else {
            EXPECT_EQ(dev.directives[i], release.directives[i]);
        }
    }
}

} // namespace
} // namespace config
