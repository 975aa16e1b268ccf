#pragma once

// A stand-in for the whole desktop: the fakes of every role put together over one journal (so
// requests to windows, the tray, the shortcuts and the loop are recorded in one order), with the
// real async run time and state registry, so every command and effect runs without a display.

#include "app/host/host.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"
#include "app/host/testing/fake_dialogs.h"
#include "app/host/testing/fake_event_loop.h"
#include "app/host/testing/fake_files.h"
#include "app/host/testing/fake_global_shortcuts.h"
#include "app/host/testing/fake_launch_at_login.h"
#include "app/host/testing/fake_screen.h"
#include "app/host/testing/fake_tray_icons.h"
#include "app/host/testing/fake_updates.h"
#include "app/host/testing/fake_windows.h"

namespace host::testing {

class FakeHost final : public Host,
                       public FakeWindows,
                       public FakeScreen,
                       public FakeEventLoop,
                       public FakeTrayIcons,
                       public FakeGlobalShortcuts,
                       public FakeLaunchAtLogin,
                       public FakeDialogs,
                       public FakeFiles,
                       public FakeUpdates {
public:
    FakeHost() : runtime_(2, 2) {}
    ~FakeHost() override { runtime_.stop(); }

    // Forgets the recorded requests and events; creations, moves and the set-up stay.
    void clear() {
        clear_events();
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    Runtime& runtime() override { return runtime_; }
    StateRegistry& state() override { return state_; }

private:
    Runtime runtime_;
    StateRegistry state_;
};

} // namespace host::testing
