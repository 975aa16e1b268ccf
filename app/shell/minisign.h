// Checking minisign signatures: Ed25519 over the file (the legacy form) or over its BLAKE2b-512
// hash (the prehashed form), plus the global signature that binds the trusted comment to it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::minisign {

// Checks `signature_file` (the text of a .minisig file) for `data` against `public_key_file`
// (the text of a .pub file, or its key line alone). Returns the signature's trusted comment
// (without the "trusted comment: " prefix) when the signature, its key id and the global
// signature over the trusted comment all verify; otherwise a description of what is wrong.
std::expected<std::string, std::string> verify(std::span<const std::uint8_t> data,
                                               std::string_view signature_file,
                                               std::string_view public_key_file);

// Whether a trusted comment names `version`: one of its blank-separated words is
// "version:<version>" exactly.
bool names_version(std::string_view trusted_comment, std::string_view version);

// Decodes standard base64 (with padding, blanks and line breaks ignored); nothing when the text
// is not base64.
std::expected<std::string, std::string> decode_base64(std::string_view text);

} // namespace shell::minisign
