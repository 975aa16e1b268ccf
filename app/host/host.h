// The desktop as the core sees it: windows with web views, events to pages, the main thread and
// the async run time. Abstract so it can be mocked out for tests; the real implementation is the
// GTK one behind shell::run (app/shell/app.h). Nothing here includes GTK.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/folder_watcher.h"
#include "app/host/updater.h"

namespace host {

class Runtime;
class StateRegistry;

// Failures of the shell are one message text ("the shell's error"), ready to be put into a
// user-facing message after a colon.
template <class T> using Result = std::expected<T, std::string>;

// A position on the desktop in physical pixels.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

// One monitor: its whole area in physical pixels and its scale factor.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// The colour theme a window is created with: the desktop's own, or a fixed light or dark one.
enum class WindowTheme { system, light, dark };

// Everything needed to create one window with its web view. Sizes are logical pixels.
struct WindowDescription {
    std::string label; // unique among the open windows; the access lists match it exactly
    std::string page;  // path of the page under the program's scheme, e.g. "index.html"
    std::string title;
    // The native title follows the page's own title (shown while the page has one); otherwise
    // the window keeps `title` for good.
    bool title_from_page = false;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool transparent = false; // window and page background
    // What a transparent window shows through its page where the screen does not composite
    // (nothing from below shows through then, and the clear parts would be black): the page's
    // own background colour in the light and in the dark theme, as CSS colours. Empty: clear.
    std::string backdrop_light;
    std::string backdrop_dark;
    bool always_on_top = false;
    bool all_workspaces = false; // shown on every workspace
    bool skip_taskbar = false;   // no taskbar button
    bool focus = true;           // takes the focus when first shown
    bool visible = true;         // shown at creation
    bool centered = true;
    WindowTheme theme = WindowTheme::system;
};

enum class WindowEventKind {
    close_requested, // close button or window manager; the handler may prevent it
    focused,
    unfocused,
    destroyed,
};

// A system-wide key combination as the global-shortcut service registers it: modifier bits, one
// key by its W3C UI Events key-code name ("KeyA", "Space", "F12"), and the number presses of it
// are reported with. A desktop that lets the user review or change the program's global
// shortcuts shows them by what they are for: a name that stays the same whatever the keys
// ("show-main") and a description for the user.
struct HotKey {
    enum Modifier : std::uint8_t { alt = 1, control = 2, shift = 4, super = 8 };
    std::uint8_t modifiers = 0;
    std::string key;
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    bool operator==(const HotKey&) const = default;
};

// Why a hot key could not be registered.
struct HotKeyFailure {
    enum class Kind {
        refused, // the service refused this key combination; another program may hold it
        failed,  // the service could not register shortcuts at all; the text says why
    };
    Kind kind = Kind::refused;
    std::string text;
};

// One entry of a native menu: a clickable item with its id, a separator, or the shell's own
// About item (label given; the dialog shows the program's name and version and is handled by
// the shell, never reported as a click).
struct MenuItem {
    enum class Kind { item, separator, about };
    Kind kind = Kind::item;
    std::string id;
    std::string label;
    static MenuItem item(std::string id, std::string label) {
        return {Kind::item, std::move(id), std::move(label)};
    }
    static MenuItem separator() { return {Kind::separator, {}, {}}; }
    static MenuItem about(std::string label) { return {Kind::about, {}, std::move(label)}; }
    bool operator==(const MenuItem&) const = default;
};

// A tray icon: its id, the image as PNG bytes, the tooltip and the menu it carries. Clicks on the
// menu's items reach the shell's one menu handler with the item's id.
struct TrayIcon {
    std::string id;
    std::vector<std::uint8_t> png;
    std::string tooltip;
    std::vector<MenuItem> menu;
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// Where an event goes: one window by label, or every window.
struct EventTarget {
    std::optional<std::string> label;
    static EventTarget all() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
};

// A native message dialog: a title, a text, a kind, and either the single OK button or a
// confirming and a cancelling button with labels of their own.
struct MessageDialog {
    enum class Kind { info, error };
    std::string title;
    std::string message;
    Kind kind = Kind::info;
    // The confirming and the cancelling button's labels; none: the single OK button.
    std::optional<std::pair<std::string, std::string>> buttons;
};

// What the event loop reports to the run-event callback: it is ready (setup has run), and it has
// ended for good (the final exit, before the run time stops).
enum class RunEvent { ready, exit };

class Host {
public:
    virtual ~Host() = default;

    // Windows. Every window operation may be called from any thread; the shell carries it out
    // on the event loop on the main thread. Whatever waits for the event loop (creation,
    // queries) must not be waited for by the main thread itself: a main-thread caller that
    // blocks on a task which in turn asks the shell would wait forever.

    // Creates a window with its web view from the description and loads its page. Waits for
    // the event loop when called from another thread. Fails when the label is taken, the page
    // cannot be loaded into a new view, or the event loop has ended.
    virtual Result<void> create_window(const WindowDescription& description) = 0;

