/*
 * Turns a page's JSON text into a Message naming exactly one command, and tells from a URI's
 * prefix whether the page is the program's own.
 */
#include "app/shell/bridge.h"

#include "app/shell/message_json.h"

#include <fmt/format.h>

namespace shell {

host::Result<Message> parse_message(std::string_view text) {
    auto message = message_json::parse(text);
    if (message.is_discarded() || !message.is_object()) {
        return std::unexpected("The message is not a JSON object");
    }
    Message out{};
    const auto core = message.find("core");
    const auto host = message.find("host");
    // Equal results mean both keys are absent or both present, so {} and {"core":"a","host":"b"}
    // fail here alike; past this check exactly one iterator can be dereferenced.
    if ((core == message.end()) == (host == message.end())) {
        return std::unexpected("The message names no command");
    }
    const auto& name = core != message.end() ? *core : *host;
    if (!name.is_string())
        return std::unexpected("The command name is not a string");
    out.kind = core != message.end() ? Message::Kind::core : Message::Kind::host;
    out.name = name.get<std::string>();
    const auto args = message.find("args");
    // An explicit null counts as absent, so callers get an object either way.
    if (args == message.end() || args->is_null()) {
        out.args = nlohmann::json::object();
    } else if (args->is_object()) {
        // The name was copied into out above, so emptying part of the local message loses nothing.
        out.args = std::move(*args);
    } else {
        return std::unexpected(fmt::format("The arguments of {} are not an object", out.name));
    }
    return out;
}

bool is_own_page(std::string_view uri) {
    // Exactly the origin followed by a path: "mirel://localhost.evil/" or
    // "mirel://localhost:80/" are someone else.
    return uri.starts_with(page_origin) && uri.size() > page_origin.size() &&
           uri[page_origin.size()] == '/';
}

} // namespace shell
