/*
 * Runs the reminders list as a cycle: a pull or a scroll to the end only leaves a request, and the
 * frame step turns it into a load, merges the finished result into the page state and then brings
 * the list widget up to that state. The generation number links the last two steps, since the list
 * is refilled only when it differs from the one last shown. The page state and the waiting pull
 * have a lock each, and the two are never held together here. Functions that lock the page
 * themselves must be called without its lock, while reminder_rows_unique and reminders_take_rows
 * lock nothing and leave that to the caller.
 */
#include "shell/pages/reminders_section.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

namespace {

// Takes the handle out of the slot, then completes it.
void complete_slot(RemindersRefreshSlot& slot) {
  // The handle is emptied under the lock and the flag set after it, so a second call finds nothing
  // and a pull ends once. A kept handle may itself be null, hence the double test below.
  std::optional<qlv::RefreshDoneFlag> handle;
  {
    std::lock_guard guard(slot.lock);
    handle = std::exchange(slot.handle, std::nullopt);
  }
  if (handle && *handle) (*handle)->store(true);
}

// Without a counter source this gives zeros, which equal the counters of a freshly reset page, so
// nothing ever looks changed.
std::array<std::uint64_t, 2> counters_of(const RemindersContext& context) {
  return context.change_counters ? context.change_counters() : std::array<std::uint64_t, 2>{};
}

bool session_ready(const RemindersContext& context) { return context.ready_user_key && context.ready_user_key(); }

// A row's widget: the service's, or a plain tile with its second text.
qlv::VirtualListItem row_item(const std::shared_ptr<RemindersPageState>& page, RemindersService* service,
                              std::uint64_t index) {
  // The row is copied so that the service builds the widget without the page lock. An index past
  // the end, possible while the list still has an older item count, gives an empty row instead of
  // a bad read.
  ReminderRow row;
  {
    std::lock_guard guard(page->lock);
    if (index < page->rows.size()) row = page->rows[index];
  }
  if (service) return service->build_row(row, kReminderRowHeight);
  qlv::VirtualListItem item;
  item.tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make(row.texts.size() > 1 ? row.texts[1] : "");
  item.key = index;
  return item;
}

// A row without texts has the empty key, so two such rows count as repeats of each other.
std::string_view row_key(const ReminderRow& row) {
  return row.texts.empty() ? std::string_view() : std::string_view(row.texts[0]);
}

std::uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

void ReminderKeyIndex::clear() {
  slots_.clear();
  used_ = 0;
}

// Probes from the hash's home slot until a match or an empty slot. The loop ends because add keeps
// at least half the slots empty, and the mask works because the size is 64 doubled some number of
// times. Stored positions point into `rows`, so rows may only be appended unless the index is
// cleared with them.
bool ReminderKeyIndex::contains(std::string_view key, const std::vector<ReminderRow>& rows) const {
  if (slots_.empty()) return false;
  const std::uint64_t hash = key_hash(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position_plus_one == 0) return false;
    if (slot.hash == hash && row_key(rows[slot.position_plus_one - 1]) == key) return true;
  }
}

void ReminderKeyIndex::place(std::uint64_t hash, std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].position_plus_one != 0) i = (i + 1) & mask;
  // Position 0 is stored as 1, because 0 marks an empty slot.
  slots_[i] = Slot{hash, static_cast<std::uint32_t>(position + 1)};
}

void ReminderKeyIndex::add(const std::vector<ReminderRow>& rows, std::size_t position) {
  // The first key makes 64 slots. The 32nd still fits (2 * 32 = 64), and the 33rd (66 > 64)
  // doubles the table to 128. Old entries are placed again from their stored hashes, without
  // reading the rows.
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    for (const Slot& slot : old) {
      if (slot.position_plus_one != 0) place(slot.hash, slot.position_plus_one - 1);
    }
  }
  place(key_hash(row_key(rows[position])), position);
  ++used_;
}

void complete_refresh(RemindersRefreshSlot& slot) { complete_slot(slot); }

