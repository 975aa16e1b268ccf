/*
 * Asks the desktop portal over D-Bus for global shortcuts and passes their activations to a
 * handler. `open` checks the portal and builds the object, whose constructor starts two threads:
 * one runs a GLib loop that receives activations, the other works through queued binds and
 * removals in order. A bind closes the old session, creates a new one and sends the shortcuts,
 * each step going through `request`, which turns the portal's later signal into a blocking answer.
 * `session_` and `bound_` link the two threads and change under `mutex_`; the job queue and the
 * stop flags have `jobs_mutex_`. Neither lock is held during a portal call or while the handler
 * runs.
 */
#include "app/shell/portal_shortcuts.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/shell/hotkeys.h"

namespace shell {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr const char* SESSION = "org.freedesktop.portal.Session";

// How long a method call may take before the portal counts as not answering. The answer to a
// request (its Response signal) may take longer: binding may wait for the user.
constexpr int CALL_LIMIT_MS = 10000;
// These limits start once the method call has returned, so they add to CALL_LIMIT_MS: creating a
// session can take 10 s for the call and 10 s more for its answer.
constexpr auto SESSION_LIMIT = std::chrono::seconds(10);
constexpr auto BIND_LIMIT = std::chrono::minutes(2);

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null is
// accepted and gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) {
        // A D-Bus error's text starts with "GDBus.Error:<name>: "; the name says less than the
        // rest does.
        if (gchar* remote = g_dbus_error_get_remote_error(error)) {
            g_dbus_error_strip_remote_error(error);
            // The strip rewrites the message in place, so it is read again here; the remote
            // error's name serves when no message is left.
            text = error->message ? error->message : remote;
            g_free(remote);
        }
        g_error_free(error);
    }
    return text;
}

// What `request` shares with its two callbacks. It lives on the stack of `request`, and `code` and
// `results` point into the caller's Answer. The callbacks run while that same thread iterates its
// context, so no lock is needed.
struct Waiting {
    bool answered = false;
    bool timed_out = false;
    std::uint32_t* code = nullptr;
    GVariant** results = nullptr;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    // A second Response would overwrite `results` and leak the first reference. The type is
    // checked first because unpacking a variant with a format that does not fit it is a
    // programming error in GLib.
    if (waiting->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        return;
    }
    // "@a{sv}" hands over a new reference to the dictionary, which Answer's destructor releases.
    g_variant_get(parameters, "(u@a{sv})", waiting->code, waiting->results);
    waiting->answered = true;
}

// What a bind or removal fails with once the program no longer waits for the portal.
constexpr const char* ENDING = "the program ended before the desktop portal answered";

// The object path part the portal makes of the caller's unique bus name (":1.42" → "1_42").
std::string sender_part(GDBusConnection* bus) {
    // An element of a D-Bus object path may hold letters, digits and underscores, so the colon and
    // the dots have to go. The result must match the portal's own spelling, or the subscription
    // made before the call listens on the wrong path.
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name[0] == ':') {
        name.erase(0, 1);
    }
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// What a request's response code says: 1 the user cancelled it, anything else the portal ended
// it otherwise.
std::string session_refused(std::uint32_t code) {
    return code == 1
               ? std::string("the shortcut session was cancelled on the desktop")
               : fmt::format("the desktop portal refused a shortcut session (response {})", code);
}
std::string bind_refused(std::uint32_t code) {
    return code == 1 ? std::string("the shortcuts were cancelled on the desktop")
                     : fmt::format("the desktop portal refused the shortcuts (response {})", code);
}

host::HotKeyFailure failed(std::string text) {
    return host::HotKeyFailure{host::HotKeyFailure::Kind::failed, std::move(text)};
}

} // namespace

// The answer to one portal request: its response code (0 success, 1 cancelled by the user,
// 2 ended otherwise) and its results.
struct PortalShortcuts::Answer {
    // Starts as a failure, so an Answer that was not filled in cannot be read as success, which is
    // 0.
    std::uint32_t code = 2;
    GVariant* results = nullptr; // owned
    // Releases the one reference held. Pass an Answer by reference, as `request` takes it: a copy
    // would release the same dictionary twice.
    ~Answer() {
        if (results) {
            g_variant_unref(results);
        }
    }
};

