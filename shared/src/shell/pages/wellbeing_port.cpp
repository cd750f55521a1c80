/*
 * Connects the wellbeing controller to the page's list and to the host. Each frame the service
 * copies the controller's state into a snapshot and remembers it; the list then asks for items by
 * index, and those are built from the remembered snapshot plus a fresh model read under the
 * controller lock. Mounted habit rows are recorded by tile so that later frames can find and
 * refresh them. The wiring function installs host commands and services on the same handles,
 * taking the controller lock briefly where it touches the state directly.
 */
#include "shell/pages/wellbeing_port.hpp"

#include <map>
#include <utility>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/controller/wellbeing_row_model.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_checkin_dialog.hpp"
#include "pages/habit_detail/habit_journal_search.hpp"
#include "pages/habit_detail/habit_timer_dialog.hpp"
#include "pages/habit_dialogs/habit_catalogue_dialog.hpp"
#include "pages/habit_dialogs/habit_create_dialog.hpp"
#include "pages/habit_dialogs/habit_manage_dialog.hpp"
#include "pages/habit_dialogs/habit_preset_dialog.hpp"
#include "quorrel_time/time_zone.hpp"
#include "shell/drawers/colour_picker_dialog.hpp"
#include "pages/wellbeing/wellbeing_affirmation_dialog.hpp"
#include "pages/wellbeing/wellbeing_habit_rows.hpp"
#include "pages/wellbeing/wellbeing_page_hooks.hpp"
#include "pages/wellbeing/wellbeing_page_actions.hpp"
#include "pages/wellbeing/wellbeing_page_items.hpp"
#include "pages/wellbeing/wellbeing_reflection_dialog.hpp"
#include "pages/wellbeing/wellbeing_view_dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"

