// "Return the error or go on with the value" for daxo::Result, in plain
// statements (no statement expressions), so g++ and clang both take them.
//
//   DAXO_TRY(auto rows, read_rows(db));   // rows is the value; on error the
//                                          // function returns the error
//   DAXO_TRY_STATUS(write_rows(db, rows)); // Status or a Result<T> whose value
//                                          // is not needed (or a Result held
//                                          // in a variable that stays in use)
//
// The expression is evaluated once. On failure the Error is returned as is
// (converted to the function's own return type, a Result<U> or a Status), so
// the error a caller sees is exactly the one the callee gave. A Result held in
// a named variable is left intact: its error is copied, never moved from.
//
// In a coroutine whose task yields a Result (daxo::async::Task<Result<U>>),
// use DAXO_CO_TRY and DAXO_CO_TRY_STATUS: the same, with co_return.
//
// Each use is one or more statements: write it where a statement goes, not as
// the only body of an if/else without braces (DAXO_TRY declares its variable
// in the enclosing scope).
#pragma once

#include <type_traits>
#include <utility>

#include "quorrel_base/error.hpp"

namespace daxo::try_detail {

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
constexpr bool is_result_v = IsResult<std::remove_cvref_t<R>>::value;

}  // namespace daxo::try_detail

#define DAXO_TRY_CONCAT_INNER_(a, b) a##b
#define DAXO_TRY_CONCAT_(a, b) DAXO_TRY_CONCAT_INNER_(a, b)
#define DAXO_TRY_TEMP_ DAXO_TRY_CONCAT_(daxo_try_result_, __COUNTER__)

#define DAXO_TRY_VALUE_IMPL_(ret, tmp, decl, ...)                                                   \
  auto&& tmp = (__VA_ARGS__);                                                                     \
  static_assert(::daxo::try_detail::is_result_v<decltype(tmp)>, "DAXO_TRY takes a daxo::Result"); \
  if (!tmp.ok()) ret tmp.error();                                                                 \
  decl = std::forward<decltype(tmp)>(tmp).value()

#define DAXO_TRY_STATUS_IMPL_(ret, ...)                                                                   \
  do {                                                                                                    \
    auto&& daxo_try_status_ = (__VA_ARGS__);                                                              \
    static_assert(::daxo::try_detail::is_result_v<decltype(daxo_try_status_)>,                            \
                  "DAXO_TRY_STATUS takes a daxo::Result or daxo::Status");                                \
    if (!daxo_try_status_.ok()) ret daxo_try_status_.error();                                             \
  } while (false)

// DAXO_TRY(declaration, expression): evaluates the Result expression once;
// returns its error on failure, else initialises the declaration with the
// value (moved out of a temporary, copied out of a named Result).
#define DAXO_TRY(decl, ...) DAXO_TRY_VALUE_IMPL_(return, DAXO_TRY_TEMP_, decl, __VA_ARGS__)
// DAXO_TRY_STATUS(expression): returns the error when the Result or Status
// expression failed; otherwise goes on (any value is dropped).
#define DAXO_TRY_STATUS(...) DAXO_TRY_STATUS_IMPL_(return, __VA_ARGS__)
// The coroutine forms, for tasks that yield a Result.
#define DAXO_CO_TRY(decl, ...) DAXO_TRY_VALUE_IMPL_(co_return, DAXO_TRY_TEMP_, decl, __VA_ARGS__)
#define DAXO_CO_TRY_STATUS(...) DAXO_TRY_STATUS_IMPL_(co_return, __VA_ARGS__)
