#pragma once

// A stand-in for the desktop in the core's tests. It records every window request, creation and
// event in order, and answers queries from fields a test sets: which windows exist, which are
// visible or focused, whether the tray icon exists, where the pointer is, which monitors there
// are, and which calls fail. The real async run time and state registry do the rest, so every
// command and effect runs without a display.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/call.h"
#include "app/host/host.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"

namespace fake {

struct Event {
    std::optional<std::string> target; // the window's label, or none for every window
    std::string name;
    std::string payload; // compact JSON
};

class Host final : public host::Host {
public:
    Host() : runtime_(2, 2) {}
    ~Host() override { runtime_.stop(); }

    // ----- What the test sets up, before the code under test runs -----
    std::set<std::string> windows; // also grown by create_window, shrunk by close
    std::set<std::string> visible;
    std::set<std::string> focused;
    bool tray_icon = false;
    host::Result<host::PhysicalPosition> cursor = host::PhysicalPosition{0, 0};
    std::vector<host::Monitor> monitors;
    std::optional<host::Monitor> primary;
    // Names of calls that fail with the error "refused" ("create_window", "show", "move",
    // "is_visible", "is_focused", "cursor_position", "monitor_from_point", "primary_monitor",
    // "set_theme", "set_always_on_top", "set_skip_taskbar", "add_tray_icon", "set_autostart", ...).
    std::set<std::string> failing;
    // The desktop trash: a file moved there is renamed into `trash_folder`; with `trash_error`
    // set, every move fails with that text instead.
    std::filesystem::path trash_folder;
    std::optional<std::string> trash_error;
    // Called at the start of every move to the trash, on the mover's thread: a trash that takes
    // its time answers when this returns.
    std::function<void()> trash_waits;
    // Hot keys (by id) that another program holds: registering them fails with "BadAccess".
    std::set<std::uint32_t> taken_hotkeys;
    // A desktop with no way to register global shortcuts: every registration fails with this
    // text, not as a refusal of its keys.
    std::optional<std::string> no_global_shortcuts;
    // A shortcut service that answers later (a desktop asking the user first): a registration
    // started with register_hotkeys_then waits until answer_hotkeys.
    bool hotkeys_answer_later = false;
    // What the launch-at-login service answers; none: asking fails.
    std::optional<bool> autostart = false;
    // The folder picker: what the user answers (none: cancelled; an error: the dialog service's
    // failure). Called while the picker is "open", so a test can look at the program meanwhile.
    std::function<host::Result<std::optional<std::filesystem::path>>()> folder_answer = [] {
        return host::Result<std::optional<std::filesystem::path>>(std::nullopt);
    };
    // With a text set, showing a folder in the file manager fails with it.
    std::optional<std::string> reveal_error;
    // What a page does when asked to hand over its pending work (with the window's label); the
    // request returns when it does.
    std::function<void(std::string_view)> page_hand_over = [](std::string_view) {};

    // Folder watchers come from this function when a test sets it; otherwise the host's default.
    std::function<host::Result<std::unique_ptr<host::FolderWatcher>>(std::chrono::milliseconds,
                                                                     host::FolderHandler)>
        folder_watchers;

    // The updater service comes from this function when a test sets it; otherwise the host's
    // default (no updates in this shell).
    std::function<host::UpdateResult<std::shared_ptr<host::Updater>>()> updaters;

    // ----- What the test reads -----

    // A message dialog shown, with the answer the user gives it (`answer(true)`: the
    // confirming button).
    struct Dialog {
        host::MessageDialog dialog;
        std::function<void(bool)> answer;
    };
    std::vector<Dialog> dialogs() {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }

