/*
 * Turns a tile's identifier into a dialog in two stages: plain functions work out a target or a
 * text from the controller state, and the opening functions call them under the controller lock,
 * copy the result out and build the dialog once the lock is gone. Button actions run later, so
 * they capture the handles and the operation by value and do not rely on the state seen when the
 * dialog opened. Each choice on a change in review goes through `resolve`, which reports a failed
 * start in a further dialog.
 */
#include "pages/wellbeing/wellbeing_page_actions.hpp"

#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "pages/wellbeing/wellbeing_affirmation_dialog.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "pages/wellbeing/wellbeing_page_items.hpp"
#include "pages/wellbeing/wellbeing_reflection_dialog.hpp"
#include "pages/wellbeing/wellbeing_view_dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qt = daxo::quorrel_time;

constexpr TextId kPendingChanges{19, 42}, kNeedsReview{19, 43}, kCurrentSelection{19, 93}, kPreviewHint{19, 94},
    kClose{1, 1}, kCancel{1, 2}, kRefresh{1, 8};
// Bits 31 to 62 of a journal day's identifier are zero; the day is in the
// low 31 bits.
constexpr std::uint64_t kJournalDayMask = 0x7FFFFFFF80000000ULL;

std::string text(TextId id) { return std::string(ui_text(id)); }

// A payload that does not parse as a habit creation is no error here: the line falls back to the
// general text. In review, the title "Evening walk" with code "219907" gives "Evening walk", a
// single newline, then "Needs review (219907)"; an empty code leaves the brackets out.
std::string pending_line(const PendingMutation& m) {
  daxo::Result<CreateHabit> created = parse_create_habit_text(m.request.payload_json);
  std::string line = created ? created->habit.title : text(kPendingChanges);
  if (m.state != PendingState::Review) return line;
  line += "\n" + text(kNeedsReview);
  if (!m.response_code.empty()) line += " (" + m.response_code + ")";
  return line;
}

// The "%Y-%m-%d" text of a journal day's identifier, or none.
std::optional<std::string> journal_day_of(std::uint64_t id) {
  // An identifier without the base, or with any masked bit set, has another form and is refused
  // before its low bits are read as a day.
  if ((id & kJournalDayBase) == 0 || (id & kJournalDayMask) != 0) return std::nullopt;
  const std::optional<std::int64_t> first = qt::days_from_civil(1, 1, 1);
  if (!first) return std::nullopt;
  // The low bits count 0001-01-01 as 1, hence the minus one: 1 gives `first` itself and 32 gives
  // 0001-02-01. A 0 lands on the day before `first` and large values run far ahead, so the range
  // is checked before formatting.
  const std::int64_t day = *first + static_cast<std::int64_t>(id & 0x7FFFFFFFULL) - 1;
  if (!qt::day_in_range(day)) return std::nullopt;
  return qt::format_date_text(day);
}

ov::DialogButtonSpec button(TextId label, bool closes, std::function<void(const ov::OverlayHandles&)> action) {
  ov::DialogButtonSpec b;
  b.label = text(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = closes;
  // Without an `action` the button's own action stays unset. Otherwise the wrapper passes on the
  // overlay handles and drops the two identifiers.
  if (action) {
    b.action = [action = std::move(action)](const ov::OverlayHandles& h, ov::OverlayId, daxo::quorrel_controller::WidgetId) {
      action(h);
    };
  }
  return b;
}

// Starts the choice; a start that fails says why in a message of its own.
void resolve(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles, const std::string& operation,
             ResolveChoice choice) {
  if (std::optional<std::string> failed = wellbeing_resolve_pending(handles, operation, choice)) {
    std::vector<ov::DialogButtonSpec> buttons;
    buttons.push_back(button(kClose, true, {}));
    (void)open_habit_view_dialog(overlays, handles, text(kPendingChanges),
                                 text(kNeedsReview) + " (" + *failed + ")", std::move(buttons));
  }
}

}  // namespace

daxo::Result<CreateHabit> parse_create_habit_text(std::string_view text) {
  // Each record reads from its object or its array form; the record
  // readers refuse a null.
  static constexpr json::FieldSpec kFields[] = {{"habit", true, json::FieldType::Any},
                                                {"policy", true, json::FieldType::Any}};
  json::JsonReader reader(text);
  CreateHabit out;
  // The index is the field's place in `kFields`, so the order there and the branches here must
  // change together: 0 is the habit, 1 the policy.
  const daxo::Status read = json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 0 ? read_habit_json(reader, out.habit) : read_policy_json(reader, out.policy);
  });
  if (!read) return read.error();
  if (auto end = reader.expect_end(); !end) return end.error();
  return out;
}

