// The desktop as the core sees it, in roles of a few members each, every one abstract so it can be
// replaced in tests (app/host/testing/) and documented with its contract and how it fails:
//   Windows          windows with web views (windows.h)
//   Screen           the pointer and the monitors (screen.h)
//   EventLoop        events to pages, work on the loop's thread, the end of the run (event_loop.h)
//   TrayIcons        the icon in the status area (tray_icons.h)
//   GlobalShortcuts  system-wide key combinations (global_shortcuts.h)
//   LaunchAtLogin    starting at login (launch_at_login.h)
//   Dialogs          message dialogs and the folder picker (dialogs.h)
//   Files            the trash, the file manager, folder watching (files.h)
//   Updates          the updater service (updater.h)
// Host holds them all together with the async run time and the state registry: it is what the
// shell hands the core, and what code that borrows the application state takes. Code that needs
// one service only takes that role. The real implementation is the GTK one behind shell::run
// (app/shell/app.h). Nothing here includes GTK.
#pragma once

#include <nlohmann/json.hpp>

#include "app/host/dialogs.h"
#include "app/host/event_loop.h"
#include "app/host/files.h"
#include "app/host/folder_watcher.h"
#include "app/host/global_shortcuts.h"
#include "app/host/launch_at_login.h"
#include "app/host/result.h"
#include "app/host/screen.h"
#include "app/host/tray_icons.h"
#include "app/host/updater.h"
#include "app/host/windows.h"

namespace host {

class Runtime;
class StateRegistry;

// The roles are virtual bases, so an implementation may be put together from parts that each
// implement one role (as the test fakes are).
class Host : public virtual Windows,
             public virtual Screen,
             public virtual EventLoop,
             public virtual TrayIcons,
             public virtual GlobalShortcuts,
             public virtual LaunchAtLogin,
             public virtual Dialogs,
             public virtual Files,
             public virtual Updates {
public:
    ~Host() override = default;

    // The async run time: worker pool, timers and blocking pool.
    virtual Runtime& runtime() = 0;

    // The state registry from which handlers and commands borrow the application state.
    virtual StateRegistry& state() = 0;
};

} // namespace host
