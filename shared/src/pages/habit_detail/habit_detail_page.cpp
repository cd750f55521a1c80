/*
 * Drives an open habit page from a step that runs each frame: it reads the shared view under the
 * controller lock, takes finished results from the load and preview slots, decides whether another
 * load is due, and rebuilds the widgets only when something shown has changed. Opening, navigating
 * and refreshing all end in a month request, whose result a later frame picks up. The scroller's
 * callbacks hold the page weakly and come back in through navigation, the month picker or the
 * check-in dialog. Code that changes what is shown sets the dirty flag, which the frame step
 * clears after the rebuild.
 */
#include "pages/habit_detail/habit_detail_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "pages/habit_detail/habit_checkin_dialog.hpp"
#include "pages/habit_detail/habit_month_presentation.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;
namespace qt = daxo::quorrel_time;
namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qcs = daxo::quorrel_widgets::quorrel_cal_select;
using qw::wellbeing::month_scroller::QuorrelWellbeingMonthScroller;
using qw::wellbeing::month_scroller::ScrollerDay;
using qw::wellbeing::month_scroller::ScrollerMonth;

namespace {

using PageHandle = std::shared_ptr<HabitDetailPageState>;

// Id 0 stands for no widget. The type is compared before the cast, so an id that now belongs to
// another kind of widget gives null instead of a wrong pointer.
template <class T>
T* widget_as(qc::Controller& c, std::uint64_t id) {
  qc::QuorrelWidget* w = id ? c.widget(static_cast<qc::WidgetId>(id)) : nullptr;
  if (!w || w->type_id() != qc::widget_type_id<T>()) return nullptr;
  return static_cast<T*>(w);
}

// Needed whenever the window changes or the page closes: a result still on its way for the old
// month would otherwise be taken as the new month's.
void invalidate_slots(HabitDetailPageState& page) {
  task_result_slot_invalidate(*page.load_slot);
  task_result_slot_invalidate(*page.preview_slot);
}

// Failures worth another try later.
bool asks_for_retry(const ClientTaskOutcome<HabitDetailData>& outcome) {
  // Data carries its own flag, which can be set even when the cells shown came from the store. A
  // failed task has only its text, and a text not listed below is not retried.
  if (const auto* data = std::get_if<HabitDetailData>(&outcome)) return data->retryable;
  const std::string& text = std::get<ClientTaskError>(outcome).text;
  return text == "210138" || text == "210183" || text == "219907" || text == "connection";
}

// Today's date of the habit's policy in force at the view's server time, or
// none (no policy, an unknown zone, a time outside the supported dates).
std::optional<std::string> policy_today(const wb::store::WellbeingCache& view, std::string_view habit_uuid) {
  const std::optional<wb::Policy> policy = wb::habit_effective_policy_at(view, habit_uuid);
  if (!policy) return std::nullopt;
  return wb::local_date_in_zone(view.server_now_ms, policy->time_zone);
}

std::uint64_t habit_epoch(const wb::store::WellbeingCache& view, std::string_view habit_uuid) {
  auto it = view.coverage.epochs.find(std::string(habit_uuid));
  // A habit without an entry counts as epoch 0, so its first non-zero epoch is seen as a change.
  return it == view.coverage.epochs.end() ? 0 : it->second;
}

// The habit record's title, start date and palette, when it reads.
void refresh_habit(HabitDetailPageState& page, const wb::store::WellbeingCache& view) {
  const wb::Record* record = wb::wellbeing_record_get(view, "habit", page.habit_uuid);
  // With the record missing or unreadable, the page keeps the title, dates and palette it already
  // has.
  if (!record) return;
  const std::optional<wb::Habit> habit = wb::parse_habit_json(*record);
  if (!habit) return;
  const qw::WellbeingPalette palette = qw::wellbeing::wellbeing_habit_palette(habit->colour2, habit->colour3);
  // Compared before the fields are overwritten. The title is left out because the rebuild does not
  // use it; the month picker reads it when it opens.
  if (!page.palette || *page.palette != palette || habit->start_date != page.start_date) page.dirty = true;
  page.palette = palette;
  page.habit_title = habit->title;
  page.start_date = habit->start_date;
}

// The parent is kept only as a yes or no, so a move from one foreign parent to another is no
// change. The habit itself is compared against an empty parent.
bool same_record(const HabitDetailSourceRecord& kept, const wb::Record& r, std::string_view parent) {
  return kept.uuid == r.uuid && kept.deleted == r.deleted && kept.parent_matches == (r.parent_uuid == parent) &&
         kept.body == r.body;
}
HabitDetailSourceRecord source_record(const wb::Record& r, std::string_view parent) {
  return {r.uuid, r.deleted, r.parent_uuid == parent, r.body};
}

// Whether the view still holds the server time and the habit's and its
// policies' records the page read its habit and today from; when not, they
// are kept as the new sources. A quiet frame so parses nothing.
bool sources_unchanged(HabitDetailSources& kept, const wb::store::WellbeingCache& view, std::string_view habit_uuid) {
  // The server time is part of the comparison, and that is how midnight gets noticed: the records
  // stay the same, but the time moves on and the caller works out today again.
  const wb::Record* habit = wb::wellbeing_record_get(view, "habit", habit_uuid);
  const auto ids = view.policy_ids.find(habit_uuid);
  const std::size_t count = ids == view.policy_ids.end() ? 0 : ids->second.size();
  // The order matters: the presence check comes before the kept habit is dereferenced, and the
  // equal count makes the indexing in the loop below valid.
  bool same = kept.known && kept.server_now_ms == view.server_now_ms && kept.habit.has_value() == (habit != nullptr) &&
              (!habit || same_record(*kept.habit, *habit, "")) && kept.policies.size() == count;
  if (same && count > 0) {
    std::size_t i = 0;
    for (const std::string& uuid : ids->second) {
      const wb::Record* r = wb::wellbeing_record_get(view, "policy", uuid);
      const HabitDetailSourceRecord& k = kept.policies[i++];
      // A policy id without a record is kept as a placeholder with an empty body and no parent
      // match. It counts as unchanged only while the record is still missing, so a policy that
      // arrives later is noticed.
      if (r ? !same_record(k, *r, habit_uuid) : k.uuid != uuid || !k.body.empty() || k.parent_matches) {
        same = false;
        break;
      }
    }
  }
  if (same) return true;
  // One difference replaces the whole set, so the next frame compares against a single consistent
  // state.
  kept.known = true;
  kept.server_now_ms = view.server_now_ms;
  kept.habit.reset();
  if (habit) kept.habit = source_record(*habit, "");
  kept.policies.clear();
  if (count > 0) {
    for (const std::string& uuid : ids->second) {
      const wb::Record* r = wb::wellbeing_record_get(view, "policy", uuid);
      kept.policies.push_back(r ? source_record(*r, habit_uuid) : HabitDetailSourceRecord{uuid, false, false, ""});
    }
  }
  return false;
}

// Follows today into the new day; whether the window moved (a reload).
bool follow_today(HabitDetailPageState& page, const wb::store::WellbeingCache& view) {
  // Without a date from the policy the page stays on the day it has; the UTC fallback used on
  // opening does not apply here.
  const std::optional<std::string> t = policy_today(view, page.habit_uuid);
  if (!t || *t == page.today) return false;
  // Has to be worked out before today is overwritten, since it tells whether the page was showing
  // the current month. With May shown on 31 May, the page goes to June on 1 June; with March
  // shown, it stays on March.
  const std::optional<std::pair<std::string, std::string>> old_window = habit_month_window(page.today, page.today);
  // Showing the current month: the page moves on with the date.
  std::string month = *t;
  if (wb::is_canonical_date(page.from_date) && !(old_window && page.from_date == old_window->first)) {
    month = page.from_date;
  }
  page.today = *t;
  page.dirty = true;
  const std::optional<std::pair<std::string, std::string>> w = habit_month_window(month, *t);
  if (!w) return false;
  // The end is compared as well, because the window is built from both the month and today.
  const bool moved = w->first != page.from_date || w->second != page.to_date;
  page.from_date = w->first;
  page.to_date = w->second;
  return moved;
}

void open_month_picker(const PageHandle& page, const wb::WellbeingPageHandles& handles,
                       const ov::OverlayHandles& overlays) {
  // The picker starts on the first day of the window shown. A page without a valid window has
  // nothing to start from, so no dialog opens.
  const std::optional<std::int64_t> from =
      wb::is_canonical_date(page->from_date) ? qt::parse_date_text(page->from_date) : std::nullopt;
  if (!from) return;
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(*from);
  if (!civil) return;
  qcs::SheetDate initial;
  initial.year = static_cast<std::int32_t>(civil->year);
  initial.month = static_cast<std::int32_t>(civil->month);
  initial.day = static_cast<std::int32_t>(civil->day);
  const std::weak_ptr<HabitDetailPageState> weak = page;
  qcs::SheetSetCallback on_set{std::function<void(const qcs::SheetResult&)>(
      [weak, handles](const qcs::SheetResult& r) {
        const PageHandle p = weak.lock();
        // The dialog can outlast the page, so the page is looked up again here. The range check
        // keeps month and day to two digits in the text below.
        if (!p || r.date.month < 1 || r.date.month > 12 || r.date.day < 1 || r.date.day > 31) return;
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.date.year, r.date.month, r.date.day);
        // The range check alone would let 30 February through, so the text must also read as a
        // date.
        if (!wb::is_canonical_date(text) || !qt::parse_date_text(text)) return;
        // The picked day is not limited to the habit's range here; the navigation clamps it.
        habit_detail_navigate(handles, *p, text);
      })};
  (void)qcs::standard_dialog_open(overlays, page->habit_title, initial, qcs::SheetFlag{false}, std::nullopt,
                                  std::nullopt, std::nullopt, on_set);
}

