#include "app/config/shell_config.h"

#include "app/config/build_settings.h"

#include <cstdlib>

namespace config {

ShellConfig build_config() {
    ShellConfig c;

    // The version is checked at configure time, so this parse cannot fail; an impossible
    // failure would leave 0.0.0, which the updater treats as older than any release.
    c.identity = Identity{
        .product_name = std::string(PRODUCT_NAME),
        .version = SemVer::parse(MIREL_BUILD_VERSION).value_or(SemVer{}),
        .identifier = MIREL_BUILD_APP_ID,
        .package_name = "mirel-app",
        .authors = {},
        .description = "A notepad calculator: one calculation per line, evaluated as you type",
    };

    for (const WindowConfig* window : window_table().rows()) {
        if (window->created_by == CreatedBy::shell) {
            c.windows.push_back(*window);
        }
    }

    c.policy = ContentPolicy::release();

    c.updater = UpdaterConfig{
        .endpoint = MIREL_BUILD_UPDATE_ENDPOINT,
        .public_key = MIREL_BUILD_UPDATE_PUBKEY,
        .require_signed_version = MIREL_BUILD_UPDATE_REQUIRE_SIGNED_VERSION,
    };

    c.access = WindowAccess::standard();
    return c;
}

const WindowConfig* find_window(const ShellConfig& config, std::string_view label) {
    for (const auto& w : config.windows) {
        if (w.label == label) {
            return &w;
        }
    }
    return nullptr;
}

} // namespace config
