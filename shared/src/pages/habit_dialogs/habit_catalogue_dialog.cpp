#include "pages/habit_dialogs/habit_catalogue_dialog.hpp"

#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/wellbeing/wellbeing_entry_context.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_dialogs/habit_dialog_parts.hpp"
#include "pages/habit_dialogs/habit_draft.hpp"
#include "pages/habit_dialogs/habit_manage_dialog.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = daxo_app_shared::wellbeing;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qb = daxo::quorrel_widgets::quorrel_button;

constexpr TextId kTitle{19, 95}, kTimer{19, 122}, kClose{1, 1}, kEdit{1, 5}, kSearch{1, 9}, kLoading{1, 15}, kLoadFailed{19, 15},
    kAllHabits{13, 1210}, kActive{19, 109}, kPaused{19, 110}, kArchived{19, 111}, kCompleted{13, 1211},
    kChooseHint{13, 1212}, kNoHabits{13, 1213}, kNextPage{13, 1214};
constexpr float kRowHeight = 42.0f;
constexpr const char* kStatuses[] = {"all", "active", "paused", "archived", "completed"};

std::string text(TextId id) { return std::string(ui_text(id)); }
std::string load_failed(std::string_view error) { return text(kLoadFailed) + " (" + std::string(error) + ")"; }

bool known_status(const std::string& s) {
  for (const char* v : kStatuses) {
    if (s == v) return true;
  }
  return false;
}

daxo::async::Task<daxo::Result<wb::WellbeingResponse>> listing_job(json::JsonValue params, std::string generation,
                                                                  std::string receipt,
                                                                  zrcore::SessionCredentials credentials) {
  wb::Outcome<wb::WellbeingResponse, std::string> reply = co_await wb::wellbeing_call_checked(
      std::string(kListHabitsApi), std::move(params), std::move(generation), std::move(receipt),
      std::move(credentials));
  if (!reply) co_return daxo::make_error_owned(reply.error());
  co_return std::move(reply).value();
}

qc::LayoutParams fixed_row() { return wb::wellbeing_control_row(kRowHeight); }

qdd::QuorrelDropdown dropdown(const ov::OverlayHandles& overlays, std::vector<qdd::DropdownItem> items,
                              const std::string& selected_value) {
  qdd::QuorrelDropdown d;
  std::int32_t selected = -1;
  for (std::size_t i = 0; i < items.size() && i <= 2147483647u; ++i) {
    if (items[i].value == selected_value) {
      selected = static_cast<std::int32_t>(i);
      break;
    }
  }
  d.items = std::move(items);
  *d.selected.borrow_mut() = selected;
  d.overlay = overlays;
  return d;
}

