// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus), the way a Wayland desktop lets a program have them: the program asks for its
// shortcuts in a session of the portal, the desktop decides which keys trigger them (usually
// the program's preferred ones, perhaps after asking the user) and reports each activation.
// Private to app/shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host/global_shortcuts.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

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

    using Outcomes = std::vector<std::expected<void, host::HotKeyFailure>>;

    // Binds exactly these hot keys, each under its name with its description and its keys as
    // the preferred trigger, in a new session: the portal binds a session's shortcuts once
    // only, so the session before is closed first. Returns at once; the binding runs on the
    // service's binding thread, which waits for the portal's answer (as long as the user needs
    // to confirm the shortcuts), and `done` gets one outcome a hot key, in order, on that
    // thread, before any bind or removal asked for later begins. A failure says what
    // the portal did.
    void bind_then(std::vector<host::HotKey> hotkeys, std::function<void(Outcomes)> done);
    // The same, waiting for the outcome. Never call it on the event loop's thread.
    Outcomes bind(const std::vector<host::HotKey>& hotkeys);
    // Stops reporting the hot key; fails when it is not bound. With none left the session is
    // closed, so that the desktop leaves the keys to other programs again (a shortcut being
    // recorded in the Settings window must reach it). Carried out after the binds asked for
    // before; waits for that.
    host::Result<void> remove(const host::HotKey& hotkey);
    // Gives up waiting for the portal: the bind waiting now and every later one fail at once.
    // For the end of the program, before the threads that may wait for a bind are joined.
    void stop_waiting();

    // The XDG shortcuts form of a hot key's keys ("CTRL+ALT+space"); empty for a key the
    // service does not know.
    static std::string trigger(const host::HotKey& hotkey);

private:
    PortalShortcuts(GDBusConnection* bus, std::string owner, std::uint32_t version,
                    Handler handler);
    void on_activation(const char* session, const char* shortcut, bool pressed);
    void close_session(const std::string& session);
    // Runs the work on the binding thread after the work queued before; at once when called
    // there.
    void queue(std::function<void()> work);
    bool on_binding_thread() const { return std::this_thread::get_id() == binder_id_; }
    Outcomes bind_now(const std::vector<host::HotKey>& hotkeys);
    host::Result<void> remove_now(const host::HotKey& hotkey);
    struct Answer;
    // Calls a method of the portal that starts a request and waits for its Response signal.
    host::Result<void> request(const char* method, GVariant* parameters, const std::string& token,
                               std::chrono::milliseconds limit, Answer& answer);

    GDBusConnection* bus_;
    std::string owner_; // the portal's unique name on the bus
    std::uint32_t version_;
    Handler handler_;
    GMainContext* context_; // the activation thread's
    GMainLoop* loop_;
    std::thread thread_; // reports activations

    std::thread binder_; // binds and removes, one after the other
    std::thread::id binder_id_;
    std::mutex jobs_mutex_; // jobs_, ending_, stopped_, waiting_on_
    std::condition_variable jobs_ready_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;                // the binding thread ends once its jobs are done
    bool stopped_ = false;               // no more waiting for the portal
    GMainContext* waiting_on_ = nullptr; // the context a request waits in now

    std::mutex mutex_;    // session_ and bound_
    std::string session_; // the session's object path; empty: none
    std::vector<host::HotKey> bound_;
    unsigned tokens_ = 0; // the binding thread's
};

} // namespace shell
