/*
 * Turns a request path into a response with body, MIME type and headers. The path is trimmed and
 * decoded, then tried in the store under a fixed list of keys, and the first file that decodes
 * becomes the answer. Its type comes from key or content, and a page also gets a policy carrying
 * its script hashes. No state is kept between calls.
 */
#include "app/assets/serve.h"

#include <array>
#include <map>
#include <utility>

#include "utf8/utf8.h"

namespace assets {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Compares whole space-separated entries, so a longer source that merely contains the wanted text
// does not count. In data: 'self' the entries span 0 to 5 and 6 to 12.
bool has_source(std::string_view sources, std::string_view wanted) {
    std::size_t i = 0;
    while (i < sources.size()) {
        std::size_t end = sources.find(' ', i);
        if (end == std::string_view::npos) {
            end = sources.size();
        }
        if (sources.substr(i, end - i) == wanted) {
            return true;
        }
        i = end + 1;
    }
    return false;
}

// Keeps the dot and the letter case. A dot before the last slash belongs to a folder, so
// /v1.2/readme has no extension (dot at 3, slash at 5).
std::string_view extension_of(std::string_view key) {
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return key.substr(dot);
}

// The length test comes first so that short content is not read past its end. The cast matters
// where char is signed: 0x89 would otherwise be compared as a negative number.
bool starts_with(std::span<const std::uint8_t> content, std::string_view magic) {
    return content.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), content.begin(),
                      [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

} // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name == name) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::string ServeError::message() const {
    return "asset not found: " + path;
}

// Collects raw bytes first and repairs UTF-8 only at the end, because one character can span
// several escapes, as %C3%A9 does. Decoding runs once: %2541 becomes %41 and stays so.
std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
            hex_value(path[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            bytes += path[i];
        }
    }
    std::string out;
    out.reserve(bytes.size());
    utf8::append_lossy(out, bytes);
    return out;
}

std::string_view mime_type(std::string_view key, std::span<const std::uint8_t> content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kByExtension = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    std::string_view ext = extension_of(key);
    for (const auto& [e, type] : kByExtension) {
        if (e == ext) {
            return type;
        }
    }
    // Fonts and anything else: by content.
    if (starts_with(content, "wOF2")) {
        return "font/woff2";
    }
    if (starts_with(content, "wOFF")) {
        return "font/woff";
    }
    // The explicit length is needed: built from the bare literal, the view would end at the first
    // zero byte, be empty and match any content.
    if (starts_with(content, std::string_view("\x00\x01\x00\x00", 4)) ||
        starts_with(content, "true")) {
        return "font/ttf";
    }
    if (starts_with(content, "OTTO")) {
        return "font/otf";
    }
    if (starts_with(content, "\x89PNG\r\n\x1a\n")) {
        return "image/png";
    }
    return "application/octet-stream";
}

std::string page_policy(const config::ContentPolicy& policy,
                        std::span<const std::string_view> script_hashes) {
    // The map puts the directives in name order, whatever their order in the configuration.
    std::map<std::string, std::string> directives;
    for (const auto& d : policy.directives) {
        directives[d.name] = d.sources;
    }
    if (!script_hashes.empty()) {
        // Creates an empty entry when the policy has no script-src. With one hash H, the sources
        // data: become 'self' data: H.
        std::string& sources = directives["script-src"];
        if (!has_source(sources, "'self'")) {
            sources = sources.empty() ? "'self'" : "'self' " + sources;
        }
        for (auto hash : script_hashes) {
            sources += ' ';
            sources += hash;
        }
    }
    std::vector<config::Directive> written;
    written.reserve(directives.size());
    for (auto& [name, sources] : directives) {
        written.push_back({name, std::move(sources)});
    }
    return config::write_policy(written);
}

std::expected<Response, ServeError>
serve(const AssetStore& store, const config::ContentPolicy& policy, std::string_view path) {
    std::string_view trimmed = path;
    // Done before decoding, so a final %2F stays part of the name.
    if (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    std::string decoded = percent_decode(trimmed);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.starts_with('/')) {
        decoded.erase(0, 1);
    }

    // A request for /settings tries /settings, /settings.html and /settings/index.html before the
    // main page. An unknown path is therefore answered with the main page and status 200, and the
    // error is left for when that page cannot be had either.
    const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html",
                                      "/" + decoded + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto body = store.get(key);
        if (!body) {
            continue; // absent, or its data does not decode: try the next fallback
        }
        Response response;
        response.key = key;
        response.mime_type = mime_type(key, *body);
        response.headers.push_back({"Content-Type", response.mime_type});
        response.headers.push_back({"Access-Control-Allow-Origin", "*"});
        // Tests the key that was found, not the request, so a page reached by fallback gets its
        // own hashes.
        if (key.ends_with(".html") && !policy.directives.empty()) {
            auto hashes = store.script_hashes(key);
            response.headers.push_back(
                {std::string(config::kContentPolicyHeader), page_policy(policy, hashes)});
        }
        // Moved only now, since mime_type above still reads the bytes.
        response.body = std::move(*body);
        return response;
    }
    return std::unexpected(ServeError{std::string(path)});
}

} // namespace assets