    // Whether a window with this label exists now. Waits for the event loop; false once the
    // loop has ended.
    virtual bool has_window(std::string_view label) = 0;

    // Labels of every open window, in creation order. Waits for the event loop.
    virtual std::vector<std::string> window_labels() = 0;

    // Requests that change a window. On the main thread they run at once and report a missing
    // window as an error; from another thread they are queued to the event loop and report
    // only whether they could be queued (a failure to carry them out is then dropped, which is
    // what every caller does with it anyway).
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<void> minimize(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    // Moves the window's outer top-left corner to a physical position.
    virtual Result<void> move(std::string_view label, PhysicalPosition position) = 0;
    // Asks the window to close, as its close button would (the window-event handler sees
    // close_requested and may prevent it).
    virtual Result<void> close(std::string_view label) = 0;

    // Queries wait for the event loop's answer. They fail for a missing window or when the
    // loop has ended.
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_focused(std::string_view label) = 0;
    virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual Result<double> scale_factor(std::string_view label) = 0;
    // The mouse pointer's position on the desktop.
    virtual Result<PhysicalPosition> cursor_position() = 0;
    // The monitor whose area contains the point, or nothing when none does.
    virtual Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) = 0;
    // The primary monitor, or nothing when the desktop has no monitor.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;

    // Window flags, carried out like the requests above. Default: not available.
    // Keeps the window above every other window, or not.
    virtual Result<void> set_always_on_top(std::string_view label, bool on) {
        (void)label;
        (void)on;
        return std::unexpected("keeping a window on top is not available");
    }
    // Leaves the window out of the taskbar (and the pager), or not.
    virtual Result<void> set_skip_taskbar(std::string_view label, bool skip) {
        (void)label;
        (void)skip;
        return std::unexpected("taskbar buttons are not available");
    }
    // The window's colour theme: the desktop's own, light or dark.
    virtual Result<void> set_theme(std::string_view label, WindowTheme theme) {
        (void)label;
        (void)theme;
        return std::unexpected("window themes are not available");
    }

    // Whether the shell holds a tray icon with this id now, one the desktop can show. A shell
    // without tray icons has none.
    virtual bool has_tray_icon(std::string_view id) {
        (void)id;
        return false;
    }
    // Adds a tray icon with its menu; fails with the shell's error (no tray facility, an image
    // that does not decode, an id that is taken). Carried out on the event loop; a caller on
    // another thread waits for the result.
    virtual Result<void> add_tray_icon(const TrayIcon& icon) {
        (void)icon;
        return std::unexpected("tray icons are not available");
    }
    // Removes the tray icon with this id; removing one that does not exist is no error.
    virtual Result<void> remove_tray_icon(std::string_view id) {
        (void)id;
        return {};
    }

    // Global shortcuts. Registering and unregistering are carried out on the thread of the
    // service that takes the keys (the event loop's for X11 key grabs, the portal client's own on
    // a Wayland desktop; a caller on another thread waits for the result, and the event loop
    // never waits for a portal) and fail with the service's error
    // text, for instance when another program holds the key. Presses and releases of registered
    // hot keys reach the shell's one shortcut handler with the hot key's id, on the service's own
    // thread.
    virtual Result<void> register_hotkey(const HotKey& hotkey) {
        (void)hotkey;
        return std::unexpected("global shortcuts are not available");
    }
    // Registers several hot keys in one go (a desktop that asks the user to confirm the
    // program's shortcuts asks once for all of them); one outcome for each, in order. Those
    // that succeed stay registered whatever happens to the others. Default: each with
    // register_hotkey, a failure counting as a refusal of that key.
    virtual std::vector<std::expected<void, HotKeyFailure>>
    register_hotkeys(const std::vector<HotKey>& hotkeys) {
        std::vector<std::expected<void, HotKeyFailure>> outcomes;
        for (const auto& hotkey : hotkeys) {
            if (auto done = register_hotkey(hotkey); done) {
                outcomes.emplace_back();
            } else {
                outcomes.emplace_back(std::unexpected(
                    HotKeyFailure{HotKeyFailure::Kind::refused, std::move(done.error())}));
            }
        }
        return outcomes;
    }
    // Registers several hot keys as register_hotkeys does, without making the caller wait for
    // a service that answers only later (a desktop that first asks the user to confirm the
    // shortcuts): `done` gets the outcomes, once. A service that answers at once calls it on
    // the calling thread before returning (the default: register_hotkeys); one that answers
    // later calls it on a thread of its own, before it carries out any registration asked for
    // after this one. For the event loop's thread, which never waits for such an answer.
    virtual void register_hotkeys_then(
        const std::vector<HotKey>& hotkeys,
        std::function<void(std::vector<std::expected<void, HotKeyFailure>>)> done) {
        done(register_hotkeys(hotkeys));
    }
    virtual Result<void> unregister_hotkey(const HotKey& hotkey) {
        (void)hotkey;
        return std::unexpected("global shortcuts are not available");
    }

