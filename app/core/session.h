#pragma once

// What the core knows, for the whole run, about the sheets the user works with: the sheet open
// in the main window, the text each known sheet's file held when the core last read or wrote it,
// and the latest editor text received for it. It never touches the disk; every method is called
// with the application's session lock held, together with the file work it records.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An editor text as the core holds it: shared between the text a window keeps for its next
// evaluation and the session, so that recording it copies nothing.
using SharedText = std::shared_ptr<const std::string>;

// One known sheet.
struct SheetState {
    // The text the sheet's file held when the core last read, created or wrote it, or saw it
    // change on disk.
    std::string disk;
    // The latest editor text received with `evaluate`, if any (null: none).
    SharedText edits;
    // `disk` was written by another program and the editor has not shown it yet: a save of
    // other text would replace it without the user ever having seen it.
    bool from_outside = false;

    // Editor text that differs from the file's text (equal edits count as saved).
    bool unsaved() const { return edits && *edits != disk; }

    // Equal texts count, not whether they are shared.
    friend bool operator==(const SheetState& a, const SheetState& b) {
        const bool same_edits = a.edits && b.edits ? *a.edits == *b.edits : a.edits == b.edits;
        return a.disk == b.disk && same_edits && a.from_outside == b.from_outside;
    }
};

class Session {
public:
    // A sheet id with a text: an unsaved editor text, or a text to write.
    using IdText = std::pair<std::string, std::string>;

    // The sheet open in the main window becomes `id` (or none).
    void set_current(std::optional<std::string_view> id);
    // The sheet was opened or created with `text`: a fresh state, earlier edits dropped.
    void loaded(std::string_view id, std::string_view text);
    // The core wrote `text` to the sheet's file; its edits stay. Unknown ids are ignored.
    void saved(std::string_view id, std::string_view text);
    // The editor sent `text` for the sheet. Ignored while closing and for unknown sheets. The
    // session refers to the text rather than copying it; the view form makes one copy.
    void evaluated(std::string_view id, SharedText text);
    void evaluated(std::string_view id, std::string_view text);
    // The watcher read `text` from the sheet's file. Records it and answers whether the user
    // must be told: false for unknown sheets, for the core's own writes (text equal to the
    // recorded disk text) and when the editor already shows that text.
    bool changed_on_disk(std::string_view id, std::string_view text);
    // The sheet is opened again and its file holds `text`: the unsaved edits to write back, when
    // there are some and the file has not changed outside the program since the core last knew
    // it; otherwise none. Changes nothing.
    std::optional<std::string> reopen_edits(std::string_view id, std::string_view text) const;
    // The sheet was moved to the trash: forgotten, and no longer open.
    void removed(std::string_view id);
    // The sheet was renamed: its state and, when it was open, the open sheet follow.
    void renamed(std::string_view old_id, std::string_view new_id);
    // The sheets folder changes: returns the unsaved texts (none while closing) for the caller to
    // write into the old folder, then forgets every sheet and the open one. With `leaving`, the
    // text of the folder being left, what the session knew of that folder's sheets is kept as a
    // left folder (see `left`).
    std::vector<IdText> switch_folder(std::optional<std::string> leaving = std::nullopt);
    // The sheets folders left at the last few folder changes, newest first, each with what the
    // session knew of its sheets then: the main page goes on showing the sheet of the folder it
    // left until it has opened the new folder's, and what is typed there meanwhile is still saved
    // into that folder.
    struct Left {
        std::string folder;
        std::shared_ptr<Session> sheets;
    };
    const std::vector<Left>& left() const { return left_; }
    // Every unsaved (id, edits) pair in byte order of the ids.
    std::vector<IdText> unsaved() const;

    // The open sheet, if any.
    const std::optional<std::string>& current_id() const { return current_id_; }
    // The state of a known sheet, or null.
    const SheetState* find(std::string_view id) const;
    // Every known sheet by id (byte order).
    const std::map<std::string, SheetState, std::less<>>& entries() const { return entries_; }

    // Set once at exit; from then on no editor text is recorded and a folder switch hands
    // back nothing.
    bool closing() const { return closing_; }
    // Sets the closing flag and returns whether it was already set, so that of several exit
    // saves exactly the first one writes.
    bool start_closing() { return std::exchange(closing_, true); }

private:
    std::map<std::string, SheetState, std::less<>> entries_;
    std::optional<std::string> current_id_;
    bool closing_ = false;
    std::vector<Left> left_;
};
