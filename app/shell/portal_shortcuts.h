// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus), the way a Wayland desktop lets a program have them: the program asks for its
// shortcuts in a session of the portal, the desktop decides which keys trigger them (usually
// the program's preferred ones, perhaps after asking the user) and reports each activation.
// Private to app/shell.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host/host.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace shell {

class PortalShortcuts {
public:
    // Called on the service's own thread for every activation (true) and deactivation (false)
    // of a bound shortcut, with its hot key's id.
    using Handler = std::function<void(std::uint32_t id, bool pressed)>;

    // Connects to the session bus and reads the portal's version; fails when the bus offers no
    // global-shortcuts portal. Starts the thread on which the handler is called.
    static host::Result<std::unique_ptr<PortalShortcuts>> open(Handler handler);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    std::uint32_t version() const { return version_; }

    // Binds exactly these hot keys, each under its name with its description and its keys as
    // the preferred trigger, in a new session: the portal binds a session's shortcuts once
    // only, so the session before is closed first. Blocks the calling thread (any thread, the
    // event loop's included: nothing here needs it) until the portal has answered, which may
    // take as long as the user needs to confirm the shortcuts. One outcome a hot key, in order;
    // a failure says what the portal did.
    std::vector<std::expected<void, host::HotKeyFailure>>
    bind(const std::vector<host::HotKey>& hotkeys);
    // Binds the hot keys bound now and this one (in a new session).
    host::Result<void> add(const host::HotKey& hotkey);
    // Stops reporting the hot key; fails when it is not bound. With none left the session is
    // closed, so that the desktop leaves the keys to other programs again (a shortcut being
    // recorded in the Settings window must reach it).
    host::Result<void> remove(const host::HotKey& hotkey);

    // The XDG shortcuts form of a hot key's keys ("CTRL+ALT+space"); empty for a key the
    // service does not know.
    static std::string trigger(const host::HotKey& hotkey);

private:
    PortalShortcuts(GDBusConnection* bus, std::string owner, std::uint32_t version,
                    Handler handler);
    void run();
    void on_activation(const char* session, const char* shortcut, bool pressed);
    void close_session(const std::string& session);

    GDBusConnection* bus_;
    std::string owner_; // the portal's unique name on the bus
    std::uint32_t version_;
    Handler handler_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::mutex bind_mutex_; // one bind or removal at a time
    std::mutex mutex_;      // session_ and bound_
    std::string session_;   // the session's object path; empty: none
    std::vector<host::HotKey> bound_;
    unsigned tokens_ = 0; // under bind_mutex_
};

} // namespace shell
