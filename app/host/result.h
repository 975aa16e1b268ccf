// How the host's services report failure: one message text (the service's error), ready to be put
// into a user-facing message after a colon.
#pragma once

#include <expected>
#include <string>

namespace host {

template <class T> using Result = std::expected<T, std::string>;

} // namespace host