// Calls the portal's method, whose options carry `token` as handle_token, and waits on the
// binding thread (through a main context of its own, so that no other work runs meanwhile) for
// the Response signal of the request it starts, up to `limit`, or until stop_waiting.
host::Result<void> PortalShortcuts::request(const char* method, GVariant* parameters,
                                            const std::string& token,
                                            std::chrono::milliseconds limit, Answer& answer) {
    // The variant arrives floating from g_variant_new. Sinking it makes this function its owner,
    // so the single unref after the call is right whether or not the call was made.
    g_variant_ref_sink(parameters);
    GMainContext* context = g_main_context_new();
    // GDBus delivers a signal to the context that was the thread's default at the time of
    // subscribing, so the push has to come before `subscribe`.
    g_main_context_push_thread_default(context);
    {
        // Published under the lock so that `stop_waiting`, called from another thread, can wake
        // this context.
        std::lock_guard lock(jobs_mutex_);
        waiting_on_ = context;
    }
    auto stopped = [this] {
        std::lock_guard lock(jobs_mutex_);
        return stopped_;
    };
    Waiting waiting;
    waiting.code = &answer.code;
    waiting.results = &answer.results;
    // Subscribed before the call: the answer may come before the call returns.
    std::string path = fmt::format("{}/request/{}/{}", PORTAL_PATH, sender_part(bus_), token);
    // With the bus name ":1.42" and the token "mirel_bind_3" the path is
    // "/org/freedesktop/portal/desktop/request/1_42/mirel_bind_3".
    auto subscribe = [&](const std::string& at) {
        return g_dbus_connection_signal_subscribe(bus_, owner_.c_str(), REQUEST, "Response",
                                                  at.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_response, &waiting, nullptr);
    };
    guint subscription = subscribe(path);
    // Success here means that a Response came, whatever its code. The caller must still look at
    // `answer.code` to tell consent from refusal.
    host::Result<void> outcome;
    GError* error = nullptr;
    // When already stopped, no call is made and `error` stays null. That is how the branch below
    // tells the end of the program from an error of the call.
    GVariant* handle =
        stopped()
            ? nullptr
            : g_dbus_connection_call_sync(bus_, PORTAL, PORTAL_PATH, SHORTCUTS, method, parameters,
                                          G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                          CALL_LIMIT_MS, nullptr, &error);
    g_variant_unref(parameters);
    if (!handle) {
        outcome = std::unexpected(error ? take_message(error) : std::string(ENDING));
    } else {
        const char* returned = nullptr;
        // "&o" borrows the string from `handle`, so the path must be compared and copied before
        // `handle` is released.
        g_variant_get(handle, "(&o)", &returned);
        if (path != returned) {
            // A portal that names its requests otherwise: follow the one it gave.
            g_dbus_connection_signal_unsubscribe(bus_, subscription);
            path = returned;
            subscription = subscribe(path);
        }
        g_variant_unref(handle);
        // The timer is attached to the private context, so it fires inside the loop below and on
        // this thread.
        GSource* limit_source = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(
            limit_source,
            [](gpointer data) -> gboolean {
                static_cast<Waiting*>(data)->timed_out = true;
                return G_SOURCE_REMOVE;
            },
            &waiting, nullptr);
        g_source_attach(limit_source, context);
        bool given_up = false;
        // Each round blocks until a signal, the timer or a wakeup comes. A wakeup sent between the
        // check of `stopped` and the iteration is not lost, because GLib then lets the next
        // iteration return without blocking.
        while (!waiting.answered && !waiting.timed_out && !(given_up = stopped())) {
            g_main_context_iteration(context, TRUE);
        }
        g_source_destroy(limit_source);
        g_source_unref(limit_source);
        // An answer that comes in the same round as the timeout still counts, since `answered`
        // alone decides here.
        if (!waiting.answered) {
            // Given up: the request goes, so that a late answer binds nothing.
            g_dbus_connection_call(bus_, PORTAL, path.c_str(), REQUEST, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            outcome = std::unexpected(given_up ? ENDING : "the desktop portal did not answer");
        }
    }
    // The subscription holds the address of `waiting`, a local, so it has to end before this
    // function returns, on the failure path too.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    {
        // Cleared under the lock before the context is released, so `stop_waiting` cannot wake a
        // context that is gone.
        std::lock_guard lock(jobs_mutex_);
        waiting_on_ = nullptr;
    }
    // Whatever the subscription queued is dropped with the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return outcome;
}

// Modifiers come in a fixed order whatever the bits: shift and control with a key named "F5" give
// "CTRL+SHIFT+F5". On an empty result `bind_now` leaves out the preferred trigger but still asks
// for the shortcut.
std::string PortalShortcuts::trigger(const host::HotKey& hotkey) {
    const std::string key = keysym_name(hotkey.key);
    if (key.empty()) {
        return {};
    }
    std::string out;
    if (hotkey.modifiers & host::HotKey::control) {
        out += "CTRL+";
    }
    if (hotkey.modifiers & host::HotKey::alt) {
        out += "ALT+";
    }
    if (hotkey.modifiers & host::HotKey::shift) {
        out += "SHIFT+";
    }
    if (hotkey.modifiers & host::HotKey::super) {
        out += "LOGO+";
    }
    return out + key;
}

