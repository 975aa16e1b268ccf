// How a row of the command table runs its function: arguments read by key in the order of the
// function's parameters, the state borrowed, the result turned into the reply, the thread the
// row names, and failures that escape the function.

#include "app/core/command_table.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"

namespace {

using nlohmann::json;
using namespace commands;

// Takes one parameter of each kind a row can supply. The host, the state and the window come from
// the call itself, so only the last four parameters have keys.
std::string joined(host::Host& app, AppState& state, CallingWindow window, std::string_view a,
                   std::optional<std::string_view> b, bool c, const json& d) {
    (void)app;
    (void)state;
    // An absent b prints as "none", and dump() writes compact JSON, so the array 1, 2 shows as
    // [1,2].
    return fmt::format("{} {} {} {} {}", window.label, a, b.value_or("none"), c, d.dump());
}

// Gives the three outcomes a reply must tell apart: an error, an empty optional and a text.
std::expected<std::optional<std::string>, std::string> maybe(std::string_view what) {
    if (what == "fail") {
        return std::unexpected("refused");
    }
    if (what == "none") {
        return std::nullopt;
    }
    return std::string(what);
}

void throws(std::string_view what) {
    throw std::runtime_error(std::string(what));
}

// Where the body ran: the worker pool, the blocking pool or another thread.
std::string where(host::Host& app) {
    // target() yields a null pointer for any other executor type, so both executors of the runtime
    // must belong to an asio::thread_pool.
    auto on = [](asio::any_io_executor executor) {
        return executor.target<asio::thread_pool::executor_type>()->running_in_this_thread();
    };
    return on(app.runtime().executor())            ? "workers"
           : on(app.runtime().blocking_executor()) ? "blocking"
                                                   : "caller";
}

// The coroutine holds the host by reference, so the host must outlive it. The first answer is
// stored before the second where() runs, which keeps the two threads in order.
asio::awaitable<std::string> awaited(host::Host& app) {
    // Waits for a job of the blocking pool and goes on on the workers.
    std::string first = co_await app.runtime().blocking([&app] { return where(app); });
    co_return first + " then " + where(app);
}

// Keys pair by position with the parameters left after host, state and window: "a" goes with a,
// "d" with d.
constexpr Command JOINED = command<Runs::task, joined>("joined_args", {"a", "b", "c", "d"});
constexpr Command MAYBE = command<Runs::task, maybe>("maybe_text", {"what"});
constexpr Command THROWS_TASK = command<Runs::task, throws>("throws_task", {"what"});
// The third argument replaces the default "throws_blocking failed: ..." message; its {} receives
// what() of the exception.
constexpr Command THROWS_BLOCKING =
    command<Runs::blocking, throws>("throws_blocking", {"what"}, "Couldn't do it: {}");
// This row and the next two share one function, so only their Runs value can make the answers
// differ.
constexpr Command WHERE_AT_ONCE = command<Runs::at_once, where>("where_at_once");
constexpr Command WHERE_TASK = command<Runs::task, where>("where_task");
constexpr Command WHERE_BLOCKING = command<Runs::blocking, where>("where_blocking");
constexpr Command AWAITED = command<Runs::task, awaited>("awaited_body");

class CommandRows : public testing::Test {
protected:
    // Registers the state before any row runs, as joined borrows it; a host without it refuses
    // that row.
    CommandRows() {
        host_.state().manage(std::make_shared<AppState>(Settings{}, "/nonexistent", false));
    }

    // Starts the row directly instead of through dispatch, so these rows need no entry in the
    // command table. A null `on` means the fixture's own host.
    fake::Answer run(const Command& row, json args, host::Host* on = nullptr) {
        host::Host& app = on ? *on : host_;
        // start's result is dropped by the comma operator and true reports the call as taken.
        // "quick" is the window label that joined prints.
        return fake::invoke(
                   app, [&row](host::Call& call) { return row.start(row, call), true; },
                   std::string(row.name), std::move(args), "quick")
            .answer;
    }

    fake::Host host_;
};

TEST_F(CommandRows, ArgumentsAreReadByKeyInTheOrderOfTheParameters) {
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"c", true}, {"d", {1, 2}}}),
              (fake::Answer{true, R"("quick x none true [1,2]")"}));
    // A null d is a value that is present and prints as null; leaving d out is refused, as the
    // last check shows.
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"b", "y"}, {"c", false}, {"d", nullptr}}),
              (fake::Answer{true, R"("quick x y false null")"}));
    // The first bad argument is the one named.
    EXPECT_EQ(run(JOINED, {{"b", 1}, {"c", "no"}}),
              (fake::Answer{false, "Command joined_args needs the argument a"}));
    // c is wrong here too, but b is read first. An optional text may be missing or null, yet a
    // number is still an error.
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"b", 1}, {"c", "no"}}),
              (fake::Answer{false, "The argument b of command joined_args must be text or null, "
                                   "not a number"}));
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"c", "no"}, {"d", 1}}),
              (fake::Answer{false, "The argument c of command joined_args must be a boolean, "
                                   "not text"}));
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"c", true}}),
              (fake::Answer{false, "Command joined_args needs the argument d"}));
}

TEST_F(CommandRows, ResultsBecomeRepliesAndErrorsMessages) {
    // A text result is JSON-encoded, so its inner quotes come back escaped, while the refusal
    // below arrives as plain text.
    EXPECT_EQ(run(MAYBE, {{"what", "a \"text\""}}), (fake::Answer{true, R"("a \"text\"")"}));
    EXPECT_EQ(run(MAYBE, {{"what", "none"}}), (fake::Answer{true, "null"}));
    EXPECT_EQ(run(MAYBE, {{"what", "fail"}}), (fake::Answer{false, "refused"}));
}

TEST_F(CommandRows, ABodyThatThrowsStillGetsItsCallAnswered) {
    EXPECT_EQ(run(THROWS_TASK, {{"what", "boom"}}),
              (fake::Answer{false, "throws_task failed: boom"}));
    EXPECT_EQ(run(THROWS_BLOCKING, {{"what", "boom"}}),
              (fake::Answer{false, "Couldn't do it: boom"}));
}

TEST_F(CommandRows, EachRowRunsWhereItSaysOnce) {
    // "caller" means that neither pool was running the body.
    EXPECT_EQ(run(WHERE_AT_ONCE, json::object()), (fake::Answer{true, R"("caller")"}));
    EXPECT_EQ(run(WHERE_TASK, json::object()), (fake::Answer{true, R"("workers")"}));
    EXPECT_EQ(run(WHERE_BLOCKING, json::object()), (fake::Answer{true, R"("blocking")"}));
    EXPECT_EQ(run(AWAITED, json::object()), (fake::Answer{true, R"("blocking then workers")"}));
}

TEST_F(CommandRows, OnlyBodiesThatTakeTheStateWaitForIt) {
    fake::Host bare;
    // The arguments are all valid, so the missing state is the only reason left to refuse.
    EXPECT_EQ(run(JOINED, {{"a", "x"}, {"c", true}, {"d", 1}}, &bare),
              (fake::Answer{false, "The application is still starting"}));
    // where takes just the host, so its row runs without a state.
    EXPECT_EQ(run(WHERE_TASK, json::object(), &bare), (fake::Answer{true, R"("workers")"}));
}

} // namespace
