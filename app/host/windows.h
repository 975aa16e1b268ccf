// The program's windows as the core sees them: each a native window with a web view showing one
// page, known by its label. Abstract so it can be replaced in tests
// (app/host/testing/fake_windows.h); the real implementation is the GTK host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/host/result.h"
#include "app/host/screen.h"

namespace host {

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
    // Where the screen does not composite, the window covers only the element of its page that
    // this CSS selector finds (its box, rounded corners included) and follows it as it changes.
    // Empty: the whole window.
    std::string shape_element;
    bool always_on_top = false;
    bool all_workspaces = false; // shown on every workspace
    bool skip_taskbar = false;   // no taskbar button
    bool focus = true;           // takes the focus when first shown
    bool visible = true;         // shown at creation
    bool centered = true;
    WindowTheme theme = WindowTheme::system;
};

// What happened to a window, as the shell's one window-event handler is told.
enum class WindowEventKind {
    close_requested, // close button or window manager; the handler may prevent it
    focused,
    unfocused,
    destroyed,
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// Every operation may be called from any thread; the shell carries it out on the event loop on
// the main thread. Whatever waits for the event loop (creation, queries) must not be waited for
// by the main thread itself: a main-thread caller that blocks on a task which in turn asks the
// shell would wait forever.
class Windows {
public:
    virtual ~Windows() = default;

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
};

} // namespace host
