// state.json as any program or person may have left it: reading the remembered sheet never
// crashes, a sheet is read only from a JSON object whose "lastSheet" holds it, and what the
// program writes for that sheet reads back as the same sheet. The check start-up makes (is the
// file JSON at all?) takes any text too.

#include "app/core/settings.h"
#include "app/core/state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool is_json = nlohmann::json::accept(text);
    const auto sheet = state::last_sheet_in(text);
    if (!sheet) {
        return 0;
    }
    if (!is_json) {
        std::abort();
    }
    const auto value = nlohmann::json::parse(text, nullptr, false);
    const auto member = value.is_object() ? value.find("lastSheet") : value.end();
    if (member == value.end() || !member->is_string() || *member != *sheet) {
        std::abort();
    }
    nlohmann::ordered_json written = nlohmann::ordered_json::object();
    written["lastSheet"] = *sheet;
    if (state::last_sheet_in(settings::pretty_object(written)) != sheet) {
        std::abort();
    }
    return 0;
}
