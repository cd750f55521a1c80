/*
 * Keeps one virtual list in step with a snapshot of the wellbeing state. Mounting creates the list
 * model and stores it in the cells; a frame then steps the service, takes one snapshot and derives
 * columns, the rows decision, item heights and paging from it through functions that touch no
 * widgets. The cells carry what was last shown from one frame to the next, so mounting has to come
 * before the first useful frame. Habit i of the snapshot sits at list index i + 1, behind the
 * header, and the counts, heights, column positions and the frame's card loop all rely on that
 * shift.
 */
#include "shell/pages/wellbeing_section.hpp"

#include <algorithm>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;

constexpr float kDefaultItemHeight = 286;
constexpr float kItemGap = 10;
constexpr float kInset = 16;

// Compares just the four fields that wellbeing_columns sets. A further field set there has to be
// compared here too, or a change in it alone would not reach the list.
bool same_columns(const std::optional<lv::StackSettings>& a, const std::optional<lv::StackSettings>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides are equally filled at this point, so one test rules out reading an empty optional
  // below.
  if (!a) return true;
  return a->full_width_positions == b->full_width_positions && a->min_item_width == b->min_item_width &&
         a->max_item_width == b->max_item_width && a->column_gap == b->column_gap;
}

// Sets a fixed height on a widget when it differs; answers whether it did.
bool set_fixed_height(qc::Controller& c, qc::WidgetId id, float height) {
  const qc::WidgetNode* node = c.node(id);
  if (!node) return false;
  qc::LayoutParams p = node->params;
  // Exact comparison is enough, because the same card values run through the same formula and give
  // the same float.
  if (p.min_height == height && p.max_height == height) return false;
  p.min_height = p.max_height = height;
  set_widget_layout(c, id, p);
  return true;
}

// A text line: replaced and shown when present, hidden when not.
void update_line(qc::Controller& c, qc::WidgetId id, const std::optional<std::string>& text) {
  // An id that is missing or not a text widget is left alone entirely, its visibility included.
  if (!widget_as<qw::quorrel_text::QuorrelText>(c, id)) return;
  if (text) put_label_text(c, id, *text);
  set_widget_visible(c, id, text.has_value());
}

}  // namespace

// The offset is reduced before the addition, so the sum stays at 34 or less and the result between
// 0 and 5. With 30 days and offset 9, 28 + 2 = 30 cells, and (30 + 6) / 7 gives 5 rows. No days
// with offset 3 still gives 1 row.
std::uint32_t habit_week_rows(std::uint32_t days_shown, std::uint32_t first_weekday_offset) {
  const std::uint32_t cells = std::min<std::uint32_t>(days_shown, 28) + first_weekday_offset % 7;
  return (cells + 6) / 7;
}

float habit_lines_height(bool goal_line, bool policy_line) {
  const int lines = (goal_line ? 1 : 0) + (policy_line ? 1 : 0);
  return lines == 0 ? 0.0f : lines == 1 ? 18.0f : 38.0f;
}

// A card with 28 days, offset 3 and a goal line has 5 rows: 95 + 116 + 18 + 8 = 237, which makes
// its list item 285 high. Without lines the extra 8 goes as well, leaving 211.
float habit_card_height(const WellbeingHabitCard& card) {
  const float lines = habit_lines_height(card.goal_line.has_value(), card.policy_line.has_value());
  return 19.0f * static_cast<float>(habit_week_rows(card.days_shown, card.first_weekday_offset)) + 116.0f +
         (lines > 0 ? lines + 8.0f : 0.0f);
}

// Shares the row count with habit_card_height, so card and grid grow together by 19 per week. Five
// rows give 121, or 139 with the label; the label does not enter the card's own height.
float habit_month_grid_height(const WellbeingHabitCard& card) {
  return 19.0f * static_cast<float>(habit_week_rows(card.days_shown, card.first_weekday_offset)) + 26.0f +
         (card.grid_label ? 18.0f : 0.0f);
}

float habit_item_height(const WellbeingHabitCard& card) { return habit_card_height(card) + 48.0f; }

bool wellbeing_status_item_shown(const WellbeingListSnapshot& s) {
  if (s.held_period != WellbeingPeriod::Habits) return false;
  // With no habits and a page pending, the list is the header alone unless a status marker is set.
  return (s.habits.empty() && !s.page_pending) || s.status_marker;
}