// Blocks the caller: after connecting, two calls of up to 10 s each. Every failure after the
// connection releases `bus`; on success its reference passes to the new object, whose destructor
// drops it.
host::Result<std::unique_ptr<PortalShortcuts>> PortalShortcuts::open(Handler handler) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        return std::unexpected(fmt::format("no session bus: {}", take_message(error)));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", SHORTCUTS, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_LIMIT_MS, nullptr, &error);
    if (!reply) {
        g_object_unref(bus);
        return std::unexpected(
            fmt::format("the desktop portal has no global shortcuts: {}", take_message(error)));
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // A version of another type counts as 0 and so is refused like a missing one.
    const std::uint32_t version =
        g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    if (version == 0) {
        g_object_unref(bus);
        return std::unexpected("the desktop portal gives no version of its global shortcuts");
    }
    // Signals are matched on the portal's unique name: GDBus delivers a signal from a
    // well-known name only once it has learnt who owns the name, and an answer that comes
    // before would be lost.
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetNameOwner",
                                        g_variant_new("(s)", PORTAL), G_VARIANT_TYPE("(s)"),
                                        G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, &error);
    if (!reply) {
        g_object_unref(bus);
        return std::unexpected(
            fmt::format("the desktop portal has no owner: {}", take_message(error)));
    }
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string owner_name = owner;
    g_variant_unref(reply);
    return std::unique_ptr<PortalShortcuts>(
        new PortalShortcuts(bus, std::move(owner_name), version, std::move(handler)));
}

// Returns once both activation signals are subscribed, so a shortcut bound right afterwards cannot
// fire unheard.
PortalShortcuts::PortalShortcuts(GDBusConnection* bus, std::string owner, std::uint32_t version,
                                 Handler handler)
    : bus_(bus), owner_(std::move(owner)), version_(version), handler_(std::move(handler)),
      context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> subscribed;
    auto ready = subscribed.get_future();
    thread_ = std::thread([this, &subscribed] {
        g_main_context_push_thread_default(context_);
        // Signals reach the context that is the thread's default when subscribing: this one.
        auto signal = [](GDBusConnection*, const char*, const char*, const char*,
                         const char* member, GVariant* parameters, gpointer self) {
            // The type demands a session path, a shortcut name, a 64-bit time and any fourth
            // value; the first two are what is used.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ost*)"))) {
                return;
            }
            const char* session = nullptr;
            const char* shortcut = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session);
            g_variant_get_child(parameters, 1, "&s", &shortcut);
            // Two signals share this callback, so any member but "Activated" is "Deactivated" and
            // means released.
            static_cast<PortalShortcuts*>(self)->on_activation(session, shortcut,
                                                               g_strcmp0(member, "Activated") == 0);
        };
        const guint activated = g_dbus_connection_signal_subscribe(
            bus_, owner_.c_str(), SHORTCUTS, "Activated", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, signal, this, nullptr);
        const guint deactivated = g_dbus_connection_signal_subscribe(
            bus_, owner_.c_str(), SHORTCUTS, "Deactivated", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, signal, this, nullptr);
        subscribed.set_value();
        g_main_loop_run(loop_);
        g_dbus_connection_signal_unsubscribe(bus_, activated);
        g_dbus_connection_signal_unsubscribe(bus_, deactivated);
        g_main_context_pop_thread_default(context_);
    });
    ready.wait();
    binder_ = std::thread([this] {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(jobs_mutex_);
                jobs_ready_.wait(lock, [this] { return !jobs_.empty() || ending_; });
                // An empty queue here implies `ending_`. Jobs left at the end still run, so a
                // `bind` or `remove` blocked on its future gets a result.
                if (jobs_.empty()) {
                    return;
                }
                work = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock: a bind takes `jobs_mutex_` itself in `request`, and other
            // threads must be able to queue meanwhile.
            work();
        }
    });
    // Written after the thread has started, yet before any job can read it, as nothing can be
    // queued until the constructor returns.
    binder_id_ = binder_.get_id();
}