std::unique_ptr<QuorrelWellbeingMonthScroller> new_scroller(const PageHandle& page,
                                                            const wb::WellbeingPageHandles& handles,
                                                            const ov::OverlayHandles& overlays) {
  auto s = std::make_unique<QuorrelWellbeingMonthScroller>();
  s->weekday_labels = weekday_short_labels();
  // The widget outlives neither the page state nor the overlay runtime it
  // is called under: both are held weakly.
  const std::weak_ptr<HabitDetailPageState> weak = page;
  const ov::WeakOverlayHandles weak_overlays(overlays);
  s->on_day_tap = [weak, handles, weak_overlays](const std::string& date) {
    const PageHandle p = weak.lock();
    // Dates written as YYYY-MM-DD sort as text in calendar order, so plain string comparison is
    // enough. A day without a loaded cell does not open the dialog, nor does any day before the
    // first data arrives.
    if (!p || date < p->start_date || date > p->today || !p->detail || !p->detail->cells.contains(date)) return;
    if (const std::optional<ov::OverlayHandles> o = weak_overlays.lock()) {
      open_checkin_dialog(*o, handles, p->habit_uuid, date);
    }
  };
  s->on_edge = [weak, handles](bool later) {
    const PageHandle p = weak.lock();
    if (!p) return;
    // The target is worked out at the moment of the gesture from the page's current dates, because
    // the same scroller stays in use while the month changes.
    if (const std::optional<std::string> t = habit_month_step_target(p->from_date, p->start_date, p->today, later)) {
      habit_detail_navigate(handles, *p, *t);
    }
  };
  s->on_title = [weak, handles, weak_overlays] {
    const PageHandle p = weak.lock();
    if (!p) return;
    if (const std::optional<ov::OverlayHandles> o = weak_overlays.lock()) open_month_picker(p, handles, *o);
  };
  return s;
}

