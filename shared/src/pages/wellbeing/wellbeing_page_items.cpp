/*
 * Turns the controller's state into tile models, one list position per call, and mounts the
 * journal summary as a widget. The section picks the builder: the journal and affirmations put a
 * card at position 0 and their items after it, while habits get a status row behind the last
 * habit. The journal's first card is the activity summary once a view with entries has loaded and
 * nothing is pending, otherwise the status card. One ordered chain of rules words the status for
 * every section. Nothing is kept between calls, so a tile's identifier is what ties it to its day,
 * text or action.
 */
#include "pages/wellbeing/wellbeing_page_items.hpp"

#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_activity_card.hpp"

#include <algorithm>

#include "core/wellbeing/wellbeing_response.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

constexpr TextId kPrivate{19, 5}, kSaveFailed{19, 44}, kNeedsReview{19, 43}, kLoadFailed{19, 15},
    kLoading{1, 15}, kNoEntries{19, 66}, kPreviewHint{19, 94}, kAnswerToday{19, 47}, kNoHabits{19, 167},
    kPendingChanges{19, 42}, kEntryComplete{19, 64}, kDraft{19, 65}, kCurrentSelection{19, 93}, kEdit{1, 5},
    kAutomationOn{19, 75}, kAutomationOff{19, 76}, kAffirmationText{19, 85}, kDeliveryTime{19, 90},
    kEnabled{19, 86}, kDisabled{19, 87}, kJournalTitle{19, 61}, kAffirmationsTitle{19, 72};

// The day number of a "%Y-%m-%d" text written in full.
std::optional<std::int64_t> wb_date_day(std::string_view date) {
  // The form is checked before parsing, so a short text such as "2024-5-4" gives no day, whatever
  // the parser itself would accept.
  if (!is_canonical_date(date)) return std::nullopt;
  return qt::parse_date_text(date);
}

std::string text(TextId id) { return std::string(ui_text(id)); }

std::string message_form(TextId id, std::string_view detail) { return text(id) + " (" + std::string(detail) + ")"; }
std::string count_form(TextId id, std::uint64_t n) { return text(id) + ": " + std::to_string(n); }
std::string range_form(std::string_view from, std::string_view to) {
  return std::string(from) + " \u2013 " + std::string(to);
}

// Looks at the date list the rows are drawn from, not at the marker map, so the status text and
// the rows agree on whether there are entries.
bool journal_has_entries(const WellbeingController& c) { return !c.reflection_view.marker_dates.empty(); }

WellbeingTileModel status_card(const WellbeingController& c, bool tasks_busy) {
  WellbeingTileModel t;
  const std::size_t pending = wellbeing_pending_count(c);
  t.title = text(c.section == kSectionAffirmations ? kAffirmationsTitle : kJournalTitle);
  // The third line is an empty string when nothing is pending, so the card has three lines in
  // either case and the message stays at index 1.
  t.lines = {text(kPrivate), wellbeing_status_message(c, tasks_busy),
             pending > 0 ? count_form(kPendingChanges, pending) : std::string()};
  t.height = kTextCardHeight;
  t.chevron = pending > 0;
  return t;
}

std::optional<WellbeingTileModel> journal_tile(const WellbeingController& c, bool tasks_busy, std::uint64_t at) {
  const ReflectionView& v = c.reflection_view;
  if (at == 0) {
    // Even when all of this holds, the builder may return no model, for instance while a search is
    // set; control then falls through to the status card.
    if (v.loaded && wellbeing_pending_count(c) == 0 && journal_has_entries(c) && c.sync_error.empty() &&
        c.outbox_status.empty()) {
      if (std::optional<WellbeingActivityModel> model = build_wellbeing_activity_model(c)) {
        WellbeingTileModel t;
        t.title = model->title;
        t.lines = {model->subtitle, model->summary};
        t.height = kEntryTileHeight;
        // The move comes last because the title and lines above are copied out of the same model.
        t.activity = std::move(model);
        return t;
      }
    }
    return status_card(c, tasks_busy);
  }
  // Position 0 has returned above, so the subtraction cannot wrap. With two dates, position 2
  // reads index 1 and position 3 gives no tile.
  if (at - 1 >= v.marker_dates.size()) return std::nullopt;
  const std::string& date = v.marker_dates[at - 1];
  WellbeingTileModel t;
  t.title = date;
  t.chevron = true;
  // The view keeps its dates and entries equal; should a date lack its entry
  // the row still shows, plain, and opens nothing.
  const auto entry = v.reflection_markers.find(date);
  if (entry == v.reflection_markers.end()) {
    t.chevron = false;
    return t;
  }
  t.lines = {text(entry->second.complete ? kEntryComplete : kDraft)};
  t.identifier = journal_day_identifier(date);
  return t;
}

