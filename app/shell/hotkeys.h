// The global-shortcut service: system-wide key grabs over X11, on a display connection and a
// thread of the service's own. Private to app/shell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/host/global_shortcuts.h"

struct _XDisplay;

namespace shell {

// The X key symbol's name of a W3C key-code name ("Space" → "space", "KeyA" → "a"), the names
// the XDG shortcuts form uses too; empty for a name the service does not know.
std::string keysym_name(std::string_view key);

class HotKeys {
public:
    // Called on the service's thread for every press (true) and release (false) of a grabbed
    // hot key, with the hot key's id.
    using Handler = std::function<void(std::uint32_t id, bool pressed)>;

    // Opens the service's own connection to the X display of the environment and starts its
    // thread. Fails when there is no X display to connect to. Call on the main thread after the
    // toolkit has opened its display: X's error handler is process-wide, and the service's
    // handler passes every error that is not its own on to the toolkit's.
    static host::Result<std::unique_ptr<HotKeys>> open(Handler handler);
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    // Grabs the hot key on the whole screen, whatever lock keys (Caps Lock, Num Lock) are on.
    // Fails with X's refusal ("BadAccess" when another program holds the key) or when the
    // keyboard has no such key; nothing stays grabbed then.
    host::Result<void> grab(const host::HotKey& hotkey);
    // Releases a grabbed hot key; fails when it is not grabbed.
    host::Result<void> ungrab(const host::HotKey& hotkey);

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers; // X modifier mask, lock keys left out
        std::uint32_t id;
    };

    HotKeys(_XDisplay* display, int wake_fd, Handler handler);
    void run();
    void wake();
    // Grabs or releases every lock-key variant of the combination; returns X's error text or
    // nothing. Holds no lock itself: the caller holds mutex_.
    host::Result<void> change(const Grab& grab, bool on);
    std::vector<unsigned> lock_variants() const;

    _XDisplay* display_;
    int wake_fd_;
    Handler handler_;
    unsigned num_lock_mask_ = 0;
    std::mutex mutex_; // every use of display_ after open, and grabs_
    std::vector<Grab> grabs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace shell