// The card that says the window did not load.
qc::WidgetId add_error_card(qc::Controller& c, qc::WidgetId container) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  // Turns an sRGB channel into linear light, for example 0.5 into about 0.214. Alpha is not gamma
  // encoded and is passed on as it is.
  auto linear = [](float s) { return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f); };
  card->style.fill_tag = 1;
  card->style.fill = {linear(theme.panel_fill.r), linear(theme.panel_fill.g), linear(theme.panel_fill.b),
                      theme.panel_fill.a};
  // A negative radius from the theme becomes a square corner.
  card->style.border.radii.fill(std::max(theme.corner_radius, 0.0f));
  qc::LayoutParams params;
  params.min_height = params.max_height = 56;
  const qc::WidgetId id = qc::controller_add_child_widget(c, container, {}, params, std::move(card));
  auto label = std::make_unique<qw::quorrel_text::QuorrelText>(std::string(ui_text(19, 157)));
  label->font_size = 14;
  label->line_height = 16.8f;
  label->colour = theme.text.word;
  qc::LayoutParams fill;
  fill.flex = 1;
  (void)qc::controller_add_child_widget(c, id, {}, fill, std::move(label));
  return id;
}

// The month model and the scroller's fields; the error card while nothing
// is shown. Under the controller lock.
void rebuild(qc::Controller& c, qc::WidgetId container, HabitDetailPageState& page,
             const wb::store::WellbeingCache& view) {
  // Without loaded data the month is still built, from a null detail, so the grid can show before
  // the first answer.
  const std::optional<HabitMonth> month = habit_month_build(page.from_date, page.today, page.start_date,
                                                            page.detail ? &*page.detail : nullptr, page.habit_uuid, view);
  if (auto* s = widget_as<QuorrelWellbeingMonthScroller>(c, page.scroller)) {
    // The scroller holds at most one month, which is why its index is always 0. Other months come
    // in through navigation, not by scrolling within a list.
    s->months.clear();
    if (month) s->months.push_back(habit_month_scroller_month(*month));
    s->month_index = 0;
    if (s->palette != page.palette) s->palette = page.palette;
    s->selected_day_key = page.today;
    s->weekday_labels = weekday_short_labels();
    // Uses the same function as the edge callback, so an edge is offered exactly when stepping
    // over it has a target.
    s->can_load_earlier = habit_month_step_target(page.from_date, page.start_date, page.today, false).has_value();
    s->can_load_later = habit_month_step_target(page.from_date, page.start_date, page.today, true).has_value();
    qc::controller_invalidate_widget(c, static_cast<qc::WidgetId>(page.scroller));
  }
  // Removed and added again on each rebuild, so there is never a second card and its text follows
  // the current language.
  if (page.error_card) {
    qc::controller_remove_widget(c, static_cast<qc::WidgetId>(page.error_card));
    page.error_card = 0;
  }
  // Data already shown wins over the error: after a failed reload the old cells stay and no card
  // appears.
  if (!page.detail && page.error && !page.error->empty()) page.error_card = add_error_card(c, container);
}

}  // namespace

