// One call of a core command as the shell hands it to the core's dispatcher, with the channel
// its single reply goes back through.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/host/host.h"

namespace host {

// The reply channel of one call: accepts exactly one reply, from any thread. A reply that is
// never given (the channel destroyed while pending) rejects the call, so a page's promise never
// hangs.
class Reply {
public:
    // The sink receives (true, JSON text) for success or (false, message) for failure, once.
    using Sink = std::function<void(bool ok, std::string text)>;

    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // Success with a value already written as compact JSON text.
    void resolve_json(std::string json);
    // Success with a JSON value (nlohmann::json or ordered_json), written compact.
    template <class Json> void resolve(const Json& value) {
        resolve_json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Failure with a message for the page.
    void reject(std::string message);

    // Whether no reply has been given yet.
    bool pending() const { return sink_ != nullptr; }

private:
    Sink sink_;
};

// One call of a core command, as the shell hands it to the dispatcher.
struct Call {
    std::string command;
    nlohmann::json args; // always an object
    std::string window;  // label of the calling window
    Host& host;
    Reply reply;
};

// The core's dispatcher. Returns true when it recognised the command and took over the call
// (the reply is then sent by it or by the task it started, possibly after moving `reply` out of
// the call); false when it did not recognise the name and left the call untouched, in which
// case the shell answers with not_found_message.
using Dispatcher = std::function<bool(Call& call)>;

// Until the core installs its own: knows no command.
bool reject_every_command(Call& call);

std::string not_found_message(std::string_view command);

} // namespace host