// Has to agree with the length of wellbeing_item_heights, since the frame hands both to the same
// model. Two habits with a status marker give 4. For affirmations, no setup and zero texts both
// give 3.
std::uint64_t wellbeing_item_count(const WellbeingListSnapshot& s) {
  switch (s.held_period) {
    case WellbeingPeriod::Habits:
      return s.habits.size() + 1 + (wellbeing_status_item_shown(s) ? 1 : 0);
    case WellbeingPeriod::Reflections:
      return s.reflections_count + 1;
    case WellbeingPeriod::Affirmations:
      return s.affirmation_texts ? *s.affirmation_texts + 3 : 3;
  }
  // Reached only by a value outside the three enumerators; the heights are then an empty vector.
  return 0;
}

std::vector<float> wellbeing_item_heights(const WellbeingListSnapshot& s) {
  std::vector<float> heights;
  if (s.held_period != WellbeingPeriod::Habits) {
    const std::uint64_t count = wellbeing_item_count(s);
    heights.assign(count, kWellbeingEntryHeight);
    if (count > 0) heights[0] = s.first_item_height;
    return heights;
  }
  // Room for the header and a possible status item besides the habits.
  heights.reserve(s.habits.size() + 2);
  heights.push_back(kWellbeingHeaderHeight);
  for (const WellbeingHabitCard& card : s.habits) heights.push_back(habit_item_height(card));
  if (wellbeing_status_item_shown(s)) heights.push_back(kWellbeingStatusHeight);
  return heights;
}

// The checks run from cheap to costly, and keys are compared only once everything else allows an
// update in place.
WellbeingRows wellbeing_rows_decision(const WellbeingFrameCache& cache, const WellbeingListSnapshot& s,
                                      std::uint8_t loading_flag, AppLanguage language, std::uint64_t list_items,
                                      const HabitKeysCache& keys) {
  // The computed loading flag is 0 or 1, so 2 can only come from a fresh cache. It is tested first
  // because an untouched cache must not lead to an update in place.
  if (cache.shown_loading == 2) return WellbeingRows::Rebuild;
  const bool changed = loading_flag != cache.shown_loading || s.list_revision != cache.shown_revision;
  const bool same_language = language == cache.shown_language;
  if (!changed && same_language) return WellbeingRows::Leave;
  // Past this line only a data change in the same language is left. A new language rebuilds even
  // with equal data, as the update in place does not cover the header.
  if (!changed || !same_language) return WellbeingRows::Rebuild;
  // The list's real item count is checked too, so cards are not updated while the model still
  // holds another number of rows.
  const bool cards_only = s.held_period == WellbeingPeriod::Habits && (!s.habits.empty() || s.page_pending) &&
                          !s.status_marker && list_items == s.habits.size() + 1;
  // The size check also keeps the index into the cached keys within range in the loop below.
  if (!cards_only || !keys.keys || keys.card_format != s.card_format || keys.keys->size() != s.habits.size()) {
    return WellbeingRows::Rebuild;
  }
  // Order counts: cached keys A, B against habits B, A rebuild, because mounted cards are matched
  // to habits by position.
  for (std::size_t i = 0; i < s.habits.size(); ++i) {
    if ((*keys.keys)[i] != s.habits[i].key) return WellbeingRows::Rebuild;
  }
  return WellbeingRows::UpdateInPlace;
}

// No keys and an empty key vector differ. An empty vector, from a pending page without habits, is
// valid and allows an update in place of the header-only list; no keys make the next data change
// rebuild.
HabitKeysCache habit_keys_after_rebuild(const WellbeingListSnapshot& s) {
  HabitKeysCache cache;
  cache.card_format = s.card_format;
  if (s.held_period != WellbeingPeriod::Habits || wellbeing_status_item_shown(s)) return cache;
  std::vector<std::string> keys;
  keys.reserve(s.habits.size());
  for (const WellbeingHabitCard& card : s.habits) keys.push_back(card.key);
  cache.keys = std::move(keys);
  return cache;
}

