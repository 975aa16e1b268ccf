/*
 * Builds the two fixed policies and turns directives into header text. The development policy is
 * derived from the release one, so a change to the release list reaches both. Lookup and writing
 * go through the directives in their stored order.
 */
#include "app/config/content_policy.h"

namespace config {

ContentPolicy ContentPolicy::release() {
    return ContentPolicy{{
        {"base-uri", "'none'"},
        // The IPC scheme and the shell's local IPC origin.
        {"connect-src", "ipc: http://ipc.localhost"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'none'"},
        {"img-src", "'self' data:"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
    }};
}

ContentPolicy ContentPolicy::development() {
    ContentPolicy policy = release();
    for (auto& d : policy.directives) {
        if (d.name == "connect-src") {
            // The leading space separates the new source from those already in the text.
            d.sources += " ws://localhost:1420";
        }
    }
    return policy;
}

std::optional<std::string_view> ContentPolicy::sources(std::string_view directive) const {
    for (const auto& d : directives) {
        if (d.name == directive) {
            // The view points into this policy's own string, so it must not outlive the policy or
            // a change to that directive.
            return d.sources;
        }
    }
    return std::nullopt;
}

std::string ContentPolicy::header_value() const {
    return write_policy(directives);
}

std::string write_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        // After the first directive out holds at least a space, so emptiness marks the first one
        // reliably.
        if (!out.empty()) {
            out += "; ";
        }
        out += d.name;
        out += ' ';
        out += d.sources;
    }
    return out;
}

} // namespace config