    // Launch at login: whether the desktop starts the program at login, and switching it on or
    // off. Each fails with the service's error text.
    virtual Result<bool> autostart_enabled() {
        return std::unexpected("launch at login is not available");
    }
    virtual Result<void> set_autostart(bool on) {
        (void)on;
        return std::unexpected("launch at login is not available");
    }

    // Moves the file at this path to the desktop trash (FreeDesktop trash specification). Blocks
    // the calling thread until the trash service has answered, and never longer than a few
    // seconds: a service that does not answer in time is given up and reported. Call it from a
    // worker, not from the event loop. Fails with the trash service's description of the
    // failure; the file is then where it was (unless a service given up on moves it later).
    virtual Result<void> move_to_trash(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected("moving files to the trash is not available in this shell");
    }

    // The native folder picker, titled `title`, opened in the folder `start` and modal to the
    // window labelled `parent` (free-standing when there is no such window). Blocks the calling
    // thread until the user answers: call it from the blocking pool, never from the event loop.
    // None when the user cancelled; otherwise the chosen folder's path. Fails with the dialog
    // service's error text, for instance when the choice is not a local folder.
    virtual Result<std::optional<std::filesystem::path>>
    choose_folder(std::string_view parent, std::string_view title,
                  const std::filesystem::path& start) {
        (void)parent;
        (void)title;
        (void)start;
        return std::unexpected("folder pickers are not available");
    }

    // Shows the entry at this absolute path in the desktop's file manager, selected inside its
    // parent folder; without a file manager service the entry is opened with its default
    // handler. Blocks the calling thread until the desktop has answered, and never longer than
    // a few seconds. Fails with the service's error text.
    virtual Result<void> reveal(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected("showing folders is not available");
    }

    // Events to pages: the payload is JSON text, parsed by the page into the value its
    // listeners receive. Queued to the event loop from any thread; an event for a window that
    // does not exist, or that no page listener waits for, is dropped.
    virtual void emit_json(const EventTarget& target, std::string_view event,
                           std::string payload_json) = 0;

    template <class Json>
    void emit(const EventTarget& target, std::string_view event, const Json& payload) {
        emit_json(target, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    // Asks the page of the window to hand over what it holds that the core has not seen yet (the
    // main page saves the sheet text it has not saved: a key typed a moment ago), and waits until
    // it has, 2 s at most. For the moments before the core changes what that work belongs to,
    // such as the sheets folder. A missing window, a page with nothing to hand over or a call on
    // the event loop's own thread (which the page's calls need) return at once.
    virtual void hand_over(std::string_view label) { (void)label; }

    // Runs the function on the event loop's thread: at once when called there, otherwise
    // queued. Dropped once the loop has ended.
    virtual void run_on_main(std::function<void()> function) = 0;

    // Shows a message dialog and returns at once, from any thread; nothing waits for the dialog.
    // When the user has answered, the dialog service calls `on_answer` on its own side with true
    // for the confirming button and false for anything else (OK, cancel, the dialog closed). A
    // shell without dialogs shows nothing and never answers.
    virtual void show_message_dialog(MessageDialog dialog, std::function<void(bool)> on_answer) {
        (void)dialog;
        (void)on_answer;
    }

    // Ends the event loop with this exit status; the exit run event follows. The windows are
    // hidden first and their pages hand over what they have not given the core yet (the main
    // page saves its pending text); the loop ends when they have, after 2 s at the latest, or at
    // once on a second call. Returns at once; callable from any thread.
    virtual void exit(int status) = 0;

    // Creates a folder watcher that delivers each burst of changes to the handler, on a thread
    // of its own, once no further change has arrived for `debounce`. Fails with the service's
    // error text. Default: a watcher that accepts every folder and never reports a change (a
    // desktop without change notification simply sees no outside changes).
    virtual Result<std::unique_ptr<FolderWatcher>>
    create_folder_watcher(std::chrono::milliseconds debounce, FolderHandler handler) {
        (void)debounce;
        (void)handler;
        struct Inert final : FolderWatcher {
            std::expected<void, std::string> watch(const std::filesystem::path&) override {
                return {};
            }
        };
        return std::make_unique<Inert>();
    }

    // The async run time: worker pool, timers and blocking pool.
    virtual Runtime& runtime() = 0;

    // The state registry from which handlers and commands borrow the application state.
    virtual StateRegistry& state() = 0;

    // The updater service, built from the program's configuration. Blocking work: call it from
    // the blocking pool. A shell without one fails with a failure of kind other.
    virtual UpdateResult<std::shared_ptr<Updater>> updater() {
        return std::unexpected(
            UpdateFailure{UpdateFailureKind::other, "updates are not available in this shell"});
    }
};

} // namespace host
