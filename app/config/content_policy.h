#pragma once

// The content security policy of every page: directives and their sources. Serving (the asset
// store's `serve`) writes it out as each page's "Content-Security-Policy" header and adds the
// script hashes to `script-src`; every other directive goes out as written here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The response header that carries the policy.
inline constexpr std::string_view kContentPolicyHeader = "Content-Security-Policy";

struct Directive {
    std::string name;    // e.g. "script-src"
    std::string sources; // one text of space-separated sources, e.g. "'self' data:"

    friend bool operator==(const Directive&, const Directive&) = default;
};

struct ContentPolicy {
    // In the order they are written out (the order carries no meaning to the web view).
    // Empty: no policy is configured, and pages are served without the header.
    std::vector<Directive> directives;

    // The policy of a release build, whose pages come from the asset store: nine directives.
    static ContentPolicy release();

    // The policy of a development build, whose pages come from the development server on
    // port 1420: as release(), with that server's WebSocket added to `connect-src`.
    static ContentPolicy development();

    // The sources of a directive, or nothing when the policy has no such directive.
    std::optional<std::string_view> sources(std::string_view directive) const;

    // The header value: each directive's name, a space and its sources, joined by "; ".
    // Empty for an empty policy.
    std::string header_value() const;

    friend bool operator==(const ContentPolicy&, const ContentPolicy&) = default;
};

// Writes directives out in the header form (name, space, sources; joined by "; ").
std::string write_policy(const std::vector<Directive>& directives);

} // namespace config