void reminders_page_reset(const RemindersSectionCells& cells, RemindersService* service) {
  // The load is dropped before the state is emptied, so rows asked for under the previous owner
  // are not merged into the new one's page.
  if (service) service->invalidate_load();
  complete_slot(*cells.refresh);
  std::lock_guard guard(cells.page->lock);
  RemindersPageState& s = *cells.page;
  // The generation counts on instead of returning to 0; otherwise it could equal the one the list
  // last showed, and the old rows would stay on screen.
  const std::uint64_t generation = s.generation + 1;
  s.owner.clear();
  s.rows.clear();
  s.row_keys.clear();
  s.status_text.clear();
  s.total = 0;
  s.window_start_ms = s.window_end_ms = 0;
  s.seen_changes = s.load_changes = {};
  s.replace_next = s.refresh_in_load = s.refresh_requested = s.loaded = false;
  s.generation = generation;
}

// New rows are compared with the held ones, not with each other. A first page skips the check
// because the held rows are about to go.
bool reminder_rows_unique(const std::vector<ReminderRow>& rows, const RemindersPageState& state) {
  if (state.replace_next) return true;
  for (const ReminderRow& r : rows) {
    if (state.row_keys.contains(row_key(r), state.rows)) return false;
  }
  return true;
}

bool reminders_take_rows(RemindersPageState& state, std::vector<ReminderRow> rows) {
  // Checked before anything is changed, so a refused page leaves rows and index as they were.
  if (!reminder_rows_unique(rows, state)) return false;
  if (state.replace_next) {
    state.rows.clear();
    state.row_keys.clear();
  }
  // No reserve to the exact new size: that would move every held row on
  // every page; the vector's own growth keeps a page at its own cost.
  for (ReminderRow& r : rows) {
    state.rows.push_back(std::move(r));
    // The row has to be in place first, since the index reads its key from that position.
    state.row_keys.add(state.rows, state.rows.size() - 1);
  }
  return true;
}

void reminders_load_page(const RemindersSectionCells& cells, const RemindersContext& context, bool first) {
  RemindersService* service = context.service;
  if (!service || service->load_busy() || !session_ready(context)) return;
  RemindersLoadRequest request;
  {
    std::lock_guard guard(cells.page->lock);
    RemindersPageState& s = *cells.page;
    if (first) {
      const std::int64_t now = context.now_ms ? context.now_ms() : 0;
      // The window is fixed by the first page and reused by the later ones, so their offsets count
      // within the same span of time.
      s.window_start_ms = now;
      s.window_end_ms = now + kRemindersWindowMs;
      s.replace_next = true;
      // Notes whether this load answers a waiting pull. A pull that comes later leaves this false,
      // and the frame step then discards the result and loads again.
      s.refresh_in_load = s.refresh_requested;
      request.offset = 0;
    } else {
      // With 120 reminders in pages of 50 the offsets are 0, 50 and 100; at 120 held rows nothing
      // more is asked for. A status text also stops paging until a reload clears it.
      if (s.rows.size() >= s.total || !s.status_text.empty()) return;
      s.replace_next = false;
      s.refresh_in_load = false;
      request.offset = s.rows.size();
    }
    request.window_start_ms = s.window_start_ms;
    request.window_end_ms = s.window_end_ms;
    s.load_changes = s.seen_changes;
  }
  // Called after the page lock is released. On a refusal the page is marked loaded, so the frame
  // step does not try again on every frame, and the waiting pull is ended.
  if (service->start_load(request)) return;
  {
    std::lock_guard guard(cells.page->lock);
    RemindersPageState& s = *cells.page;
    s.status_text = "task already in progress";
    s.refresh_requested = false;
    s.loaded = true;
  }
  complete_slot(*cells.refresh);
}

void reminders_refresh_callback(const RemindersSectionCells& cells, const RemindersContext& context,
                                qlv::RefreshDoneFlag done) {
  bool kept = false;
  if (session_ready(context)) {
    std::lock_guard guard(cells.refresh->lock);
    // One pull waits at a time. A second one is completed at once and leaves the first handle in
    // place.
    if (!cells.refresh->handle) {
      cells.refresh->handle = done;
      kept = true;
    }
  }
  if (!kept) {
    if (done) done->store(true);
    return;
  }
  {
    std::lock_guard guard(cells.page->lock);
    cells.page->refresh_requested = true;
  }
  if (context.wake) context.wake();
}

