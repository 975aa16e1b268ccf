/*
 * Looks files up by key in a sorted table and decompresses them on request. One binary search
 * serves both the presence test and the fetch, which hands the bytes it finds to the free decoder
 * function. The store holds only views and does not change after construction, so its methods can
 * be called in any order.
 */
#include "app/assets/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace assets {

AssetStore::AssetStore(std::span<const AssetFile> files,
                       std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> page_hashes)
    : files_(files), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

// The binary search relies on the table's key order; in an unsorted table it could miss a stored
// key. It stops at the first key not less than the wanted one, so asking for /b among /a and /c
// lands on /c, and the equality test turns that into null.
const AssetFile* AssetStore::find(std::string_view key) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), key,
                               [](const AssetFile& f, std::string_view k) { return f.key < k; });
    if (it == files_.end() || it->key != key) {
        return nullptr;
    }
    return &*it;
}

bool AssetStore::contains(std::string_view key) const {
    return find(key) != nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
    const AssetFile* file = find(key);
    if (file == nullptr) {
        return std::nullopt;
    }
    return brotli_decode(file->data, file->size);
}

std::vector<std::string_view> AssetStore::script_hashes(std::string_view page) const {
    std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& p : page_hashes_) {
        if (p.page == page) {
            out.insert(out.end(), p.hashes.begin(), p.hashes.end());
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data,
                                                       std::size_t size_hint) {
    constexpr std::size_t kBuffer = 4096;
    // Caps only the reservation, at 64 MiB, so a huge hint cannot claim that much memory up front;
    // longer results still grow.
    constexpr std::size_t kMaxSizeHint = std::size_t{64} << 20;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // Growing the result step by step costs more than the decoding itself.
    out.reserve(std::min<std::size_t>(size_hint, kMaxSizeHint));
    std::uint8_t buffer[kBuffer];
    std::size_t offset = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = nullptr;
    while (true) {
        // Refills only once the decoder has used up the last chunk, since resetting next_in
        // earlier would drop unread bytes. An input of 10,000 bytes goes in as 4,096, 4,096 and
        // 1,808.
        if (available_in == 0 && offset < data.size()) {
            // Feed at most one buffer's worth of input at a time.
            next_in = data.data() + offset;
            available_in = std::min(kBuffer, data.size() - offset);
            offset += available_in;
        }
        std::size_t available_out = kBuffer;
        std::uint8_t* next_out = buffer;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the data is not one stream.
            if (available_in != 0 || offset != data.size()) {
                return std::nullopt;
            }
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // Empty input also ends here, on the first turn.
            if (offset == data.size() && available_in == 0) {
                return std::nullopt; // truncated
            }
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // Unread input stays in place; the next turn offers the decoder an empty buffer again.
            break;
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

} // namespace assets