namespace daxo_app_shared::shell {

namespace wb = daxo_app_shared::wellbeing;
namespace qt = daxo::quorrel_time;

// An empty question or summary leaves its line unset. The weekday is reduced modulo 7, so 7
// becomes 0 and 9 becomes 2.
WellbeingHabitCard wellbeing_habit_card(const wb::HabitRowModel& m, std::string_view habit_uuid) {
  WellbeingHabitCard card;
  card.key = std::string(habit_uuid);
  card.title = m.title;
  if (!m.question.empty()) card.goal_line = m.question;
  if (!m.summary.empty()) card.policy_line = m.summary;
  card.days_shown = static_cast<std::uint32_t>(m.day_cells.size());
  card.first_weekday_offset = m.first_weekday % 7;
  // The grid always has its history page, so its page strip; the second
  // alternative is the error card.
  card.grid_label = true;
  card.second_alternative = m.show_error;
  return card;
}

// Passes `false` for the light model used by the list's cards; mounting and refreshing a row pass
// `true`. The controller lock must already be held, as nothing here takes it.
WellbeingHabitCard wellbeing_habit_row_model(wb::WellbeingController& c, std::string_view habit_uuid) {
  return wellbeing_habit_card(wb::build_habit_row_model(c, habit_uuid, false), habit_uuid);
}

// The list computes with its own height constants while the tiles use the controller side's, so
// changing one without the other stops the build here.
static_assert(kWellbeingEntryHeight == wb::kEntryTileHeight && kWellbeingStatusHeight == wb::kTextCardHeight,
              "the list's item heights are the tiles' heights");

// The controller lock is held from the guard to the return, so every field read from the
// controller describes the same moment. The sync state is read just before it.
WellbeingListSnapshot wellbeing_list_snapshot(const wb::WellbeingPageHandles& handles, HabitCardsMemo* memo) {
  const bool running = !handles.sync->is_idle();
  WellbeingListSnapshot s;
  std::lock_guard guard(handles.controller->lock);
  wb::WellbeingController& c = handles.controller->state;
  // A section above 2 is shown as period 2, which keeps the cast within the three periods; a
  // stored 5, for instance, gives 2.
  s.selected_period = static_cast<WellbeingPeriod>(std::min<std::uint8_t>(c.section, 2));
  s.held_period = s.selected_period;
  // Each section has its own sign of waiting for data: habits the bootstrap flag, the journal and
  // the affirmations their stale flags. A section that is neither habits nor journal reads the
  // affirmations' flag.
  s.selected_busy = c.section == wb::kSectionHabits    ? c.bootstrap_needed
                    : c.section == wb::kSectionJournal ? c.reflection_view.reflections_stale
                                                       : c.affirmations.affirmations_stale;
  s.load_queued = c.retry_request.has_value();
  // Counts as in flight if the sync is not idle or the controller still holds a request, so either
  // one alone is enough.
  s.request_in_flight = running || c.in_flight_request.has_value();
  if (memo) {
    wb::HabitRowStamp stamp = wb::habit_row_stamp(c);
    // A new memo has no stamp, and an empty optional differs from any stamp, so the first call
    // builds the cards. The order is compared separately from the stamp, so a reordering alone
    // also rebuilds them.
    if (memo->stamp != stamp || memo->order != c.cache.order) {
      memo->cards.clear();
      memo->cards.reserve(c.cache.order.size());
      for (const std::string& habit : c.cache.order) memo->cards.push_back(wellbeing_habit_row_model(c, habit));
      memo->stamp = std::move(stamp);
      memo->order = c.cache.order;
    }
    s.habits = memo->cards;
  } else {
    s.habits.reserve(c.cache.order.size());
    for (const std::string& habit : c.cache.order) s.habits.push_back(wellbeing_habit_row_model(c, habit));
  }
  s.page_pending = c.catalogue_paging;
  // Errors and notices alike raise the marker; one non-empty text among the five is enough.
  s.status_marker =
      !c.sync_error.empty() || !c.outbox_status.empty() || !c.outbox_notice.empty() || !c.store_error.empty() ||
      !c.store_notice.empty();
  s.reflections_count = c.reflection_view.marker_dates.size();
  if (c.affirmations.affirmation_state)
    s.affirmation_texts = c.affirmations.affirmation_state->config.texts.size();
  // The habits section leaves the first item's height at its default, as does a section whose
  // first tile does not exist.
  if (c.section != wb::kSectionHabits) {
    if (const std::optional<wb::WellbeingTileModel> first = wb::wellbeing_page_tile(c, false, 0)) {
      s.first_item_height = first->height;
    }
  }
  s.list_revision = c.revision;
  s.catalogue_ready = c.cache_complete;
  s.habits_complete = c.cache.catalogue_complete;
  s.reflections_complete = c.reflection_view.complete;
  return s;
}

namespace {

// The habit dialogs' colour fields open the program's colour picker dialog.
habit_dialogs::HabitColourPickerOpen habit_colour_picker() {
  // The ports are copied into the returned function, so the picker can be opened long after this
  // call has returned.
  const ColourPickerDialogPorts ports = program_colour_picker_ports();
  return [ports](const daxo::quorrel_overlay::runtime::OverlayHandles& o, std::string_view colour,
                 std::function<void(const std::string&)> choose) {
    (void)open_colour_picker_dialog(o, colour, std::move(choose), ports);
  };
}

// The habit rows mounted by the list, by their tile; rows of tiles gone
// from the controller are dropped when the next one mounts.
struct MountedRow {
  // The habit the row was built for; a refresh compares it with the card's key.
  std::string habit{};
  wb::HabitRowWidgets widgets{};
  // What the row was last refreshed from: the row stamp and the theme
  // variant (none: not refreshed since it was mounted). The grid's page is
  // the grid's own and no refresh sets it.
  std::optional<std::pair<wb::HabitRowStamp, std::uint8_t>> refreshed{};
};
// Remembers which widgets belong to which list tile. The list knows a row by its tile, while a
// card refresh knows it by its body, hence the two lookups; the second walks all rows, which are
// limited to those still mounted at the last mount plus the newest.
class MountedRows {
 public:
  void mounted(qc::Controller& c, qc::WidgetId tile, std::string habit, const wb::HabitRowWidgets& widgets) {
    // Tiles whose node is gone are dropped before the new row is stored, so the map does not grow
    // as rows are unmounted and mounted again.
    std::erase_if(rows_, [&](const auto& entry) { return c.node(entry.first) == nullptr; });
    // Assigning replaces an entry left under the same id, and the new one has no refresh stamp, so
    // its first refresh is carried out.
    rows_[tile] = MountedRow{std::move(habit), widgets};
  }
  const MountedRow* find_tile(qc::WidgetId tile) const {
    auto it = rows_.find(tile);
    return it == rows_.end() ? nullptr : &it->second;
  }
  MountedRow* find_body(qc::WidgetId body) {
    for (auto& [tile, row] : rows_) {
      if (row.widgets.body == body) return &row;
    }
    return nullptr;
  }

