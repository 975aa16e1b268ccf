#include "app/shell/hotkeys.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace shell {

namespace {

// The X key symbol of every W3C key-code name the service knows: the core's key names, each
// once (a core test holds the two lists to each other).
constexpr std::pair<std::string_view, KeySym> KEYSYMS[] = {
    // clang-format off
    {"KeyA", XK_a}, {"KeyB", XK_b}, {"KeyC", XK_c}, {"KeyD", XK_d}, {"KeyE", XK_e}, {"KeyF", XK_f},
    {"KeyG", XK_g}, {"KeyH", XK_h}, {"KeyI", XK_i}, {"KeyJ", XK_j}, {"KeyK", XK_k}, {"KeyL", XK_l},
    {"KeyM", XK_m}, {"KeyN", XK_n}, {"KeyO", XK_o}, {"KeyP", XK_p}, {"KeyQ", XK_q}, {"KeyR", XK_r},
    {"KeyS", XK_s}, {"KeyT", XK_t}, {"KeyU", XK_u}, {"KeyV", XK_v}, {"KeyW", XK_w}, {"KeyX", XK_x},
    {"KeyY", XK_y}, {"KeyZ", XK_z},
    {"Digit0", XK_0}, {"Digit1", XK_1}, {"Digit2", XK_2}, {"Digit3", XK_3}, {"Digit4", XK_4},
    {"Digit5", XK_5}, {"Digit6", XK_6}, {"Digit7", XK_7}, {"Digit8", XK_8}, {"Digit9", XK_9},
    {"Numpad0", XK_KP_0}, {"Numpad1", XK_KP_1}, {"Numpad2", XK_KP_2}, {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4}, {"Numpad5", XK_KP_5}, {"Numpad6", XK_KP_6}, {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8}, {"Numpad9", XK_KP_9},
    {"F1", XK_F1}, {"F2", XK_F2}, {"F3", XK_F3}, {"F4", XK_F4}, {"F5", XK_F5}, {"F6", XK_F6},
    {"F7", XK_F7}, {"F8", XK_F8}, {"F9", XK_F9}, {"F10", XK_F10}, {"F11", XK_F11}, {"F12", XK_F12},
    {"F13", XK_F13}, {"F14", XK_F14}, {"F15", XK_F15}, {"F16", XK_F16}, {"F17", XK_F17},
    {"F18", XK_F18}, {"F19", XK_F19}, {"F20", XK_F20}, {"F21", XK_F21}, {"F22", XK_F22},
    {"F23", XK_F23}, {"F24", XK_F24},
    // clang-format on
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Escape", XK_Escape},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},
    {"ContextMenu", XK_Menu},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

// The X key symbol of a W3C key-code name; NoSymbol for a name the service does not know.
KeySym keysym_of(std::string_view name) {
    for (const auto& [key, sym] : KEYSYMS) {
        if (key == name) {
            return sym;
        }
    }
    return NoSymbol;
}

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & host::HotKey::alt) {
        mask |= Mod1Mask;
    }
    if (modifiers & host::HotKey::control) {
        mask |= ControlMask;
    }
    if (modifiers & host::HotKey::shift) {
        mask |= ShiftMask;
    }
    if (modifiers & host::HotKey::super) {
        mask |= Mod4Mask;
    }
    return mask;
}

// The modifiers a hot key is made of; every other bit of an event's state (lock keys, mouse
// buttons, keyboard groups) is left out when a press is matched.
constexpr unsigned HOTKEY_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// X's error handler is one for the whole process. The service's handler records the errors of
// its own connection (the refusal of a grab arrives so) and passes every other one on to the
// handler that was installed before it, the toolkit's.
std::atomic<Display*> service_display{nullptr};
int last_error = 0; // written by the handler while the grabbing thread holds the service's lock
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    if (display == service_display.load()) {
        last_error = error->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(display, error) : 0;
}

std::string error_text(Display* display, int code) {
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    // "BadAccess (attempt to access private resource denied)": the name says it.
    std::string_view name(text);
    name = name.substr(0, name.find(" ("));
    return name.empty() ? fmt::format("X error {}", code) : std::string(name);
}

} // namespace

