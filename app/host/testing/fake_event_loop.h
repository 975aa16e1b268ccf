#pragma once

// A stand-in for the event loop: records the events sent to pages and the exit, runs work for the
// loop's thread at once on the caller's, and hands over pages through a function the test sets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/event_loop.h"
#include "app/host/testing/journal.h"

namespace host::testing {

// One event sent to pages.
struct Event {
    std::optional<std::string> target; // the window's label, or none for every window
    std::string name;
    std::string payload; // compact JSON
};

class FakeEventLoop : public virtual EventLoop, public virtual Journal {
public:
    // What a page does when asked to hand over its pending work (with the window's label); the
    // request returns when it does.
    std::function<void(std::string_view)> page_hand_over = [](std::string_view) {};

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
    // The status of the exit asked for, if one was (recorded as "exit").
    std::optional<int> exit_status() {
        std::lock_guard lock(mutex_);
        return exit_status_;
    }

    void emit_json(const EventTarget& target, std::string_view event,
                   std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({target.label, std::string(event), std::move(payload)});
    }
    void hand_over(std::string_view label) override { page_hand_over(label); }
    void run_on_main(std::function<void()> function) override { function(); }
    void exit(int status) override {
        std::lock_guard lock(mutex_);
        record("exit");
        exit_status_ = status;
    }

protected:
    // Forgets the events sent so far.
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::vector<Event> events_;
    std::optional<int> exit_status_;
};

} // namespace host::testing