    // Every window request and creation in order, as "<request> <label>" ("create main",
    // "show quick"), and "exit"; queries are not recorded.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<host::WindowDescription> created() {
        std::lock_guard lock(mutex_);
        return created_;
    }
    std::vector<host::PhysicalPosition> moves() {
        std::lock_guard lock(mutex_);
        return moves_;
    }
    // The paths of the files moved to the trash, in order.
    std::vector<std::filesystem::path> trashed() {
        std::lock_guard lock(mutex_);
        return trashed_;
    }
    // Every event sent so far, in order.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events with this name, in order.
    std::vector<Event> events(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<Event> found;
        for (const auto& event : events_) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::optional<int> exit_status() {
        std::lock_guard lock(mutex_);
        return exit_status_;
    }
    // The desktop effects: the hot keys registered now (by id, in registration order), the tray
    // icon last added while it exists, and each window's flags and theme as last set.
    std::vector<std::uint32_t> hotkeys() {
        std::lock_guard lock(mutex_);
        return hotkeys_;
    }
    std::optional<host::TrayIcon> tray() {
        std::lock_guard lock(mutex_);
        return tray_;
    }
    std::optional<bool> always_on_top(const std::string& label) {
        std::lock_guard lock(mutex_);
        return found(always_on_top_, label);
    }
    std::optional<bool> skip_taskbar(const std::string& label) {
        std::lock_guard lock(mutex_);
        return found(skip_taskbar_, label);
    }
    std::optional<host::WindowTheme> theme(const std::string& label) {
        std::lock_guard lock(mutex_);
        return found(themes_, label);
    }
    // Every folder picker opened: its parent window, title and starting folder.
    struct FolderPick {
        std::string parent;
        std::string title;
        std::filesystem::path start;
    };
    std::vector<FolderPick> folder_picks() {
        std::lock_guard lock(mutex_);
        return folder_picks_;
    }
    // The paths shown in the file manager, in order (failed attempts included).
    std::vector<std::filesystem::path> revealed() {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    // Forgets the recorded requests and events; creations, moves and the set-up stay.
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        events_.clear();
    }

    // ----- The host -----

    host::Result<void> create_window(const host::WindowDescription& d) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("create " + d.label);
        if (failing.contains("create_window")) {
            return std::unexpected("refused");
        }
        if (!windows.insert(d.label).second) {
            return std::unexpected("a window labelled " + d.label + " exists");
        }
        created_.push_back(d);
        if (d.visible) {
            visible.insert(d.label);
        }
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows.contains(std::string(label));
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        return {windows.begin(), windows.end()};
    }
    host::Result<void> show(std::string_view label) override {
        return request("show", label, [&] { visible.insert(std::string(label)); });
    }
    host::Result<void> hide(std::string_view label) override {
        return request("hide", label, [&] { visible.erase(std::string(label)); });
    }
    host::Result<void> focus(std::string_view label) override {
        return request("focus", label, [&] { focused = {std::string(label)}; });
    }
    host::Result<void> minimize(std::string_view label) override {
        return request("minimize", label, [] {});
    }
    host::Result<void> unminimize(std::string_view label) override {
        return request("unminimize", label, [] {});
    }
    host::Result<void> move(std::string_view label, host::PhysicalPosition p) override {
        return request("move", label, [&] { moves_.push_back(p); });
    }
    host::Result<void> close(std::string_view label) override {
        return request("close", label, [&] { windows.erase(std::string(label)); });
    }
    host::Result<bool> is_visible(std::string_view label) override {
        return query("is_visible", label, visible);
    }
    host::Result<bool> is_focused(std::string_view label) override {
        return query("is_focused", label, focused);
    }
    host::Result<host::PhysicalPosition> outer_position(std::string_view) override {
        return host::PhysicalPosition{};
    }
    host::Result<double> scale_factor(std::string_view) override { return 1.0; }
    host::Result<host::PhysicalPosition> cursor_position() override {
        std::lock_guard lock(mutex_);
        if (failing.contains("cursor_position")) {
            return std::unexpected("refused");
        }
        return cursor;
    }
    host::Result<std::optional<host::Monitor>>
    monitor_from_point(host::PhysicalPosition p) override {
        std::lock_guard lock(mutex_);
        if (failing.contains("monitor_from_point")) {
            return std::unexpected("refused");
        }
        for (const auto& m : monitors) {
            if (p.x >= m.x && p.y >= m.y && p.x - std::int64_t{m.x} < m.width &&
                p.y - std::int64_t{m.y} < m.height) {
                return m;
            }
        }
        return std::optional<host::Monitor>{};
    }
    host::Result<std::optional<host::Monitor>> primary_monitor() override {
        std::lock_guard lock(mutex_);
        if (failing.contains("primary_monitor")) {
            return std::unexpected("refused");
        }
        return primary;
    }
    bool has_tray_icon(std::string_view id) override {
        std::lock_guard lock(mutex_);
        return tray_icon && id == "mirel";
    }
    host::Result<void> move_to_trash(const std::filesystem::path& path) override {
        if (trash_waits) {
            trash_waits();
        }
        std::lock_guard lock(mutex_);
        if (trash_error) {
            return std::unexpected(*trash_error);
        }
        std::error_code error;
        std::filesystem::create_directories(trash_folder, error);
        std::filesystem::rename(path, trash_folder / path.filename(), error);
        if (error) {
            return std::unexpected(error.message());
        }
        trashed_.push_back(path);
        return {};
    }
    // Window flags and theme, recorded as "set_always_on_top true main", "set_theme 2 quick".
    host::Result<void> set_always_on_top(std::string_view label, bool on) override {
        return request(on ? "set_always_on_top true" : "set_always_on_top false", label,
                       [&] { always_on_top_[std::string(label)] = on; });
    }
    host::Result<void> set_skip_taskbar(std::string_view label, bool skip) override {
        return request(skip ? "set_skip_taskbar true" : "set_skip_taskbar false", label,
                       [&] { skip_taskbar_[std::string(label)] = skip; });
    }
    host::Result<void> set_theme(std::string_view label, host::WindowTheme theme) override {
        return request("set_theme " + std::to_string(int(theme)), label,
                       [&] { themes_[std::string(label)] = theme; });
    }
    // The tray icon, recorded as "add_tray_icon mirel"; an added icon exists at once.
    host::Result<void> add_tray_icon(const host::TrayIcon& icon) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("add_tray_icon " + icon.id);
        if (failing.contains("add_tray_icon")) {
            return std::unexpected("refused");
        }
        tray_ = icon;
        tray_icon = true;
        return {};
    }
    host::Result<void> remove_tray_icon(std::string_view id) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("remove_tray_icon " + std::string(id));
        tray_.reset();
        tray_icon = false;
        return {};
    }
    // Global shortcuts, recorded as "register <id>" and "unregister <id>".
    host::Result<void> register_hotkey(const host::HotKey& hotkey) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("register " + std::to_string(hotkey.id));
        if (taken_hotkeys.contains(hotkey.id)) {
            return std::unexpected("BadAccess");
        }
        if (std::find(hotkeys_.begin(), hotkeys_.end(), hotkey.id) != hotkeys_.end()) {
            return std::unexpected("already registered");
        }
        hotkeys_.push_back(hotkey.id);
        return {};
    }
    std::vector<std::expected<void, host::HotKeyFailure>>
    register_hotkeys(const std::vector<host::HotKey>& hotkeys) override {
        if (!no_global_shortcuts) {
            return host::Host::register_hotkeys(hotkeys);
        }
        std::lock_guard lock(mutex_);
        std::vector<std::expected<void, host::HotKeyFailure>> outcomes;
        for (const auto& hotkey : hotkeys) {
            requests_.push_back("register " + std::to_string(hotkey.id));
            outcomes.emplace_back(std::unexpected(
                host::HotKeyFailure{host::HotKeyFailure::Kind::failed, *no_global_shortcuts}));
        }
        return outcomes;
    }
    void register_hotkeys_then(
        const std::vector<host::HotKey>& hotkeys,
        std::function<void(std::vector<std::expected<void, host::HotKeyFailure>>)> done) override {
        if (!hotkeys_answer_later) {
            host::Host::register_hotkeys_then(hotkeys, std::move(done));
            return;
        }
        std::lock_guard lock(mutex_);
        waiting_hotkeys_.emplace_back(hotkeys, std::move(done));
    }
    // Answers the registrations started with register_hotkeys_then, in order; false when none
    // waits.
    bool answer_hotkeys() {
        decltype(waiting_hotkeys_) waiting;
        {
            std::lock_guard lock(mutex_);
            waiting = std::exchange(waiting_hotkeys_, {});
        }
        for (auto& [hotkeys, done] : waiting) {
            done(register_hotkeys(hotkeys));
        }
        return !waiting.empty();
    }
    host::Result<void> unregister_hotkey(const host::HotKey& hotkey) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("unregister " + std::to_string(hotkey.id));
        const auto at = std::find(hotkeys_.begin(), hotkeys_.end(), hotkey.id);
        if (at == hotkeys_.end()) {
            return std::unexpected("not registered");
        }
        hotkeys_.erase(at);
        return {};
    }
    // Launch at login: asking is not recorded, switching is ("set_autostart true").
    host::Result<bool> autostart_enabled() override {
        std::lock_guard lock(mutex_);
        if (!autostart) {
            return std::unexpected("refused");
        }
        return *autostart;
    }
    host::Result<void> set_autostart(bool on) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(on ? "set_autostart true" : "set_autostart false");
        if (failing.contains("set_autostart")) {
            return std::unexpected("refused");
        }
        autostart = on;
        return {};
    }
    host::Result<std::optional<std::filesystem::path>>
    choose_folder(std::string_view parent, std::string_view title,
                  const std::filesystem::path& start) override {
        std::function<host::Result<std::optional<std::filesystem::path>>()> answer;
        {
            std::lock_guard lock(mutex_);
            folder_picks_.push_back({std::string(parent), std::string(title), start});
            answer = folder_answer;
        }
        return answer();
    }
    host::Result<void> reveal(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        if (reveal_error) {
            return std::unexpected(*reveal_error);
        }
        return {};
    }
    void emit_json(const host::EventTarget& target, std::string_view event,
                   std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({target.label, std::string(event), std::move(payload)});
    }
    void show_message_dialog(host::MessageDialog dialog,
                             std::function<void(bool)> on_answer) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back({std::move(dialog), std::move(on_answer)});
    }
    host::UpdateResult<std::shared_ptr<host::Updater>> updater() override {
        if (updaters) {
            return updaters();
        }
        return host::Host::updater();
    }
    void hand_over(std::string_view label) override { page_hand_over(label); }
    void run_on_main(std::function<void()> function) override { function(); }
    void exit(int status) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("exit");
        exit_status_ = status;
    }
    host::Result<std::unique_ptr<host::FolderWatcher>>
    create_folder_watcher(std::chrono::milliseconds debounce,
                          host::FolderHandler handler) override {
        if (folder_watchers) {
            return folder_watchers(debounce, std::move(handler));
        }
        return host::Host::create_folder_watcher(debounce, std::move(handler));
    }
    host::Runtime& runtime() override { return runtime_; }
    host::StateRegistry& state() override { return state_; }