WellbeingPaging wellbeing_paging(const WellbeingListSnapshot& s) {
  WellbeingPaging p;
  // Set before the early return, so a running request is reported even when no further page can be
  // asked for.
  p.loading = s.request_in_flight;
  if (!s.catalogue_ready || s.page_pending) return p;
  switch (s.held_period) {
    case WellbeingPeriod::Habits:
      p.has_more = !s.habits_complete;
      break;
    case WellbeingPeriod::Reflections:
      p.has_more = !s.reflections_complete;
      break;
    case WellbeingPeriod::Affirmations:
      break;
  }
  return p;
}

// While habits are on show, a request starting or ending leaves this at 0, so fetching a further
// page does not by itself touch the rows.
std::uint8_t wellbeing_loading_flag(const WellbeingListSnapshot& s) {
  return s.request_in_flight && (s.held_period != WellbeingPeriod::Habits || s.habits.empty()) ? 1 : 0;
}

std::optional<lv::StackSettings> wellbeing_columns(const WellbeingListSnapshot& s) {
  if (s.held_period != WellbeingPeriod::Habits) return std::nullopt;
  lv::StackSettings columns;
  // With 5 habits this is {0, 6}. Position 6 is listed whether or not a status item exists, and it
  // moves with the number of habits, so same_columns notices a change in that number.
  columns.full_width_positions = {0, s.habits.size() + 1};
  columns.min_item_width = 280;
  columns.max_item_width = 440;
  columns.column_gap = 12;
  return columns;
}

// Each part is looked up and compared on its own, so a card missing one part still gets the others
// updated. Heights come from the same functions as the list's item heights and so match the room
// the list gives the item.
void update_habit_card(qc::Controller& c, const HabitCardParts& parts, const WellbeingHabitCard& card) {
  if (auto* surface = widget_as<qw::quorrel_card::QuorrelCard>(c, parts.card)) {
    qc::Rgba fill = card.colour.value_or(qc::Rgba{});
    if (!card.colour) {
      // The theme is read at each update of a card without its own colour, and converted because
      // the fill is held in linear light.
      const appthemes::ThemeSnapshot theme = appthemes::current_theme();
      fill = linear_rgba(theme.surface, theme.surface.a);
    }
    if (surface->style.fill != fill || surface->style.fill_tag != 1) {
      surface->style.fill = fill;
      surface->style.fill_tag = 1;
      qc::controller_invalidate_widget(c, parts.card);
    }
  }
  if (auto* title = widget_as<qw::quorrel_text::QuorrelText>(c, parts.title)) {
    // Text and colour changes are gathered first, so the title is invalidated at most once.
    bool changed = replace_string_if_changed(title->text, card.title);
    if (title->colour != card.title_colour) {
      title->colour = card.title_colour;
      changed = true;
    }
    if (changed) qc::controller_invalidate_widget(c, parts.title);
  }
  update_line(c, parts.goal, card.goal_line);
  update_line(c, parts.policy, card.policy_line);
  const float lines = habit_lines_height(card.goal_line.has_value(), card.policy_line.has_value());
  if (parts.lines) {
    set_widget_visible(c, parts.lines, lines > 0);
    // A hidden block keeps its last height; the card's height already leaves it out.
    if (lines > 0) set_fixed_height(c, parts.lines, lines);
  }
  if (parts.card) set_fixed_height(c, parts.card, habit_card_height(card));
  if (parts.month_grid) set_fixed_height(c, parts.month_grid, habit_month_grid_height(card));
  for (std::size_t i = 0; i < 2; ++i) {
    // With second_alternative false, index 0 compares false == false and is shown, while index 1
    // is hidden; true swaps them.
    if (parts.alternatives[i]) set_widget_visible(c, parts.alternatives[i], (i == 1) == card.second_alternative);
  }
}

