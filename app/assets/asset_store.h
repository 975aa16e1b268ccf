#pragma once

// The page files compiled into the program: a read-only table from absolute path key
// ("/index.html", "/assets/main-1a2B3c4D.js") to Brotli-compressed bytes, with the hashes of
// the program's scripts for the pages' content security policy. The tables are written at build
// time by the asset generator (app/assets/gen); nothing is read from disk at run time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace assets {

// One stored file. Both views point into static storage.
struct AssetFile {
    std::string_view key;               // absolute path, e.g. "/index.html"
    std::span<const std::uint8_t> data; // Brotli-compressed content
    std::size_t size = 0;               // decoded size, to size the result (0: unknown)
};

// The hashes of one page's inline scripts (none in this program's pages).
struct PageHashes {
    std::string_view page; // a page key, e.g. "/index.html"
    std::span<const std::string_view> hashes;
};

class AssetStore {
public:
    // `files` must be sorted by key in ascending byte order with no key twice, and
    // `script_hashes` sorted ascending (the generator writes both so). Every table must outlive
    // the store: the generated tables are static.
    AssetStore(std::span<const AssetFile> files, std::span<const std::string_view> script_hashes,
               std::span<const PageHashes> page_hashes);

    // The decoded bytes of a file. Decompresses afresh on each call (no cache). Nothing when
    // the key is absent (exact match, case included) or its data does not decode as one
    // complete Brotli stream.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Whether a file with this key is stored (whether or not its data decodes).
    bool contains(std::string_view key) const;

    // Every stored file, sorted by key.
    std::span<const AssetFile> files() const { return files_; }

    // One entry per script file: "'sha256-" + base64 of the SHA-256 digest of the decoded
    // script + "'", in ascending order.
    std::span<const std::string_view> global_script_hashes() const { return script_hashes_; }

    // The script hashes of a page: the global ones followed by the page's own (empty for a
    // key that is no page).
    std::vector<std::string_view> script_hashes(std::string_view page) const;

private:
    const AssetFile* find(std::string_view key) const;

    std::span<const AssetFile> files_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageHashes> page_hashes_;
};

// Decodes one complete Brotli stream, feeding the decoder 4,096 bytes of input at a time into
// a 4,096-byte output buffer. `size_hint` (the expected decoded size, 0 when unknown) only
// sizes the result up front. Nothing when the data is not one complete, valid stream
// (trailing bytes after its end included).
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data,
                                                       std::size_t size_hint = 0);

} // namespace assets