std::string keysym_name(std::string_view key) {
    const KeySym sym = keysym_of(key);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    return name ? std::string(name) : std::string();
}

host::Result<std::unique_ptr<HotKeys>> HotKeys::open(Handler handler) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return std::unexpected("there is no X display to take shortcuts from");
    }
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        const int code = errno;
        XCloseDisplay(display);
        return std::unexpected(std::strerror(code));
    }
    return std::unique_ptr<HotKeys>(new HotKeys(display, wake_fd, std::move(handler)));
}

HotKeys::HotKeys(Display* display, int wake_fd, Handler handler)
    : display_(display), wake_fd_(wake_fd), handler_(std::move(handler)) {
    // Held keys repeat as presses only, without a release between them.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    // Num Lock is whichever modifier the key is mapped to (usually Mod2).
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
        for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
                    num_lock_mask_ = 1u << modifier;
                }
            }
        }
        XFreeModifiermap(map);
    }
    if (!previous_handler) {
        previous_handler = XSetErrorHandler(on_x_error);
    }
    service_display.store(display_);
    thread_ = std::thread([this] { run(); });
}

HotKeys::~HotKeys() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    service_display.store(nullptr);
    XCloseDisplay(display_);
    ::close(wake_fd_);
}

void HotKeys::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

std::vector<unsigned> HotKeys::lock_variants() const {
    std::vector<unsigned> variants = {0, LockMask};
    if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
        variants.push_back(num_lock_mask_);
        variants.push_back(num_lock_mask_ | LockMask);
    }
    return variants;
}

host::Result<void> HotKeys::change(const Grab& grab, bool on) {
    const Window root = DefaultRootWindow(display_);
    last_error = 0;
    for (const unsigned variant : lock_variants()) {
        if (on) {
            XGrabKey(display_, int(grab.keycode), grab.modifiers | variant, root, False,
                     GrabModeAsync, GrabModeAsync);
        } else {
            XUngrabKey(display_, int(grab.keycode), grab.modifiers | variant, root);
        }
    }
    XSync(display_, False);
    if (last_error != 0) {
        return std::unexpected(error_text(display_, last_error));
    }
    return {};
}

host::Result<void> HotKeys::grab(const host::HotKey& hotkey) {
    const KeySym sym = keysym_of(hotkey.key);
    if (sym == NoSymbol) {
        return std::unexpected(fmt::format("no key is named {}", hotkey.key));
    }
    host::Result<void> done;
    {
        std::lock_guard lock(mutex_);
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) {
            return std::unexpected(fmt::format("the keyboard has no key {}", hotkey.key));
        }
        const Grab grab{code, x_modifiers(hotkey.modifiers), hotkey.id};
        done = change(grab, true);
        if (done) {
            grabs_.push_back(grab);
        } else {
            // A refusal of one variant leaves none of them grabbed.
            (void)change(grab, false);
        }
    }
    // Syncing may have read events off the connection; let the thread see them.
    wake();
    return done;
}

host::Result<void> HotKeys::ungrab(const host::HotKey& hotkey) {
    host::Result<void> done;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(grabs_.begin(), grabs_.end(),
                                  [&](const Grab& g) { return g.id == hotkey.id; });
        if (found == grabs_.end()) {
            return std::unexpected(fmt::format("{} is not registered", hotkey.key));
        }
        done = change(*found, false);
        grabs_.erase(found);
    }
    wake();
    return done;
}

void HotKeys::run() {
    const int x_fd = ConnectionNumber(display_);
    for (;;) {
        std::vector<std::pair<std::uint32_t, bool>> presses;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != KeyPress && event.type != KeyRelease) {
                    continue;
                }
                const unsigned state = event.xkey.state & HOTKEY_MODIFIERS;
                for (const Grab& g : grabs_) {
                    if (g.keycode == event.xkey.keycode && g.modifiers == state) {
                        presses.emplace_back(g.id, event.type == KeyPress);
                    }
                }
            }
            XFlush(display_);
        }
        // The handler runs without the lock: it may wait for the event loop, which may be
        // grabbing a key at that moment.
        for (const auto& [id, pressed] : presses) {
            handler_(id, pressed);
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return; // the X server is gone; nothing more will come
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd_, &count, sizeof count);
        }
    }
}

} // namespace shell