bool reminders_page_needs_update(bool reminders_shown, const RemindersSectionCells& cells,
                                 const RemindersContext& context) {
  if (!reminders_shown) return false;
  // The service and the counter source are called below with this lock held, so neither may take
  // it.
  std::lock_guard guard(cells.page->lock);
  const RemindersPageState& s = *cells.page;
  RemindersService* service = context.service;
  if (service && service->has_result()) return true;
  // A pull or changed counters wait for the running load; its result then brings the next update.
  if (service && service->load_busy()) return false;
  if (s.refresh_requested) return true;
  // Before the first frame has set an owner the stored counters are zeros, and comparing them
  // would report a change that means nothing.
  if (s.owner.empty()) return false;
  return counters_of(context) != s.seen_changes;
}

qc::WidgetId mount_reminders_section(qc::Controller& c, qc::WidgetId root, const RemindersSectionCells& cells,
                                     std::function<RemindersContext()> context) {
  const std::shared_ptr<RemindersPageState> page = cells.page;
  qlv::VirtualListRef model = qlv::virtual_list_new(
      0, kReminderRowHeight, [page, context](std::uint64_t index) {
        const RemindersContext now = context ? context() : RemindersContext{};
        return row_item(page, now.service, index);
      });
  auto view = make_paged_list_view(model, kReminderRowGap, {12, 12, 8, 8});
  qlv::RefreshController refresh;
  refresh.callback = [cells, context](qlv::RefreshDoneFlag done) {
    reminders_refresh_callback(cells, context ? context() : RemindersContext{}, std::move(done));
  };
  view->refresh = std::move(refresh);
  qc::LayoutParams params;
  params.clip = true;
  const qc::WidgetId list = qc::controller_add_child_widget(c, root, {}, params, std::move(view));
  model.borrow_mut()->list_widget = list;
  qc::controller_invalidate_widget(c, list);
  qc::controller_mark_layout_dirty(c, list);
  *cells.list = std::move(model);
  // No generation counts as shown yet, so the next frame fills the new list even if the page state
  // has not moved.
  cells.list_generation->reset();
  return list;
}