std::optional<PendingChangesView> wellbeing_pending_changes_view(const WellbeingController& c) {
  if (!c.journal || c.journal->pending.empty()) return std::nullopt;
  const std::vector<PendingMutation>& pending = c.journal->pending;
  PendingChangesView view;
  view.title = text(kPendingChanges) + ": " + std::to_string(pending.size());
  const std::size_t shown = std::min(pending.size(), kPendingLinesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    // A blank line parts the changes, because a change in review already takes two lines joined by
    // a single newline.
    if (i) view.body += "\n\n";
    view.body += pending_line(pending[i]);
  }
  // Only the head is offered for a decision. A change in review further down is marked in the body
  // but sets no operation, so it brings no "Send again" or "Discard" button.
  if (pending.front().state == PendingState::Review) view.review_operation = pending.front().request.operation_uuid;
  return view;
}

PageActionTarget wellbeing_page_action_target(const WellbeingController& c, std::uint64_t id) {
  using Kind = PageActionTarget::Kind;
  // Handled before the section checks, so the status card answers alike in each section.
  if (id == 0) return {c.journal && !c.journal->pending.empty() ? Kind::PendingChanges : Kind::Nothing, {}};
  if (c.section == kSectionJournal) {
    const std::optional<std::string> day = journal_day_of(id);
    if (day && c.reflection_view.reflection_markers.contains(*day)) return {Kind::JournalDay, *day};
    return {};
  }
  if (c.section != kSectionAffirmations) return {};
  if (id == kSelectionItemId) return {Kind::Selection, {}};
  // Same kind as a text's tile; the empty key tells them apart and later becomes "no text
  // selected".
  if (id == kAutomationItemId) return {Kind::Affirmations, {}};
  for (const auto& [uuid, key] : c.affirmations.affirmation_text_keys) {
    if (key == id) return {Kind::Affirmations, uuid};
  }
  return {};
}

std::string wellbeing_selection_text(const WellbeingController& c) {
  const std::optional<AffirmationSelection>& s = c.affirmations.selection;
  return s ? s->date + "\n\n" + s->text : text(kPreviewHint);
}

void open_pending_changes_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles) {
  std::optional<PendingChangesView> view;
  {
    std::lock_guard guard(handles.controller->lock);
    view = wellbeing_pending_changes_view(handles.controller->state);
  }
  if (!view) return;
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kClose, true, {}));
  buttons.push_back(button(kRefresh, true, [handles](const ov::OverlayHandles&) {
    const auto now = handles.services->clocks.now();
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_request_reload(handles.controller->state, now);
  }));
  if (view->review_operation) {
    // Fixed when the dialog is built, so the buttons act on the change the user was shown even if
    // another one heads the journal by the time of the press.
    const std::string operation = *view->review_operation;
    buttons.push_back(button(kSendAgain, true, [handles, operation](const ov::OverlayHandles& h) {
      resolve(h, handles, operation, ResolveChoice::SendAgain);
    }));
    // This press discards nothing yet: it opens a second dialog, and only the "Discard" there
    // calls `resolve`.
    buttons.push_back(button(kDiscard, true, [handles, operation](const ov::OverlayHandles& h) {
      std::vector<ov::DialogButtonSpec> confirm;
      confirm.push_back(button(kCancel, true, {}));
      confirm.push_back(button(kDiscard, true, [handles, operation](const ov::OverlayHandles& hh) {
        resolve(hh, handles, operation, ResolveChoice::Discard);
      }));
      (void)open_habit_view_dialog(h, handles, text(kPendingChanges), text(kDiscardQuestion), std::move(confirm));
    }));
  }
  (void)open_habit_view_dialog(overlays, handles, std::move(view->title), std::move(view->body), std::move(buttons));
}

void wellbeing_page_handle_action(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                  std::uint64_t id) {
  PageActionTarget target;
  std::string selection;
  {
    // Target and selection text are read under one lock so that they belong to the same state. The
    // lock must be released before the switch, because `open_pending_changes_dialog` takes it
    // itself and reads the journal again; if the changes are gone by then, it opens nothing.
    std::lock_guard guard(handles.controller->lock);
    target = wellbeing_page_action_target(handles.controller->state, id);
    if (target.kind == PageActionTarget::Kind::Selection) selection = wellbeing_selection_text(handles.controller->state);
  }
  switch (target.kind) {
    case PageActionTarget::Kind::PendingChanges:
      open_pending_changes_dialog(overlays, handles);
      return;
    case PageActionTarget::Kind::JournalDay:
      (void)open_reflection_dialog(overlays, handles, target.key, std::nullopt);
      return;
    case PageActionTarget::Kind::Selection: {
      std::vector<ov::DialogButtonSpec> buttons;
      buttons.push_back(button(kClose, true, {}));
      (void)open_habit_view_dialog(overlays, handles, text(kCurrentSelection), std::move(selection),
                                   std::move(buttons));
      return;
    }
    case PageActionTarget::Kind::Affirmations:
      (void)open_affirmation_dialog(overlays, handles,
                                    target.key.empty() ? std::nullopt : std::optional<std::string>(target.key));
      return;
    case PageActionTarget::Kind::Nothing:
      return;
  }
}

}  // namespace daxo_app_shared::wellbeing
