/*
 * Settles a call at most once: both reply paths empty `sink_` before they call it, so a later or
 * nested reply finds nothing and is ignored.
 */
#include "app/host/call.h"

#include <fmt/format.h>

namespace host {

Reply& Reply::operator=(Reply&& other) noexcept {
    // Without this check, assigning a pending channel to itself would reject its call.
    if (this != &other) {
        if (sink_)
            reject("the call was dropped without a reply");
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_)
        reject("the call ended without a reply");
}

void Reply::resolve_json(std::string json) {
    if (auto sink = std::exchange(sink_, nullptr))
        sink(true, std::move(json));
}

void Reply::reject(std::string message) {
    if (auto sink = std::exchange(sink_, nullptr))
        sink(false, std::move(message));
}

bool reject_every_command(Call&) {
    return false;
}

std::string not_found_message(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

} // namespace host
