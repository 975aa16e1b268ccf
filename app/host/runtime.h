// The async run time: a worker pool for tasks (plain functions or C++20 coroutines), timers on
// that pool, and a separate pool for blocking work so that a slow file write or install never
// holds up the tasks.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace host {

class Runtime {
public:
    // Zero picks a size from the number of processors.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return workers_.get_executor(); }
    asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // Runs a function as a task on the worker pool.
    template <class F> void spawn(F&& function) { asio::post(workers_, std::forward<F>(function)); }

    // Runs a coroutine as a task on the worker pool. An exception that escapes it is reported
    // on standard error; it never takes the process down.
    void spawn(asio::awaitable<void> task) {
        asio::co_spawn(workers_, std::move(task), [](std::exception_ptr error) {
            if (error)
                report_escaped(error);
        });
    }

    // Runs a function on the blocking pool (not a task: it may block as long as it likes).
    template <class F> void spawn_blocking(F&& function) {
        asio::post(blocking_, std::forward<F>(function));
    }

    // From a task: runs the function on the blocking pool and resumes with its result on the
    // worker pool.
    template <class F> auto blocking(F function) -> asio::awaitable<decltype(function())> {
        using R = decltype(function());
        co_return co_await asio::co_spawn(
            blocking_,
            [function = std::move(function)]() mutable -> asio::awaitable<R> {
                co_return function();
            },
            asio::use_awaitable);
    }

    // From a task: waits for the given time without holding a thread.
    template <class Duration> asio::awaitable<void> sleep(Duration duration) {
        asio::steady_timer timer(workers_, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }

    // Stops both pools at once and joins their threads: work already running finishes, queued
    // work and tasks waiting on timers are dropped. Called by the destructor.
    void stop();

private:
    static void report_escaped(std::exception_ptr error);

    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it to finish: for
// work that needs a bigger stack than the calling thread may have. Fails with the system's error
// text when the thread cannot be started.
std::expected<void, std::string> run_on_new_thread(const std::function<void()>& work,
                                                   std::size_t stack_size);

} // namespace host
