#pragma once

// A stand-in for the desktop in the core's tests: windows are names in a set, events are recorded,
// the real async run time and state registry do the rest. Lets every command run without a
// display.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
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

    host::Result<void> create_window(const host::WindowDescription& description) override {
        std::lock_guard lock(mutex_);
        if (!windows_.insert(description.label).second) {
            return std::unexpected("a window labelled " + description.label + " exists");
        }
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        return {windows_.begin(), windows_.end()};
    }
    host::Result<void> show(std::string_view label) override { return known(label); }
    host::Result<void> hide(std::string_view label) override { return known(label); }
    host::Result<void> focus(std::string_view label) override { return known(label); }
    host::Result<void> minimize(std::string_view label) override { return known(label); }
    host::Result<void> unminimize(std::string_view label) override { return known(label); }
    host::Result<void> move(std::string_view label, host::PhysicalPosition) override {
        return known(label);
    }
    host::Result<void> close(std::string_view label) override { return known(label); }
    host::Result<bool> is_visible(std::string_view label) override { return answer(label, true); }
    host::Result<bool> is_focused(std::string_view label) override { return answer(label, false); }
    host::Result<host::PhysicalPosition> outer_position(std::string_view label) override {
        return answer(label, host::PhysicalPosition{});
    }
    host::Result<double> scale_factor(std::string_view label) override {
        return answer(label, 1.0);
    }
    host::Result<host::PhysicalPosition> cursor_position() override {
        return host::PhysicalPosition{};
    }
    host::Result<std::optional<host::Monitor>> monitor_from_point(host::PhysicalPosition) override {
        return std::optional<host::Monitor>{};
    }
    host::Result<std::optional<host::Monitor>> primary_monitor() override {
        return std::optional<host::Monitor>{};
    }

    void emit_json(const host::EventTarget& target, std::string_view event,
                   std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({target.label, std::string(event), std::move(payload_json)});
    }
    void run_on_main(std::function<void()> function) override { function(); }
    void exit(int) override {}
    host::Runtime& runtime() override { return runtime_; }
    host::StateRegistry& state() override { return state_; }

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
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    template <class T> host::Result<T> answer(std::string_view label, T value) {
        if (auto found = known(label); !found) {
            return std::unexpected(found.error());
        }
        return value;
    }
    host::Result<void> known(std::string_view label) {
        if (!has_window(label)) {
            return std::unexpected("no window labelled " + std::string(label));
        }
        return {};
    }

    std::mutex mutex_;
    std::set<std::string> windows_;
    std::vector<Event> events_;
    host::Runtime runtime_;
    host::StateRegistry state_;
};

// The reply a call got: success with JSON text, or failure with a message.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(const Answer&) const = default;
};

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
