// The shell's event loop as the core sees it: events to the pages in the windows, work run on the
// loop's thread, and the end of the run. Abstract so it can be replaced in tests
// (app/host/testing/fake_event_loop.h); the real implementation is the GTK host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace host {

// Where an event goes: one window by label, or every window.
struct EventTarget {
    std::optional<std::string> label;
    static EventTarget all() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
};

// What the event loop reports to the run-event callback: it is ready (setup has run), and it has
// ended for good (the final exit, before the run time stops).
enum class RunEvent { ready, exit };

// None of these report failure: what cannot be done any more (the loop has ended, the window has
// gone) is dropped, as every caller would do.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Events to pages: the payload is JSON text, parsed by the page into the value its
    // listeners receive. Queued to the event loop from any thread; an event for a window that
    // does not exist, or that no page listener waits for, is dropped.
    virtual void emit_json(const EventTarget& target, std::string_view event,
                           std::string payload_json) = 0;

    // emit_json with a JSON value (nlohmann::json or ordered_json), written compact.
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

    // Ends the event loop with this exit status; the exit run event follows. The windows are
    // hidden first and their pages hand over what they have not given the core yet (the main
    // page saves its pending text); the loop ends when they have, after 2 s at the latest, or at
    // once on a second call. Returns at once; callable from any thread.
    virtual void exit(int status) = 0;
};

} // namespace host
