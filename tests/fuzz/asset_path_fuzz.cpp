// Any path a page's request may carry is decoded to valid UTF-8 without a crash, and any stored
// file's content gets a MIME type.

#include "app/assets/serve.h"
#include "utf8/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    if (!utf8::is_valid(assets::percent_decode(path))) {
        std::abort();
    }
    static_cast<void>(assets::mime_type(path, std::span(data, size)));
    return 0;
}
