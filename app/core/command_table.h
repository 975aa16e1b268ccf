#pragma once

// The rows of the command table and how a row runs its command. A row names the command, says
// how it runs (at once on the thread that delivered the call, as a task on the worker pool, or
// on the blocking pool) and points at the function that does the work. Everything between the
// call and that function is made here from the function's own signature: each parameter is
// filled from the call (the application, the borrowed `AppState`, the calling window) or read
// from the page's arguments under the row's keys, in order; the function's result becomes the
// reply.
//
// To add a command:
//  1. Write its function in the command file it belongs to (one header per command file), e.g.
//     `std::expected<Settings, std::string> update_settings(host::Host& app, AppState& state,
//     const nlohmann::json& patch)`. Parameters, in any order: `host::Host&` (the application)
//     or a role of it the function needs alone (`host::Files&`, `host::EventLoop&`…),
//     `AppState&` (borrowed for the call; a call before the state exists is refused),
//     `CallingWindow` (the label of the window that called), `host::Call&` (the call itself,
//     for a body that replies by itself, possibly later from elsewhere; it returns `void`), and
//     the page's arguments, each `std::string_view` (text), `std::optional<std::string_view>`
//     (text, or null or absent), `bool`, `std::uint64_t` (a whole number), `std::optional<
//     std::uint64_t>` (or null or absent), `const nlohmann::json&` (any value) or a type that
//     reads itself (`static std::expected<T, std::string> from_argument(nlohmann::json* value,
//     std::string_view command, std::string_view key)`, `value` null when the key is missing).
//     The result: a value, `void` (replies null),
//     `std::optional<T>` (none replies null) or `std::expected<T, std::string>` (the error is
//     the page's message). A value is written by the nlohmann `to_json` of its type (the
//     settings and the line results by their own writers, `std::string` as a JSON string). A
//     body that waits for other tasks may be a coroutine returning `asio::awaitable<R>` (task
//     rows only).
//  2. Add one row to the table in commands.cpp:
//     `command<Runs::task, update_settings>("update_settings", {"patch"})`. The keys name the
//     page's arguments in the order of the function's argument parameters. A blocking row gives
//     the reply for a body that ends abnormally:
//     `command<Runs::blocking, install_update>("install_update", {}, "Couldn't install the
//     update: {}")`.
//     A command may have a second form, taken when the page's arguments hold a given key, with
//     its own body and keys: `command<...>(...).with_form("version", &OTHER_FORM_ROW)`.
// The table is checked while it compiles: every name 8 to 20 bytes long, no name twice, one key
// for each argument the function reads.

#include <array>
#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core/command_args.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/host/call.h"
#include "app/host/host.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"

namespace commands {

// Where a command runs: answered by the dispatcher on the thread that delivered the call (the
// main thread; for cheap commands only), as a task on the worker pool, or as a job on the
// blocking pool (work that may block for long: file writes, installs).
enum class Runs { at_once, task, blocking };

// The label of the window a call came from, for commands that use it (a dialog's parent).
struct CallingWindow {
    std::string_view label;
};

// The reply to a call that arrives before the application state exists.
std::string not_ready_message();

struct Command;
// Starts one call of the row's command as the row says; the call is taken over.
using Start = void (*)(const Command& row, host::Call& call);

// One row of the command table.
struct Command {
    static constexpr std::size_t MAX_KEYS = 4;

    std::string_view name;
    Runs runs = Runs::task;
    Start start = nullptr;
    std::array<std::string_view, MAX_KEYS> keys{}; // the page's argument keys, in order
    // The failure reply when the body ends abnormally (throws), "{}" standing for the run
    // time's description; empty means "<name> failed: {}".
    std::string_view abnormal;
    // The command's second form, if any: the row that runs a call whose arguments hold
    // `form_key`.
    std::string_view form_key;
    const Command* form = nullptr;

    // This row with `form` as its second form, taken when the arguments hold `key`.
    consteval Command with_form(std::string_view key, const Command* other) const {
        if (other->name != name) {
            throw "a command's second form has the command's name";
        }
        Command out = *this;
        out.form_key = key;
        out.form = other;
        return out;
    }

