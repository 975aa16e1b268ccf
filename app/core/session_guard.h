#pragma once

// The session behind its lock, with a small hand-over slot in front of it for the editor texts
// that `evaluate` records. `evaluate` runs on the main thread, and the session lock is held
// across file work (a save's flushes, a move to the trash, the exit save), so `evaluate` never
// takes it: it leaves the text in the slot, under a lock of the slot's own that no file work is
// ever done under, and whoever takes the session lock next takes the waiting texts in
// first. So everything that reads the editor texts (a save, the exit save, a reopen, a folder
// switch, the watcher) sees them exactly as if `evaluate` had recorded them itself just before.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/guarded.h"
#include "app/core/session.h"

class GuardedSession;

namespace state {
// Takes the session lock, then the editor texts waiting in the slot (lock order: the session
// lock before the slot's).
Locked<Session> lock(GuardedSession& guarded);
} // namespace state

class GuardedSession {
public:
    GuardedSession() = default;
    GuardedSession(const GuardedSession&) = delete;
    GuardedSession& operator=(const GuardedSession&) = delete;

    // The editor sent `text` for the sheet `id`: kept until the session lock is next taken, then
    // recorded with `Session::evaluated` (which ignores unknown sheets and texts sent after the
    // exit save started). Never waits for the session lock. A later text for the same sheet
    // replaces a waiting one, which leaves only its length and hash behind: enough to tell, when
    // the texts are taken in, whether the editor showed the file's text on the way. The text is
    // shared, not copied: it is usually the one the window keeps for its next evaluation.
    void evaluated(std::string_view id, SharedText text);
    // The same for a text not yet shared (one copy).
    void evaluated(std::string_view id, std::string_view text) {
        evaluated(id, std::make_shared<const std::string>(text));
    }

private:
    friend state::Locked<Session> state::lock(GuardedSession&);

    struct Waiting {
        std::string id;
        SharedText text;
        // The length and hash of each text it replaced, oldest first.
        std::vector<std::pair<std::size_t, std::size_t>> replaced;
    };

    Guarded<Session> session_;
    std::mutex slot_mutex_;
    std::vector<Waiting> slot_; // in arrival order, one per sheet id
};