void reminders_section_frame(qc::Controller& c, qc::WidgetId list, const RemindersSectionCells& cells,
                             const RemindersContext& context, AppLanguage language, const PixelRect& content,
                             LogicalWindow win) {
  // 1. The list fills the page.
  place_widget_px(c, list, {0, 0, content.w, content.h}, win);
  RemindersService* service = context.service;
  const std::optional<std::string> user = context.ready_user_key ? context.ready_user_key() : std::nullopt;
  if (!user) {
    // 3. Signed out: no pull waits.
    {
      std::lock_guard guard(cells.page->lock);
      // Only the pull is dropped. Owner and rows stay, so the same user coming back still has
      // them.
      cells.page->refresh_requested = false;
    }
    complete_slot(*cells.refresh);
  } else {
    // 4. A new owner starts from nothing.
    bool other_owner = false;
    {
      std::lock_guard guard(cells.page->lock);
      other_owner = cells.page->owner != *user;
    }
    if (other_owner) {
      reminders_page_reset(cells, service);
      std::lock_guard guard(cells.page->lock);
      cells.page->owner = *user;
    }
    // 5. Changed counters invalidate the rows, once no load runs.
    const std::array<std::uint64_t, 2> counters = counters_of(context);
    bool changed = false;
    {
      std::lock_guard guard(cells.page->lock);
      changed = counters != cells.page->seen_changes;
    }
    const bool busy = service && service->load_busy();
    // A change during a load postpones the whole step. The seen counters stay old, so the change
    // is noticed again once the load ends; its result is then thrown away and the first page is
    // loaded anew.
    if (!(changed && busy)) {
      if (changed) {
        if (service) (void)service->take_result();
        std::lock_guard guard(cells.page->lock);
        cells.page->seen_changes = counters;
        cells.page->loaded = false;
        cells.page->status_text.clear();
      }
      // 6. A finished result.
      std::optional<RemindersResult> result = service ? service->take_result() : std::nullopt;
      bool end_refresh = false;
      if (result) {
        std::lock_guard guard(cells.page->lock);
        RemindersPageState& s = *cells.page;
        // A result is dropped if a pull came after its load began or the counters moved since. In
        // the pull's case the request stays raised and starts the reload below.
        const bool stale = (s.refresh_requested && !s.refresh_in_load) || counters != s.load_changes;
        if (!stale) {
          if (const auto* error = std::get_if<RemindersLoadError>(&*result)) {
            // The held rows survive a failed load; the text takes the place of the empty-list text
            // and stops paging.
            s.status_text = std::string(translate(language, 3, 4)) + error->text;
          } else {
            RemindersPage& page = std::get<RemindersPage>(*result);
            // A next page must start where the held rows end and report the same total. With 50 of
            // 120 held, a page at offset 50 with total 121 is refused, because the set has shifted
            // between the loads.
            const bool fits = s.replace_next ? page.offset == 0 : page.offset == s.rows.size() && page.total == s.total;
            if (fits && reminders_take_rows(s, std::move(page.rows))) {
              s.total = page.total;
              s.status_text.clear();
            } else {
              s.status_text = std::string(translate(language, 3, 3));
            }
          }
          // Set after a failure too, or the first page would be asked for again on every frame.
          s.loaded = true;
          ++s.generation;
          if (s.refresh_requested) {
            s.refresh_requested = false;
            end_refresh = true;
          }
        }
      }
      // Done here because the page lock is released by now.
      if (end_refresh) complete_slot(*cells.refresh);
      // 7. Reload from the first page when asked or invalidated.
      bool reload = false;
      {
        std::lock_guard guard(cells.page->lock);
        reload = cells.page->refresh_requested || !cells.page->loaded;
      }
      if (service && !service->load_busy() && reload) reminders_load_page(cells, context, true);
    }
  }

  // 9.-11. Status text, rows and paging.
  std::optional<qlv::LoadMoreRequest> more;
  {
    std::lock_guard guard(cells.page->lock);
    const RemindersPageState& s = *cells.page;
    const bool loading = service && service->load_busy();
    const std::string shown = !s.status_text.empty() ? s.status_text
                              : loading             ? std::string(translate(language, 3, 2))
                                                    : std::string(translate(language, 3, 15));
    if (auto* view = widget_as<qlv::QuorrelListView>(c, list)) {
      // Layout is redone only when the text differs, not on every frame.
      if (replace_string_if_changed(view->empty_text, shown)) {
        qc::controller_invalidate_widget(c, list);
        qc::controller_mark_layout_dirty(c, list);
      }
    }
    if (!cells.list->has_value()) return;
    const qlv::VirtualListRef& model = **cells.list;
    if (*cells.list_generation != s.generation) {
      qlv::virtual_list_set_item_count(model, s.rows.size());
      {
        auto v = model.borrow_mut();
        v->pending_empty_state = s.rows.empty();
        v->list_changed = true;
      }
      *cells.list_generation = s.generation;
      qc::controller_invalidate_widget(c, list);
      qc::controller_mark_layout_dirty(c, list);
    }
    const bool has_more = s.rows.size() < s.total && s.status_text.empty();
    auto v = model.borrow_mut();
    v->paging_enabled = has_more;
    v->page_loading = loading;
    v->page_size = 50;
    v->prefetch_distance = 4;
    // A request made during a load or at the end of the list is discarded, so it cannot start a
    // load later on.
    if (loading || !has_more) v->load_more_request.reset();
    // Taken out of the model so it is served once, and acted on after this block because
    // reminders_load_page takes the page lock itself.
    more = std::exchange(v->load_more_request, std::nullopt);
  }
  // 12. The next page.
  if (more) {
    reminders_load_page(cells, context, false);
    if (context.wake) context.wake();
  }
}

}  // namespace daxo_app_shared::shell
