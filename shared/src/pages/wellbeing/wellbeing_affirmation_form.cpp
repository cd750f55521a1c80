/*
 * Builds the affirmation editor's widgets from the dialog state and holds the operations that
 * change that state. A widget handler locks the shared state, checks that it may be edited,
 * applies one change and then calls the follow-up, which drops the preview and may ask for a
 * rebuild. The rebuild is only flagged there; the next run of the build function empties the
 * column and mounts new widgets from the changed state. List entries are addressed by index, so
 * selections and captured indexes are checked against the list size before use.
 */
#include "pages/wellbeing/wellbeing_affirmation_form.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/ids/uuid.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qb = daxo::quorrel_widgets::quorrel_button;
namespace qf = daxo::quorrel_overlay::runtime;

constexpr TextId kSaving{19, 41}, kEnabledAutomation{19, 75}, kZone{19, 79}, kStartDate{19, 80}, kRotation{19, 81},
    kInOrder{19, 82}, kShuffle{19, 83}, kShuffleAgain{19, 84}, kText{19, 85}, kEnabled{19, 86}, kMoveUp{19, 88},
    kMoveDown{19, 89}, kDeliveryTime{19, 90}, kLocalTime{19, 91}, kWeekdays{19, 40}, kPreviewDate{19, 92},
    kAdd{1, 6}, kRemove{1, 7};

// Indexed by weekday number minus one, as the form counts days from 1 to 7: day 1 takes entry 0
// and day 7 takes entry 6.
constexpr TextId kWeekdayNames[7] = {{11, 25}, {11, 26}, {11, 27}, {11, 28}, {11, 29}, {11, 30}, {11, 31}};

// Cuts only the label shown in the text selector; the stored text keeps its full length.
constexpr std::size_t kTextLabelScalars = 60;

std::string text(TextId id) { return std::string(ui_text(id)); }

// False while a save runs and while a request is retained, so in both cases the configuration
// stays as it was.
bool editable(const AffirmationDialogState& s) { return !s.saving && !s.retained_request; }

// Empty when no identifier could be made; callers then leave the state unchanged.
std::optional<std::string> new_uuid() {
  daxo::Result<ids::UuidBytes> made = ids::new_uuid_v4();
  if (!made.ok()) return std::nullopt;
  return ids::uuid_text(*made);
}

// The first `limit` scalar values of valid UTF-8.
std::string first_scalars(std::string_view t, std::size_t limit) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so only lead bytes are counted and the cut
  // never falls inside a character. For "né" (bytes 6E C3 A9) and limit 1, the loop stops at C3
  // and returns "n"; with limit 2 it runs to the end and returns all three bytes.
  std::size_t scalars = 0, at = 0;
  for (; at < t.size(); ++at) {
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80 && scalars++ == limit) break;
  }
  return std::string(t.substr(0, at));
}

// Removes the selected entry of `list` and selects its neighbour.
template <class T>
void remove_selected(std::vector<T>& list, std::optional<std::size_t>& selected) {
  if (!selected || *selected >= list.size()) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(*selected));
  if (list.empty()) {
    selected.reset();
  } else {
    // The index stays, so it now names the entry that followed the removed one, unless the last
    // was removed. With three entries and selection 2, two are left and min(2, 1) selects 1; with
    // selection 0 it stays 0.
    selected = std::min(*selected, list.size() - 1);
  }
}

using Shared = std::shared_ptr<AffirmationDialogState>;
using Weak = std::weak_ptr<AffirmationDialogState>;

// A handler that runs `apply` on an editable state, then the edit's follow-up.
template <class... A>
std::function<void(A...)> edit(Weak weak, bool rebuild, std::function<void(AffirmationDialogState&, A...)> apply) {
  return [weak, rebuild, apply = std::move(apply)](A... args) {
    const Shared s = weak.lock();
    if (!s || !editable(*s)) return;
    apply(*s, std::move(args)...);
    affirmation_after_edit(*s, rebuild);
  };
}

// Lives only during one build. It holds references, so handlers must copy `weak` and not capture
// the form itself.
struct Form {
  qc::Controller& c;
  const ov::OverlayHandles& overlays;
  qc::WidgetId column;
  Weak weak;

  void caption(TextId id) const { wellbeing_add_text_widget(c, column, text(id)); }