wb::WellbeingInstant habit_detail_now(const wb::WellbeingPageHandles& handles) {
  return handles.services && handles.services->clocks.now ? handles.services->clocks.now()
                                                           : std::chrono::steady_clock::now();
}

std::optional<std::string> habit_detail_today(const wb::store::WellbeingCache& view, std::string_view habit_uuid) {
  // A policy whose zone is unknown also ends up at UTC, not only a habit without a policy.
  if (std::optional<std::string> today = policy_today(view, habit_uuid)) return today;
  return wb::local_date_in_zone(view.server_now_ms, "UTC");
}

ScrollerMonth habit_month_scroller_month(const HabitMonth& month) {
  ScrollerMonth out;
  out.title = month.title;
  out.first_weekday_offset = month.leading_blanks;
  out.days.reserve(month.days.size());
  for (const HabitDayCell& d : month.days) {
    ScrollerDay day;
    day.cell.fraction = d.progress;
    day.cell.state = d.state;
    // Kinds above 2 are drawn as 2. The limit is applied before the narrowing cast, which would
    // turn 256 into 0.
    day.progress.tag = static_cast<std::uint8_t>(std::min<std::uint64_t>(d.bar.kind, 2));
    day.progress.fraction = d.bar.fraction;
    day.progress.segments = d.bar.segments;
    day.day_key = d.date;
    day.in_range = d.in_range;
    day.day_number = d.day;
    out.days.push_back(std::move(day));
  }
  return out;
}

float habit_detail_scroller_height(float width) {
  // A width of 400 gives (400 - 40) / 7, about 51.4 per cell, and a height of about 389. The clamp
  // keeps the height between 356 and 536. It depends on the width alone, so changing months does
  // not make the page jump.
  const float cell = std::clamp((std::min(width, 784.0f) - 24.0f - 16.0f) / 7.0f, 46.0f, 76.0f);
  return 6.0f * cell + 80.0f;
}

