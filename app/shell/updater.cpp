/*
 * Finds, fetches, checks and installs a newer version of the program, then restarts into it.
 * query() reads the release document and hands out a release only when it is newer; download()
 * takes that release and returns the package bytes once check_package() accepts them; install()
 * writes those bytes over the application image, and relaunch() turns the process into the new
 * program. The calls belong in that order, because download() and install() need what the call
 * before returned. The updater object keeps only its settings between calls. Both requests go
 * through get().
 */
#include "app/shell/updater.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/minisign.h"
#include "expected/try.h"

namespace shell {

namespace {

using host::UpdateFailure;
using host::UpdateFailureKind;

// Returns std::unexpected rather than a full result, so functions with different value types can
// all return it directly.
std::unexpected<UpdateFailure> failure(UpdateFailureKind kind, std::string description) {
    return std::unexpected(UpdateFailure{kind, std::move(description)});
}

// The status stays 0 when no response arrived. An error status such as 404 is still an answer
// here; the callers of get() judge it.
struct Answer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// What write_body() needs during a transfer. `body` points into the Answer of the running get()
// call, so the sink is valid only as long as that is.
struct Sink {
    std::vector<std::uint8_t>* body;
    std::size_t cap;
    // Tells our own stop at the cap from other transfer errors, as libcurl reports only a failed
    // write for it.
    bool too_large = false;
};

// Called by libcurl for each piece of the body. Returning a count other than the one handed in
// makes libcurl abort the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Checked before the insert, so the body never grows past the cap. With a cap of 1000 and 900
    // bytes held, a piece of 100 still fits and one of 101 ends the transfer.
    if (sink->body->size() + n > sink->cap) {
        sink->too_large = true;
        return 0; // ends the transfer
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

// The certificate authorities: SSL_CERT_FILE and SSL_CERT_DIR when set, the system's bundle
// otherwise.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The few functions of libcurl the updater uses. The library is loaded with the first request,
// not with the program: it brings the TLS libraries, whose loading and set-up would only delay
// every start.
struct Curl {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    // Variadic, so the compiler doesn't convert the argument to what the option expects: numeric
    // options need a long, hence the L suffixes in get().
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* curl);
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
    void (*slist_free_all)(curl_slist* list);
    void (*easy_cleanup)(CURL* curl);
    const char* (*easy_strerror)(CURLcode code);
};

// Loads and starts the library once; it stays loaded for the rest of the run. None when it is
// not installed, lacks a function or does not start.
const Curl* load_curl() {
    // The initialiser of a static local runs once, even with several threads calling. A failure is
    // kept too: after a null result, later calls return null without trying again.
    static const Curl* const loaded = []() -> const Curl* {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
        // the library's symbols from being used to resolve those of libraries loaded later.
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return nullptr;
        }
        // Static, because the pointer returned below outlives this lambda.
        static Curl curl;
        auto look_up = [handle](auto& function, const char* symbol) {
            // Casts to the type of the field passed in, so the field's declaration in Curl must
            // match libcurl's own signature; nothing checks it.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                dlsym(handle, symbol));
            return function != nullptr;
        };
        // The chain stops at the first missing function. global_init stands last, so it is called
        // only when the whole table is filled.
        if (!look_up(curl.global_init, "curl_global_init") ||
            !look_up(curl.easy_init, "curl_easy_init") ||
            !look_up(curl.slist_append, "curl_slist_append") ||
            !look_up(curl.easy_setopt, "curl_easy_setopt") ||
            !look_up(curl.easy_perform, "curl_easy_perform") ||
            !look_up(curl.easy_getinfo, "curl_easy_getinfo") ||
            !look_up(curl.slist_free_all, "curl_slist_free_all") ||
            !look_up(curl.easy_cleanup, "curl_easy_cleanup") ||
            !look_up(curl.easy_strerror, "curl_easy_strerror") ||
            curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return nullptr;
        }
        return &curl;
    }();
    return loaded;
}

// One HTTPS GET. Only https is spoken, also after a redirect; a silent server ends the
// transfer after a minute without data.
host::UpdateResult<Answer> get(const std::string& url, const char* accept, std::size_t cap) {
    // The first request pays for loading the library here; later ones get the stored pointer.
    const Curl* const lib = load_curl();
    if (lib == nullptr) {
        return failure(UpdateFailureKind::other, "the HTTP library could not start");
    }
    CURL* curl = lib->easy_init();
    if (curl == nullptr) {
        return failure(UpdateFailureKind::other, "the HTTP library could not start");
    }
    Answer answer;
    // The transfer writes straight into answer.body through this sink, so both must live until
    // easy_perform() is done.
    Sink sink{&answer.body, cap};
    const std::string accept_header = fmt::format("Accept: {}", accept);
    // libcurl doesn't copy the header list, so it is freed only after the transfer.
    curl_slist* headers = lib->slist_append(nullptr, accept_header.c_str());
    const std::string ca_file = env_or("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
    const std::string ca_dir = env_or("SSL_CERT_DIR", "/etc/ssl/certs");
    // Starts empty, so that the message below can tell whether libcurl wrote a text into it.
    char error[CURL_ERROR_SIZE] = {};
    lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // The sixth redirect in a row fails the transfer.
    lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(curl, CURLOPT_USERAGENT, "Mirel-updater");
    lib->easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    lib->easy_setopt(curl, CURLOPT_CAPATH, ca_dir.c_str());
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host that was asked for.
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Works with the next line: below 1 byte per second for 60 seconds ends the transfer. There is
    // no limit on the total time, so a large package on a slow line can still finish.
    lib->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // Keeps libcurl from using signals for its timeouts, which could disturb other threads.
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = lib->easy_perform(curl);
    // Must come before easy_cleanup(), which frees the handle the status is read from.
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    lib->slist_free_all(headers);
    lib->easy_cleanup(curl);
    // Looked at before `code`: stopping at the cap also sets a write error, whose text wouldn't
    // tell the user about the size.
    if (sink.too_large) {
        return failure(UpdateFailureKind::unreachable,
                       fmt::format("the answer from {} is larger than {} bytes", url, cap));
    }
    if (code != CURLE_OK) {
        // The error buffer has the more detailed text, but libcurl doesn't fill it for each
        // failure; then the general text for the code is used.
        return failure(UpdateFailureKind::unreachable,
                       fmt::format("{}: {}", url, *error ? error : lib->easy_strerror(code)));
    }
    return answer;
}

// get() throws when the value isn't a string, so callers check is_string() first.
std::string text_of(const nlohmann::json& value) {
    return value.get<std::string>();
}

// Carries the whole release document behind the host's Release interface, so that download() finds
// the URL and signature that came with the version the user was shown.
class Offered final : public host::Release {
public:
    explicit Offered(ReleaseDocument document) : document_(std::move(document)) {}
    const std::string& version() const override { return document_.version; }
    const std::optional<std::string>& notes() const override { return document_.notes; }
    const ReleaseDocument& document() const { return document_; }

private:
    ReleaseDocument document_;
};

class CurlUpdater final : public host::Updater {
public:
    explicit CurlUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    host::UpdateResult<std::shared_ptr<const host::Release>> query() override {
        if (!settings_.endpoint.starts_with("https://")) {
            return failure(
                UpdateFailureKind::other,
                fmt::format("the update endpoint {} is not an https address", settings_.endpoint));
        }
        const Answer answer =
            TRY(get(settings_.endpoint, "application/json", settings_.max_document_bytes));
        // 204 means the server has nothing to offer. That is a null release, not a failure, and
        // there is no body to read.
        if (answer.status == 204) {
            return nullptr;
        }
        if (answer.status < 200 || answer.status > 299) {
            return failure(UpdateFailureKind::no_release,
                           fmt::format("the update server answered with status {}", answer.status));
        }
        const std::string_view body(reinterpret_cast<const char*>(answer.body.data()),
                                    answer.body.size());
        auto document = TRY(read_release_document(body, settings_.platform_keys));
        // read_release_document() has parsed the version already but keeps only its text; the
        // comparison needs the parsed value.
        const auto offered = config::SemVer::parse(document.version);
        if (!offered) {
            return failure(UpdateFailureKind::unreadable_answer,
                           fmt::format("the release's version {} is not a semantic version: {}",
                                       document.version, offered.error()));
        }
        // Only a strictly newer version is offered. Running 0.3.0, an offer of 0.3.0 or 0.2.9
        // gives null, so the updater never goes back to an older version.
        if (!(*offered > settings_.running_version)) {
            return nullptr;
        }
        return std::make_shared<const Offered>(std::move(document));
    }

    host::UpdateResult<std::vector<std::uint8_t>> download(const host::Release& release) override {
        // The cast isn't checked at run time: `release` must be one that query() returned, as
        // other Release types have no document().
        const auto& document = static_cast<const Offered&>(release).document();
        Answer answer =
            TRY(get(document.url, "application/octet-stream", settings_.max_package_bytes));
        if (answer.status < 200 || answer.status > 299) {
            return failure(UpdateFailureKind::unreachable,
                           fmt::format("the package at {} answered with status {}", document.url,
                                       answer.status));
        }
        // Nothing of the package leaves this function before its signature has been checked
        // against the document.
        TRY(check_package(answer.body, document, settings_));
        // A member of a local isn't moved by a plain return; without std::move the package, up to
        // 512 MiB by default, would be copied.
        return std::move(answer.body);
    }

    // The release isn't used and the bytes aren't checked again, so `package` must be what
    // download() returned.
    std::expected<void, std::string> install(const host::Release&,
                                             const std::vector<std::uint8_t>& package) override {
        if (!settings_.image_path) {
            return std::unexpected(
                "this copy of Mirel doesn't run from an application image; the system's "
                "package manager updates it");
        }
        return replace_image(*settings_.image_path, package);
    }

    // Returns only when the start failed; on success the new program has taken over this process,
    // with the same process id.
    std::expected<void, std::string> relaunch() override {
        // After install() the image path leads to the new file. Without an image, /proc/self/exe
        // starts the binary that is running now.
        const std::string program =
            settings_.image_path ? *settings_.image_path : std::string("/proc/self/exe");
        // execv() wants writable char pointers and a null at the end. They point into `arguments`,
        // which must not change from here on. Two arguments give three entries, the last one null.
        std::vector<char*> argv;
        std::vector<std::string> arguments = settings_.arguments;
        if (arguments.empty()) {
            arguments.push_back(program);
        }
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // exec discards what is still in the stdio buffers, so they are written out first.
        std::fflush(nullptr);
        // The new program starts with none of our descriptors (also those libraries opened
        // without close-on-exec), and the session bus sees this instance's name released.
        mark_descriptors_close_on_exec();
        ::execv(program.c_str(), argv.data());
        return std::unexpected(fmt::format("couldn't start {}: {}", program, std::strerror(errno)));
    }

private:
    UpdaterSettings settings_;
};

} // namespace

void mark_descriptors_close_on_exec() {
    // Only sets the flag and closes nothing, so the descriptors still work if the exec fails and
    // this program goes on.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11: each open descriptor, as /proc lists them.
    std::error_code error;
    // The numbers are collected first: the listing has a descriptor of its own, which is closed
    // again once the loop ends. fcntl() then fails for that number, and it is skipped below.
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        open.push_back(std::atoi(entry.path().filename().c_str()));
    }
    for (const int fd : open) {
        if (fd > 2) {
            if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

std::vector<std::string> default_platform_keys() {
#if defined(__x86_64__)
    // The order matters: read_release_document() takes the first key the document has, so an entry
    // made for the application image wins over the general one.
    return {"linux-x86_64-appimage", "linux-x86_64"};
#elif defined(__aarch64__)
    return {"linux-aarch64-appimage", "linux-aarch64"};
#else
    return {"linux-unknown"};
#endif
}

host::UpdateResult<ReleaseDocument> read_release_document(std::string_view body,
                                                          std::span<const std::string> keys) {
    // The `false` turns exceptions off; broken JSON comes back as a discarded value instead.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        return failure(UpdateFailureKind::unreachable, "the update server's answer is not JSON");
    }
    const auto unreadable = [](std::string what) {
        return failure(UpdateFailureKind::unreadable_answer,
                       fmt::format("the release document {}", what));
    };
    if (!json.is_object()) {
        return unreadable("is not a JSON object");
    }
    ReleaseDocument document;
    // "name" is read only when "version" is missing. A "version" of the wrong type, such as the
    // number 3, is an error even if a "name" is there.
    auto version = json.find("version");
    if (version == json.end()) {
        version = json.find("name");
    }
    if (version == json.end() || !version->is_string()) {
        return unreadable("has no version");
    }
    document.version = text_of(*version);
    if (!config::SemVer::parse(document.version)) {
        return unreadable(
            fmt::format("names the version {}, which is not a semantic version", document.version));
    }
    // Notes that are missing or null leave document.notes empty; notes of another type refuse the
    // whole document.
    if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
        if (!notes->is_string()) {
            return unreadable("has notes that are not text");
        }
        document.notes = text_of(*notes);
    }
    // Points to the object that holds "url" and "signature": the document itself when it has no
    // "platforms", otherwise the entry for this computer.
    const nlohmann::json* package = &json;
    if (const auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) {
            return unreadable("has platforms that are not an object");
        }
        package = nullptr;
        // Goes by the order of `keys`, not by the order in the document.
        for (const auto& key : keys) {
            if (const auto entry = platforms->find(key); entry != platforms->end()) {
                package = &*entry;
                break;
            }
        }
        // Once "platforms" is there, a URL at the top level is not used as a substitute.
        if (package == nullptr) {
            return failure(UpdateFailureKind::no_platform,
                           fmt::format("the release {} has no package for {}", document.version,
                                       keys.empty() ? std::string("this platform") : keys[0]));
        }
        if (!package->is_object()) {
            return unreadable("has a platform entry that is not an object");
        }
    }
    const auto url = package->find("url");
    const auto signature = package->find("signature");
    if (url == package->end() || !url->is_string() || signature == package->end() ||
        !signature->is_string()) {
        return unreadable("has no package URL or no signature");
    }
    document.url = text_of(*url);
    document.signature = text_of(*signature);
    return document;
}

