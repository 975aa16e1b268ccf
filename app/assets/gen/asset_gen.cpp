// Asset generator: compiles the built page files into a C++ source holding the asset store's
// tables (see app/assets/asset_store.h).
//
// Usage: mirel-asset-gen --function NAME --output FILE DIR
//
// Every regular file under DIR becomes an entry keyed "/" + its path relative to DIR, stored
// Brotli-compressed (quality 11). Every ".js" file's decoded content is hashed into the global
// script hashes ("'sha256-" + base64 of its SHA-256 + "'", sorted); every ".html" page gets the
// hashes of its inline scripts. The source defines `assets::AssetStore assets::NAME()`.
// The output is written only when its content changes.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string content;
    std::string compressed;
};

void fail(const std::string& message) {
    std::cerr << "mirel-asset-gen: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fail("cannot read " + path.string());
    }
    return data;
}

// The smallest window that holds the whole file: the decoder allocates a ring buffer of the
// window's size on every request, so a 4 MiB default window would cost far more than the file.
int window_bits(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) {
        ++bits;
    }
    return bits;
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits(data.size()), BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("compression failed");
    }
    out.resize(size);
    return out;
}

// "'sha256-" + standard base64 of the SHA-256 digest + "'", as a policy source.
std::string script_hash(std::string_view script) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The contents of the page's inline scripts: <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string text = lower(html);
    std::size_t at = 0;
    while ((at = text.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = text.find('>', at);
        if (tag_end == std::string::npos) {
            break;
        }
        std::string_view tag(text.data() + at, tag_end - at);
        std::size_t close = text.find("</script", tag_end);
        if (close == std::string::npos) {
            break;
        }
        bool has_src = tag.find(" src=") != std::string_view::npos ||
                       tag.find("\tsrc=") != std::string_view::npos ||
                       tag.find("\nsrc=") != std::string_view::npos;
        if (!has_src) {
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        }
        at = close;
    }
    return scripts;
}

std::string cxx_literal(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string generate(const std::string& function, std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<std::string> hashes;
    for (const auto& e : entries) {
        if (e.key.ends_with(".js") || e.key.ends_with(".mjs")) {
            hashes.push_back(script_hash(e.content));
        }
    }
    std::sort(hashes.begin(), hashes.end());

    std::ostringstream out;
    out << "// Generated by mirel-asset-gen from the page build. Do not edit.\n"
        << "#include \"app/assets/asset_store.h\"\n\n"
        << "#include <cstdint>\n\n"
        << "namespace assets {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << ": " << entries[i].content.size() << " bytes, "
            << entries[i].compressed.size() << " stored\n";
        out << "constexpr std::uint8_t kData" << i << "[] = {";
        const std::string& data = entries[i].compressed;
        for (std::size_t j = 0; j < data.size(); ++j) {
            out << (j % 24 == 0 ? "\n" : "")
                << static_cast<unsigned>(static_cast<unsigned char>(data[j])) << ',';
        }
        out << "\n};\n";
    }
    out << "\nconstexpr AssetFile kFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {" << cxx_literal(entries[i].key) << ", kData" << i << ", "
            << entries[i].content.size() << "},\n";
    }
    out << "};\n\n";

    auto write_list = [&](const std::string& name, const std::vector<std::string>& items) {
        if (items.empty()) {
            return;
        }
        out << "constexpr std::string_view " << name << "[] = {\n";
        for (const auto& item : items) {
            out << "    " << cxx_literal(item) << ",\n";
        }
        out << "};\n\n";
    };
    write_list("kScriptHashes", hashes);

    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (const auto& e : entries) {
        if (e.key.ends_with(".html")) {
            std::vector<std::string> page_hashes;
            for (const auto& script : inline_scripts(e.content)) {
                page_hashes.push_back(script_hash(script));
            }
            std::sort(page_hashes.begin(), page_hashes.end());
            pages.emplace_back(e.key, std::move(page_hashes));
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        write_list("kPage" + std::to_string(i), pages[i].second);
    }
    if (!pages.empty()) {
        out << "constexpr PageHashes kPages[] = {\n";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            out << "    {" << cxx_literal(pages[i].first) << ", "
                << (pages[i].second.empty() ? std::string("{}") : "kPage" + std::to_string(i))
                << "},\n";
        }
        out << "};\n\n";
    }

    out << "} // namespace\n\n"
        << "AssetStore " << function << "() {\n"
        << "    return AssetStore(" << (entries.empty() ? "{}" : "kFiles") << ", "
        << (hashes.empty() ? "{}" : "kScriptHashes") << ", " << (pages.empty() ? "{}" : "kPages")
        << ");\n"
        << "}\n\n"
        << "} // namespace assets\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    std::string function;
    std::string output;
    std::optional<fs::path> dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--function" && i + 1 < argc) {
            function = argv[++i];
        } else if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (!arg.starts_with("--") && !dir) {
            dir = arg;
        } else {
            fail("usage: mirel-asset-gen --function NAME --output FILE DIR");
        }
    }
    if (function.empty() || output.empty() || !dir) {
        fail("usage: mirel-asset-gen --function NAME --output FILE DIR");
    }
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) {
        fail(dir->string() + " is not a folder");
    }

    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        std::string key = "/" + fs::relative(it->path(), *dir).generic_string();
        std::string content = read_file(it->path());
        std::string compressed = compress(content);
        entries.push_back({std::move(key), std::move(content), std::move(compressed)});
    }
    if (ec) {
        fail("cannot list " + dir->string() + ": " + ec.message());
    }

    std::string source = generate(function, entries);
    if (fs::exists(output) && read_file(output) == source) {
        return 0;
    }
    std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << source;
        out.close();
        if (!out) {
            fail("cannot write " + temp);
        }
    }
    fs::rename(temp, output, ec);
    if (ec) {
        fail("cannot write " + output + ": " + ec.message());
    }
    return 0;
}
