#pragma once

// Serving the asset store to the web views: a request path in, the file to answer with out. Pure
// (no GTK): the shell's custom-scheme handler turns the Response into the web view's answer.

#include "app/assets/asset_store.h"
#include "app/config/content_policy.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

struct Response {
    int status = 200;
    std::string key;       // the stored file served, e.g. "/index.html" after a fallback
    std::string mime_type; // e.g. "text/html", "font/woff2"
    // Every header of the response, Content-Type included (set them all: replacing a web
    // view's headers drops a Content-Type set elsewhere): "Content-Type",
    // "Access-Control-Allow-Origin", and for pages "Content-Security-Policy".
    std::vector<Header> headers;
    std::vector<std::uint8_t> body; // decoded file content

    // The value of a header (exact name), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

// No stored file for the path, not even the main page (or none of them decodes).
struct ServeError {
    std::string path;            // the request path as given
    std::string message() const; // "asset not found: " + path
};

// Answers one request path (the URI's path, without query or fragment):
// 1. drop one trailing "/", percent-decode (byte sequences that are not UTF-8 become U+FFFD);
// 2. an empty path means "index.html", otherwise drop its leading "/";
// 3. serve the first stored file that decodes among "/" + path, "/" + path + ".html",
//    "/" + path + "/index.html" and "/index.html";
// 4. pages (keys ending ".html") get the policy's header, with `script-src` made to list
//    "'self'" followed by the page's script hashes (global then its own); the other directives
//    exactly as configured. An empty policy writes no header;
// 5. the MIME type follows the extension (.html, .js, .css, .json, .svg, .png, .ico, .txt,
//    .wasm), else the content (WOFF2, WOFF, TrueType, OpenType, PNG), else
//    "application/octet-stream";
// 6. every response carries "Access-Control-Allow-Origin: *".
std::expected<Response, ServeError>
serve(const AssetStore& store, const config::ContentPolicy& policy, std::string_view path);

// Percent-decodes a path: "%" and two hex digits become that byte; a "%" without two hex digits
// stays as it is. The result is valid UTF-8: each maximal invalid sequence becomes U+FFFD.
std::string percent_decode(std::string_view path);

// The MIME type of a stored file, by the key's extension or else by the content.
std::string_view mime_type(std::string_view key, std::span<const std::uint8_t> content);

// The policy as served for a page with these script hashes: `script-src` gets "'self'" (when
// missing) and the hashes appended, when there are hashes. Written in header form.
std::string page_policy(const config::ContentPolicy& policy,
                        std::span<const std::string_view> script_hashes);

} // namespace assets