// The order matters. Waiting stops first, so the binding thread can finish soon; it is joined
// before the loop ends, and the session is closed once neither thread can change it. Must not run
// on either of the two threads, since it joins both.
PortalShortcuts::~PortalShortcuts() {
    stop_waiting();
    {
        std::lock_guard lock(jobs_mutex_);
        ending_ = true;
    }
    jobs_ready_.notify_one();
    binder_.join(); // what is still queued fails at once
    g_main_loop_quit(loop_);
    thread_.join();
    std::string session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, {});
    }
    close_session(session);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
}

void PortalShortcuts::on_activation(const char* session, const char* shortcut, bool pressed) {
    std::optional<std::uint32_t> id;
    {
        // While a bind is under way `session_` is empty, so activations are dropped until the new
        // session is stored.
        std::lock_guard lock(mutex_);
        // Activations of a session closed before (the shortcuts switched off, or bound anew)
        // count no more.
        if (session_.empty() || session_ != session) {
            return;
        }
        for (const auto& hotkey : bound_) {
            if (hotkey.name == shortcut) {
                id = hotkey.id;
            }
        }
    }
    // Called without the lock: the handler may wait for the event loop.
    if (id) {
        // A shortcut that was removed while others stay bound is still part of the portal's
        // session. Its activations find no entry in `bound_`, leave `id` empty and end here.
        handler_(*id, pressed);
    }
}

// Blocks for up to 10 s, so callers take the path out of `session_` under `mutex_` and call this
// after unlocking. An empty path means there is no session.
void PortalShortcuts::close_session(const std::string& session) {
    if (session.empty()) {
        return;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, PORTAL, session.c_str(), SESSION, "Close",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_LIMIT_MS, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_error_free(error); // a session the portal ended already
    }
}

// Lasting: nothing sets `stopped_` back. It does not wait for the binding thread, and the wakeup
// happens under the lock so that the context cannot be released meanwhile.
void PortalShortcuts::stop_waiting() {
    std::lock_guard lock(jobs_mutex_);
    stopped_ = true;
    if (waiting_on_) {
        g_main_context_wakeup(waiting_on_);
    }
}

void PortalShortcuts::queue(std::function<void()> work) {
    // Queuing from the binding thread and then waiting, as `bind` and `remove` do, would block for
    // ever, because the job could start only after the current one ended.
    if (on_binding_thread()) {
        // Asked from a bind's own `done`: it comes right after that bind.
        work();
        return;
    }
    {
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back(std::move(work));
    }
    jobs_ready_.notify_one();
}

void PortalShortcuts::bind_then(std::vector<host::HotKey> hotkeys,
                                std::function<void(Outcomes)> done) {
    queue(
        [this, hotkeys = std::move(hotkeys), done = std::move(done)] { done(bind_now(hotkeys)); });
}

PortalShortcuts::Outcomes PortalShortcuts::bind(const std::vector<host::HotKey>& hotkeys) {
    std::promise<Outcomes> promise;
    auto outcomes = promise.get_future();
    // The promise is captured by reference, which holds because `get` keeps this frame alive until
    // `done` has run. On the binding thread the bind has already finished when `bind_then`
    // returns.
    bind_then(hotkeys, [&promise](Outcomes done) { promise.set_value(std::move(done)); });
    return outcomes.get();
}