std::optional<WellbeingTileModel> affirmation_tile(const WellbeingController& c, bool tasks_busy,
                                                   std::uint64_t at) {
  if (at == 0) return status_card(c, tasks_busy);
  const std::optional<AffirmationState>& state = c.affirmations.affirmation_state;
  WellbeingTileModel t;
  t.chevron = true;
  if (at == 1) {
    t.title = text(kCurrentSelection);
    t.lines = {c.affirmations.selection ? first_scalars(c.affirmations.selection->text, 180) : text(kPreviewHint)};
    t.identifier = kSelectionItemId;
    return t;
  }
  if (at == 2) {
    t.title = text(kEdit);
    // Without a loaded state the card still appears, as disabled with both counts at 0.
    const bool enabled = state && state->config.enabled;
    const std::size_t texts = state ? state->config.texts.size() : 0;
    const std::size_t times = state ? state->config.reminders.size() : 0;
    t.lines = {text(enabled ? kAutomationOn : kAutomationOff),
               count_form(kAffirmationText, texts) + " \u00b7 " + count_form(kDeliveryTime, times)};
    t.identifier = kAutomationItemId;
    return t;
  }
  // Positions 0 to 2 are handled above, so `at - 3` cannot wrap. Two texts fill positions 3 and 4.
  if (!state || at - 3 >= state->config.texts.size()) return std::nullopt;
  const AffirmationText& item = state->config.texts[at - 3];
  // The number shown counts from 1: position 3 is text 1.
  t.title = text(kAffirmationText) + " " + std::to_string(at - 2);
  t.lines = {first_scalars(item.text, 120), text(item.enabled ? kEnabled : kDisabled)};
  // The tile carries the key registered for the text's uuid; a text without a key keeps its row
  // but gets identifier 0.
  const auto key = c.affirmations.affirmation_text_keys.find(item.uuid);
  t.identifier = key == c.affirmations.affirmation_text_keys.end() ? 0 : key->second;
  return t;
}

}  // namespace

// Counts scalars, not bytes, so a cut never splits a character: the first 2 scalars of "aéa" are 3
// bytes. Each round takes one byte before skipping continuation bytes, so it moves forward on
// malformed input too, and a text shorter than `n` comes back whole.
std::string first_scalars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < s.size() && count < n; ++count) {
    ++at;
    // Continuation bytes belong to the scalar before them.
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(s.substr(0, at));
}

std::size_t wellbeing_pending_count(const WellbeingController& c) { return c.journal ? c.journal->pending.size() : 0; }

bool wellbeing_review_pending(const WellbeingController& c) {
  return c.journal && std::any_of(c.journal->pending.begin(), c.journal->pending.end(),
                                  [](const PendingMutation& m) { return m.state == PendingState::Review; });
}

// The order of the tests is the priority. Failures to save come first, then a change waiting for
// review, then notices, a failed sync and a running load; the section's ordinary text is reached
// only when none applies.
std::string wellbeing_status_message(const WellbeingController& c, bool tasks_busy) {
  if (!c.outbox_status.empty()) return message_form(kSaveFailed, c.outbox_status);
  // A failed load of the stored view says it could not be loaded, not saved.
  if (!c.store_error.empty()) return message_form(c.store_error_on_load ? kLoadFailed : kSaveFailed, c.store_error);
  if (wellbeing_review_pending(c)) return text(kNeedsReview);
  if (!c.outbox_notice.empty()) return c.outbox_notice;
  if (!c.store_notice.empty()) return c.store_notice;
  // The habits section skips the sync error here and goes on to its own texts.
  if (!c.sync_error.empty() && c.section != kSectionHabits) return message_form(kLoadFailed, c.sync_error);
  if (tasks_busy) return text(kLoading);
  if (c.section == kSectionJournal) {
    const ReflectionView& v = c.reflection_view;
    return journal_has_entries(c) ? range_form(v.from_date, v.to_date) : text(kNoEntries);
  }
  if (c.section == kSectionAffirmations) return text(kPreviewHint);
  return text(c.cache.order.empty() ? kNoHabits : kAnswerToday);
}

