/*
 * Exercises the run time's two pools, the state registry and the large-stack thread helper with
 * real threads. Tasks hand their results back through promises, and the test thread blocks on the
 * matching futures before it checks them. Small pools, often one thread each, make thread identity
 * and blocking observable.
 */
#include "app/host/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "app/host/state_registry.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Coroutines take what they use as parameters: a lambda's captures would die with the
// temporary lambda before the coroutine finishes.
asio::awaitable<void> sleep_then_set(Runtime& runtime, std::promise<int>& done) {
    co_await runtime.sleep(1ms);
    done.set_value(42);
}

struct Seen {
    std::thread::id task_before, blocking, task_after;
    int value = 0;
};

asio::awaitable<void> hop_to_blocking(Runtime& runtime, std::promise<Seen>& seen) {
    Seen s;
    s.task_before = std::this_thread::get_id();
    // Capturing the local by reference works because the coroutine's frame, which holds it, stays
    // in place while the task is suspended here.
    s.value = co_await runtime.blocking([&s] {
        s.blocking = std::this_thread::get_id();
        return 7;
    });
    s.task_after = std::this_thread::get_id();
    seen.set_value(s);
}

asio::awaitable<void> throw_boom() {
    throw std::runtime_error("boom");
    // Never reached, but it makes the function a coroutine: the throw then happens when the task
    // runs, not in the call that creates it.
    co_return;
}

asio::awaitable<void> sleep_an_hour(Runtime& runtime) {
    co_await runtime.sleep(1h);
}

TEST(Runtime, RunsFunctionsAndCoroutinesOnItsWorkers) {
    Runtime runtime(2, 1);
    std::promise<std::thread::id> plain;
    runtime.spawn([&plain] { plain.set_value(std::this_thread::get_id()); });
    EXPECT_NE(plain.get_future().get(), std::this_thread::get_id());

    std::promise<int> done;
    runtime.spawn(sleep_then_set(runtime, done));
    EXPECT_EQ(done.get_future().get(), 42);
}

TEST(Runtime, BlockingWorkRunsOnItsOwnPoolAndResumesTheTask) {
    Runtime runtime(1, 1);
    std::promise<Seen> seen;
    runtime.spawn(hop_to_blocking(runtime, seen));
    const Seen s = seen.get_future().get();
    EXPECT_EQ(s.value, 7);
    // The ids differ because the task's only worker belongs to one pool and the blocking function
    // ran on the other.
    EXPECT_NE(s.blocking, s.task_before);
    EXPECT_EQ(s.task_after, s.task_before); // one worker: resumed on it, not on the pool
}

TEST(Runtime, BlockedPoolDoesNotHoldUpTasks) {
    Runtime runtime(1, 1);
    std::promise<void> release;
    auto released = release.get_future().share();
    runtime.spawn_blocking([released] { released.wait(); });
    std::promise<void> task_ran;
    runtime.spawn([&task_ran] { task_ran.set_value(); });
    // The time limit turns a task stuck behind the blocked pool into a failed expectation instead
    // of an endless wait.
    EXPECT_EQ(task_ran.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
}

TEST(Runtime, EscapedExceptionIsReportedNotFatalAndStopJoins) {
    std::atomic<bool> after{false};
    {
        // The inner scope runs the destructor, and with it stop(), before the last check; the flag
        // lives outside so that it can still be read. Both tasks share the single worker, so the
        // second also needs that thread to be usable.
        Runtime runtime(1, 1);
        std::promise<void> next;
        runtime.spawn(throw_boom());
        runtime.spawn([&] {
            after = true;
            next.set_value();
        });
        next.get_future().wait();
        // Waiting on a long timer must not keep the destructor from returning.
        runtime.spawn(sleep_an_hour(runtime));
    }
    EXPECT_TRUE(after);
}

struct AppStateStandIn {
    int value = 0;
};

TEST(StateRegistry, RegistersOnceAndLendsToAnyThread) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_get<AppStateStandIn>(), nullptr);
    EXPECT_TRUE(registry.manage(std::make_shared<AppStateStandIn>(AppStateStandIn{5})));
    // The second registration of the same type is refused, so the value read below is 5, not 6.
    EXPECT_FALSE(registry.manage(std::make_shared<AppStateStandIn>(AppStateStandIn{6})));
    int seen = 0;
    std::thread([&] { seen = registry.try_get<AppStateStandIn>()->value; }).join();
    EXPECT_EQ(seen, 5);

    // A borrow keeps the state alive past clear().
    auto borrowed = registry.try_get<AppStateStandIn>();
    // This drops only the registry's own reference; the borrowed pointer still owns the state, so
    // its value stays readable.
    registry.clear();
    EXPECT_EQ(registry.try_get<AppStateStandIn>(), nullptr);
    EXPECT_EQ(borrowed->value, 5);
}

TEST(NewThread, RunsTheWorkOnAThreadWithTheRequestedStackAndWaitsForIt) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // The lambda writes to plain locals without a lock: the helper joins the thread before it
    // returns, so the reads below come after the writes.
    ASSERT_TRUE(run_on_new_thread(
        [&] {
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            other_thread = !pthread_equal(pthread_self(), caller);
        },
        8 * 1024 * 1024));
    EXPECT_TRUE(other_thread);
    // At least, not exactly, 8388608 bytes, since the system may give a thread more stack than was
    // asked for.
    EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});

    // A stack smaller than the system allows cannot be had.
    EXPECT_FALSE(run_on_new_thread([] {}, 1));
}

} // namespace
} // namespace host
