/*
 * Works out what a month window can show right away and which tasks must fetch the rest. The view
 * is copied into locals under one hold of the lock, and the later steps use only those copies.
 * Task outcomes stay in the page's slots until the caller takes them, and a detail already on the
 * page is left as it is.
 */
#include "pages/habit_detail/habit_detail_request.hpp"

#include <mutex>

#include "core/wellbeing/wellbeing_coverage.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;
namespace qt = daxo::quorrel_time;

void habit_detail_request_month(const wb::WellbeingPageHandles& handles, HabitDetailPageState& page, bool force) {
  const bool no_detail = !page.detail;
  bool covered = false;
  std::map<std::string, wb::Cell> seed;
  std::uint64_t epoch = 0;
  std::int64_t boundary = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    const wb::store::WellbeingCache& view = handles.controller->state.cache;
    // Covered means no gap at all: a single day missing from the ranges makes the whole window
    // uncovered.
    covered = wb::wellbeing_coverage_gaps(view.coverage.ranges, page.habit_uuid, page.from_date, page.to_date).empty();
    if (covered && wb::is_canonical_date(page.from_date) && wb::is_canonical_date(page.to_date)) {
      const auto from = qt::parse_date_text(page.from_date);
      const auto to = qt::parse_date_text(page.to_date);
      // Walks day numbers with the end excluded, so 2024-05-01 to 2024-05-15 gives 14 days. If
      // either date fails to parse, the loop does not run.
      for (std::int64_t d = from.value_or(0); from && to && d < *to; ++d) {
        std::string key = qt::format_date_text(d);
        // Days without a cell are left out, so a covered window can still give a small or even
        // empty seed.
        if (auto it = view.cells->find({page.habit_uuid, key}); it != view.cells->end()) seed.emplace(std::move(key), it->second);
      }
    }
    if (auto it = view.coverage.epochs.find(page.habit_uuid); it != view.coverage.epochs.end()) epoch = it->second;
    boundary = view.next_boundary_ms;
  }
  if (no_detail && covered) {
    HabitDetailData shown;
    // Copied, not moved, because the load request below needs the same seed.
    shown.cells = seed;
    shown.epoch = epoch;
    shown.valid_until_ms = boundary;
    shown.from_cache = true;
    page.detail = std::move(shown);
    page.dirty = true;
  }
  // Comes after the detail is filled, so without a session the view's cells still show beside the
  // error. The early return leaves running tasks alone.
  wb::Outcome<wb::MutationSession, std::string> session = wb::wellbeing_mutation_session(handles, page.context);
  if (!session) {
    page.error = session.error();
    page.dirty = true;
    daxo::quorrel_app::runtime::request_ui_wake();
    return;
  }
  // Dropped even when no new preview starts, or one for the earlier window could still arrive on
  // this one.
  task_result_slot_invalidate(*page.preview_slot);
  const ServiceEnvironment environment = handles.services->environment;
  // Copied out before the session is moved into the request.
  const std::string account = session->session.user_uuid;
  if (no_detail && !covered) {
    (void)spawn_client_task(page.preview_slot, std::string(),
                            habit_detail_preview_task(environment, account, page.context.cache_generation,
                                                      page.habit_uuid, page.from_date, page.to_date));
  }
  HabitDetailLoadRequest request;
  if (covered) request.seed_cells = std::move(seed);
  request.account_id = account;
  request.session = std::move(session->session);
  request.generation = page.context.cache_generation;
  request.write_receipt = std::move(session->write_receipt);
  request.habit_uuid = page.habit_uuid;
  request.from_date = page.from_date;
  request.to_date = page.to_date;
  request.epoch = epoch;
  request.valid_until_ms = boundary;
  request.force = force;
  request.environment = environment;
  request.utc_now_ms = handles.services->clocks.wall_ms;
  // The load slot is not reset first, so a load still running makes this fail; a preview started
  // above keeps running all the same.
  if (!spawn_client_task(page.load_slot, std::string(), habit_detail_load_task(std::move(request))).ok()) {
    page.error = "connection";
    page.dirty = true;
  }
  daxo::quorrel_app::runtime::request_ui_wake();
}

}  // namespace daxo_app_shared::habit_detail
