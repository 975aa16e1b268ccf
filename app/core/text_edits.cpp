#include "app/core/text_edits.h"

#include <cstdint>
#include <cstring>

#include "app/core/command_args.h"

namespace text_edits {

namespace {

// A place in a UTF-8 text, as a byte offset and as a count of UTF-16 code units.
struct Place {
    std::size_t byte = 0;
    std::size_t unit = 0;
};

// Moves `at` forward to the code unit `target`. False when the text ends first or `target` falls
// inside a surrogate pair.
bool advance(std::string_view text, Place& at, std::size_t target) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    while (at.unit < target) {
        // Plain ASCII eight bytes at a time: each byte is one code unit.
        if (target - at.unit >= 8 && text.size() - at.byte >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at.byte, 8);
            if ((word & high_bits) == 0) {
                at.byte += 8;
                at.unit += 8;
                continue;
            }
        }
        if (at.byte >= text.size()) {
            return false;
        }
        const auto lead = static_cast<unsigned char>(text[at.byte]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t units = bytes == 4 ? 2 : 1;
        if (at.unit + units > target || text.size() - at.byte < bytes) {
            return false;
        }
        at.byte += bytes;
        at.unit += units;
    }
    return true;
}

} // namespace

std::optional<std::vector<Change>> read(const nlohmann::json& changes) {
    if (!changes.is_array()) {
        return std::nullopt;
    }
    std::vector<Change> out;
    out.reserve(changes.size());
    std::size_t end = 0;
    for (const auto& change : changes) {
        if (!change.is_array() || change.size() != 3 || !change[2].is_string()) {
            return std::nullopt;
        }
        const auto from = commands::args::whole_number(change[0]);
        const auto to = commands::args::whole_number(change[1]);
        if (!from || !to || *from > *to || *from < end) {
            return std::nullopt;
        }
        end = *to;
        out.push_back({*from, *to, change[2].get_ref<const std::string&>()});
    }
    return out;
}

std::optional<std::string> apply(std::string_view base, std::span<const Change> changes) {
    std::size_t size = base.size();
    for (const Change& change : changes) {
        size += change.insert.size();
    }
    std::string out;
    out.reserve(size);
    Place at;
    for (const Change& change : changes) {
        const std::size_t kept_from = at.byte;
        if (!advance(base, at, change.from)) {
            return std::nullopt;
        }
        out.append(base.substr(kept_from, at.byte - kept_from));
        if (!advance(base, at, change.to)) {
            return std::nullopt;
        }
        out.append(change.insert);
    }
    out.append(base.substr(at.byte));
    return out;
}

} // namespace text_edits