    // The row that runs a call with these arguments: the second form when they hold its key.
    const Command& for_arguments(const nlohmann::json& args) const {
        return form && args.is_object() && args.contains(form_key) ? *form : *this;
    }
};

namespace row {

template <class T> struct awaited { static constexpr bool is_coroutine = false; };
template <class T> struct awaited<asio::awaitable<T>> {
    static constexpr bool is_coroutine = true;
    using type = T;
};

template <class T> constexpr bool is_expected = false;
template <class T> constexpr bool is_expected<std::expected<T, std::string>> = true;
template <class T> constexpr bool is_optional = false;
template <class T> constexpr bool is_optional<std::optional<T>> = true;

// A type that reads itself from the page's argument.
template <class T>
concept reads_itself = requires(nlohmann::json* value, std::string_view text) {
    { T::from_argument(value, text, text) } -> std::same_as<std::expected<T, std::string>>;
};

// Whether a parameter is read from the page's arguments (and so takes one key).
template <class P> constexpr bool reads_argument() {
    using T = std::remove_cvref_t<P>;
    return std::same_as<T, std::string_view> || std::same_as<T, std::optional<std::string_view>> ||
           std::same_as<T, bool> || std::same_as<T, std::uint64_t> ||
           std::same_as<T, std::optional<std::uint64_t>> || std::same_as<T, nlohmann::json> ||
           reads_itself<T>;
}

// How a parameter is held between reading and the call: references as pointers.
template <class P>
using Held = std::conditional_t<std::is_reference_v<P>, std::remove_reference_t<P>*, P>;

template <class F> struct signature;
template <class R, class... P> struct signature<R (*)(P...)> {
    using result = R;
    using params = std::tuple<P...>;
    using held = std::tuple<Held<P>...>;
    static constexpr std::size_t arguments = (std::size_t{reads_argument<P>()} + ... + 0);
    static constexpr bool needs_state = (std::same_as<std::remove_cvref_t<P>, AppState> || ...);
    // A body that takes the call replies by itself.
    static constexpr bool takes_call = (std::same_as<std::remove_cvref_t<P>, host::Call> || ...);
    static_assert(!takes_call || std::is_void_v<R>, "a body that takes the call returns nothing");
};

template <class P> decltype(auto) unhold(Held<P>& held) {
    if constexpr (std::is_reference_v<P>) {
        return static_cast<P>(*held);
    } else {
        return std::move(held);
    }
}

// The value of one parameter (`arg` is the index of its key when it is an argument), or the
// message that refuses the call. The state is filled in later, once the arguments are read.
template <class P, std::size_t arg>
std::expected<Held<P>, std::string> fill(const Command& row, host::Call& call) {
    using T = std::remove_cvref_t<P>;
    if constexpr (std::derived_from<host::Host, T>) {
        return static_cast<T*>(&call.host);
    } else if constexpr (std::same_as<T, AppState>) {
        return nullptr;
    } else if constexpr (std::same_as<T, CallingWindow>) {
        return CallingWindow{call.window};
    } else if constexpr (std::same_as<T, host::Call>) {
        return &call;
    } else if constexpr (std::same_as<T, std::uint64_t>) {
        return args::whole(call.args, row.name, row.keys[arg]);
    } else if constexpr (std::same_as<T, std::optional<std::uint64_t>>) {
        return args::optional_whole_number(call.args, row.name, row.keys[arg]);
    } else if constexpr (reads_itself<T>) {
        const auto found = call.args.find(row.keys[arg]);
        return T::from_argument(found == call.args.end() ? nullptr : &*found, row.name,
                                row.keys[arg]);
    } else if constexpr (std::same_as<T, std::string_view>) {
        return args::text(call.args, row.name, row.keys[arg]);
    } else if constexpr (std::same_as<T, std::optional<std::string_view>>) {
        return args::optional_text(call.args, row.name, row.keys[arg]);
    } else if constexpr (std::same_as<T, bool>) {
        return args::boolean(call.args, row.name, row.keys[arg]);
    } else if constexpr (std::same_as<T, nlohmann::json> && std::is_reference_v<P>) {
        return args::value(call.args, row.name, row.keys[arg]);
    } else {
        static_assert(sizeof(T) == 0, "a command's parameter of a type the table cannot fill");
    }
}

// Every parameter from the k-th on, read in order so that the first bad argument is the one
// named; the ones before are `done`. A bad argument gives nothing and its message in `refusal`.
template <class Sig, std::size_t k = 0, std::size_t arg = 0, class... Done>
std::optional<typename Sig::held> fill_from(const Command& row, host::Call& call,
                                            std::string& refusal, Done&&... done) {
    if constexpr (k == std::tuple_size_v<typename Sig::params>) {
        return typename Sig::held{std::move(done)...};
    } else {
        using P = std::tuple_element_t<k, typename Sig::params>;
        auto value = fill<P, arg>(row, call);
        if (!value) {
            refusal = std::move(value.error());
            return std::nullopt;
        }
        return fill_from<Sig, k + 1, arg + std::size_t{reads_argument<P>()}>(
            row, call, refusal, std::move(done)..., std::move(*value));
    }
}

// The body's parameters read from the call, with the state borrowed when the body takes it. A
// refusal (a bad argument, no state yet) is replied to the page and gives nothing.
template <class Sig>
std::optional<typename Sig::held> prepare(const Command& row, host::Call& call,
                                          std::shared_ptr<AppState>& state) {
    std::string refusal;
    auto held = fill_from<Sig>(row, call, refusal);
    if (!held) {
        call.reply.reject(std::move(refusal));
        return held;
    }
    if constexpr (Sig::needs_state) {
        state = call.host.state().template try_get<AppState>();
        if (!state) {
            call.reply.reject(not_ready_message());
            return std::nullopt;
        }
        std::apply(
            [&](auto&... each) {
                (
                    (void)[&] {
                        if constexpr (std::same_as<std::remove_reference_t<decltype(each)>,
                                                   AppState*>) {
                            each = state.get();
                        }
                    }(),
                    ...);
            },
            *held);
    }
    return held;
}

template <class Sig, auto Body> decltype(auto) call_body(typename Sig::held& held) {
    return [&]<std::size_t... i>(std::index_sequence<i...>)->decltype(auto) {
        return Body(unhold<std::tuple_element_t<i, typename Sig::params>>(std::get<i>(held))...);
    }
    (std::make_index_sequence<std::tuple_size_v<typename Sig::params>>());
}

// ----- Replies -----

// A value as the compact JSON of its reply.
template <class T> std::string reply_json(const T& value) {
    if constexpr (std::same_as<T, std::string>) {
        return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if constexpr (std::same_as<T, Settings>) {
        return settings::to_compact_json(value);
    } else if constexpr (std::same_as<T, std::vector<SheetInfo>>) {
        return sheets::list_json(value);
    } else if constexpr (std::same_as<T, UpdateStatus>) {
        return value.to_json();
    } else {
        const nlohmann::ordered_json out = value;
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

template <class R> void reply_with(host::Reply& reply, R&& result) {
    using T = std::remove_cvref_t<R>;
    if constexpr (is_expected<T>) {
        if (!result) {
            reply.reject(std::move(result.error()));
        } else if constexpr (std::is_void_v<typename T::value_type>) {
            reply.resolve_json("null");
        } else {
            reply_with(reply, std::move(*result));
        }
    } else if constexpr (is_optional<T>) {
        if (!result) {
            reply.resolve_json("null");
        } else {
            reply_with(reply, std::move(*result));
        }
    } else {
        reply.resolve_json(reply_json(result));
    }
}

// A command reports its failures as values; this is the last resort for the unexpected (memory
// exhausted, a library's exception), so that the page still gets an answer and the thread lives
// on.
void reply_abnormal(const Command& row, host::Reply& reply, const std::exception& failure);

// ----- Running one call -----

// Runs a plain body on the current thread and replies.
template <auto Body> void run(const Command& row, host::Call& call) {
    using Sig = signature<decltype(Body)>;
    try {
        std::shared_ptr<AppState> state;
        auto held = prepare<Sig>(row, call, state);
        if (!held) {
            return;
        }
        if constexpr (Sig::takes_call) {
            call_body<Sig, Body>(*held);
        } else if constexpr (std::is_void_v<typename Sig::result>) {
            call_body<Sig, Body>(*held);
            call.reply.resolve_json("null");
        } else {
            reply_with(call.reply, call_body<Sig, Body>(*held));
        }
    } catch (const std::exception& failure) {
        reply_abnormal(row, call.reply, failure);
    }
}

// Runs a coroutine body as a task of its own and replies when it ends.
template <auto Body> asio::awaitable<void> run_awaited(const Command& row, host::Call call) {
    using Sig = signature<decltype(Body)>;
    try {
        std::shared_ptr<AppState> state;
        auto held = prepare<Sig>(row, call, state);
        if (!held) {
            co_return;
        }
        if constexpr (std::is_void_v<typename awaited<typename Sig::result>::type>) {
            co_await call_body<Sig, Body>(*held);
            call.reply.resolve_json("null");
        } else {
            reply_with(call.reply, co_await call_body<Sig, Body>(*held));
        }
    } catch (const std::exception& failure) {
        reply_abnormal(row, call.reply, failure);
    }
}

// Starts a call as the row says: at once, as one task on the worker pool, or as one job on the
// blocking pool. The task or job owns the call from then on: arguments, reply and the
// application handle, which lives for the whole run.
template <Runs runs, auto Body> void start(const Command& row, host::Call& call) {
    if constexpr (awaited<typename signature<decltype(Body)>::result>::is_coroutine) {
        static_assert(runs == Runs::task, "a coroutine body runs as a task");
        call.host.runtime().spawn(run_awaited<Body>(row, std::move(call)));
    } else if constexpr (runs == Runs::at_once) {
        run<Body>(row, call);
    } else if constexpr (runs == Runs::task) {
        call.host.runtime().spawn(
            [&row, owned = std::move(call)]() mutable { run<Body>(row, owned); });
    } else {
        call.host.runtime().spawn_blocking(
            [&row, owned = std::move(call)]() mutable { run<Body>(row, owned); });
    }
}

} // namespace row

// One row of the table: the command `name` runs `Body` as `runs` says, reading the page's
// arguments under `keys`. Checked while compiling: a name of 8 to 20 bytes, one key for each
// argument the body reads.
template <Runs runs, auto Body>
consteval Command command(std::string_view name, std::initializer_list<std::string_view> keys = {},
                          std::string_view abnormal = {}) {
    if (name.size() < 8 || name.size() > 20) {
        throw "a command's name is 8 to 20 bytes long";
    }
    if (keys.size() != row::signature<decltype(Body)>::arguments ||
        keys.size() > Command::MAX_KEYS) {
        throw "a command's row names one key for each argument its body reads";
    }
    Command out{name, runs, &row::start<runs, Body>, {}, abnormal, {}, nullptr};
    std::size_t i = 0;
    for (const auto key : keys) {
        out.keys[i++] = key;
    }
    return out;
}

} // namespace commands