  // Passes false for the rebuild: replacing the column on each change would remove the field being
  // typed in.
  void input(const std::string& value, std::function<void(AffirmationDialogState&, std::string)> apply) const {
    auto field = std::make_unique<qti::QuorrelTextInput>(qti::QuorrelTextInput()
                                                             .with_text(value)
                                                             .with_multiline(false)
                                                             .with_on_change(edit<std::string>(weak, false, std::move(apply))));
    qc::controller_add_child_widget(c, column, {}, wellbeing_control_row(), std::move(field));
  }

  void checkbox(std::string label, bool checked, std::function<void(AffirmationDialogState&, bool)> apply) const {
    std::unique_ptr<qcb::QuorrelCheckbox> box = qcb::QuorrelCheckbox::make(checked);
    box->label = std::move(label);
    box->on_change = edit<bool>(weak, false, std::move(apply));
    qc::controller_add_child_widget(c, column, {}, wellbeing_control_row(), std::move(box));
  }

  // `selected` is an index into `items`, or -1 for no choice. A pick asks for a rebuild, because
  // the widgets below depend on it: the shuffle button on the rotation, the detail fields on the
  // selected entry.
  void selector(std::string title, std::vector<qdd::DropdownItem> items, std::int32_t selected,
                std::function<void(AffirmationDialogState&, std::string)> apply) const {
    auto d = std::make_unique<qdd::QuorrelDropdown>();
    d->overlay = overlays;
    d->content_sized_menu = false;
    d->title = std::move(title);
    d->items = std::move(items);
    *d->selected.borrow_mut() = selected;
    auto chosen = edit<std::string>(weak, true, std::move(apply));
    d->on_select = qdd::SelectCallback([chosen](const qdd::DropdownSelection& pick) { chosen(pick.value); });
    qc::controller_add_child_widget(c, column, {}, wellbeing_control_row(), std::move(d));
  }

  // Puts the buttons side by side in one row. Each has flex 1, so they share the width. A click
  // asks for a rebuild, since an action can change the entries, their order or the selection.
  void actions(std::vector<std::pair<TextId, void (*)(AffirmationDialogState&)>> list) const {
    qf::FlexRecord record;
    record.spacing = 6.0f;
    record.cross_alignment = qf::kCrossStretch;
    const qc::WidgetId row =
        qc::controller_add_child_widget(c, column, {}, wellbeing_control_row(), std::make_unique<qf::QuorrelRow>(record));
    for (const auto& [label, action] : list) {
      std::unique_ptr<qb::QuorrelButton> b = qb::QuorrelButton::make(text(label));
      b->on_click = [run = edit<>(weak, true, std::function<void(AffirmationDialogState&)>(action))](
                        auto, const auto&) { run(); };
      qc::LayoutParams grow = wellbeing_control_row();
      grow.flex = 1.0f;
      qc::controller_add_child_widget(c, row, {}, grow, std::move(b));
    }
  }
};

// Turns a missing or outdated selection into -1. With three entries, selection 1 gives 1 and
// selection 3 gives -1.
std::int32_t selected_option(std::optional<std::size_t> selected, std::size_t count) {
  return selected && *selected < count ? static_cast<std::int32_t>(*selected) : -1;
}

// Option i: key "i", label "i+1 · <description>".
template <class T, class F>
std::vector<qdd::DropdownItem> options(const std::vector<T>& list, F describe) {
  std::vector<qdd::DropdownItem> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.push_back(qdd::DropdownItem{std::to_string(i), std::to_string(i + 1) + " \u00b7 " + describe(list[i])});
  }
  return out;
}

}  // namespace

void affirmation_after_edit(AffirmationDialogState& s, bool rebuild) {
  s.preview_generation += 1;
  s.preview.reset();
  s.message.clear();
  // Only sets a flag, because the build removes every widget of the column, including the one
  // whose handler is still running.
  if (rebuild) s.needs_rebuild = true;
  daxo::quorrel_app::runtime::request_ui_wake();
}

