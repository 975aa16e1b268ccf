// TRY: the happy path of a function that returns std::expected, without a hand-written
// `if (!x) return std::unexpected(x.error());` after every step.
//
//     std::expected<Config, std::string> load(const fs::path& path) {
//         const std::string text = TRY(read_text(path));
//         TRY(check(text)); // an expected<void, …> works too
//         return parse(text);
//     }
//
// TRY(expr) evaluates expr (a std::expected) once. When it holds an error, the enclosing
// function (or lambda) returns that error at once, moved into a std::unexpected, so the error
// type only has to convert to the enclosing function's error type. Otherwise TRY(expr) is the
// value, moved out (nothing for expected<void, …>). An error that needs words added before it
// is passed on is still checked by hand: g++ 12's library has no and_then or transform_error.
//
// It is a GNU statement expression, which g++ and clang both accept under -Wall -Wextra (only
// -Wpedantic objects). It cannot be used in a coroutine (it returns, it does not co_return), in
// a default argument or at namespace scope.
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                                                   \
    ({                                                                                             \
        auto&& mirel_try_result_ = (__VA_ARGS__);                                                  \
        if (!mirel_try_result_) [[unlikely]]                                                       \
            return std::unexpected(std::move(mirel_try_result_).error());                          \
        *std::move(mirel_try_result_);                                                             \
    })
