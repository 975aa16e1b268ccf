#pragma once

// The core's tests' stand-in for the desktop (the fakes of the host's roles put together, in
// app/host/testing/) and the way they hand a call to the dispatcher as the shell would.

#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "app/host/call.h"
#include "app/host/testing/fake_host.h"

namespace fake {

using Event = host::testing::Event;
using Host = host::testing::FakeHost;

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