private:
    host::Result<void> request(const std::string& name, std::string_view label,
                               const std::function<void()>& effect) {
        std::lock_guard lock(mutex_);
        requests_.push_back(name + " " + std::string(label));
        // "set_theme 2" fails when "set_theme" does.
        if (failing.contains(name) || failing.contains(name.substr(0, name.find(' ')))) {
            return std::unexpected("refused");
        }
        if (!windows.contains(std::string(label))) {
            return std::unexpected("no window labelled " + std::string(label));
        }
        effect();
        return {};
    }
    host::Result<bool> query(const std::string& name, std::string_view label,
                             const std::set<std::string>& set) {
        std::lock_guard lock(mutex_);
        if (failing.contains(name) || !windows.contains(std::string(label))) {
            return std::unexpected("refused");
        }
        return set.contains(std::string(label));
    }

    template <class T>
    static std::optional<T> found(const std::map<std::string, T>& map, const std::string& key) {
        const auto at = map.find(key);
        return at == map.end() ? std::nullopt : std::optional<T>(at->second);
    }

    std::mutex mutex_;
    std::vector<std::filesystem::path> trashed_;
    std::vector<FolderPick> folder_picks_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<std::string> requests_;
    std::vector<std::uint32_t> hotkeys_;
    std::vector<
        std::pair<std::vector<host::HotKey>,
                  std::function<void(std::vector<std::expected<void, host::HotKeyFailure>>)>>>
        waiting_hotkeys_;
    std::optional<host::TrayIcon> tray_;
    std::map<std::string, bool> always_on_top_;
    std::map<std::string, bool> skip_taskbar_;
    std::map<std::string, host::WindowTheme> themes_;
    std::vector<host::WindowDescription> created_;
    std::vector<host::PhysicalPosition> moves_;
    std::vector<Event> events_;
    std::vector<Dialog> dialogs_;
    std::optional<int> exit_status_;
    host::Runtime runtime_;
    host::StateRegistry state_;
};

// The reply a call got: success with JSON text, or failure with a message.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(const Answer&) const = default;
};

// The answers a test expects: a reply's JSON text, or a rejection's message.
inline Answer ok(std::string json) {
    return {true, std::move(json)};
}
inline Answer failed(std::string message) {
    return {false, std::move(message)};
}

inline void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.ok ? "ok " : "failed ") << answer.text;
}

// Hands a call to the dispatcher as the shell would and waits for its reply. `taken` tells
// whether the dispatcher recognised the name; an unrecognised call is answered with the
// shell's not-found message here, as the shell does.
struct Invocation {
    bool taken = false;
    Answer answer;
};

template <class Dispatch>
Invocation invoke(host::Host& host, Dispatch dispatch, std::string command, nlohmann::json args,
                  std::string window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    host::Call call{std::move(command), std::move(args), std::move(window), host,
                    host::Reply([promise](bool ok, std::string text) {
                        promise->set_value(Answer{ok, std::move(text)});
                    })};
    Invocation result;
    result.taken = dispatch(call);
    if (!result.taken) {
        call.reply.reject(host::not_found_message(call.command));
    }
    result.answer = future.get();
    return result;
}

} // namespace fake
