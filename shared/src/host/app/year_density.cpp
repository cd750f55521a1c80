/*
 * Keeps the year page's density data current through repeated calls to year_density_update. Each
 * call picks a three-year window, takes in a finished load, compares the key and store generation
 * with the last ones seen, and may start the next load, whose answer arrives in the slot for a
 * later call. The window, pacing and waiting flag live in the YearDensity cells between calls. A
 * request is built from a plan, narrowed to day ranges and then translated into the service's
 * form.
 */
#include "host/app/year_density.hpp"

#include <algorithm>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

// Takes the loader lock itself, so the callers here let go of theirs first.
void due_at(const YearDensity& density, std::optional<qc::Instant> when) {
  std::lock_guard guard(density.loader->lock);
  density.loader->value.next_due = when;
}

void mark_due(const YearDensity& density) { year_density_mark_due(density); }

}  // namespace

void year_density_mark_due(const YearDensity& density) {
  due_at(density, std::nullopt);
  detail::client_task_wake_ui();
}

std::int32_t year_window_start(VisibleYears visible, LoadedYearWindow loaded) {
  // The window holds first to first + 2. One loaded at 2029 is kept for 2031, but 2032 is not
  // below 2032 and moves it.
  if (loaded.set && visible.first >= loaded.first && visible.last < loaded.first + 3) return loaded.first;
  // A single visible year gets a neighbour on each side: 2030 starts the window at 2029.
  const std::int32_t start = visible.last - visible.first < 2 ? visible.first - 1 : visible.first;
  // Years beyond the limits give the same clamped start on each call, so the loaded cell is not
  // rewritten again and again.
  return std::clamp(start, kFirstWindowYear, kLastWindowYear);
}

DensityPlan density_plan(const qcal::CalendarStore& store, std::int32_t first_year) {
  DensityPlan plan;
  plan.first_day = *qt::days_from_civil(first_year, 1, 1);
  plan.end_day = *qt::days_from_civil(first_year + 3, 1, 1);
  plan.zone_name = std::string(qt::time_zone_name(qcal::calendar_display_time_zone(store)));
  if (plan.zone_name.empty()) plan.zone_name = "UTC";
  plan.key =
      qt::format_date_text(plan.first_day) + "|" + qt::format_date_text(plan.end_day) + "|" + plan.zone_name;
  // The call also extends plan.key with each calendar that takes part and its role, as in
  // "|cal-1:owner", so a changed role changes the key just as a moved window does. A calendar with
  // an empty role is left out.
  plan.items = qcal::density_request_items(store, plan.first_day, plan.end_day, plan.zone_name, plan.key);
  return plan;
}

DensityRanges density_request_ranges(const DensityPlan& plan, bool key_changed, bool covered,
                                     const std::vector<qcal::PendingDayRun>& pending) {
  DensityRanges ranges;
  // Asking for pending runs alone is enough only when the rest of the window is already held for
  // the same key.
  if (!key_changed && covered && !pending.empty()) {
    for (const auto& run : pending) {
      const bool listed = std::any_of(plan.items.begin(), plan.items.end(),
                                      [&](const auto& item) { return item.calendar_id == run.calendar_id; });
      // A run from 30 December 2026 to 5 January 2027 in a window ending 1 January 2027 is cut to
      // two days. One wholly outside ends up with first >= end and is skipped.
      const std::int64_t first = std::max(run.first_date, plan.first_day);
      const std::int64_t end = std::min(run.end_date, plan.end_day);
      if (!listed || first >= end) continue;
      // Indexing creates the entry, so it has to follow the skip above; an empty entry would keep
      // the whole-window fallback from running.
      auto& ids = ranges[{first, end}];
      if (std::find(ids.begin(), ids.end(), run.calendar_id) == ids.end()) ids.push_back(run.calendar_id);
    }
  }
  if (ranges.empty()) {
    auto& ids = ranges[{plan.first_day, plan.end_day}];
    for (const auto& item : plan.items) ids.push_back(item.calendar_id);
  }
  return ranges;
}

veltan::DensityLoadRequest density_service_request(DensityLoadRequest request) {
  veltan::DensityLoadRequest out;
  out.session = std::move(request.session);
  out.time_zone = std::move(request.zone_name);
  out.key = std::move(request.key);
  out.generation = request.store_generation;
  for (auto& [span, ids] : request.ranges) {
    const bool whole_window = span.first == request.first_day && span.second == request.end_day;
    veltan::Rows& rows = out.windows[span];
    rows.reserve(ids.size());
    for (std::string& id : ids) {
      std::string token;
      if (whole_window) {
        // The lookup must come before the id is moved into the row below. A calendar without a
        // reuse token is sent with an empty one.
        auto item = std::find_if(request.items.begin(), request.items.end(),
                                 [&](const qcal::DensityRequestItem& i) { return i.calendar_id == id; });
        if (item != request.items.end() && item->reuse_token) token = *item->reuse_token;
      }
      rows.push_back(veltan::Row{std::move(id), std::move(token)});
    }
  }
  return out;
}

namespace {

// The request is taken by value so that the coroutine owns it across suspension.
daxo::async::Task<daxo::Result<DensityLoadResult>> run_density_load(veltan::DensityLoadRequest request) {
  daxo::Result<veltan::DensityLoad> load = co_await veltan::veltan_load_density_windows(std::move(request));
  DAXO_CO_TRY_STATUS(load);
  DensityLoadResult result;
  // Key and generation come back with the windows so that year_density_update can match the answer
  // to its current plan.
  result.key = std::move(load->key);
  result.store_generation = load->generation;
  result.windows = std::move(load->windows);
  result.forbidden = std::move(load->forbidden);
  co_return result;
}

}  // namespace