void build_body(qc::Controller& c, HabitCatalogueDialog& dialog, const ov::OverlayHandles& overlays,
                const std::shared_ptr<HabitCatalogueDialog>& self) {
  const qc::WidgetId column = dialog.column;
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, column)) qc::controller_remove_widget(c, child);
  ++dialog.builds;
  const HabitCatalogueState s = dialog.cell.get();
  if (!s.message.empty()) wb::wellbeing_add_text_widget(c, column, s.message);
  wb::wellbeing_add_text_widget(c, column, text(kSearch));
  qti::QuorrelTextInput search = qti::QuorrelTextInput().with_text(s.search_input).with_on_change(
      [weak = dialog.cell.weak()](std::string t) {
        if (const auto cell = weak.lock()) cell->borrow_mut_named("the Manage habits dialog's state")->search_input = std::move(t);
      });
  qc::controller_add_child_widget(c, column, {}, fixed_row(), std::make_unique<qti::QuorrelTextInput>(std::move(search)));

  std::vector<qdd::DropdownItem> statuses;
  const TextId labels[] = {kAllHabits, kActive, kPaused, kArchived, kCompleted};
  for (std::size_t i = 0; i < 5; ++i) statuses.push_back({kStatuses[i], text(labels[i])});
  qdd::QuorrelDropdown filter = dropdown(overlays, std::move(statuses), s.filter_input);
  filter.on_select = qdd::SelectCallback(std::function<void(const qdd::DropdownSelection&)>(
      [weak = dialog.cell.weak()](const qdd::DropdownSelection& chosen) {
        if (const auto cell = weak.lock()) cell->borrow_mut_named("the Manage habits dialog's state")->filter_input = chosen.value;
      }));
  qc::controller_add_child_widget(c, column, {}, fixed_row(), std::make_unique<qdd::QuorrelDropdown>(std::move(filter)));

  if (shared_status_snapshot(*s.task_slot).in_flight) {
    wb::wellbeing_add_text_widget(c, column, text(kLoading));
    return;
  }
  if (!s.listing.loaded) return;
  wb::wellbeing_add_text_widget(c, column, text(kChooseHint));
  std::vector<qdd::DropdownItem> habits;
  for (const wb::Habit& h : s.listing.habits) habits.push_back({h.uuid, h.title});
  qdd::QuorrelDropdown chooser = dropdown(overlays, std::move(habits), s.selected_habit);
  chooser.on_select = qdd::SelectCallback(std::function<void(const qdd::DropdownSelection&)>(
      [weak = dialog.cell.weak()](const qdd::DropdownSelection& chosen) {
        if (const auto cell = weak.lock()) cell->borrow_mut_named("the Manage habits dialog's state")->selected_habit = chosen.value;
      }));
  qc::controller_add_child_widget(c, column, {}, fixed_row(), std::make_unique<qdd::QuorrelDropdown>(std::move(chooser)));
  if (s.listing.habits.empty()) wb::wellbeing_add_text_widget(c, column, text(kNoHabits));
  if (s.listing.has_more) {
    auto next = qb::QuorrelButton::make(text(kNextPage));
    next->on_click = [weak = std::weak_ptr<HabitCatalogueDialog>(self)](qc::Vec2, const qc::LayoutRect&) {
      if (const auto d = weak.lock()) list_my_wellbeing_habits_task(d->handles, d->context, d->cell, false);
    };
    qc::controller_add_child_widget(c, column, {}, fixed_row(), std::move(next));
  }
}

// One frame before the body: true when the dialog must close.
bool catalogue_step(HabitCatalogueDialog& d) {
  auto s = d.cell.borrow_mut_named("the Manage habits dialog's state");
  if (!wb::wellbeing_mutation_context_is_current(*d.handles.controller, d.context) || s->close_requested) {
    client_task_slot_reset(*s->task_slot);
    return true;
  }
  if (habit_catalogue_take_outcome(*s, d.context)) s->dirty = true;
  return false;
}

}  // namespace

void list_my_wellbeing_habits_task(const wb::WellbeingPageHandles& handles, const wb::MutationContext& context,
                                   const HabitCatalogueCell& cell, bool restart) {
  {
    auto s = cell.borrow_mut_named("the Manage habits dialog's state");
    if (restart) {
      const std::string filter = s->filter_input;
      const std::string search = s->search_input;
      if (!known_status(filter) || search.find('\0') != std::string::npos || !daxo::is_valid_utf8(search) ||
          utf8_scalar_count(search) > kCatalogueSearchMaxScalars) {
        // Refused: the listing on display stays and nothing is sent.
        s->message = text(kHabitManageCheckFields);
        s->dirty = true;
        wake_ui_thread();  // a signal only: nothing runs back into the state
        return;
      }
      s->listing = HabitCatalogueListing{};
      s->listing.status_filter = filter;
      s->listing.search = search;
      client_task_slot_reset(*s->task_slot);
      s->selected_habit.clear();
    } else if (shared_status_snapshot(*s->task_slot).in_flight || s->task_slot->has_outcome()) {
      // The page asked for is still on its way (or its reply not shown yet):
      // another "Next page" would only ask for the same page again.
      return;
    }
    std::string error;
    wb::Outcome<wb::MutationSession, std::string> session = wb::wellbeing_mutation_session(handles, context);
    if (!session) {
      error = session.error();
    } else if (s->listing.loaded && !s->listing.has_more) {
      error = "219900";
    } else {
      json::JsonValue params = json::JsonValue::object();
      params["status"] = s->listing.status_filter;
      params["search"] = s->listing.search;
      params["cursor"] = s->listing.next_cursor;
      params["limit"] = kCataloguePageSize;
      // One start in the slot; refused only while a task is in flight.
      if (!spawn_client_task(s->task_slot, std::string(),
                             listing_job(std::move(params), context.cache_generation, session->write_receipt,
                                         session->session))
               .ok()) {
        error = "connection";
      } else {
        s->message.clear();
      }
    }
    if (!error.empty()) s->message = load_failed(error);
    s->dirty = true;
  }
  wake_ui_thread();
}

