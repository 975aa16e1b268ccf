#pragma once

// The bodies of `evaluate` in its two forms, and of `save_sheet` by version: the plain call,
// which answers one line result per line of its text, and the pages' document protocol
// (window_documents.h), which keeps each window's text and answers for the lines a page shows.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/core/window_documents.h"
#include "app/host/call.h"
#include "engine/sheet.h"

struct AppState;

namespace commands {

// The options of an evaluation from the current settings (the settings lock held only to copy
// them).
EvalOptions evaluation_options(AppState& state);

// `evaluate` {src, sheetId}: the JSON array of every line's result. With a sheet id the text is
// first recorded as that sheet's latest editor text. A large text is evaluated on the blocking
// pool, one line at a time, its reply written as it goes.
void evaluate_plain(host::Call& call, std::string_view src,
                    std::optional<std::string_view> sheet_id);

// `evaluate` {sheetId, version, text, want}: the document protocol's reply for the window's text,
// which the window keeps under `version` from now on.
void evaluate_document(host::Call& call, std::optional<std::string_view> sheet_id,
                       std::uint64_t version, window_documents::DocumentText text,
                       window_documents::Want want);

// `save_sheet` {id, version, folder?}: saves the text the window keeps under `version` (on the
// blocking pool), or answers that the core needs the whole text. `folder` is as for a plain save.
void save_kept_text(host::Call& call, std::string_view id, std::uint64_t version,
                    std::optional<std::string_view> folder);

} // namespace commands
