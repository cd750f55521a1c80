/*
 * Configures the widgets of a form and ties them to page state. Each mount fills in a widget,
 * passes its ownership to the controller under the given parent and returns the new widget id.
 * Input flows back through callbacks, which either store into a SharedSlot or call the page's
 * ProfileDetailsEdit.
 */
#include "quorrel_widgets/form_mounts/form_mounts.hpp"

#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::form_mounts {

namespace qc = quorrel_controller;

namespace {
// The initial frame of a mounted form part; the parent's layout places it.
constexpr qc::LayoutRect kInitialFrame{{0, 0}, {0.1f, 0}};
}  // namespace

// The callback holds a copy of the slot, which shares the same locked cell, so it stays valid
// after the caller's slot object is gone.
std::function<void(std::string)> shared_text_slot_store(SharedSlot<std::string> slot) {
  return [slot](std::string text) { slot.set(std::move(text)); };
}

std::function<void(std::uint64_t)> shared_index_slot_store(SharedSlot<std::uint64_t> slot) {
  return [slot](std::uint64_t index) { slot.set(index); };
}

// Apart from -1, the field id doubles as the text number in section 11: 48 looks up ui_text(11,
// 48). -1 is handled first because the unsigned cast would turn it into 4294967295.
WidgetId profile_detail_field_mount(std::shared_ptr<ProfileDetailsEdit> state, Controller& c, WidgetId parent,
                                    std::int32_t field_id, std::string initial_text) {
  // The display name's label lives in another section than the other fields'.
  const std::string_view name = field_id == -1 ? daxo_app_shared::ui_text(6, 19)
                                               : daxo_app_shared::ui_text(11, static_cast<std::uint32_t>(field_id));
  auto field = std::make_unique<quorrel_text_input::QuorrelTextInput>(
      quorrel_text_input::QuorrelTextInput()
          .with_text(initial_text)
          .with_placeholder(std::string(name))
          .with_on_change([state = std::move(state), field_id](std::string text) {
            // The callback owns a share of the state, so the page object lives at least as long as
            // the callback does.
            state->profile_field_changed(field_id, std::move(text));
          }));
  qc::LayoutParams p;
  p.min_height = 44;
  p.max_height = 44;
  p.clip = false;
  p.hit_mode = qc::kHitStops;
  return qc::controller_add_child_widget(c, parent, kInitialFrame, p, std::move(field));
}

WidgetId event_text_mount(Controller& c, WidgetId parent, std::string_view text) {
  // Copies the text, so the caller's view need only last for this call.
  auto t = std::make_unique<quorrel_text::QuorrelText>(std::string(text));
  t->font_size = 14;
  t->line_height = 20;
  // The colour is read from the theme current at mount time.
  t->colour = daxo_app_shared::appthemes::current_theme().text.word;
  t->padding = {0, 0};
  t->align = 0;
  qc::LayoutParams p;
  p.clip = false;
  p.hit_mode = qc::kHitStops;
  return qc::controller_add_child_widget(c, parent, kInitialFrame, p, std::move(t));
}

WidgetId feed_list_view_mount(Controller& c, WidgetId parent, const quorrel_list_view::ListViewHandle& handle) {
  auto list = std::make_unique<quorrel_list_view::QuorrelListView>();
  list->item_gap = 10;
  list->insets = {16, 16, 14, 16};
  list->handle = handle;
  qc::LayoutParams p;
  p.flex = 1.0f;
  p.clip = true;
  p.hit_mode = qc::kHitStops;
  const WidgetId id = qc::controller_add_child_widget(c, parent, kInitialFrame, p, std::move(list));
  // Needs the id returned by the mount, so it can't run earlier.
  quorrel_list_view::list_view_rebuild_button_row(c, id);
  return id;
}

}  // namespace daxo::quorrel_widgets::form_mounts
