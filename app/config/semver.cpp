/*
 * Reads version texts into their parts, writes them back and orders them by precedence. Parsing
 * cuts the text from the right: build metadata first, then the pre-release part, and the three
 * numbers last, with the first error ending it. Comparison relies on what parsing has enforced,
 * above all that numeric identifiers have no leading zeros.
 */
#include "app/config/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace config {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
    if (!is_digits(s)) {
        return std::unexpected(std::string(what) + " is not a number");
    }
    if (s.size() > 1 && s[0] == '0') {
        return std::unexpected(std::string(what) + " has a leading zero");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The text is known to be all digits here, so the failure left is overflow:
    // 18446744073709551615 still fits, and one more is rejected.
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::unexpected(std::string(what) + " is too large");
    }
    return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        // Empty parts are kept, so "a..b" gives "a", "" and "b", and an empty text gives one empty
        // part. The parser needs this to reject empty identifiers.
        parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += '.';
        }
        out += p;
    }
    return out;
}

std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
    // Numeric identifiers are compared as text and never converted, so their length is not limited
    // by an integer type. "11" beats "2" because it is longer; with equal lengths, character order
    // is numeric order.
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a <=> b;
    }
    if (a_num != b_num) {
        return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a <=> b;
}

} // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // Must come before the search for "-", because build metadata may contain one: in "1.0.0+a-b"
    // the dash would otherwise be taken for the start of a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.')) {
            if (!is_identifier(id)) {
                return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
            }
            v.build.emplace_back(id);
        }
        rest = rest.substr(0, plus);
    }
    // Only the first "-" separates; later ones belong to identifiers, so "1.0.0-alpha-a.b-c"
    // yields "alpha-a" and "b-c".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            // The leading-zero rule holds only for all-digit identifiers: "01" is refused, while
            // "0" and "0a" pass. Build identifiers above have no such rule.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return std::unexpected("invalid pre-release in \"" + std::string(text) + "\"");
            }
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) {
        return std::unexpected("\"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major version", "minor version", "patch version"};
    for (int i = 0; i < 3; ++i) {
        auto n = parse_number(core[i], names[i]);
        if (!n) {
            return std::unexpected(n.error() + " in \"" + std::string(text) + "\"");
        }
        *fields[i] = *n;
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        out += "-" + join(pre);
    }
    if (!build.empty()) {
        out += "+" + join(build);
    }
    return out;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // With one side empty, false sorts before true: 0.2.0-rc.1 against 0.2.0 compares false with
    // true and is less. Two releases compare equal.
    if (a.pre.empty() || b.pre.empty()) {
        // A release sorts after its pre-releases.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list wins: "alpha.1" comes after
    // "alpha".
    return a.pre.size() <=> b.pre.size();
}

} // namespace config
