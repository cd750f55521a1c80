// Small mounts and change callbacks that pages use to build their forms: a
// text block of the event dialog frame, the list view of a feed tab, and
// callbacks that store a widget's new text or index into a slot the page
// reads (also from a background task).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo::quorrel_widgets::form_mounts {

using quorrel_controller::Controller;
using quorrel_controller::WidgetId;

// A value shared between a page and a widget's change callback; any thread.
template <class T>
class SharedSlot {
 public:
  explicit SharedSlot(T initial = T{}) : cell_(std::make_shared<Cell>(std::move(initial))) {}
  T get() const {
    std::lock_guard lock(cell_->m);
    return cell_->value;
  }
  void set(T v) const {
    std::lock_guard lock(cell_->m);
    cell_->value = std::move(v);
  }
  // Changes the value in place under the lock (`f` must not reach this slot).
  template <class F>
  void update(F&& f) const {
    std::lock_guard lock(cell_->m);
    std::forward<F>(f)(cell_->value);
  }

 private:
  struct Cell {
    explicit Cell(T v) : value(std::move(v)) {}
    std::mutex m;
    T value;
  };
  std::shared_ptr<Cell> cell_;
};

// Change callbacks that store each new value into the slot.
std::function<void(std::string)> shared_text_slot_store(SharedSlot<std::string> slot);
std::function<void(std::uint64_t)> shared_index_slot_store(SharedSlot<std::uint64_t> slot);

// The page state the public profile details form writes into. The own
// profile page implements it; `field_id` names the field: -1 the display
// name, 48 the headline, 49 the telephone, 50 the website, 51 the public
// e-mail address.
class ProfileDetailsEdit {
 public:
  virtual ~ProfileDetailsEdit() = default;
  virtual void profile_field_changed(std::int32_t field_id, std::string text) = 0;
};

// A text field of the public profile details form, 44 px high, showing
// `initial_text` with the field's name as its placeholder; every change goes
// to `state` with the field id.
WidgetId profile_detail_field_mount(std::shared_ptr<ProfileDetailsEdit> state, Controller& c, WidgetId parent,
                                    std::int32_t field_id, std::string initial_text);

// A text block of the event dialog: 14/20 px, the theme's text colour, no
// padding, start-aligned.
WidgetId event_text_mount(Controller& c, WidgetId parent, std::string_view text);

// The list view of a feed tab: item gap 10, insets 16/16/14/16, taking the
// parent's free space (flex 1, clipped), with its button row built.
WidgetId feed_list_view_mount(Controller& c, WidgetId parent, const quorrel_list_view::ListViewHandle& handle);

}  // namespace daxo::quorrel_widgets::form_mounts
