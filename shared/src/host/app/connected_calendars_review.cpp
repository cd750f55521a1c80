/*
 * Turns the stored record of an unfinished series change into a dialog, and drives the recovery
 * that may leave one behind. PendingChangeStep::run takes a finished recovery's outcome from the
 * shared slot: a success closes the progress overlay, while a failure takes the owner's review,
 * has change_review_texts word it and opens the dialog. The buttons reach back through
 * PendingChangePorts with a ReviewActionContext that shares the step's cells. An outcome is
 * handled before another recovery may start, because both use the one slot.
 */
#include "host/app/connected_calendars_review.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "external_calendars/external_time.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo_app_shared::host {

namespace {

namespace ext = external_calendars;

std::string text(TextId id) { return std::string(ui_text(id)); }

// The long date, and for a time "  ·  HH:MM", as the event editor writes them.
std::string date_time_label(std::int64_t year, unsigned month, unsigned day, std::optional<std::pair<int, int>> time) {
  std::string label = daxo::quorrel_widgets::calendar::format_date_long_localized(year, month, day);
  if (!time) return label;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02d:%02d", time->first, time->second);
  return label + "  \xc2\xb7  " + hm;
}

// Two ASCII digits at `at`; none when they are not digits.
std::optional<int> two_digits(std::string_view s, std::size_t at) {
  // The length test comes first, so neither index is read past the end of a short string. In
  // "2025-03-17T09:30:00Z", position 11 gives 9 and position 14 gives 30.
  if (at + 1 >= s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return std::nullopt;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

void close_progress(const ov::OverlayHandles& overlays, const std::optional<ov::OverlayId>& progress) {
  if (progress) ov::overlay_close(overlays, *progress);
}

}  // namespace

// A string "date" decides the result alone: if it names no real day the answer is none, even with
// a "dateTime" beside it. A "date" of another type is passed over and "dateTime" is tried.
std::optional<std::string> review_boundary_label(std::string_view boundary_json) {
  daxo::Result<json::JsonValue> parsed = json::parse_json_value(boundary_json);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::JsonValue& b = *parsed;
  if (auto date = b.find("date"); date != b.end() && date->is_string()) {
    const std::string& d = date->get_ref<const std::string&>();
    const auto day = ext::parse_date(d);
    // parse_date answers with a variant; the day number is the success case, and anything else
    // means the text is no date.
    if (!std::holds_alternative<std::int64_t>(day)) return std::nullopt;
    const auto civil = daxo::quorrel_time::civil_from_days(std::get<std::int64_t>(day));
    if (!civil) return std::nullopt;
    return date_time_label(civil->year, civil->month, civil->day, std::nullopt);
  }
  if (auto at = b.find("dateTime"); at != b.end() && at->is_string()) {
    // The date and time as written, in the timestamp's own offset.
    const std::string& t = at->get_ref<const std::string&>();
    // The whole timestamp is checked before it is cut up by position, because the fixed offsets 0,
    // 11 and 14 below hold for a well-formed one.
    if (!ext::read_rfc3339(t).ok()) return std::nullopt;
    const auto day = ext::parse_date(std::string_view(t).substr(0, 10));
    const std::optional<int> hour = two_digits(t, 11), minute = two_digits(t, 14);
    if (!std::holds_alternative<std::int64_t>(day) || !hour || !minute) return std::nullopt;
    const auto civil = daxo::quorrel_time::civil_from_days(std::get<std::int64_t>(day));
    if (!civil) return std::nullopt;
    return date_time_label(civil->year, civil->month, civil->day, std::pair{*hour, *minute});
  }
  return std::nullopt;
}

// Words the dialog from the record alone. The kind follows from has_successor_body, how far it got
// from trimmed and has_successor, and the problem, the advice and "Try again" from `conflict`. The
// context is built first because both the body and the stop confirmation contain it.
ChangeReviewTexts change_review_texts(const SeriesChangeRecord& record, bool conflict, std::string_view calendar_label) {
  ChangeReviewTexts t;
  t.deletion = !record.has_successor_body;
  const std::string action = t.deletion ? text(TextId{20, 72}) : text(TextId{20, 73});
  // An edit shows the old title as the event. Without one, `event` is the summary itself, so the
  // comparison further down finds no difference and adds no new-title line.
  const std::string& event = record.original_summary ? *record.original_summary : record.summary;
  // One pass: a title holding "{calendar}" stays as it is.
  const PlaceholderValue context_values[] = {
      {"{action}", action}, {"{event}", event}, {"{calendar}", calendar_label}, {"{account}", record.account}};
  t.context = fill_placeholders(ui_text(TextId{20, 113}), context_values);
  // A boundary that does not read just leaves its line out; the rest of the review is still shown.
  if (const std::optional<std::string> from = review_boundary_label(record.boundary_json))
    t.context += fill_placeholder(ui_text(TextId{20, 114}), "{from}", *from);
  if (!t.deletion && record.summary != event)
    t.context += fill_placeholder(ui_text(TextId{20, 115}), "{title}", record.summary);
  const std::string problem = conflict ? text(TextId{20, 78}) : text(TextId{20, 79});
  // How far the change got.
  std::string status;
  // `trimmed` is asked first and outranks `has_successor`: once the original is shortened, the
  // status is the same whether or not a new series is recorded.
  if (record.trimmed)
    status = t.deletion ? text(TextId{20, 74}) : text(TextId{20, 75});
  else
    status = record.has_successor ? text(TextId{20, 76}) : text(TextId{20, 77});
  const std::string advice = conflict ? text(TextId{20, 80}) : text(TextId{20, 81});
  t.body = t.context + "\n\n" + problem + "\n\n" + status + "\n\n" + advice;
  t.title = t.deletion ? text(TextId{20, 84}) : text(TextId{20, 85});
  t.later = text(TextId{20, 70});
  if (!conflict) t.try_again = text(TextId{20, 71});
  t.stop = t.deletion ? text(TextId{20, 82}) : text(TextId{20, 83});
  t.stop_title = t.deletion ? text(TextId{20, 86}) : text(TextId{20, 87});
  t.stop_text = fill_placeholder(ui_text(TextId{20, 116}), "{context}", t.context);
  return t;
}

namespace {

// Takes the context by value, so the copy kept in a button stays without handles while the action
// gets a filled one.
ReviewActionContext with_overlays(ReviewActionContext context, const ov::OverlayHandles& overlays,
                                  ov::OverlayId review) {
  context.overlays = overlays;
  context.review = review;
  return context;
}

}  // namespace

ov::DialogOptions change_review_dialog_options(const ChangeReviewTexts& texts, const ReviewActionContext& context,
                                               const PendingChangePorts& ports) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = message_dialog_options(theme);
  options.title = texts.title;
  options.content = texts.body;
  const auto button = [&](std::string label, std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> act,
                          bool closes = false) {
    ov::DialogButtonSpec b;
    b.label = std::move(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.action = std::move(act);
    b.closes_dialog = closes;
    return b;
  };
  // The buttons live in the overlay runtime: the context they keep holds no
  // handle of it (that would keep the runtime alive for ever); they take the
  // handles they are called with.
  ReviewActionContext kept = context;
  // Cleared before the button lambdas below copy `kept`; clearing it later would not reach their
  // copies.
  kept.overlays = {};
  // "Later" gives up waiting: the progress overlay goes with the dialog.
  options.buttons.push_back(button(
      texts.later,
      [progress = context.progress](const ov::OverlayHandles& o, ov::OverlayId, ov::WidgetId) {
        close_progress(o, progress);
      },
      true));
  // With a conflict there is no label and so no button, which moves the stop button from third to
  // second place.
  if (texts.try_again) {
    options.buttons.push_back(button(*texts.try_again, [context = kept, act = ports.try_again](
                                                           const ov::OverlayHandles& o, ov::OverlayId dialog, ov::WidgetId) {
      if (act) {
        act(with_overlays(context, o, dialog));
      } else {
        // With no action set, the button still has to close the dialog itself, since closes_dialog
        // is false for it.
        ov::overlay_close(o, dialog);
      }
    }));
  }
  // The texts are captured by value: the button outlives this call, and the stop action needs them
  // for its confirmation.
  options.buttons.push_back(button(texts.stop, [context = kept, texts, act = ports.stop](const ov::OverlayHandles& o,
                                                                                         ov::OverlayId dialog, ov::WidgetId) {
    if (act) {
      act(with_overlays(context, o, dialog), texts);
    } else {
      ov::overlay_close(o, dialog);
    }
  }));
  options.min_size = ov::Size2{280, 0};
  options.max_size = ov::Size2{560, 640};
  return options;
}

ov::OverlayId open_change_review_dialog(const ov::OverlayHandles& overlays, const ChangeReviewTexts& texts,
                                        const ReviewActionContext& context, const PendingChangePorts& ports) {
  const ov::OverlayId id = ov::overlay_open(overlays, standard_dialog_spec(appthemes::current_theme()),
                                            change_review_dialog_options(texts, context, ports));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// Takes at most one outcome, then may start a recovery. The result is true for a success even when
// there are no overlays to close anything on.
bool PendingChangeStep::run(const std::string& owner) {
  bool succeeded = false;
  if (std::optional<ClientTaskOutcome<std::monostate>> outcome = cells_.slot->take_outcome()) {
    std::optional<ov::OverlayId> progress;
    {
      // The lock covers just the exchange, so overlays are closed and opened without it. Emptying
      // the holder hands the progress overlay to this step alone, and a later step does not find
      // it again.
      std::lock_guard guard(cells_.overlay->lock);
      progress = std::exchange(cells_.overlay->id, std::nullopt);
    }
    const std::optional<ov::OverlayHandles> overlays = ports_.overlays ? ports_.overlays() : std::nullopt;
    if (outcome->index() == 0) {
      succeeded = true;
      if (overlays) close_progress(*overlays, progress);
    } else if (overlays) {
      // Asked for only after a failure, with overlays to show it on and an owner signed in;
      // otherwise the review is not taken out of its slot.
      std::optional<PendingChangeReview> review =
          !owner.empty() && ports_.take_review ? ports_.take_review(owner) : std::nullopt;
      // The owner is compared again here, so a port that hands over another owner's review leads
      // to the plain failure message.
      if (review && review->owner == owner) {
        const std::optional<std::string> name = ports_.calendar_name ? ports_.calendar_name(review->record) : std::nullopt;
        const ChangeReviewTexts texts =
            change_review_texts(review->record, review->conflict, name ? *name : text(TextId{18, 29}));
        (void)open_change_review_dialog(
            *overlays, texts,
            ReviewActionContext{owner, cells_, progress, *overlays, review->record.operation_id, std::nullopt}, ports_);
      } else {
        // No review to show: the failure itself, and the wait is over.
        close_progress(*overlays, progress);
        (void)open_message_dialog(*overlays, text(TextId{20, 42}), std::get<1>(*outcome).text);
      }
    }
  }
  // Started once per owner; a start that fails is tried at the next step.
  if (!owner.empty() && ports_.start_recovery && !cells_.slot->busy()) {
    // Held across the start, so the port must not lock this cell itself: the mutex is not
    // recursive.
    std::lock_guard guard(cells_.recovery_owner->lock);
    // The cell remembers just the last owner and is written after a start that succeeded. Going
    // from A to B and back to A therefore starts a recovery for A again.
    if (cells_.recovery_owner->owner != owner && ports_.start_recovery(cells_.slot, owner, false).ok())
      cells_.recovery_owner->owner = owner;
  }
  return succeeded;
}

}  // namespace daxo_app_shared::host