std::optional<std::uint64_t> affirmation_selector_key(std::string_view key) {
  // One leading plus is dropped, so "+12" gives 12, while "+" alone, "++1" and "-1" give nothing.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : key) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // gives the largest 64-bit value and passes; with a digit 6 the bound is one lower and the key
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void affirmation_toggle_weekday(AffirmationDialogState& s, std::size_t reminder, std::int64_t weekday, bool checked) {
  if (reminder >= s.config.reminders.size()) return;
  std::vector<std::int64_t>& days = s.config.reminders[reminder].weekdays;
  // Removing the day first makes the result independent of what was there: checking 3 in {1, 3, 3,
  // 5} gives {1, 5}, then {1, 5, 3}, then sorted {1, 3, 5}. Unchecking it leaves {1, 5}.
  days.erase(std::remove(days.begin(), days.end(), weekday), days.end());
  if (checked) days.push_back(weekday);
  std::sort(days.begin(), days.end());
}

void affirmation_shuffle_again(AffirmationDialogState& s) {
  // If no new seed can be made, the earlier one stays.
  if (std::optional<std::string> seed = new_uuid()) s.config.seed = std::move(*seed);
}

void affirmation_add_text(AffirmationDialogState& s) {
  if (s.config.texts.size() >= kMaxAffirmationTexts) return;
  // The identifier is made before the list is touched, so a failure adds no entry and keeps the
  // selection.
  std::optional<std::string> id = new_uuid();
  if (!id) return;
  s.config.texts.push_back(AffirmationText{std::move(*id), std::string(), true});
  s.selected_text = s.config.texts.size() - 1;
}

void affirmation_remove_text(AffirmationDialogState& s) { remove_selected(s.config.texts, s.selected_text); }

void affirmation_move_text_up(AffirmationDialogState& s) {
  auto& texts = s.config.texts;
  if (!s.selected_text || *s.selected_text == 0 || *s.selected_text >= texts.size()) return;
  // Whole entries are swapped, so identifier and enabled flag travel with the text, and the
  // selection follows the moved entry: selection 2 swaps with 1 and becomes 1.
  std::swap(texts[*s.selected_text], texts[*s.selected_text - 1]);
  *s.selected_text -= 1;
}

void affirmation_move_text_down(AffirmationDialogState& s) {
  auto& texts = s.config.texts;
  // The last entry has nothing below it: in a list of three, selection 2 gives 3 >= 3 and returns.
  if (!s.selected_text || *s.selected_text + 1 >= texts.size()) return;
  std::swap(texts[*s.selected_text], texts[*s.selected_text + 1]);
  *s.selected_text += 1;
}

void affirmation_add_delivery_time(AffirmationDialogState& s) {
  if (s.config.reminders.size() >= kMaxAffirmationReminders) return;
  std::optional<std::string> id = new_uuid();
  if (!id) return;
  Reminder r;
  r.uuid = std::move(*id);
  r.time = "09:00";
  // Starts with every weekday, in the ascending order that affirmation_toggle_weekday keeps.
  r.weekdays = {1, 2, 3, 4, 5, 6, 7};
  r.enabled = true;
  s.config.reminders.push_back(std::move(r));
  s.selected_delivery_time = s.config.reminders.size() - 1;
}

void affirmation_remove_delivery_time(AffirmationDialogState& s) {
  remove_selected(s.config.reminders, s.selected_delivery_time);
}

void affirmation_dialog_build(qc::Controller& c, const ov::OverlayHandles& overlays, const Shared& state) {
  AffirmationDialogState& s = *state;
  // Walks a copy of the ids, since removing widgets changes the column's children.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, s.column)) qc::controller_remove_widget(c, child);
  // The widget it named has just been removed. While saving, it stays empty, as the saving line is
  // not recorded here.
  s.status_label.reset();
  if (s.saving) {
    wellbeing_add_text_widget(c, s.column, text(kSaving));
    return;
  }
  const Form f{c, overlays, s.column, state};
  // With a retained request the fields are left out and the status line is the only content.
  if (!s.retained_request) {
    const AffirmationConfig& cfg = s.config;
    // Handlers use the state passed to them as `st`, never the local `s` or `cfg`, which are
    // references meant for this build only.
    f.checkbox(text(kEnabledAutomation), cfg.enabled, [](AffirmationDialogState& st, bool v) { st.config.enabled = v; });
    f.caption(kZone);
    f.input(cfg.time_zone, [](AffirmationDialogState& st, std::string t) { st.config.time_zone = std::move(t); });
    f.caption(kStartDate);
    f.input(cfg.start_date, [](AffirmationDialogState& st, std::string t) { st.config.start_date = std::move(t); });
    f.caption(kRotation);
    // A rotation that is neither of the two keys shows as no choice and is kept until the user
    // picks one.
    f.selector(text(kRotation), {{"sequential", text(kInOrder)}, {"shuffle", text(kShuffle)}},
               cfg.rotation == "sequential" ? 0 : cfg.rotation == "shuffle" ? 1 : -1,
               [](AffirmationDialogState& st, std::string key) { st.config.rotation = std::move(key); });
    if (cfg.rotation == "shuffle") f.actions({{kShuffleAgain, affirmation_shuffle_again}});
    // The texts.
    f.caption(kText);
    f.selector(text(kText), options(cfg.texts, [](const AffirmationText& t) { return first_scalars(t.text, kTextLabelScalars); }),
               selected_option(s.selected_text, cfg.texts.size()), [](AffirmationDialogState& st, std::string key) {
                 const std::optional<std::uint64_t> at = affirmation_selector_key(key);
                 // A key that does not parse clears the selection. An index past the end may be
                 // stored, but it is shown as no choice and mounts no detail fields.
                 st.selected_text = at ? std::optional<std::size_t>(*at) : std::nullopt;
               });
    f.actions({{kAdd, affirmation_add_text}, {kRemove, affirmation_remove_text}});
    if (s.selected_text && *s.selected_text < cfg.texts.size()) {
      const std::size_t i = *s.selected_text;
      f.caption(kText);
      // The index is fixed when the field is built, while the list can shrink before the next
      // rebuild, so it is checked again on each change.
      f.input(cfg.texts[i].text, [i](AffirmationDialogState& st, std::string t) {
        if (i < st.config.texts.size()) st.config.texts[i].text = std::move(t);
      });
      f.checkbox(text(kEnabled), cfg.texts[i].enabled, [i](AffirmationDialogState& st, bool v) {
        if (i < st.config.texts.size()) st.config.texts[i].enabled = v;
      });
      f.actions({{kMoveUp, affirmation_move_text_up}, {kMoveDown, affirmation_move_text_down}});
    }
    // The delivery times.
    f.caption(kDeliveryTime);
    f.selector(text(kDeliveryTime), options(cfg.reminders, [](const Reminder& r) { return r.time; }),
               selected_option(s.selected_delivery_time, cfg.reminders.size()),
               [](AffirmationDialogState& st, std::string key) {
                 const std::optional<std::uint64_t> at = affirmation_selector_key(key);
                 st.selected_delivery_time = at ? std::optional<std::size_t>(*at) : std::nullopt;
               });
    f.actions({{kAdd, affirmation_add_delivery_time}, {kRemove, affirmation_remove_delivery_time}});
    if (s.selected_delivery_time && *s.selected_delivery_time < cfg.reminders.size()) {
      const std::size_t i = *s.selected_delivery_time;
      // Read only while building. The handlers go by index, because adding a reminder can move the
      // vector's elements and leave a reference dangling.
      const Reminder& r = cfg.reminders[i];
      f.caption(kLocalTime);
      f.input(r.time, [i](AffirmationDialogState& st, std::string t) {
        if (i < st.config.reminders.size()) st.config.reminders[i].time = std::move(t);
      });
      f.checkbox(text(kEnabled), r.enabled, [i](AffirmationDialogState& st, bool v) {
        if (i < st.config.reminders.size()) st.config.reminders[i].enabled = v;
      });
      f.caption(kWeekdays);
      for (std::int64_t day = 1; day <= 7; ++day) {
        f.checkbox(text(kWeekdayNames[day - 1]), weekday_list_contains(day, r.weekdays),
                   [i, day](AffirmationDialogState& st, bool v) { affirmation_toggle_weekday(st, i, day, v); });
      }
    }
    f.caption(kPreviewDate);
    // The preview date is kept beside the configuration, not in it, yet changing it drops the
    // current preview like any other edit.
    f.input(s.preview_date, [](AffirmationDialogState& st, std::string t) { st.preview_date = std::move(t); });
  }
  s.status_label = wellbeing_add_text_widget(c, s.column, affirmation_status_text(s));
}

}  // namespace daxo_app_shared::wellbeing
