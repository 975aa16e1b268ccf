#include "app/core/session_guard.h"

#include <functional>

namespace {

std::pair<std::size_t, std::size_t> fingerprint(std::string_view text) {
    return {text.size(), std::hash<std::string_view>{}(text)};
}

} // namespace

void GuardedSession::evaluated(std::string_view id, SharedText text) {
    if (!text) {
        return;
    }
    // A replaced text is let go after the slot's lock is released (it may be the last holder of
    // a large text). Only the session lock's takers ever wait for this lock, never the main
    // thread, so hashing a replaced text under it is fine.
    SharedText replaced = std::move(text);
    std::lock_guard lock(slot_mutex_);
    for (auto& waiting : slot_) {
        if (waiting.id == id) {
            waiting.replaced.push_back(fingerprint(*waiting.text));
            std::swap(waiting.text, replaced);
            return;
        }
    }
    slot_.push_back(Waiting{std::string(id), std::move(replaced), {}});
}

state::Locked<Session> state::lock(GuardedSession& guarded) {
    Locked<Session> session = lock(guarded.session_);
    std::vector<GuardedSession::Waiting> waiting;
    {
        std::lock_guard slot(guarded.slot_mutex_);
        waiting.swap(guarded.slot_);
    }
    for (const auto& [id, text, replaced] : waiting) {
        // A replaced text that was the file's text counts as shown, as it would have had it been
        // recorded on its own.
        if (const SheetState* known = session->find(id)) {
            for (const auto& print : replaced) {
                if (print == fingerprint(known->disk)) {
                    session->evaluated(id, std::string_view(known->disk));
                    break;
                }
            }
        }
        session->evaluated(id, text);
    }
    return session;
}
