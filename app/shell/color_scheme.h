// The desktop's colour-scheme preference as the desktop portal tells it: the setting
// `color-scheme` of the namespace `org.freedesktop.appearance`, read from
// org.freedesktop.portal.Settings on the session bus (libdbus-1) when the watch starts, and
// followed through the portal's SettingChanged signal while it runs. Main thread only, but for
// `connect`.
#pragma once

#include <functional>
#include <memory>

namespace shell {

enum class ColorScheme {
    none, // no preference, or no portal to ask
    dark,
    light,
};

// The portal's value of `color-scheme`: 1 prefers dark, 2 prefers light; 0 and anything else
// states no preference.
ColorScheme color_scheme_from_portal(unsigned value);

class ColorSchemeWatch {
public:
    using Changed = std::function<void(ColorScheme)>;

    // Asks the portal for the preference now (waiting a short while at most) and listens for
    // changes from then on. Without a session bus or a portal the preference is none and stays
    // so; that is no failure. Any thread, so that the wait for the portal can overlap other
    // work.
    static std::unique_ptr<ColorSchemeWatch> connect();
    // From now on the changes, those since `connect` included, reach `changed` from the main
    // loop. Main thread, once.
    void follow(Changed changed);
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

    ColorScheme scheme() const { return scheme_; }

private:
    ColorSchemeWatch() = default;
    // Takes every message the connection has received: SettingChanged signals update the
    // preference. False once the connection has gone.
    bool receive();

    struct Connection;
    std::unique_ptr<Connection> connection_;
    Changed changed_;
    ColorScheme scheme_ = ColorScheme::none;
    unsigned source_ = 0;
};

} // namespace shell
