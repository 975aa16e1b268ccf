/*
 * Tracks two texts per sheet, the file's and the editor's, and derives from their difference what
 * is unsaved. A sheet enters through `loaded`; `evaluated` then replaces its editor text, while
 * `saved` and `changed_on_disk` replace its file text, and none of these three creates an entry.
 * `from_outside` moves with them: set by a foreign file text the editor doesn't hold, cleared once
 * the two texts meet or the core writes. `switch_folder` empties the session and hands back what
 * is still to be written.
 */
#include "app/core/session.h"

void Session::set_current(std::optional<std::string_view> id) {
    if (id) {
        current_id_ = std::string(*id);
    } else {
        current_id_.reset();
    }
}

void Session::loaded(std::string_view id, std::string_view text) {
    entries_.insert_or_assign(std::string(id), SheetState{std::string(text), nullptr});
}

void Session::saved(std::string_view id, std::string_view text) {
    if (auto it = entries_.find(id); it != entries_.end()) {
        it->second.disk = text;
        it->second.from_outside = false;
    }
}

void Session::evaluated(std::string_view id, std::string_view text) {
    evaluated(id, std::make_shared<const std::string>(text));
}

void Session::evaluated(std::string_view id, SharedText text) {
    if (closing_ || !text) {
        return;
    }
    if (auto it = entries_.find(id); it != entries_.end()) {
        // Compared before the move below, which leaves `text` null.
        const bool shows_disk = it->second.disk == *text;
        it->second.edits = std::move(text);
        if (shows_disk) {
            it->second.from_outside = false; // the editor shows the file's text now
        }
    }
}

bool Session::changed_on_disk(std::string_view id, std::string_view text) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.disk == text) {
        return false;
    }
    SheetState& state = it->second;
    state.disk = text;
    // With edits "v4", a file text "v5" sets the flag and is told; "v4" clears it, as the editor
    // holds that text already.
    state.from_outside = !(state.edits && *state.edits == text);
    return state.from_outside;
}

std::optional<std::string> Session::reopen_edits(std::string_view id, std::string_view text) const {
    const auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.unsaved() || it->second.disk != text) {
        return std::nullopt;
    }
    return std::string(*it->second.edits);
}

void Session::removed(std::string_view id) {
    if (auto it = entries_.find(id); it != entries_.end()) {
        entries_.erase(it);
    }
    if (current_id_ && *current_id_ == id) {
        current_id_.reset();
    }
}

void Session::renamed(std::string_view old_id, std::string_view new_id) {
    if (auto it = entries_.find(old_id); it != entries_.end()) {
        // Taken out and erased before the insert, so that renaming a sheet to its own id keeps its
        // state.
        SheetState state = std::move(it->second);
        entries_.erase(it);
        entries_.insert_or_assign(std::string(new_id), std::move(state));
    }
    if (current_id_ && *current_id_ == old_id) {
        current_id_ = std::string(new_id);
    }
}

std::vector<Session::IdText> Session::switch_folder(std::optional<std::string> leaving) {
    // The main page leaves a folder within moments; a few folders left in quick turns are enough.
    constexpr std::size_t MOST_LEFT = 4;
    // Copied out before `entries_` is moved away below.
    std::vector<IdText> pending = closing_ ? std::vector<IdText>{} : unsaved();
    if (leaving) {
        auto sheets = std::make_shared<Session>();
        sheets->entries_ = std::move(entries_);
        sheets->current_id_ = std::move(current_id_);
        left_.insert(left_.begin(), Left{std::move(*leaving), std::move(sheets)});
        if (left_.size() > MOST_LEFT) {
            left_.pop_back();
        }
    }
    // A moved-from optional still holds a value, so the open sheet must be reset even after the
    // move above.
    entries_.clear();
    current_id_.reset();
    return pending;
}

std::vector<Session::IdText> Session::unsaved() const {
    std::vector<IdText> pairs;
    for (const auto& [id, state] : entries_) {
        if (state.unsaved()) {
            pairs.emplace_back(id, *state.edits);
        }
    }
    return pairs;
}

const SheetState* Session::find(std::string_view id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}