DensityLoadStart calendar_service_density_load() {
  return [](const DensityLoadSlot& slot, DensityLoadRequest request) {
    return spawn_client_task<DensityLoadResult>(slot, "Loading calendar density...",
                                                run_density_load(density_service_request(std::move(request))));
  };
}

bool year_density_due(const YearDensity& density, qc::Instant now) {
  // A finished outcome blocks a new load just as a running one does, until year_density_update
  // takes it.
  if (shared_status_snapshot(*density.slot).in_flight || density.slot->has_outcome()) return false;
  std::lock_guard guard(density.loader->lock);
  return !density.loader->value.next_due || *density.loader->value.next_due <= now;
}

bool year_density_update(const YearDensity& density, const qcal::CalendarStore& store,
                         const YearDensityInputs& in, const DensityLoadStart& start) {
  // The window follows the visible years.
  LoadedYearWindow loaded = density.loaded->get();
  const std::int32_t first_year = year_window_start(density.visible->get(), loaded);
  if (!loaded.set || loaded.first != first_year) density.loaded->set(LoadedYearWindow{true, first_year});
  DensityPlan plan = density_plan(store, first_year);

  // The load result: applied only for the current key; a stale one is
  // dropped and asked again, a failed one retried after 5 seconds.
  bool changed = false;
  // An answer with neither windows nor forbidden calendars changes nothing here and leaves the
  // 30-second wait set at its start in place.
  if (auto outcome = density.slot->take_outcome()) {
    if (std::holds_alternative<ClientTaskError>(*outcome)) {
      // Replaces the 30-second wait set when the load started.
      due_at(density, qc::instant_add_nanos(in.now, 5 * kSecond));
    } else if (auto& result = std::get<DensityLoadResult>(*outcome); result.key != plan.key) {
      mark_due(density);
    } else if (!result.windows.empty() || !result.forbidden.empty()) {
      const auto applied = qcal::density_state_apply_windows(
          store, result.store_generation, std::move(result.windows), std::move(result.forbidden));
      changed = applied == qcal::DensityApplyOutcome::Applied;
      if (applied == qcal::DensityApplyOutcome::LocalChangeInFlight) {
        // Asking again at once would only be refused again while the save
        // is in flight: wait until the store holds no local change.
        std::lock_guard guard(density.loader->lock);
        density.loader->value.waiting_for_local_changes = true;
      } else {
        mark_due(density);
      }
    }
  }
  // Applied windows bring their tokens (and forbidden calendars leave the
  // store): the checks and a load started below ask with what the store
  // holds now, not with the list read before, which would ask for the same
  // windows again.
  if (changed) plan = density_plan(store, first_year);
  {
    bool release = false;
    {
      std::lock_guard guard(density.loader->lock);
      // The decision is made and the flag cleared under the lock, but mark_due runs after it is
      // released because it takes the same lock.
      release =
          density.loader->value.waiting_for_local_changes && !qcal::calendar_store_has_local_changes(store);
      if (release) density.loader->value.waiting_for_local_changes = false;
    }
    if (release) mark_due(density);
  }

  // New store rows with pending days, or a new key, make the load due.
  const std::uint64_t generation = qcal::calendar_store_generation(store);
  bool generation_moved = false;
  bool key_changed = false;
  {
    std::lock_guard guard(density.loader->lock);
    auto& l = density.loader->value;
    // Stored on each update, so only movement since the previous call counts.
    generation_moved = l.seen_generation != generation;
    l.seen_generation = generation;
    // The stored key starts empty, so the first update always sees a change and becomes due.
    key_changed = l.key != plan.key;
    if (key_changed) l.key = plan.key;
  }
  // A moved generation alone is no reason to load; the store must also have pending days.
  if ((generation_moved && qcal::density_state_has_pending(store)) || key_changed) mark_due(density);

  // The bookkeeping above runs on any page; only starting a load is limited to the year page.
  if (!in.year_page || !year_density_due(density, in.now)) return changed;
  {
    std::lock_guard guard(density.loader->lock);
    // The waiting flag holds back a load even when one is due; the release step above clears it
    // once the store has no local change.
    if (density.loader->value.waiting_for_local_changes) return changed;
  }
  if (plan.items.empty() || !in.session || !start) {
    due_at(density, qc::instant_add_nanos(in.now, kSecond));
    return changed;
  }
  // Set before the start, so the 30 seconds count from here and also apply when the start is
  // refused.
  due_at(density, qc::instant_add_nanos(in.now, 30 * kSecond));
  DensityLoadRequest request;
  request.session = *in.session;
  const bool covered =
      qcal::density_entries_cover_window(store, plan.items, plan.first_day, plan.end_day, plan.zone_name);
  // Pending days are read after any result was applied, so the ranges reflect what the store still
  // lacks.
  request.ranges =
      density_request_ranges(plan, key_changed, covered, qcal::density_state_pending_days(store));
  request.first_day = plan.first_day;
  request.end_day = plan.end_day;
  request.items = plan.items;
  request.store_generation = generation;
  request.key = plan.key;
  request.zone_name = plan.zone_name;
  (void)start(density.slot, std::move(request));  // a busy slot's refusal is dropped
  return changed;
}

}  // namespace daxo_app_shared::host
