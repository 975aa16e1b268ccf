/*
 * Puts a time limit on a blocking call: a detached thread runs the operation while the caller
 * waits on a condition variable, and the move to the trash goes through this. Both sides hold the
 * shared state, so the last one to finish frees it. The thread may outlive the caller, so an
 * operation must own what it uses, as the lambda here copies its path.
 */
#include "app/shell/trash.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

namespace shell {

host::Result<void> run_bounded(std::function<host::Result<void>(GCancellable*)> operation,
                               std::chrono::milliseconds limit, std::string late_message) {
    // Shared with the thread, which may outlive this call.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<host::Result<void>> result;
        GCancellable* cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, operation = std::move(operation)] {
        // Runs without the mutex: wait_for must take it again to return at the limit, so holding
        // it here would keep the caller waiting.
        auto result = operation(shared->cancellable);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    // The condition is tested before the first sleep too, so a result stored earlier is not
    // missed.
    if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        g_cancellable_cancel(shared->cancellable);
        return std::unexpected(std::move(late_message));
    }
    return std::move(*shared->result);
}

host::Result<void> move_to_trash(const std::filesystem::path& path,
                                 std::chrono::milliseconds limit) {
    // Cut to whole seconds: 1500 ms gives 1, and 20 ms gives 0, which selects the message without
    // a number.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return run_bounded(
        [path](GCancellable* cancellable) -> host::Result<void> {
            GFile* file = g_file_new_for_path(path.c_str());
            GError* error = nullptr;
            const bool moved = g_file_trash(file, cancellable, &error);
            g_object_unref(file);
            if (moved) {
                return {};
            }
            // A D-Bus error names its remote error before the text; the text is what counts.
            if (g_dbus_error_is_remote_error(error)) {
                g_dbus_error_strip_remote_error(error);
            }
            std::string text = error->message;
            g_error_free(error);
            return std::unexpected(std::move(text));
        },
        limit,
        seconds > 0 ? fmt::format("the trash did not answer within {} seconds", seconds)
                    : "the trash did not answer in time");
}

} // namespace shell
