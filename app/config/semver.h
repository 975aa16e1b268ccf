#pragma once

// A semantic version (MAJOR.MINOR.PATCH with optional pre-release and build parts), as the
// program's own version is held and as the updater compares offered releases with it.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers ("rc", "1" for "-rc.1"); empty: none
    std::vector<std::string> build; // build metadata identifiers; never affect precedence

    // Parses the strict text form ("1.2.3", "1.2.3-rc.1+build.5"): numbers without leading
    // zeros, identifiers of ASCII letters, digits and "-", none empty, numeric pre-release
    // identifiers without leading zeros; no leading "v", no blanks.
    // Failure: a message naming what is wrong with the text.
    static std::expected<SemVer, std::string> parse(std::string_view text);

    // The text form, the inverse of parse.
    std::string to_string() const;

    // Precedence order: major, minor, patch numerically; a version with pre-release
    // identifiers sorts before the same version without; identifiers compare numerically
    // when both are numeric, numeric before alphanumeric, otherwise in ASCII order; more
    // identifiers sort after a prefix. Build metadata is ignored, so versions that differ only
    // in build metadata are equivalent (and compare ==).
    friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

} // namespace config
