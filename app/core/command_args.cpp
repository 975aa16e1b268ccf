/*
 * Looks up a key in a command's JSON arguments and converts the value to a C++ type, or returns a
 * message as the error. Readers of required arguments go through find, those of optional ones
 * through find_optional, and TRY hands a failed lookup straight back to the caller. Each typed
 * reader then checks the JSON type before it takes the value. Pointers and text views in the
 * results refer into the arguments, which must outlive them unchanged.
 */
#include "app/core/command_args.h"

#include <cstdint>

#include <fmt/format.h>

#include "expected/try.h"

namespace commands::args {

namespace {

using json = nlohmann::json;

// How a JSON value is named in a message.
std::string_view type_name(const json& value) {
    // All three number types share one name, so 1.5 or -1 given for a whole number reads "must be
    // a whole number, not a number".
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "text";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "an unknown value";
    }
}

// The value under `key`, or the message for arguments that are not an object or lack the key.
std::expected<const json*, std::string> find(const json& args, std::string_view command,
                                             std::string_view key) {
    // Tested first because a lookup in a non-object finds nothing, and the message would then
    // blame a missing key.
    if (!args.is_object()) {
        return std::unexpected(fmt::format("The arguments of {} are not an object", command));
    }
    const auto it = args.find(key);
    if (it == args.end()) {
        return std::unexpected(fmt::format("Command {} needs the argument {}", command, key));
    }
    // A null under the key counts as found here; the typed readers refuse it by its type, while
    // value() lets it through.
    return &*it;
}

// The value under `key`, or null when it is missing or null; the message for arguments that are
// not an object.
std::expected<const json*, std::string> find_optional(const json& args, std::string_view command,
                                                      std::string_view key) {
    if (!args.is_object()) {
        return std::unexpected(fmt::format("The arguments of {} are not an object", command));
    }
    const auto it = args.find(key);
    // A null pointer is a success meaning "not given", so callers test the pointer before they use
    // it.
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

std::string wrong_type(std::string_view command, std::string_view key, std::string_view wanted,
                       const json& found) {
    return fmt::format("The argument {} of command {} must be {}, not {}", key, command, wanted,
                       type_name(found));
}

} // namespace

std::expected<std::string_view, std::string> text(const json& args, std::string_view command,
                                                  std::string_view key) {
    const json* found = TRY(find(args, command, key));
    if (!found->is_string()) {
        return std::unexpected(wrong_type(command, key, "text", *found));
    }
    // get_ref refers to the string held inside the JSON value; a view of a copy made by get would
    // dangle on return.
    return std::string_view(found->get_ref<const std::string&>());
}

std::expected<std::optional<std::string_view>, std::string>
optional_text(const json& args, std::string_view command, std::string_view key) {
    const json* it = TRY(find_optional(args, command, key));
    if (!it) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        return std::unexpected(wrong_type(command, key, "text or null", *it));
    }
    return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::uint64_t> whole_number(const json& value) {
    // This test has to come before the signed one, because is_number_integer is also true for
    // unsigned values: 18446744073709551615 read as a signed 64-bit number would turn negative and
    // be refused.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // A value built in code from an int is stored as signed, so 5 arrives here and passes, while
    // -1 gives none. A float gives none even when it has no fraction, such as 5.0.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::expected<std::uint64_t, std::string> whole(const json& args, std::string_view command,
                                                std::string_view key) {
    const json* found = TRY(find(args, command, key));
    if (auto number = whole_number(*found)) {
        return *number;
    }
    return std::unexpected(wrong_type(command, key, "a whole number", *found));
}

std::expected<std::optional<std::uint64_t>, std::string>
optional_whole_number(const json& args, std::string_view command, std::string_view key) {
    const json* it = TRY(find_optional(args, command, key));
    if (!it) {
        return std::nullopt;
    }
    if (auto whole = whole_number(*it)) {
        return whole;
    }
    return std::unexpected(
        fmt::format("The argument {} of command {} must be a whole number or null", key, command));
}

std::expected<std::optional<std::pair<std::size_t, std::size_t>>, std::string>
optional_line_range(const json& args, std::string_view command, std::string_view key) {
    const json* it = TRY(find_optional(args, command, key));
    if (!it) {
        return std::nullopt;
    }
    // The array and size tests come before any indexing, since indexing another JSON type by
    // number throws. A bad first number leaves `end` empty as well, so the single test of `end`
    // below covers every malformed shape.
    const auto first = it->is_array() && it->size() == 2 ? whole_number((*it)[0]) : std::nullopt;
    const auto end = first ? whole_number((*it)[1]) : std::nullopt;
    // [3, 7] passes and so does [4, 4], an empty range; [7, 3], [3] and [3, -1] are refused.
    if (!end || *first > *end) {
        return std::unexpected(
            fmt::format("The argument {} of command {} must be two whole numbers, the first not "
                        "above the second, or null",
                        key, command));
    }
    return std::pair{static_cast<std::size_t>(*first), static_cast<std::size_t>(*end)};
}

std::expected<bool, std::string> boolean(const json& args, std::string_view command,
                                         std::string_view key) {
    const json* found = TRY(find(args, command, key));
    // Nothing is converted: 0, 1 and "true" are refused.
    if (!found->is_boolean()) {
        return std::unexpected(wrong_type(command, key, "a boolean", *found));
    }
    return found->get<bool>();
}

std::expected<const json*, std::string> value(const json& args, std::string_view command,
                                              std::string_view key) {
    // Only presence is checked, so the caller has to test the type of what it gets.
    return find(args, command, key);
}

} // namespace commands::args