WellbeingSectionWidgets mount_wellbeing_section(qc::Controller& c, qc::WidgetId root, WellbeingSectionCells& cells,
                                                const std::shared_ptr<WellbeingService>& service,
                                                const rt::WindowRuntimeHandles& ui, AppLanguage language) {
  cells.ui = ui;
  // The list's callbacks hold the service weakly, so a list that outlives the view does not keep
  // it alive.
  const std::weak_ptr<WellbeingService> weak = service;
  lv::VirtualListRef model = lv::virtual_list_new(0, kDefaultItemHeight, [weak, ui](std::uint64_t index) {
    if (const auto s = weak.lock()) return s->build_item(index, ui);
    // The service went away with the view: an empty row.
    lv::VirtualListItem item;
    item.tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make("");
    item.key = index;
    return item;
  });
  auto list = make_paged_list_view(model, kItemGap, {kInset, kInset, kInset, kInset});
  qc::LayoutParams params;
  params.clip = true;
  WellbeingSectionWidgets w;
  w.list = qc::controller_add_child_widget(c, root, {}, params, std::move(list));
  // The id exists only once the widget is in the tree, so the model learns it after the add.
  model.borrow_mut_named(lv::VirtualList::kName)->list_widget = w.list;
  lv::list_view_rebuild_button_row(c, w.list);
  if (!service) {
    show_waiting_state(c, w.list, language);
  } else if (service->state().selected_period == WellbeingPeriod::Habits) {
    // The header alone until the first frame fills the list.
    lv::virtual_list_set_item_count(model, 1);
    (void)lv::virtual_list_set_item_heights(model, {kWellbeingHeaderHeight});
  }
  if (auto* view = widget_as<lv::QuorrelListView>(c, w.list)) {
    // The callback keeps its own share of the refresh slot. The slot's lock is released before the
    // service is called, so the reload request never runs under it.
    view->refresh = service_pull_to_refresh<WellbeingService>(
        weak, [slot = cells.refresh](WellbeingService& s, lv::RefreshDoneFlag done) {
          {
            std::lock_guard g(slot->lock);
            slot->pending = std::move(done);
          }
          s.request_reload();
        });
  }
  qc::controller_invalidate_widget(c, w.list);
  qc::controller_mark_layout_dirty(c, w.list);
  cells.model = std::move(model);
  // Remembered so that a frame for another controller leaves this model and its caches alone.
  cells.controller_serial = c.controller_serial;
  // The fresh cache carries the loading value 2, which makes the next frame that reaches the rows
  // decision rebuild.
  cells.shown = WellbeingFrameCache{};
  cells.keys = HabitKeysCache{};
  return w;
}

void wellbeing_section_reset(WellbeingSectionCells& cells) {
  cells.shown = WellbeingFrameCache{};
  cells.keys = HabitKeysCache{};
  std::optional<lv::RefreshDoneFlag> done;
  {
    std::lock_guard g(cells.refresh->lock);
    // The flag is taken out under the lock and set after it is released; taking it out means it is
    // completed once.
    done = std::exchange(cells.refresh->pending, std::nullopt);
  }
  if (done && *done) (*done)->store(true);
}

