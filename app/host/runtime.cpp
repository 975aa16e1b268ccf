/*
 * Sizes and shuts down the worker and blocking pools, turns exceptions that escape coroutine tasks
 * into diagnostics, and runs single pieces of work on a pthread with a chosen stack. The
 * destructor goes through stop(), so pool threads are joined before the pools go.
 */
#include "app/host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "app/host/diagnostics.h"

namespace host {

namespace {

std::size_t worker_count(std::size_t asked) {
    if (asked != 0)
        return asked;
    // The processor count may come back as 0 when unknown: 0 or 1 becomes 2 and 16 becomes 8,
    // while an explicit 1 is returned above unchanged.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

} // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(worker_count(workers)), blocking_(blocking_threads != 0 ? blocking_threads : 4) {}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    // Both pools are told to stop before either is joined, so the blocking pool takes up no more
    // queued work while the workers finish.
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

void Runtime::report_escaped(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        diagnose(std::string("a task failed: ") + e.what());
    } catch (...) {
        diagnose("a task failed");
    }
}

std::expected<void, std::string> run_on_new_thread(const std::function<void()>& work,
                                                   std::size_t stack_size) {
    const auto failure = [](int code) {
        char buf[256];
        // GNU strerror_r: returns the description, which may or may not live in buf.
        return std::unexpected(
            fmt::format("{} (os error {})", strerror_r(code, buf, sizeof buf), code));
    };
    pthread_attr_t attributes;
    if (const int code = pthread_attr_init(&attributes); code != 0) {
        return failure(code);
    }
    int code = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (code == 0) {
        // The thread gets a pointer to the caller's function, not a copy; the join below keeps it
        // valid until the work is done.
        code = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                (*static_cast<const std::function<void()>*>(argument))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        return failure(code);
    }
    pthread_join(thread, nullptr);
    return {};
}

} // namespace host