bool open_habit_detail_page(HabitDetailPageSlot& slot, const wb::WellbeingPageHandles& handles,
                            std::string habit_uuid) {
  if (habit_uuid.empty()) return false;
  // Checked before the old page is closed, so a refused open leaves that page as it was.
  const std::optional<wb::MutationContext> context = wb::wellbeing_mutation_context(*handles.controller);
  if (!context) return false;
  habit_detail_cancel_load(slot);
  auto page = std::make_shared<HabitDetailPageState>();
  page->context = *context;
  page->habit_uuid = std::move(habit_uuid);
  page->dirty = true;
  {
    std::lock_guard guard(handles.controller->lock);
    const wb::store::WellbeingCache& view = handles.controller->state.cache;
    refresh_habit(*page, view);
    std::optional<std::string> today = habit_detail_today(view, page->habit_uuid);
    // The previous page is already closed at this point and the slot stays empty.
    if (!today) return false;
    page->today = *today;
    // Taken at opening, so the first frame does not see the epoch as changed and ask a second
    // time.
    page->epoch = habit_epoch(view, page->habit_uuid);
  }
  // If no window can be made the dates stay empty, which later code recognises as not canonical.
  if (const auto w = habit_month_window(page->today, page->today)) {
    page->from_date = w->first;
    page->to_date = w->second;
  }
  slot.page = page;
  habit_detail_request_month(handles, *page, false);
  return true;
}

void habit_detail_cancel_load(HabitDetailPageSlot& slot) {
  // Moving the pointer out empties the slot, so a second call finds nothing to cancel.
  if (std::shared_ptr<std::atomic<bool>> flag = std::move(slot.load_handle)) flag->store(true);
  slot.load_handle.reset();
  if (PageHandle page = std::move(slot.page)) invalidate_slots(*page);
  slot.page.reset();
}

void habit_detail_navigate(const wb::WellbeingPageHandles& handles, HabitDetailPageState& page, std::string_view d) {
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, page.context)) return;
  if (!wb::is_canonical_date(page.today) || !wb::is_canonical_date(d)) return;
  // The lower bound must not lie after the upper one, or std::clamp is undefined. A habit starting
  // on 20 May while today is 14 May therefore gets today as both bounds.
  std::string lo = page.today;
  if (wb::is_canonical_date(page.start_date) && page.start_date <= page.today) lo = page.start_date;
  // With a start of 2024-03-10, a request for 2024-01-05 lands on 2024-03-10 and shows March.
  const std::string target = std::clamp(std::string(d), lo, page.today);
  const auto w = habit_month_window(target, page.today);
  // Staying within the same window keeps its data, its error and any waiting retry.
  if (!w || (w->first == page.from_date && w->second == page.to_date)) return;
  invalidate_slots(page);
  page.from_date = w->first;
  page.to_date = w->second;
  page.detail.reset();
  page.error.reset();
  // The wait belongs to the old month; kept, it would hold back retries and epoch reloads of the
  // new one.
  page.retry_at.reset();
  page.failure_count = 0;
  page.dirty = true;
  habit_detail_request_month(handles, page, false);
}

bool habit_detail_refresh_if_due(const HabitDetailPageSlot& slot, const wb::WellbeingPageHandles& handles) {
  const PageHandle page = slot.page;
  if (!page || !wb::wellbeing_mutation_context_is_current(*handles.controller, page->context)) return false;
  if (page->load_slot->busy()) return false;
  // A manual refresh does not cut a retry's wait short.
  if (page->retry_at && habit_detail_now(handles) < *page->retry_at) return false;
  // Cleared so that the frame step does not start the same retry again. The failure count stays,
  // so a refresh that fails too goes on to the next longer wait.
  page->retry_at.reset();
  habit_detail_request_month(handles, *page, true);
  return true;
}

