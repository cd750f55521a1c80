#include "quorrel_async/unique_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace daxo::async {
namespace {

// Counts the live callables held below, so a callable destroyed twice, never,
// or left behind by a move shows.
struct Tally {
  int alive = 0;
};

template <std::size_t Extra>
struct Counted {
  Tally* tally;
  std::array<char, Extra> padding{};
  explicit Counted(Tally* t) : tally(t) { ++tally->alive; }
  Counted(Counted&& o) noexcept : tally(o.tally), padding(o.padding) { ++tally->alive; }
  Counted(const Counted&) = delete;
  ~Counted() { --tally->alive; }
  int operator()(int x) { return x + static_cast<int>(sizeof(*this)); }
};

// A callable that may throw when moved is kept on the heap: moving the holder
// then only moves a pointer and cannot fail.
struct ThrowingMove {
  Tally* tally;
  explicit ThrowingMove(Tally* t) : tally(t) { ++tally->alive; }
  ThrowingMove(ThrowingMove&& o) : tally(o.tally) { ++tally->alive; }
  ~ThrowingMove() { --tally->alive; }
  int operator()(int x) { return x; }
};

template <class F>
void check_holder(F make, bool expect_inline) {
  using Fn = UniqueFunction<int(int)>;
  Tally tally;
  {
    Fn a = make(&tally);
    EXPECT_EQ(a.holds_inline(), expect_inline);
    EXPECT_EQ(tally.alive, 1);
    Fn b = std::move(a);  // move construction
    EXPECT_FALSE(static_cast<bool>(a));
    EXPECT_TRUE(static_cast<bool>(b));
    EXPECT_EQ(tally.alive, 1);
    Fn c;
    c = std::move(b);  // move assignment into an empty holder
    EXPECT_EQ(tally.alive, 1);
    const int first = c(1);
    Fn d = make(&tally);
    EXPECT_EQ(tally.alive, 2);
    d = std::move(c);  // move assignment over a held callable destroys it
    EXPECT_EQ(tally.alive, 1);
    EXPECT_EQ(d(1), first);
    d = nullptr;
    EXPECT_EQ(tally.alive, 0);
    Fn e = make(&tally);
    EXPECT_EQ(tally.alive, 1);
  }
  EXPECT_EQ(tally.alive, 0);
}

TEST(UniqueFunction, SmallCallablesInPlaceLargeOrThrowingOnesOnTheHeapEachDestroyedOnce) {
  check_holder([](Tally* t) { return Counted<1>(t); }, true);
  check_holder([](Tally* t) { return Counted<UniqueFunction<int(int)>::kInlineBytes - sizeof(Tally*)>(t); }, true);
  check_holder([](Tally* t) { return Counted<UniqueFunction<int(int)>::kInlineBytes>(t); }, false);
  check_holder([](Tally* t) { return Counted<1000>(t); }, false);
  check_holder([](Tally* t) { return ThrowingMove(t); }, false);
}

TEST(UniqueFunction, MoveOnlyCapturesAndArgumentsPassThrough) {
  auto owned = std::make_unique<std::string>("kept");
  UniqueFunction<std::string(std::string&&, int)> f =
      [p = std::move(owned)](std::string&& suffix, int n) { return *p + suffix + std::to_string(n); };
  EXPECT_TRUE(f.holds_inline());
  UniqueFunction<std::string(std::string&&, int)> g = std::move(f);
  EXPECT_EQ(g(std::string("-moved-"), 3), "kept-moved-3");
  // The callable's state lives as long as the holder, across calls.
  int counter = 0;
  UniqueFunction<int()> next = [counter]() mutable { return ++counter; };
  EXPECT_EQ(next(), 1);
  UniqueFunction<int()> moved = std::move(next);
  EXPECT_EQ(moved(), 2);
}

}  // namespace
}  // namespace daxo::async
