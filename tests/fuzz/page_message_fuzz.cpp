// Any text a page may post to the bridge is read as a message or refused with a message,
// without a crash; a message read has a name and an object of arguments. The bridge's own JSON
// reader makes of every text what nlohmann's parser makes of it.

#include "app/shell/bridge.h"
#include "app/shell/message_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = shell::parse_message(text);
    if (message && !message->args.is_object()) {
        std::abort();
    }
    static_cast<void>(shell::is_own_page(text));
    const auto ours = shell::message_json::parse(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (ours.is_discarded() != theirs.is_discarded() ||
        (!theirs.is_discarded() && ours.dump() != theirs.dump())) {
        std::abort();
    }
    return 0;
}