bool habit_detail_page_build(HabitDetailPageSlot& slot, qc::Controller& c, qc::WidgetId container, float width,
                             const ov::OverlayHandles& overlays, const wb::WellbeingPageHandles& handles) {
  // A reference of its own keeps the page state alive even when the slot is cleared below.
  const PageHandle page = slot.page;
  if (page && !wb::wellbeing_mutation_context_is_current(*handles.controller, page->context)) {
    habit_detail_cancel_load(slot);
    qc::controller_remove_children(c, container);
    return false;
  }
  if (!page) {
    // Looks for children first, so a closed page does not touch the controller on every frame.
    if (!qc::controller_copy_child_ids(c, container).empty()) qc::controller_remove_children(c, container);
    return false;
  }
  HabitDetailPageState& p = *page;
  bool reload = false;
  {
    std::lock_guard guard(handles.controller->lock);
    const wb::store::WellbeingCache& view = handles.controller->state.cache;
    if (!sources_unchanged(p.sources, view, p.habit_uuid)) {
      // The start date and palette are refreshed first, then today. Only the decision to reload
      // leaves this block, because the request must run without the lock.
      refresh_habit(p, view);
      reload = follow_today(p, view);
    }
  }
  if (reload) {
    invalidate_slots(p);
    habit_detail_request_month(handles, p, false);
  }
  // A stored window only while nothing better is shown.
  if (auto preview = p.preview_slot->take_outcome()) {
    // Taking the outcome empties the slot even if it is not used, so a preview that arrives after
    // the loaded data is simply dropped.
    if (auto* read = std::get_if<HabitDetailPreview>(&*preview); read && *read && **read && !p.detail) {
      p.detail = std::move(***read);
      p.dirty = true;
    }
  }
  bool took_load = false;
  if (auto outcome = p.load_slot->take_outcome()) {
    took_load = true;
    // Asked before the data is moved out of the outcome further down.
    if (asks_for_retry(*outcome)) {
      // The first failure waits 30 << 0 = 30 seconds and the sixth 960. The seventh would be 1920
      // and is cut to 1800; capping the count there also keeps the shift small.
      p.failure_count = std::min<std::uint32_t>(p.failure_count + 1, 7);
      const std::int64_t delay = std::min<std::int64_t>(30LL << (p.failure_count - 1), 1800);
      p.retry_at = habit_detail_now(handles) + std::chrono::seconds(delay);
    } else {
      p.retry_at.reset();
      p.failure_count = 0;
    }
    if (auto* data = std::get_if<HabitDetailData>(&*outcome)) {
      // An error inside the data leaves the cells already shown alone. Only a load without one
      // replaces them and clears the error.
      if (data->cells_error) {
        p.error = *data->cells_error;
      } else {
        p.detail = std::move(*data);
        p.error.reset();
      }
    } else {
      p.error = std::get<ClientTaskError>(*outcome).text;
    }
    p.dirty = true;
  }
  std::uint64_t epoch = 0;
  {
    // Read again here because the lock was released in between and the view may have moved on.
    std::lock_guard guard(handles.controller->lock);
    epoch = habit_epoch(handles.controller->state.cache, p.habit_uuid);
  }
  // A new epoch starts a load at once only when no retry is waiting; otherwise it waits for the
  // retry, which then picks up the new epoch as well.
  const bool due = (epoch != p.epoch && !p.retry_at) || (p.retry_at && habit_detail_now(handles) >= *p.retry_at);
  // While a load is running the page's epoch is not updated, so the change is still due on a later
  // frame.
  if (due && !p.load_slot->busy()) {
    p.epoch = epoch;
    p.retry_at.reset();
    habit_detail_request_month(handles, p, false);
  }
  // Checked after the request above, which may just have made the slot busy again.
  if (!p.load_slot->busy() && slot.load_handle) {
    slot.load_handle->store(true);
    slot.load_handle.reset();
  }
  bool inserted = false;
  // True on the first frame and whenever the scroller was removed from outside. The container is
  // emptied, so the error card's id must be forgotten too, or the rebuild would remove a widget
  // that is gone.
  if (!widget_as<QuorrelWellbeingMonthScroller>(c, p.scroller)) {
    qc::controller_remove_children(c, container);
    p.error_card = 0;
    p.scroller = qc::controller_add_child_widget(c, container, {}, {}, new_scroller(page, handles, overlays));
    inserted = true;
  }
  qc::LayoutParams layout;
  // Set on every frame, since the width can change without anything making the page dirty.
  layout.min_height = layout.max_height = habit_detail_scroller_height(width);
  layout.max_width = 760;
  qc::controller_set_layout(c, static_cast<qc::WidgetId>(p.scroller), layout);
  const AppLanguage language = local_settings_language();
  // A new scroller has only its weekday labels and callbacks, so it needs a rebuild even if the
  // page is not dirty. A change of language needs one for the labels and the card's text.
  if (p.dirty || inserted || p.language != language) {
    // Held through the rebuild because the month is built directly from the shared cache.
    std::lock_guard guard(handles.controller->lock);
    rebuild(c, container, p, handles.controller->state.cache);
    p.dirty = false;
    p.language = language;
  }
  return took_load;
}

}  // namespace daxo_app_shared::habit_detail