 private:
  std::map<qc::WidgetId, MountedRow> rows_;
};

// Serves the page from two separately locked states: the controller's, and the snapshot last
// handed to the list. No method holds both locks at once, so there is no lock order to keep
// between them; a change that nests them would introduce one.
class ControllerWellbeingService final : public WellbeingService {
 public:
  ControllerWellbeingService(wb::WellbeingPageHandles handles, HabitRowActions actions)
      : handles_(std::move(handles)), actions_(std::move(actions)) {}

  void controller_frame() override { wb::wellbeing_page_controller(handles_); }
  // A finished check-in load becomes its form (or error) on either page.
  void dialog_frames(const rt::WindowRuntimeHandles& ui) override {
    // Without an overlay runtime there is nowhere to show a dialog, so neither dialog is advanced
    // this frame.
    if (!ui.overlay_handles.runtime) return;
    habit_detail::checkin_dialog_frame(ui.overlay_handles, handles_);
    habit_dialogs::habit_manage_dialog_frame(ui.overlay_handles, handles_, picker_);
  }
  WellbeingListSnapshot state() override {
    // The snapshot function has released the controller lock by the time `lock_` is taken. The
    // copy is kept so that the items built next match the counts the list was given.
    WellbeingListSnapshot s = wellbeing_list_snapshot(handles_, &cards_);
    std::lock_guard guard(lock_);
    shown_ = s;
    return s;
  }
  void request_reload() override {
    // The clock is read before the lock, which keeps the locked part to the state change itself.
    const auto now = handles_.services->clocks.now();
    std::lock_guard guard(handles_.controller->lock);
    wb::wellbeing_controller_request_reload(handles_.controller->state, now);
  }
  // Returns true only when this call raised the paging flag. A repeated call while the page is
  // still pending returns false, so scrolling at the end of the list asks once; affirmations have
  // no paging and return false.
  bool request_next_page(WellbeingPeriod period) override {
    std::lock_guard guard(handles_.controller->lock);
    wb::WellbeingController& c = handles_.controller->state;
    if (period == WellbeingPeriod::Reflections) {
      wb::ReflectionView& v = c.reflection_view;
      // Refuses more entries until the first ones are loaded, as well as when a request is pending
      // or everything is there.
      if (v.more_requested || v.complete || !v.loaded) return false;
      v.more_requested = true;
      return true;
    }
    if (period == WellbeingPeriod::Habits) {
      if (c.catalogue_paging || c.cache.catalogue_complete) return false;
      c.catalogue_paging = true;
      return true;
    }
    return false;
  }
  // Builds one list item for an index of the last snapshot. Habits take the first branch, where
  // index 0 is the header and the others are rows; everything else becomes a text tile. Widgets
  // inside a tile are created in `on_mounted`, once the tile has an id.
  lv::VirtualListItem build_item(std::uint64_t index, const rt::WindowRuntimeHandles& window) override {
    WellbeingListSnapshot s;
    {
      std::lock_guard guard(lock_);
      s = shown_;
    }
    lv::VirtualListItem item;
    item.key = index;
    // With three habits, indexes 0 to 3 come here: the header, then `habits[0]` to `habits[2]`.
    // Index 4 falls through to the page tiles below, as every index does in the other periods.
    if (s.held_period == WellbeingPeriod::Habits && index <= s.habits.size()) {
      auto tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make("");
      tile->child_mode = true;
      item.tile = std::move(tile);
      if (index == 0) {
        bool error_card = false;
        {
          std::lock_guard guard(handles_.controller->lock);
          const wb::WellbeingController& c = handles_.controller->state;
          // The header gets its error card only when there is no habit to show and the sync
          // reported an error; with habits in the cache the rows stay in view instead.
          error_card = c.cache.order.empty() && !c.sync_error.empty();
        }
        item.on_mounted = [error_card](qc::Controller& c, qc::WidgetId tile) {
          (void)wb::wellbeing_page_build_my_habits_header(c, tile, error_card);
        };
        return item;
      }
      // Index 0 has returned above, so the subtraction cannot wrap.
      const std::string habit = s.habits[index - 1].key;
      wb::HabitRowItem row;
      {
        std::lock_guard guard(handles_.controller->lock);
        row.model = wb::build_habit_row_model(handles_.controller->state, habit, true);
      }
      // The row's closures copy the handles and the habit's id instead of capturing the service,
      // so they do not depend on its lifetime.
      row.grid_page_action = [controller = handles_.controller, habit](std::uint8_t page) {
        wb::set_habit_grid_page(*controller, habit, page);
      };
      // The overlay handles are held weakly, so a mounted row does not keep the overlay runtime
      // alive; once it is gone, a press does nothing.
      row.manage_action = [handles = handles_, habit,
                           overlays = daxo::quorrel_overlay::runtime::WeakOverlayHandles(window.overlay_handles)] {
        if (const auto h = overlays.lock()) (void)habit_dialogs::open_habit_manage_dialog(*h, handles, habit);
      };
      if (actions_.view_habit) row.view_action = [view = actions_.view_habit, habit] { view(habit); };
      if (actions_.answer_today) {
        row.check_in_action = [answer = actions_.answer_today, habit,
                               overlays = daxo::quorrel_overlay::runtime::WeakOverlayHandles(window.overlay_handles)] {
          if (const auto h = overlays.lock()) answer(*h, habit);
        };
      }
      // The row map is captured by shared ownership, so an item mounted late still has a map to
      // register in. A row whose build returns nothing is not recorded and is therefore not
      // refreshed later.
      item.on_mounted = [rows = rows_, habit, row = std::move(row)](qc::Controller& c, qc::WidgetId tile) {
        if (std::optional<wb::HabitRowWidgets> widgets = wb::wellbeing_page_build_habit_rows(c, tile, row)) {
          rows->mounted(c, tile, habit, *widgets);
        }
      };
      return item;
    }
    const bool busy = wb::wellbeing_tasks_busy(handles_);
    std::optional<wb::WellbeingTileModel> model;
    {
      std::lock_guard guard(handles_.controller->lock);
      model = wb::wellbeing_page_tile(handles_.controller->state, busy, index);
    }
    // Noted before the empty model is filled in: an index without a tile still yields an item, but
    // one that does not react to taps.
    const bool tappable = model.has_value();
    if (!model) model.emplace();
    // A title of two lines (the habits' status with its count) draws as a
    // title and a line.
    if (const auto cut = model->title.find('\n'); cut != std::string::npos) {
      // The rest is copied out before the title is cut, since `resize` discards it. "Habits\n3
      // active" becomes the title "Habits" with "3 active" as the first line, ahead of the lines
      // already there.
      model->lines.insert(model->lines.begin(), model->title.substr(cut + 1));
      model->title.resize(cut);
    }
    auto tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make(std::move(model->title));
    tile->lines = std::move(model->lines);
    tile->height = model->height;
    tile->show_chevron = model->chevron;
    // The list view keeps `on_tap` for its selection: the tap goes through
    // the tile's rectangle, with the runtime held weakly. What it opens is
    // decided at the tap (the status card's changes, a journal day, the
    // scheduled selection).
    if (tappable) {
      tile->on_tap_rect = std::make_shared<std::function<void(const daxo::quorrel_controller::LayoutRect&)>>(
          [overlays = daxo::quorrel_overlay::runtime::WeakOverlayHandles(window.overlay_handles), handles = handles_,
           id = model->identifier](const daxo::quorrel_controller::LayoutRect&) {
            // The action runs only if the overlay runtime still exists at the moment of the tap.
            overlays.with([&](const daxo::quorrel_overlay::runtime::OverlayHandles& h) {
              wb::wellbeing_page_handle_action(h, handles, id);
            });
          });
    }
    // The journal summary draws its strip of day squares inside the tile.
    if (model->activity) {
      tile->child_mode = true;
      item.on_mounted = [activity = std::move(*model->activity)](qc::Controller& c, qc::WidgetId mounted) {
        (void)wb::wellbeing_mount_activity_card(c, mounted, activity);
      };
    }
    item.tile = std::move(tile);
    return item;
  }
  // Returns nothing for tiles that were not recorded as habit rows, such as the header and the
  // text tiles.
  std::optional<HabitCardParts> habit_card_parts(qc::WidgetId item) override {
    const MountedRow* row = rows_->find_tile(item);
    if (!row) return std::nullopt;
    HabitCardParts parts;
    // The band, title and settings button are the row's own (the extras).
    parts.card = row->widgets.body;
    parts.goal = row->widgets.question;
    parts.policy = row->widgets.summary;
    parts.lines = row->widgets.texts;
    parts.month_grid = row->widgets.grid;
    // The order matters: the grid is the first alternative and the error card the second, matching
    // the card's `second_alternative` flag.
    parts.alternatives = {row->widgets.grid, row->widgets.error_card};
    return parts;
  }
  // Refreshes a mounted row in place, and only if its stamp or the theme has changed.
  void update_card_extras(qc::Controller& c, const HabitCardParts& parts, const WellbeingHabitCard& card) override {
    MountedRow* row = rows_->find_body(parts.card);
    // A row that now belongs to another habit than the card is left alone, so one habit's data
    // cannot end up in another's row.
    if (!row || row->habit != card.key) return;
    // The theme variant is part of the comparison because a theme change must redraw the row even
    // when the habit's data stayed the same.
    const std::uint8_t theme = appthemes::current_theme_variant();
    wb::HabitRowModel model;
    {
      std::lock_guard guard(handles_.controller->lock);
      wb::WellbeingController& state = handles_.controller->state;
      auto stamp = std::make_pair(wb::habit_row_stamp(state), theme);
      // Nothing the row is drawn from changed since its last refresh.
      if (row->refreshed == stamp) return;
      // The stamp and the model are taken under one lock, so the stamp describes exactly the data
      // drawn. Reading them under separate locks could record a newer stamp for an older model and
      // miss a refresh.
      row->refreshed = std::move(stamp);
      model = wb::build_habit_row_model(state, row->habit, true);
    }
    (void)wb::wellbeing_page_refresh_habit_row(c, row->widgets, model);
  }
  void reset_controller() override { wb::wellbeing_controller_reset(handles_); }

