// The desktop trash on GIO (FreeDesktop trash specification). A trash service that does not
// answer (a desktop portal that never replies, say) is given up after a time limit, so that no
// caller waits for it without end.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/host/result.h"

typedef struct _GCancellable GCancellable;

namespace shell {

// How long a move to the trash may take before it is given up.
inline constexpr std::chrono::seconds trash_time_limit{5};

// Moves the file at the path to the desktop trash with g_file_trash. Fails with GIO's
// description of the failure, or when the trash has not answered within `limit`.
host::Result<void> move_to_trash(const std::filesystem::path& path,
                                 std::chrono::milliseconds limit = trash_time_limit);

// Runs `operation` on a thread of its own and waits for its result for at most `limit`. When
// the limit passes first, the cancellable handed to the operation is cancelled, the thread is
// left to finish on its own, and the result is `late_message`.
host::Result<void> run_bounded(std::function<host::Result<void>(GCancellable*)> operation,
                               std::chrono::milliseconds limit, std::string late_message);

} // namespace shell