std::optional<WellbeingActivityModel> build_wellbeing_activity_model(const WellbeingController& c) {
  const ReflectionView& v = c.reflection_view;
  if (!v.search.empty()) return std::nullopt;
  const std::optional<std::int64_t> from = wb_date_day(v.from_date);
  if (!from) return std::nullopt;
  WellbeingActivityModel m;
  m.title = text(kJournalTitle);
  m.subtitle = text(kPrivate);
  std::string last = v.from_date;
  // The cell count bounds the loop, so a 60-day range stops after 42 days.
  for (std::int64_t day = *from; m.cells.size() < kMaxSummaryCells; ++day) {
    const std::string date = qt::format_date_text(day);
    // An empty text would sort before any written to date, so without this test the loop would go
    // on adding cells for days that have no text.
    if (date.empty()) return std::nullopt;
    // Comparing as text gives date order because the texts are zero-padded with the year first.
    // The to date gets no cell: from 2024-05-01 to 2024-05-06 makes 5 cells.
    if (!(date < v.to_date)) break;
    const auto entry = v.reflection_markers.find(date);
    if (entry != v.reflection_markers.end()) {
      m.cells.push_back(entry->second.complete ? DayCellState::Success : DayCellState::Partial);
    } else {
      m.cells.push_back(v.complete ? DayCellState::Undetermined : DayCellState::Empty);
    }
    last = date;
  }
  // Names the last day that has a cell, not the to date: 60 days from 2024-05-01 read as ending on
  // 2024-06-11. With no cell at all, the from date stands at both ends.
  m.summary = range_form(v.from_date, last);
  return m;
}

std::uint64_t journal_day_identifier(std::string_view date) {
  const std::optional<std::int64_t> day = wb_date_day(date);
  const std::optional<std::int64_t> first = qt::days_from_civil(1, 1, 1);
  if (!day || !first) return 0;
  // Counts 0001-01-01 as day 1, so 2024-05-04 becomes the base plus 739010. The base sets the top
  // bit, which keeps day identifiers apart from the selection and automation ones.
  return kJournalDayBase + static_cast<std::uint64_t>(*day - *first + 1);
}

std::optional<WellbeingTileModel> wellbeing_page_tile(const WellbeingController& c, bool tasks_busy,
                                                      std::uint64_t position) {
  if (c.section == kSectionJournal) return journal_tile(c, tasks_busy, position);
  if (c.section == kSectionAffirmations) return affirmation_tile(c, tasks_busy, position);
  if (position != c.cache.order.size() + 1) return std::nullopt;
  WellbeingTileModel t;
  t.title = wellbeing_status_message(c, tasks_busy);
  if (const std::size_t pending = wellbeing_pending_count(c); pending > 0) {
    // This row has no lines, so the pending count goes into the title after a line break.
    t.title += "\n" + count_form(kPendingChanges, pending);
  }
  t.height = kTextCardHeight;
  return t;
}

std::optional<daxo::quorrel_controller::WidgetId> wellbeing_mount_activity_card(
    daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId tile,
    const WellbeingActivityModel& model) {
  namespace ac = daxo::quorrel_widgets::wellbeing::activity_card;
  auto card = std::make_unique<ac::QuorrelWellbeingActivityCard>();
  card->title = model.title;
  card->subtitle = model.subtitle;
  card->summary = model.summary;
  card->cells.reserve(model.cells.size());
  for (DayCellState state : model.cells) {
    // The enum's number is handed over as it is, so the values of DayCellState must stay equal to
    // the states the card draws.
    card->cells.push_back(daxo::quorrel_widgets::WellbeingDayCell{std::nullopt, static_cast<std::uint8_t>(state)});
  }
  // The card's ownership passes on here; afterwards the caller reaches it only by the returned id.
  auto [ok, id] = daxo::quorrel_widgets::quorrel_list_tile::list_tile_set_child(c, tile, std::move(card));
  if (!ok) return std::nullopt;
  return id;
}

}  // namespace daxo_app_shared::wellbeing
