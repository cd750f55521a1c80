// A reference-counted cell for state shared between a widget and the code that
// built it, on the UI thread only. Borrows are tracked: any number of shared
// borrows or one exclusive borrow at a time; a conflicting borrow stops the
// program, since it can only come from re-entrant code that would otherwise
// see the state half changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_widgets {

template <class T>
class SharedCell {
  struct Box {
    template <class... A>
    explicit Box(A&&... a) : value(std::forward<A>(a)...) {}
    T value;
    int borrows = 0;  // > 0 shared borrows, -1 one exclusive borrow
  };

 public:
  class Ref {
   public:
    explicit Ref(Box* b) : box_(b) { ++box_->borrows; }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --box_->borrows; }
    const T& operator*() const { return box_->value; }
    const T* operator->() const { return &box_->value; }

   private:
    Box* box_;
  };

  class RefMut {
   public:
    explicit RefMut(Box* b) : box_(b) { box_->borrows = -1; }
    RefMut(const RefMut&) = delete;
    RefMut& operator=(const RefMut&) = delete;
    ~RefMut() { box_->borrows = 0; }
    T& operator*() const { return box_->value; }
    T* operator->() const { return &box_->value; }

   private:
    Box* box_;
  };

  // A new cell holding T constructed from `a` (copies share the cell).
  template <class... A>
    requires(!(sizeof...(A) == 1 && (std::is_same_v<std::remove_cvref_t<A>, SharedCell> && ...)))
  explicit SharedCell(A&&... a) : box_(std::make_shared<Box>(std::forward<A>(a)...)) {}

  // A shared borrow; stops the program while an exclusive borrow is alive.
  Ref borrow() const {
    if (box_->borrows < 0) abort_with("shared cell already mutably borrowed");
    return Ref(box_.get());
  }
  // The exclusive borrow; stops the program while any borrow is alive.
  RefMut borrow_mut() const {
    if (box_->borrows != 0) abort_with("shared cell already borrowed");
    return RefMut(box_.get());
  }
  // The same borrows, naming what the cell holds when they stop the program.
  Ref borrow_named(std::string_view what) const {
    if (box_->borrows < 0) abort_with(std::string(what) + " already mutably borrowed");
    return Ref(box_.get());
  }
  RefMut borrow_mut_named(std::string_view what) const {
    if (box_->borrows != 0) abort_with(std::string(what) + " already borrowed");
    return RefMut(box_.get());
  }
  // A copy of the value (a short shared borrow).
  T get() const { return *borrow(); }
  void set(T value) const { *borrow_mut() = std::move(value); }

  long use_count() const { return box_.use_count(); }
  bool same_cell(const SharedCell& other) const { return box_ == other.box_; }

  // A handle that does not keep the cell alive: for results that may arrive
  // after every owner has let go (a chooser answer, a late job).
  class Weak {
   public:
    Weak() = default;
    // The cell while some strong handle still holds it, else none.
    std::optional<SharedCell> lock() const {
      auto box = box_.lock();
      if (!box) return std::nullopt;
      return SharedCell(std::move(box), FromBox{});
    }

   private:
    friend class SharedCell;
    explicit Weak(std::weak_ptr<Box> b) : box_(std::move(b)) {}
    std::weak_ptr<Box> box_;
  };
  Weak weak() const { return Weak(box_); }

 private:
  struct FromBox {};
  explicit SharedCell(std::shared_ptr<Box> box, FromBox) : box_(std::move(box)) {}
  std::shared_ptr<Box> box_;
};

}  // namespace daxo::quorrel_widgets
