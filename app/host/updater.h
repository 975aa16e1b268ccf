// The updater service as the core sees it: asks the update server for a newer release, downloads
// and verifies its package, installs it and starts the new program. The network, the release
// document and the signature check are the service's; the core decides when to ask and what the
// answers mean for the user. Every call blocks: callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The kinds of failure the core tells apart; everything else is `other`.
enum class UpdateFailureKind {
    unreadable_answer, // JSON, but not a release document the service can read
    no_release,        // no successful answer with a release document (e.g. 404, 500)
    unreachable,       // request or transfer failed, the body is not JSON, a package answer failed
    no_platform,       // the release document has nothing for this computer
    signature,         // the package's signature is unreadable, wrong, or names another version
    other,
};

struct UpdateFailure {
    UpdateFailureKind kind = UpdateFailureKind::other;
    std::string description; // the service's own words, for standard error and some messages
};

template <class T> using UpdateResult = std::expected<T, UpdateFailure>;

// A release the server offered: newer than the running version. The core reads its version and
// notes and hands it back to download and install it; the rest is the service's.
class Release {
public:
    virtual ~Release() = default;
    virtual const std::string& version() const = 0;
    virtual const std::optional<std::string>& notes() const = 0;
};

class Updater {
public:
    virtual ~Updater() = default;

    // Asks the server. Nothing when nothing newer is offered (a 204 answer, or an offered
    // version that is not newer than the running one).
    virtual UpdateResult<std::shared_ptr<const Release>> query() = 0;

    // Downloads the release's package and checks its signature against the update key. The
    // bytes returned are verified.
    virtual UpdateResult<std::vector<std::uint8_t>> download(const Release& release) = 0;

    // Replaces the installed program with the verified package. Fails with a description when
    // this copy of the program cannot be replaced (nothing is touched then).
    virtual std::expected<void, std::string> install(const Release& release,
                                                     const std::vector<std::uint8_t>& package) = 0;

    // Starts the installed program again with the arguments of this run. Called after the exit
    // save, as the last thing before this process ends.
    virtual std::expected<void, std::string> relaunch() = 0;
};

// Where the core gets the updater service from. Abstract so it can be replaced in tests
// (app/host/testing/fake_updates.h); the real implementation is the GTK host.
class Updates {
public:
    virtual ~Updates() = default;

    // The updater service, built from the program's configuration. Blocking work: call it from
    // the blocking pool. A shell without one fails with a failure of kind other.
    virtual UpdateResult<std::shared_ptr<Updater>> updater() {
        return std::unexpected(
            UpdateFailure{UpdateFailureKind::other, "updates are not available in this shell"});
    }
};

} // namespace host
