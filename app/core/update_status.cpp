/*
 * Turns the update status into the JSON the pages get and works out which status follows a query
 * of the server. `after_check` changes nothing itself: its caller passes in the old check time,
 * the held release and the wall clock, then stores the returned status and starts the download if
 * told to. The two readers of `Updates` copy their value out under its lock, so a caller holds no
 * lock afterwards.
 */
#include "app/core/update_status.h"

#include <nlohmann/json.hpp>

#include "app/core/updates.h"

std::string_view to_json_word(UpdateState state) {
    switch (state) {
    case UpdateState::Idle:
        return "idle";
    case UpdateState::Checking:
        return "checking";
    case UpdateState::UpToDate:
        return "up-to-date";
    case UpdateState::Downloading:
        return "downloading";
    case UpdateState::Ready:
        return "ready";
    case UpdateState::Error:
        return "error";
    }
    // Reached only by a value that is none of the enumerators, as each case above returns.
    return "idle";
}

std::string UpdateStatus::to_json() const {
    const auto text = [](const std::optional<std::string>& value) -> nlohmann::ordered_json {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json json;
    json["state"] = to_json_word(state);
    json["version"] = text(version);
    json["notes"] = text(notes);
    json["error"] = text(error);
    json["checkedAt"] = checked_at ? nlohmann::ordered_json(*checked_at) : nullptr;
    // With the `replace` handler, invalid UTF-8 in the notes or the error becomes U+FFFD; the
    // default handler would throw here.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UpdateStatus::AfterCheck UpdateStatus::after_check(std::optional<std::uint64_t> checked_at,
                                                   const std::optional<Found>& held,
                                                   const Outcome& outcome, std::uint64_t now_ms) {
    // Reads `held` without a test, so it may be called only where a release is held.
    const auto ready = [&](std::optional<std::uint64_t> at) {
        return UpdateStatus{UpdateState::Ready, held->version, held->notes, std::nullopt, at};
    };
    if (std::holds_alternative<Outcome::UpToDate>(outcome.value)) {
        if (held) {
            return {ready(now_ms), false};
        }
        return {
            UpdateStatus{UpdateState::UpToDate, std::nullopt, std::nullopt, std::nullopt, now_ms},
            false};
    }
    if (const auto* available = std::get_if<Outcome::Available>(&outcome.value)) {
        // Versions alone are compared: the same version with new notes keeps the held notes and
        // isn't downloaded again.
        if (held && held->version == available->found.version) {
            return {ready(now_ms), false};
        }
        return {UpdateStatus{UpdateState::Downloading, available->found.version,
                             available->found.notes, std::nullopt, now_ms},
                true};
    }
    const auto& failed = std::get<Outcome::Failed>(outcome.value);
    // The failure message is dropped here, since the held release can still be installed.
    if (held) {
        return {ready(checked_at), false};
    }
    return {
        UpdateStatus{UpdateState::Error, std::nullopt, std::nullopt, failed.message, checked_at},
        false};
}

Updates::Updates() = default;
Updates::~Updates() = default;

UpdateStatus Updates::status() const {
    return *state::lock(current_status);
}

std::optional<std::chrono::steady_clock::duration> Updates::since_last_check() const {
    const auto last = *state::lock(last_check);
    if (!last) {
        return std::nullopt;
    }
    return clock->now() - *last;
}
