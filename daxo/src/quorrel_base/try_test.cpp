/*
 * Exercises the early-return macros by running small functions that fail or succeed on demand. A
 * Source hands out a Result or Status and counts its calls; the helper functions wrap those calls
 * in a macro, and the tests compare the returned value or error with the count. A count that is
 * too high would mean an expression ran twice or a step ran after a failure. The co_return forms
 * go through the same checks inside a small coroutine type defined here.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_base/error.hpp"
#include "quorrel_base/try.hpp"

namespace {

using daxo::Error;
using daxo::Result;
using daxo::Status;

// A kind of its own lets the tests recognise the error by identity as well as by its text, after
// it has passed through other return types.
const daxo::ErrorKind kTryTestKind{"TryTestKind"};

// Counts how often the expression under the macro runs.
struct Source {
  int calls = 0;
  Result<int> number(bool ok) {
    ++calls;
    if (!ok) return Error(kTryTestKind, "no number");
    return 41;
  }
  // The value is move-only, so a macro that copied out of the temporary would not compile here.
  // The failure wraps one error in another, which gives the tests a chain to follow.
  Result<std::unique_ptr<std::string>> owned(bool ok) {
    ++calls;
    if (!ok) return daxo::make_error_with_context("owned", daxo::make_error_static("cause"));
    return std::make_unique<std::string>("moved");
  }
  Status step(bool ok) {
    ++calls;
    if (!ok) return daxo::make_error_static("step failed");
    return daxo::ok_status();
  }
};

Result<int> plus_one(Source& s, bool ok) {
  DAXO_TRY(int n, s.number(ok));
  return n + 1;
}

// The error converts to another Result type and to a Status.
Result<std::string> as_text(Source& s, bool ok) {
  // The function returns a Result<std::string>, so the failed Result<int> cannot be returned
  // itself; only its error is, and that converts.
  DAXO_TRY(const int n, s.number(ok));
  return std::to_string(n);
}
Status number_ok(Source& s, bool ok) {
  DAXO_TRY_STATUS(s.number(ok));
  return daxo::ok_status();
}

Result<std::string> take_owned(Source& s, bool ok) {
  // The temporary Result is bound to an rvalue reference, so forwarding it moves the pointer out
  // into p.
  DAXO_TRY(std::unique_ptr<std::string> p, s.owned(ok));
  return *p + "!";
}

// `reached` records how far control got: it stays as the caller set it when the first step fails,
// is 1 when the second fails and 2 when both pass.
Status two_steps(Source& s, bool first, bool second, int& reached) {
  DAXO_TRY_STATUS(s.step(first));
  reached = 1;
  DAXO_TRY_STATUS(s.step(second));
  reached = 2;
  return daxo::ok_status();
}

// A Result held in a variable stays whole: its error is copied, the variable
// is still readable after the macro (here in a later function call).
Result<int> held(Source& s, bool ok, std::optional<Result<int>>& keep) {
  // The Result is stored in the caller's optional, replacing one left by an earlier call, so the
  // test can still inspect it after this function has returned.
  keep.emplace(s.number(ok));
  DAXO_TRY_STATUS(*keep);
  // *keep is an lvalue, so the value is copied and *keep still holds 41 while the function returns
  // 82.
  DAXO_TRY(int copy, *keep);
  return copy * 2;
}

TEST(Try, ValuePathYieldsTheValueAndEvaluatesOnce) {
  Source s;
  Result<int> r = plus_one(s, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(s.calls, 1);

  Result<std::string> t = as_text(s, true);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "41");
  // One Source serves all the calls in this test, so the count adds up: 2 means that as_text
  // evaluated its expression exactly once.
  EXPECT_EQ(s.calls, 2);

  EXPECT_TRUE(number_ok(s, true).ok());
  EXPECT_EQ(s.calls, 3);
}

TEST(Try, ErrorPathReturnsTheSameErrorEvaluatedOnce) {
  Source s;
  Result<int> r = plus_one(s, false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kTryTestKind));
  EXPECT_EQ(r.error().to_string(), "no number");
  EXPECT_EQ(s.calls, 1);

  Result<std::string> t = as_text(s, false);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().is(kTryTestKind));
  EXPECT_EQ(s.calls, 2);

  Status st = number_ok(s, false);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(kTryTestKind));
  EXPECT_EQ(s.calls, 3);
}

TEST(Try, MoveOnlyValuesAndErrorChains) {
  Source s;
  Result<std::string> ok = take_owned(s, true);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "moved!");

  Result<std::string> bad = take_owned(s, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "owned: cause");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(bad.error().root_cause().message(), "cause");
  EXPECT_EQ(s.calls, 2);
}

TEST(Try, StatusStopsAtTheFirstFailure) {
  struct Case {
    bool first, second;
    bool ok;
    int reached;
    int calls;
  };
  // In the second row the first step fails, so `reached` stays 0 and only one call is made even
  // though the second step would pass.
  const Case cases[] = {
      {true, true, true, 2, 2},
      {false, true, false, 0, 1},
      {true, false, false, 1, 2},
  };
  for (const Case& c : cases) {
    Source s;
    int reached = 0;
    Status st = two_steps(s, c.first, c.second, reached);
    EXPECT_EQ(st.ok(), c.ok);
    if (!st.ok()) {
      EXPECT_EQ(st.error().to_string(), "step failed");
    }
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(s.calls, c.calls);
  }
}

TEST(Try, NamedResultIsLeftIntact) {
  Source s;
  std::optional<Result<int>> keep;
  Result<int> bad = held(s, false, keep);
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(keep.has_value());
  ASSERT_FALSE(keep->ok());
  EXPECT_EQ(keep->error().to_string(), "no number");
  EXPECT_TRUE(bad.error().is(kTryTestKind));

  Result<int> good = held(s, true, keep);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 82);
  ASSERT_TRUE(keep->ok());
  // The first star opens the optional, the second the Result.
  EXPECT_EQ(**keep, 41);
}

// A minimal eager coroutine that yields a Result, to check the co_return forms
// without the async library.
template <class T>
struct Eager {
  struct promise_type {
    std::optional<Result<T>> out;
    Eager get_return_object() { return Eager{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    // The body starts at once and, having nothing to await, runs to its co_return before the
    // caller gets the Eager back.
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Suspending at the end keeps the frame, and with it `out`, alive until the Eager destroys it;
    // without this the frame would be gone before get() reads it.
    std::suspend_always final_suspend() noexcept { return {}; }
    // Both a plain value and an error given to co_return convert to Result<T> here, so the macros
    // need no special support from the promise.
    void return_value(Result<T> r) { out.emplace(std::move(r)); }
    void unhandled_exception() { std::abort(); }
  };
  explicit Eager(std::coroutine_handle<promise_type> h) : handle(h) {}
  // The source gives up its handle, so the frame is destroyed once.
  Eager(Eager&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Eager(const Eager&) = delete;
  Eager& operator=(const Eager&) = delete;
  ~Eager() {
    if (handle) handle.destroy();
  }
  // Moves the outcome out of the frame, so call it once per coroutine.
  Result<T> get() { return std::move(*handle.promise().out); }
  std::coroutine_handle<promise_type> handle;
};

Eager<std::string> co_chain(Source& s, bool number_ok_, bool step_ok) {
  DAXO_CO_TRY(std::unique_ptr<std::string> p, s.owned(true));
  // This is the second value form in the same scope; the counter in the temporary's name keeps the
  // two from clashing.
  DAXO_CO_TRY(int n, s.number(number_ok_));
  DAXO_CO_TRY_STATUS(s.step(step_ok));
  co_return *p + std::to_string(n);
}

TEST(Try, CoroutineForms) {
  {
    Source s;
    Eager<std::string> e = co_chain(s, true, true);
    Result<std::string> r = e.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "moved41");
    EXPECT_EQ(s.calls, 3);
  }
  {
    Source s;
    Eager<std::string> e = co_chain(s, false, true);
    Result<std::string> r = e.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kTryTestKind));
    // The calls are owned and number; the failed number ends the coroutine before step runs.
    EXPECT_EQ(s.calls, 2);
  }
  {
    Source s;
    Eager<std::string> e = co_chain(s, true, false);
    Result<std::string> r = e.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "step failed");
    EXPECT_EQ(s.calls, 3);
  }
}

}  // namespace