bool habit_catalogue_apply_page(HabitCatalogueState& state, const wb::MutationContext& context,
                                const wb::WellbeingResponse& reply) {
  const auto refuse = [&] {
    state.message = load_failed(wb::kRecordUnavailable);
    state.dirty = true;
    return false;
  };
  if (reply.generation != context.cache_generation) return refuse();
  const auto section = reply.meta.sections.find("habits");
  if (section == reply.meta.sections.end()) return refuse();
  if (section->second.complete == reply.has_more || section->second.next_cursor != reply.server_cursor)
    return refuse();
  if (reply.has_more &&
      (reply.server_cursor.empty() || state.listing.seen_cursors.count(reply.server_cursor) != 0))
    return refuse();
  std::vector<wb::Habit> page;
  std::set<std::string> uuids;
  for (const wb::Record& r : reply.records) {
    if (r.kind != "habit") continue;
    if (r.deleted) return refuse();
    daxo::Result<wb::Habit> habit = wb::parse_habit_text(r.body);
    if (!habit.ok() || habit->uuid != r.uuid || habit->deleted || habit->version != r.version || r.version < 1 ||
        !uuids.insert(r.uuid).second)
      return refuse();
    page.push_back(std::move(habit).value());
  }
  if (page.size() > kCataloguePageSize) return refuse();
  std::set<std::string> timers;
  for (const wb::Record& r : reply.records) {
    if (r.kind != "policy" || r.deleted) continue;
    daxo::Result<wb::Policy> policy = wb::parse_policy_text(r.body);
    if (!policy.ok() || policy->answer.kind != "duration" || uuids.count(policy->habit_uuid) == 0) continue;
    timers.insert(policy->habit_uuid);
  }
  HabitCatalogueListing& l = state.listing;
  l.habits = std::move(page);
  l.timer_habits = std::move(timers);
  l.next_cursor = reply.server_cursor;
  l.has_more = reply.has_more;
  l.loaded = true;
  if (reply.has_more) l.seen_cursors.insert(reply.server_cursor);
  state.message.clear();
  state.selected_habit.clear();
  state.dirty = true;
  return true;
}

bool habit_catalogue_take_outcome(HabitCatalogueState& state, const wb::MutationContext& context) {
  std::optional<ClientTaskOutcome<wb::WellbeingResponse>> outcome = state.task_slot->take_outcome();
  if (!outcome) return false;
  if (const auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    state.message = load_failed(error->text);
  } else {
    (void)habit_catalogue_apply_page(state, context, std::get<wb::WellbeingResponse>(*outcome));
  }
  state.dirty = true;
  return true;
}

void habit_catalogue_edit_selected(const ov::OverlayHandles& overlays, HabitCatalogueDialog& dialog) {
  if (!wb::wellbeing_mutation_context_is_current(*dialog.handles.controller, dialog.context)) return;
  std::string uuid;
  {
    const auto s = dialog.cell.borrow();
    if (shared_status_snapshot(*s->task_slot).in_flight) return;
    for (const wb::Habit& h : s->listing.habits) {
      if (!s->selected_habit.empty() && h.uuid == s->selected_habit) uuid = h.uuid;
    }
  }
  if (uuid.empty()) return;
  if (!open_habit_manage_dialog(overlays, dialog.handles, std::move(uuid))) return;
  dialog.cell.borrow_mut_named("the Manage habits dialog's state")->close_requested = true;
  wake_ui_thread();
}

bool habit_catalogue_timer_ready(const HabitCatalogueState& state) {
  // The page's duration habits are the ones it lists: a habit chosen from
  // an earlier page or search is not among them.
  return !shared_status_snapshot(*state.task_slot).in_flight && !state.selected_habit.empty() &&
         state.listing.timer_habits.contains(state.selected_habit);
}