// The kind of failure tells who is at fault: a bad signature or package gives `signature`, an
// unreadable key in our own settings gives `other`.
host::UpdateResult<void> check_package(std::span<const std::uint8_t> package,
                                       const ReleaseDocument& release,
                                       const UpdaterSettings& settings) {
    const auto refused = [](std::string why) {
        return failure(UpdateFailureKind::signature, std::move(why));
    };
    auto signature = minisign::decode_base64(release.signature);
    if (!signature) {
        return refused("the package's signature is not base64 text");
    }
    auto key = minisign::decode_base64(settings.public_key);
    if (!key) {
        return failure(UpdateFailureKind::other, "the update key is not base64 text");
    }
    auto trusted = minisign::verify(package, *signature, *key);
    if (!trusted) {
        return refused(trusted.error());
    }
    // A valid signature alone doesn't say which version was signed. Without this step an old
    // package with its genuine signature could be listed as a newer version and be installed.
    if (settings.require_signed_version && !minisign::names_version(*trusted, release.version)) {
        return refused(
            fmt::format("the package's signature doesn't name version {}", release.version));
    }
    return {};
}

std::expected<void, std::string> replace_image(const std::string& image,
                                               std::span<const std::uint8_t> package) {
    namespace fs = std::filesystem;
    const fs::path target(image);
    // A bare file name has an empty parent path; "." stands for it. The new file must be in the
    // target's folder, because rename() can't cross file systems.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const auto describe = [&](std::string_view step) {
        return std::unexpected(
            fmt::format("couldn't {} {}: {}", step, image, std::strerror(errno)));
    };
    std::random_device random;
    int fd = -1;
    fs::path staged;
    // Tries up to 16 random names, and again only when the name is taken. The names look like
    // ".Mirel.AppImage.0123abcd89ef4567.new".
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        staged = folder / fmt::format(".{}.{:08x}{:08x}.new", target.filename().string(), random(),
                                      random());
        // O_EXCL guarantees a file created by this call, never an existing one. Mode 0600 keeps it
        // private and not executable until it is complete.
        fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return describe("write the new version beside");
        }
    }
    if (fd < 0) {
        return describe("write the new version beside");
    }
    const auto fail = [&](std::string_view step) {
        // The message is made first, because close() and unlink() can change errno.
        auto error = describe(step);
        ::close(fd);
        ::unlink(staged.c_str());
        return error;
    };
    std::size_t written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from `written`; an interrupted
    // call is repeated.
    while (written < package.size()) {
        const ssize_t n = ::write(fd, package.data() + written, package.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write the new version of");
        }
        written += static_cast<std::size_t>(n);
    }
    // Unlike the mode given to open(), this one isn't reduced by the umask.
    if (::fchmod(fd, 0755) != 0) {
        return fail("make executable the new version of");
    }
    // The contents must reach the disk before the rename does; otherwise a power cut could leave
    // the image's name on an incomplete file.
    if (::fsync(fd) != 0) {
        return fail("flush the new version of");
    }
    // Some file systems report a failed write only at close, so this too is checked before the old
    // image is given up.
    if (::close(fd) != 0) {
        fd = -1;
        ::unlink(staged.c_str());
        return describe("flush the new version of");
    }
    // The switch happens in one step: the name leads to the old file or to the new one. A program
    // running from the old file keeps its contents.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        auto error = describe("replace");
        ::unlink(staged.c_str());
        return error;
    }
    // Flushes the folder entry, so that the rename survives a power cut. The result is ignored
    // because the new image is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::shared_ptr<host::Updater> make_updater(UpdaterSettings settings) {
    // The updater holds its own settings; later changes to the caller's object don't reach it.
    return std::make_shared<CurlUpdater>(std::move(settings));
}

} // namespace shell