void wellbeing_section_frame(qc::Controller& c, const WellbeingSectionWidgets& w, WellbeingSectionCells& cells,
                             WellbeingService* service, AppLanguage language, const PixelRect& content,
                             LogicalWindow win) {
  // 1. The list fills the page.
  place_widget_px(c, w.list, {0, 0, content.w, content.h}, win);
  // Placement comes before this check, so the list also fills the page while it shows the waiting
  // state.
  if (!service || !cells.model) return;
  // A list mounted in another controller: its caches say nothing here.
  if (cells.controller_serial != c.controller_serial) return;
  // 2.-3. The controller and the dialogs opened from the page.
  service->controller_frame();
  if (cells.ui) service->dialog_frames(*cells.ui);

  // Taken after the controller's step, so results applied in this frame are seen now. The rest of
  // the frame reads this one copy, which keeps count, heights and keys consistent with each other.
  const WellbeingListSnapshot s = service->state();
  // 4. A pull ends once the chosen period is idle again.
  if (!s.selected_busy && !s.load_queued && !s.request_in_flight) {
    std::optional<lv::RefreshDoneFlag> done;
    {
      std::lock_guard g(cells.refresh->lock);
      done = std::exchange(cells.refresh->pending, std::nullopt);
    }
    if (done && *done) (*done)->store(true);
  }
  auto* view = widget_as<lv::QuorrelListView>(c, w.list);
  // Leaves before the shown cache is written, so the pending change is still noticed by a later
  // frame.
  if (!view) return;
  const lv::VirtualListRef& model = *cells.model;
  const std::uint8_t loading_flag = wellbeing_loading_flag(s);

  // 6. Columns on the habits period only.
  const std::optional<lv::StackSettings> columns = wellbeing_columns(s);
  if (!same_columns(view->stack_settings, columns)) {
    lv::list_view_set_stack_mode(c, w.list, columns, true);
    qc::controller_mark_layout_dirty(c, w.list);
  }

  // 7.-11. The rows.
  const std::uint64_t items = model.borrow_named(lv::VirtualList::kName)->item_count;
  const WellbeingRows rows = wellbeing_rows_decision(cells.shown, s, loading_flag, language, items, cells.keys);
  // Mounted habit cards: updated in place on a change of values, and their
  // extras (the parts the wellbeing pages draw themselves) brought up to the
  // controller's state on every frame that keeps the rows.
  const bool habits_shown = s.held_period == WellbeingPeriod::Habits && cells.keys.keys.has_value();
  if (rows == WellbeingRows::UpdateInPlace || (rows == WellbeingRows::Leave && habits_shown)) {
    // The ranges are copied inside a short borrow of the model, which ends before widgets and the
    // service are called.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
    std::vector<qc::WidgetId> mounted;
    std::vector<std::uint64_t> order;
    {
      auto v = model.borrow_named(lv::VirtualList::kName);
      window = v->mounted_range;
      mounted = v->mounted_items;
      order = v->display_order;
    }
    for (std::size_t i = 0; window && i < mounted.size(); ++i) {
      // mounted[i] stands at display position first + i, and the order maps that position to an
      // item index. With first 2, i 1 and order {0, 1, 3, 2}, position 3 gives index 2, which is
      // habits[1].
      const std::uint64_t position = window->first + i;
      if (position >= order.size()) break;
      const std::uint64_t index = order[position];
      // Index 0 is the header and anything past the habits is the status item; neither has a card.
      if (index < 1 || index > s.habits.size()) continue;
      const std::optional<HabitCardParts> parts = service->habit_card_parts(mounted[i]);
      if (!parts) continue;
      const WellbeingHabitCard& card = s.habits[index - 1];
      if (rows == WellbeingRows::UpdateInPlace) update_habit_card(c, *parts, card);
      service->update_card_extras(c, *parts, card);
    }
  } else if (rows == WellbeingRows::Rebuild) {
    // The count is set before the heights below, which hold one entry per item. An update in place
    // needs no new count, as its decision required the present one to fit.
    lv::virtual_list_set_item_count(model, wellbeing_item_count(s));
    qc::controller_invalidate_widget(c, w.list);
    qc::controller_mark_layout_dirty(c, w.list);
    cells.keys = habit_keys_after_rebuild(s);
  }
  if (rows != WellbeingRows::Leave) {
    if (lv::virtual_list_set_item_heights(model, wellbeing_item_heights(s))) {
      qc::controller_invalidate_widget(c, w.list);
      qc::controller_mark_layout_dirty(c, w.list);
    }
    // Stored only after the rows were brought up to date; when they are left, the cache already
    // equals these values.
    cells.shown = {s.list_revision, loading_flag, language};
  }

  // 12. Paging: the list asks for 20 more items 3 before its end.
  const WellbeingPaging paging = wellbeing_paging(s);
  std::optional<lv::LoadMoreRequest> request;
  {
    auto v = model.borrow_mut_named(lv::VirtualList::kName);
    v->paging_enabled = paging.has_more;
    v->page_loading = paging.loading;
    v->page_size = 20;
    v->prefetch_distance = 3;
    // A request raised earlier is dropped while a page is loading or when nothing more exists, so
    // it cannot fire later.
    if (paging.loading || !paging.has_more) v->load_more_request.reset();
    // Taking the request out of the model makes it count once, and the service is asked after the
    // borrow has ended.
    request = std::exchange(v->load_more_request, std::nullopt);
  }
  // 13. The next page of the chosen period; affirmations do not page.
  if (request && s.selected_period != WellbeingPeriod::Affirmations && service->request_next_page(s.selected_period)) {
    // The controller's step for this frame has already run, so another frame is needed to act on
    // the flag just set.
    wake_ui_thread();
  }
}

}  // namespace daxo_app_shared::shell
