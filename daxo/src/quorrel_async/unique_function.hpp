// A move-only callable holder (std::function needs copyable targets).
//
// A callable of up to kInlineBytes that moves without throwing is held in
// place; a larger one lives on the heap. Most jobs posted to a scheduler are
// a lambda holding one or two pointers (a Resumer, a strand), so posting one
// allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace daxo::async {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  static constexpr std::size_t kInlineBytes = 4 * sizeof(void*);

  UniqueFunction() noexcept = default;
  UniqueFunction(std::nullptr_t) noexcept {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  UniqueFunction(F&& f) {
    using T = std::decay_t<F>;
    if constexpr (fits_inline<T>()) {
      ::new (static_cast<void*>(storage_)) T(std::forward<F>(f));
      ops_ = &inline_ops<T>;
    } else {
      *reinterpret_cast<T**>(storage_) = new T(std::forward<F>(f));
      ops_ = &heap_ops<T>;
    }
  }

  UniqueFunction(UniqueFunction&& o) noexcept : ops_(o.ops_) {
    if (ops_ != nullptr) ops_->move(o.storage_, storage_);
    o.ops_ = nullptr;
  }
  UniqueFunction& operator=(UniqueFunction&& o) noexcept {
    if (this != &o) {
      reset();
      ops_ = o.ops_;
      if (ops_ != nullptr) ops_->move(o.storage_, storage_);
      o.ops_ = nullptr;
    }
    return *this;
  }
  UniqueFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;
  ~UniqueFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  R operator()(Args... args) { return ops_->call(storage_, std::forward<Args>(args)...); }

  // Whether the held callable lives in place (for tests).
  bool holds_inline() const noexcept { return ops_ != nullptr && ops_->in_place; }

 private:
  struct Ops {
    R (*call)(void* storage, Args&&... args);
    // Moves the callable from `from` into the empty `to`; `from` is left
    // empty (nothing left to destroy).
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
    bool in_place;
  };

  template <class T>
  static constexpr bool fits_inline() {
    return sizeof(T) <= kInlineBytes && alignof(T) <= alignof(std::max_align_t) &&
           alignof(std::max_align_t) % alignof(T) == 0 && std::is_nothrow_move_constructible_v<T>;
  }

  template <class T>
  static constexpr Ops inline_ops = {
      [](void* s, Args&&... args) -> R { return (*std::launder(static_cast<T*>(s)))(std::forward<Args>(args)...); },
      [](void* from, void* to) noexcept {
        T* source = std::launder(static_cast<T*>(from));
        ::new (to) T(std::move(*source));
        source->~T();
      },
      [](void* s) noexcept { std::launder(static_cast<T*>(s))->~T(); },
      true,
  };

  template <class T>
  static constexpr Ops heap_ops = {
      [](void* s, Args&&... args) -> R { return (**static_cast<T**>(s))(std::forward<Args>(args)...); },
      [](void* from, void* to) noexcept { *static_cast<T**>(to) = *static_cast<T**>(from); },
      [](void* s) noexcept { delete *static_cast<T**>(s); },
      false,
  };

  void reset() noexcept {
    if (ops_ != nullptr) std::exchange(ops_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

using Job = UniqueFunction<void()>;

}  // namespace daxo::async
