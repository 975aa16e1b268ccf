/*
 * Checks a minisign signature over a package and gives back the trusted comment that was signed
 * with it. The key and signature texts are split into lines and decoded from base64 into
 * fixed-size fields, and the key ids must agree before any cryptography runs. Two signatures are
 * then checked with the same key: one over the package or its hash, the other over the first
 * signature and the trusted comment. The comment is returned only when both hold, and can then be
 * searched for a version word. Failures come back as error text.
 */
#include "app/shell/minisign.h"

#include <array>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "expected/try.h"

namespace shell::minisign {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The blank at the end belongs to the prefix: what follows it must be exactly the bytes that the
// global signature covers.
constexpr std::string_view TRUSTED = "trusted comment: ";
constexpr std::size_t KEY_ID_BYTES = 8;

struct PublicKey {
    std::array<unsigned char, KEY_ID_BYTES> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// With `prehashed` set, `signature` covers a hash of the package instead of the package itself.
// `global_signature` covers the bytes of `signature` followed by `trusted_comment`, which ties the
// comment to this one package.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, KEY_ID_BYTES> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The lines of a text, line breaks ("\n" or "\r\n") removed; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into `text` and are valid only as long as its characters are.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    // Only empty lines at the end go. One in the middle stays and counts, so it makes the callers'
    // line counts fail.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view file) {
    auto lines = lines_of(file);
    // The comment line is optional, so a bare base64 key is taken as well.
    if (!lines.empty() && lines.front().starts_with(UNTRUSTED)) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return std::unexpected("the update key is not a minisign public key");
    }
    auto raw = decode_base64(lines.front());
    // Two bytes of algorithm tag, eight of key id and 32 of key: 42 bytes in all, no more and no
    // fewer.
    if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES ||
        raw->compare(0, 2, "Ed") != 0) {
        return std::unexpected("the update key is not a minisign public key");
    }
    PublicKey key;
    std::memcpy(key.id.data(), raw->data() + 2, KEY_ID_BYTES);
    std::memcpy(key.key.data(), raw->data() + 2 + KEY_ID_BYTES, key.key.size());
    return key;
}

std::expected<Signature, std::string> read_signature(std::string_view file) {
    const auto lines = lines_of(file);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
        return std::unexpected("the signature is not a minisign signature");
    }
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES) {
        return std::unexpected("the signature is not a minisign signature");
    }
    Signature sig;
    // The tags differ only in case: "ED" marks a signature over the hash, "Ed" one over the data
    // itself.
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") != 0) {
        return std::unexpected("the signature uses an unknown algorithm");
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, KEY_ID_BYTES);
    std::memcpy(sig.signature.data(), raw->data() + 2 + KEY_ID_BYTES, crypto_sign_BYTES);
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) {
        return std::unexpected("the signature's trusted comment is not signed");
    }
    std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
    return sig;
}

} // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    // Repeated calls do no harm: sodium_init returns 1 when the library is already set up, and
    // only a negative result is a failure.
    if (sodium_init() < 0) {
        return std::unexpected("the cryptography library could not start");
    }
    // Four characters decode to three bytes, and the extra three cover an incomplete last group. A
    // 56-character key line gets 56 / 4 * 3 + 3 = 45 bytes for its 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // The listed blanks are skipped. Given an end pointer, the decoder stops at the first
    // character it cannot use without failing, so the end must be compared to catch text after the
    // base64.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected("not base64 text");
    }
    out.resize(length);
    return out;
}

std::expected<std::string, std::string> verify(std::span<const std::uint8_t> data,
                                               std::string_view signature_file,
                                               std::string_view public_key_file) {
    if (sodium_init() < 0) {
        return std::unexpected("the cryptography library could not start");
    }
    const PublicKey key = TRY(read_public_key(public_key_file));
    Signature sig = TRY(read_signature(signature_file));
    // Comparing the ids first gives a package signed with another key its own message, not the one
    // for a mismatch.
    if (sig.key_id != key.id) {
        return std::unexpected("the package was signed with another key");
    }
    bool good = false;
    if (sig.prehashed) {
        // The hash is unkeyed and of the greatest length the library offers; the length must match
        // the signer's, as a shorter hash has different bytes.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        good = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                           key.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                           key.key.data()) == 0;
    }
    if (!good) {
        return std::unexpected("the package does not match its signature");
    }
    // Rebuilds the signed message: the raw signature bytes first, then the comment without its
    // prefix. Another order or a changed blank would fail the check.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return std::unexpected("the signature's trusted comment does not match its signature");
    }
    return std::move(sig.trusted_comment);
}

// Looks for a whole blank-separated word "version:" plus the version. For "1.2", the comment
// "file:a version:1.2" matches, while "version:1.2.3" does not, since the rest of the word must be
// equal and not just begin alike.
bool names_version(std::string_view trusted_comment, std::string_view version) {
    constexpr std::string_view blanks = " \t";
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const auto start = trusted_comment.find_first_not_of(blanks, at);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = trusted_comment.find_first_of(blanks, start);
        // The last word has no blank after it and runs to the end of the comment.
        if (end == std::string_view::npos) {
            end = trusted_comment.size();
        }
        const auto word = trusted_comment.substr(start, end - start);
        if (word.starts_with("version:") && word.substr(8) == version) {
            return true;
        }
        at = end;
    }
    return false;
}

} // namespace shell::minisign