void habit_catalogue_open_timer(const ov::OverlayHandles& overlays, HabitCatalogueDialog& dialog) {
  if (!dialog.open_timer) return;
  if (!wb::wellbeing_mutation_context_is_current(*dialog.handles.controller, dialog.context)) return;
  std::string uuid;
  {
    const auto s = dialog.cell.borrow();
    if (!habit_catalogue_timer_ready(*s)) return;
    uuid = s->selected_habit;
  }
  std::optional<wb::MutationContext> fresh = wb::wellbeing_mutation_context(*dialog.handles.controller);
  if (!fresh) return;
  dialog.open_timer(overlays, *fresh, dialog.handles, std::move(uuid));
  dialog.cell.borrow_mut_named("the Manage habits dialog's state")->close_requested = true;
  wake_ui_thread();
}

std::shared_ptr<HabitCatalogueDialog> open_habit_catalogue_dialog(const ov::OverlayHandles& overlays,
                                                                  const wb::WellbeingPageHandles& handles,
                                                                  HabitColourPickerOpen open_picker,
                                                                  HabitTimerOpen open_timer) {
  std::optional<wb::MutationContext> context = wb::wellbeing_mutation_context(*handles.controller);
  if (!context) return nullptr;
  auto dialog = std::make_shared<HabitCatalogueDialog>();
  dialog->context = std::move(*context);
  dialog->handles = handles;
  dialog->open_picker = std::move(open_picker);
  dialog->open_timer = std::move(open_timer);
  list_my_wellbeing_habits_task(dialog->handles, dialog->context, dialog->cell, true);

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  using Weak = std::weak_ptr<HabitCatalogueDialog>;
  auto button = [&](TextId label, bool closes, HabitDialogAction action, ov::SharedFlagHandle enabled = {}) {
    return habit_dialog_button(theme, label, std::move(enabled), closes, false, std::move(action));
  };
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kClose, true, {}));
  if (dialog->open_timer)
    buttons.push_back(button(
        kTimer, false,
        [weak = Weak(dialog), opener = ov::WeakOverlayHandles(overlays)](const ov::OverlayHandles& h, ov::OverlayId,
                                                                         qc::WidgetId) {
          const auto d = weak.lock();
          if (!d) return;
          const std::optional<ov::OverlayHandles> page = opener.lock();
          habit_catalogue_open_timer(page ? *page : h, *d);
        },
        dialog->timer_enabled));
  buttons.push_back(button(kSearch, false, [weak = Weak(dialog)](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (const auto d = weak.lock()) list_my_wellbeing_habits_task(d->handles, d->context, d->cell, true);
  }));
  buttons.push_back(button(kEdit, false, [weak = Weak(dialog), opener = ov::WeakOverlayHandles(overlays)](
                                             const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
    const auto d = weak.lock();
    if (!d) return;
    const std::optional<ov::OverlayHandles> page = opener.lock();
    habit_catalogue_edit_selected(page ? *page : h, *d);
  }));
  ov::DialogOptions o = habit_dialog_options(text(kTitle), std::move(buttons), 600);
  o.content = ov::DialogBodyBuilder([dialog](ov::DialogContext& ctx) -> ov::DialogRefresher {
    dialog->column = habit_dialog_body_column(ctx, 8.0f);
    return [d = dialog](qc::Controller& c, const ov::DialogFrameContext& f) {
      if (catalogue_step(*d)) {
        ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
        wake_ui_thread();
        return;
      }
      bool dirty = false;
      {
        auto s = d->cell.borrow_mut_named("the Manage habits dialog's state");
        dirty = s->dirty;
        s->dirty = false;
        d->timer_enabled->set(habit_catalogue_timer_ready(*s));
      }
      if (dirty) build_body(c, *d, *f.handles, d);
      ov::dialog_fit_content_height(c, d->column, f, d->fit);
    };
  });
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  return dialog;
}

ov::DialogButtonSpec habit_catalogue_button(const wb::WellbeingPageHandles& handles, HabitColourPickerOpen open_picker,
                                            HabitTimerOpen open_timer) {
  ov::DialogButtonSpec b;
  b.label = text(kTitle);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = true;
  b.action = [handles, open_picker, open_timer](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
    (void)open_habit_catalogue_dialog(h, handles, open_picker, open_timer);
  };
  return b;
}

}  // namespace daxo_app_shared::habit_dialogs
