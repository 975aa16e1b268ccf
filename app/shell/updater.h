// The updater service: the release document from the update server over HTTPS (libcurl, the
// system's certificate authorities), the package download with its minisign signature check,
// and the install of an application image. No GTK here: it is tested on its own against a local
// server.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/semver.h"
#include "app/host/updater.h"

namespace shell {

struct UpdaterSettings {
    std::string endpoint;   // https address of the release document
    std::string public_key; // base64 of the minisign public-key file
    bool require_signed_version = true;
    config::SemVer running_version;
    // Platform keys of this build, tried in order ("linux-x86_64-appimage", "linux-x86_64").
    std::vector<std::string> platform_keys;
    // Caps on what is read from the server, so a hostile server cannot exhaust memory.
    std::size_t max_document_bytes = 1024 * 1024;
    std::size_t max_package_bytes = 512u * 1024 * 1024;
    // The application image this program runs from (running_image()); none for a program that
    // the system's package manager or a build folder holds.
    std::optional<std::string> image_path;
    // The command line to start the new program with, its own path first.
    std::vector<std::string> arguments;
};

// The platform keys of the machine this was built for, most specific first.
std::vector<std::string> default_platform_keys();

// What the release document offers for this computer.
struct ReleaseDocument {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature; // base64 of the .minisig file
};

// Reads a successful answer's body. Not JSON: unreachable; JSON that is not a readable release
// document: unreadable answer; nothing for these platform keys: no platform.
host::UpdateResult<ReleaseDocument> read_release_document(std::string_view body,
                                                          std::span<const std::string> keys);

// Checks a downloaded package against the signature of the release document.
host::UpdateResult<void> check_package(std::span<const std::uint8_t> package,
                                       const ReleaseDocument& release,
                                       const UpdaterSettings& settings);

// Replaces the file at `image` with `package`: written beside it under a new name, made
// executable, flushed and renamed over it, so the old image is never left half-written.
std::expected<void, std::string> replace_image(const std::string& image,
                                               std::span<const std::uint8_t> package);

// Marks every descriptor above standard error close-on-exec, so a program this process turns
// into by exec gets only standard input, output and error from it.
void mark_descriptors_close_on_exec();

// The service itself.
std::shared_ptr<host::Updater> make_updater(UpdaterSettings settings);

} // namespace shell
