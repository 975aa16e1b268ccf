// The bridge between a page and the program: a page invokes either one of the core's named
// commands, which go to the one dispatcher function, or one of the shell's own host commands
// (config::HostCommand), which the shell answers itself after checking the calling window's
// access list. Messages travel as JSON text both ways.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config/window_access.h"
#include "app/host/call.h"
#include "app/host/result.h"

namespace shell {

// A message from a page: {"core": name, "args": {...}} for a core command, or
// {"host": name, "args": {...}} for a host command (config::host_command_name).
struct Message {
    enum class Kind { core, host } kind;
    std::string name;
    nlohmann::json args; // an object; {} when the page sent none
};

// Reads a page's message. Fails with the shell's message for text that is not such a message.
host::Result<Message> parse_message(std::string_view text);

// Whether a page at this URI may use the bridge: only the program's own pages may.
bool is_own_page(std::string_view uri);

// The origin every page is served from.
inline constexpr std::string_view page_origin = "mirel://localhost";
inline constexpr std::string_view page_scheme = "mirel";

} // namespace shell
