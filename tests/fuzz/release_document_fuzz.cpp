// What an update server answers: any body is read as a release document or refused, and any
// signature file text is checked against the build's key or refused, without a crash. The
// input is the body, a NUL byte, then the text of the signature file.

#include "app/shell/minisign.h"
#include "app/shell/updater.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string_view signature;
    if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
        signature = body.substr(nul + 1);
        body = body.substr(0, nul);
    }
    static const std::string keys[] = {"linux-x86_64-appimage", "linux-x86_64"};
    static_cast<void>(shell::read_release_document(body, keys));
    // The default build's public key: nothing fuzzed is signed by it.
    constexpr std::string_view key = "RWSyZ0vJKD6g7UN4Oy8RV10gkpvcu8yB3O5dKYtMcDkj5Nof61luwB1V";
    static_cast<void>(shell::minisign::verify(std::span(data, size), signature, key));
    static_cast<void>(shell::minisign::decode_base64(signature));
    static_cast<void>(shell::minisign::names_version(signature, "1.2.3"));
    return 0;
}
