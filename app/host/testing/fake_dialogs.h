#pragma once

// A stand-in for the dialogs: message dialogs are kept with their answer for the test to give,
// and the folder picker answers what the test sets.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/host/dialogs.h"
#include "app/host/testing/journal.h"

namespace host::testing {

class FakeDialogs : public virtual Dialogs, public virtual Journal {
public:
    // The folder picker: what the user answers (none: cancelled; an error: the dialog service's
    // failure). Called while the picker is "open", so a test can look at the program meanwhile.
    std::function<Result<std::optional<std::filesystem::path>>()> folder_answer = [] {
        return Result<std::optional<std::filesystem::path>>(std::nullopt);
    };

    // A message dialog shown, with the answer the user gives it (`answer(true)`: the
    // confirming button).
    struct Dialog {
        MessageDialog dialog;
        std::function<void(bool)> answer;
    };
    std::vector<Dialog> dialogs() {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    // Every folder picker opened: its parent window, title and starting folder.
    struct FolderPick {
        std::string parent;
        std::string title;
        std::filesystem::path start;
    };
    std::vector<FolderPick> folder_picks() {
        std::lock_guard lock(mutex_);
        return folder_picks_;
    }

    void show_message_dialog(MessageDialog dialog, std::function<void(bool)> on_answer) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back({std::move(dialog), std::move(on_answer)});
    }
    Result<std::optional<std::filesystem::path>>
    choose_folder(std::string_view parent, std::string_view title,
                  const std::filesystem::path& start) override {
        std::function<Result<std::optional<std::filesystem::path>>()> answer;
        {
            std::lock_guard lock(mutex_);
            folder_picks_.push_back({std::string(parent), std::string(title), start});
            answer = folder_answer;
        }
        return answer();
    }

private:
    std::vector<Dialog> dialogs_;
    std::vector<FolderPick> folder_picks_;
};

} // namespace host::testing
