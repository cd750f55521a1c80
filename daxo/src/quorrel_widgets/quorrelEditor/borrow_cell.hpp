// A single-thread cell with a borrow counter: any number of readers or one
// writer at a time. A conflicting borrow is a broken invariant and stops the
// program. (The basic widgets will offer one shared cell of this kind; the
// editor keeps this narrow version until then.)
#pragma once

#include <cstdint>
#include <utility>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

template <typename T>
class BorrowCell {
 public:
  BorrowCell() = default;
  explicit BorrowCell(T value) : value_(std::move(value)) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  class Reader {
   public:
    explicit Reader(const BorrowCell& c) : cell_(&c) {
      if (c.state_ < 0) daxo::abort_with("editor cache cell read while it is being written");
      ++c.state_;
    }
    Reader(Reader&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    Reader& operator=(Reader&&) = delete;
    ~Reader() {
      if (cell_) --cell_->state_;
    }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    const BorrowCell* cell_;
  };

  class Writer {
   public:
    explicit Writer(BorrowCell& c) : cell_(&c) {
      if (c.state_ != 0) daxo::abort_with("editor cache cell written while it is borrowed");
      c.state_ = -1;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { cell_->state_ = 0; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  Reader read() const { return Reader(*this); }
  Writer write() { return Writer(*this); }
  bool in_use() const { return state_ != 0; }

 private:
  T value_{};
  mutable std::int32_t state_ = 0;  // readers, or -1 while written
};

}  // namespace daxo::quorrel_widgets::quorrel_editor