 private:
  wb::WellbeingPageHandles handles_;
  HabitRowActions actions_;
  habit_dialogs::HabitColourPickerOpen picker_ = habit_colour_picker();
  // Guards `shown_` alone; the controller's state has its own lock.
  std::mutex lock_;
  // The snapshot last returned by `state`, by which `build_item` interprets an index.
  WellbeingListSnapshot shown_;
  // The frame's cards, built again only when the controller's view changed
  // (read and written under the controller lock).
  HabitCardsMemo cards_;
  // UI thread only, like the list's mounts.
  std::shared_ptr<MountedRows> rows_ = std::make_shared<MountedRows>();
};

}  // namespace

std::shared_ptr<WellbeingService> make_wellbeing_service(wb::WellbeingPageHandles handles, HabitRowActions rows) {
  return std::make_shared<ControllerWellbeingService>(std::move(handles), std::move(rows));
}

// The commands and the sync mark replace what `config` held, while the realtime effects, page
// probe and wake delay call the earlier function as well. That earlier function is captured here,
// so a service assigned to one of those three after this call replaces the whole chain.
void wire_wellbeing_controller(host::HostConfig& config, const wb::WellbeingPageHandles& handles) {
  config.commands.reload_wellbeing = [handles] {
    const auto now = handles.services->clocks.now();
    std::lock_guard guard(handles.controller->lock);
    wb::wellbeing_controller_request_reload(handles.controller->state, now);
  };
  // "History range": the scopes, with "Search" while the journal shows and
  // "Manage habits" while the habits show.
  config.commands.open_habit_view = [handles](const daxo::quorrel_overlay::runtime::OverlayHandles& overlays) {
    wb::open_history_range_dialog(
        overlays, handles,
        [handles](const daxo::quorrel_overlay::runtime::OverlayHandles& h) {
          (void)habit_detail::open_journal_search_dialog(h, handles);
        },
        habit_dialogs::habit_catalogue_button(
            handles, habit_colour_picker(),
            [](const daxo::quorrel_overlay::runtime::OverlayHandles& h, const wb::MutationContext& context,
               const wb::WellbeingPageHandles& page, std::string habit_uuid) {
              (void)habit_detail::timer_dialog_open(h, habit_detail::TimerDialogContext{context, page},
                                                    std::move(habit_uuid));
            }));
  };
  // The add item by section: the suggested habits' dialog on the habits
  // (its "Add a custom habit" opens the "New Habit" form), the journal's
  // editor for today, the affirmations editor.
  config.commands.wellbeing_add = [handles](const daxo::quorrel_overlay::runtime::OverlayHandles& overlays) {
    // The section is copied out and the lock released before a dialog opens, as the dialogs
    // receive the same handles.
    std::uint8_t section = 0;
    {
      std::lock_guard guard(handles.controller->lock);
      section = handles.controller->state.section;
    }
    if (section == wb::kSectionHabits) {
      // Stays empty when the local time zone cannot be determined; the dialog opens either way.
      std::optional<std::string> device_zone;
      if (const daxo::quorrel_time::TimeZone* zone = daxo::quorrel_time::local_time_zone()) {
        device_zone = std::string(daxo::quorrel_time::time_zone_name(zone));
      }
      (void)habit_dialogs::open_habit_preset_dialog(overlays, handles, std::move(device_zone), habit_colour_picker());
    }
    if (section == wb::kSectionJournal) (void)wb::open_reflection_dialog(overlays, handles, std::nullopt, std::nullopt);
    if (section == wb::kSectionAffirmations) (void)wb::open_affirmation_dialog(overlays, handles, std::nullopt);
  };
  config.commands.set_wellbeing_period = [handles](std::uint8_t section) {
    std::lock_guard guard(handles.controller->lock);
    wb::wellbeing_controller_set_section(handles.controller->state, section);
  };
  config.commands.set_wellbeing_scope = [handles](std::uint8_t scope) {
    // Checked before the cast, so values above 2 are dropped and never become a `WellbeingView`.
    if (scope > 2) return;
    wb::wellbeing_controller_set_scope(handles, static_cast<wb::WellbeingView>(scope));
  };
  // Shared by the sync mark service and the realtime effects, so both mark the controller in the
  // same way.
  auto mark = [handles] {
    const auto now = handles.services->clocks.now();
    std::lock_guard guard(handles.controller->lock);
    wb::wellbeing_controller_mark_sync_dirty(handles.controller->state, now);
  };
  config.services.wellbeing_mark_sync_dirty = mark;
  config.services.realtime_effects =
      [mark, earlier = config.services.realtime_effects](const host::RealtimeDispatchResult& result) {
        // Earlier effects run for every result; the mark follows only when the result touched
        // wellbeing data.
        if (earlier) earlier(result);
        if (result.wellbeing_dirty) mark();
      };
  // Work for the wellbeing pages (a result waits, or the cycle would start
  // something); off them, the dialogs that only they complete let go.
  if (!config.shell) config.shell = shell_state_new();
  config.services.page_probes = [handles, shell = config.shell, earlier = config.services.page_probes] {
    // Called on its own line and the tick placed first in the return, so both run on every probe.
    // Written as `earlier_due || tick`, a due earlier probe would skip the tick.
    const bool earlier_due = earlier && earlier();
    ShellPage page = ShellPage::Login;
    {
      // The page is copied under the shell's lock, which is released before the controller is
      // ticked.
      std::lock_guard guard(shell->lock);
      page = shell->state.page;
    }
    const bool on_pages = page == ShellPage::Wellbeing || page == ShellPage::WellbeingHabitDetail;
    return wb::wellbeing_host_tick(handles, on_pages) || earlier_due;
  };
  // The controller's timers wake the program on the pages that run it.
  config.services.page_wake_nanos = [handles, shell = config.shell,
                                     earlier = config.services.page_wake_nanos]() -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> delay = earlier ? earlier() : std::nullopt;
    ShellPage page = ShellPage::Login;
    {
      std::lock_guard guard(shell->lock);
      page = shell->state.page;
    }
    // Off the two wellbeing pages the controller's timers add nothing, and an earlier delay passes
    // through unchanged.
    if (page != ShellPage::Wellbeing && page != ShellPage::WellbeingHabitDetail) return delay;
    const std::optional<std::uint64_t> own = wb::wellbeing_wake_delay_nanos(handles);
    // The shorter delay wins, and a missing one does not count: 5 s earlier and 2 s own give 2 s,
    // no earlier delay and 2 s own also give 2 s, and none on either side leaves no wake-up.
    if (own && (!delay || *own < *delay)) delay = own;
    return delay;
  };
}

}  // namespace daxo_app_shared::shell