PortalShortcuts::Outcomes PortalShortcuts::bind_now(const std::vector<host::HotKey>& hotkeys) {
    std::string previous;
    {
        // Forgotten before the portal is asked, so old activations stop counting at once, and any
        // failure below leaves nothing bound.
        std::lock_guard lock(mutex_);
        previous = std::exchange(session_, {});
        bound_.clear();
    }
    close_session(previous);
    std::vector<std::expected<void, host::HotKeyFailure>> outcomes;
    // An empty list is the way to unbind everything: the old session is closed and no new one is
    // started.
    if (hotkeys.empty()) {
        return outcomes;
    }
    // Keeps the promise of one outcome for each hot key when the whole bind fails: three keys give
    // three failures with the same text.
    auto fail_all = [&](const std::string& text) {
        outcomes.assign(hotkeys.size(), std::unexpected(failed(text)));
        return outcomes;
    };

    // A fresh number keeps the tokens of successive binds apart: the first uses "mirel_session_1",
    // "mirel_1" and "mirel_bind_1". The differing prefixes separate the two requests of one bind.
    const unsigned number = ++tokens_;
    const std::string request_token = fmt::format("mirel_session_{}", number);
    const std::string session_token = fmt::format("mirel_{}", number);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(request_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    Answer created;
    if (auto asked = request("CreateSession", g_variant_new("(a{sv})", &options), request_token,
                             SESSION_LIMIT, created);
        !asked) {
        return fail_all(fmt::format("the desktop portal could not start a shortcut session ({})",
                                    asked.error()));
    }
    // The portal did answer, but with a refusal or a cancellation; the branch above covers no
    // answer at all.
    if (created.code != 0) {
        return fail_all(session_refused(created.code));
    }
    std::string session;
    if (created.results) {
        // Given as a string by the portals of old, as an object path by others.
        if (GVariant* handle = g_variant_lookup_value(created.results, "session_handle", nullptr)) {
            if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
                session = g_variant_get_string(handle, nullptr);
            }
            g_variant_unref(handle);
        }
    }
    // The path goes into an "o" field below, where GLib requires a valid object path, so a
    // malformed one is turned into an ordinary failure here.
    if (session.empty() || !g_variant_is_object_path(session.c_str())) {
        return fail_all("the desktop portal started a shortcut session without naming it");
    }

    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& hotkey : hotkeys) {
        GVariantBuilder info;
        g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&info, "{sv}", "description",
                              g_variant_new_string(hotkey.description.c_str()));
        if (const std::string preferred = trigger(hotkey); !preferred.empty()) {
            g_variant_builder_add(&info, "{sv}", "preferred_trigger",
                                  g_variant_new_string(preferred.c_str()));
        }
        // The name is the shortcut's identity from here on: the portal's list of bound shortcuts
        // and each activation are matched by it.
        g_variant_builder_add(&shortcuts, "(sa{sv})", hotkey.name.c_str(), &info);
    }
    const std::string bind_token = fmt::format("mirel_bind_{}", number);
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                          g_variant_new_string(bind_token.c_str()));
    Answer bound;
    auto asked =
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &bind_options),
                bind_token, BIND_LIMIT, bound);
    // `bound.code` means something only if an answer came, hence the order of the test. Either way
    // the session is closed, so that the desktop does not keep one that this object has forgotten.
    if (!asked || bound.code != 0) {
        close_session(session);
        return fail_all(asked ? bind_refused(bound.code)
                              : fmt::format("the desktop portal could not bind the shortcuts ({})",
                                            asked.error()));
    }
    // The portal answers with the shortcuts it bound, a part of those asked for or all.
    std::set<std::string> names;
    // An answer without a proper list leaves `names` empty, so every hot key is reported as not
    // bound and the session is closed.
    if (GVariant* list = bound.results ? g_variant_lookup_value(bound.results, "shortcuts",
                                                                G_VARIANT_TYPE("a(sa{sv})"))
                                       : nullptr) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const char* name = nullptr;
        GVariant* info = nullptr;
        // The name is borrowed from the list and copied into the set, while `info` is a new
        // reference in each round and has to be released.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &info)) {
            names.insert(name);
            g_variant_unref(info);
        }
        g_variant_unref(list);
    }
    std::vector<host::HotKey> kept;
    // Follows the order asked for, not the portal's: for a, b and c with c and a bound, the
    // outcomes are success, failure, success, and `kept` holds a and c.
    for (const auto& hotkey : hotkeys) {
        if (names.contains(hotkey.name)) {
            kept.push_back(hotkey);
            outcomes.emplace_back();
        } else {
            outcomes.emplace_back(std::unexpected(failed("the desktop did not bind it")));
        }
    }
    if (kept.empty()) {
        close_session(session);
        return outcomes;
    }
    // Both are set under one lock, so `on_activation` cannot see the new session with the old
    // list.
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    bound_ = std::move(kept);
    return outcomes;
}

host::Result<void> PortalShortcuts::remove(const host::HotKey& hotkey) {
    std::promise<host::Result<void>> promise;
    auto removed = promise.get_future();
    queue([&] { promise.set_value(remove_now(hotkey)); });
    return removed.get();
}

// Looks the key up by id and takes it out of `bound_` without telling the portal while others
// remain. With ids 1 and 2 bound, removing 1 keeps the session; removing 2 then closes it.
host::Result<void> PortalShortcuts::remove_now(const host::HotKey& hotkey) {
    std::string closing;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(bound_.begin(), bound_.end(),
                                        [&](const host::HotKey& h) { return h.id == hotkey.id; });
        if (found == bound_.end()) {
            // Also the result for a key whose bind failed, since `bound_` holds just what the
            // portal confirmed.
            return std::unexpected(fmt::format("{} is not registered", hotkey.key));
        }
        bound_.erase(found);
        if (bound_.empty()) {
            closing = std::exchange(session_, {});
        }
    }
    // Outside the lock, as the call may block and `on_activation` needs `mutex_`. While other keys
    // remain, `closing` is empty and nothing happens.
    close_session(closing);
    return {};
}

} // namespace shell
