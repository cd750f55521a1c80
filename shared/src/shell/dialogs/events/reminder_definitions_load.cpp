/*
 * Fetches an existing event's reminder definitions in the background and hands them to the open
 * editor in two steps. The start puts a task into the client task slot; the task spawns up to
 * three branches that share one LoadParts and report over a channel, and gathers their answers
 * into one ReminderDefinitions. A later frame takes the outcome from the slot and compares it with
 * the draft and the session of that moment before writing it into the reminder state. Failures and
 * refusals end up there as the load error, which a successful load clears.
 */
#include "shell/dialogs/events/reminder_definitions_load.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_texts/translations.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::shell::events {

namespace as = daxo::async;

namespace {

constexpr TextId kLoadingReminders{8, 97};
constexpr TextId kEventChangedWhileLoading{8, 119};
constexpr TextId kSessionNoLongerValid{13, 40};

constexpr std::size_t kEventIdColumn = 0;
constexpr std::size_t kCalendarColumn = 1;
constexpr std::size_t kKindColumn = 5;
constexpr std::size_t kInheritedFromColumn = 19;
constexpr std::size_t kVersionColumn = 23;
constexpr std::size_t kOwnerColumn = 24;

// A row shorter than expected gives an empty string, so a missing cell and an empty one are
// treated alike.
std::string column(const veltan::Row& row, std::size_t index) {
  return index < row.size() ? row[index] : std::string();
}

using ReminderList = daxo::Result<std::vector<EventReminder>>;

// The three answers, each written once by its branch before it reports its
// index on the channel.
struct LoadParts {
  // A slot filled before the branches start stands for a request that is not sent; the task asks
  // only for the slots still empty.
  std::optional<ReminderList> own;
  std::optional<daxo::Result<bool>> access;
  std::optional<ReminderList> inherited;
};

template <class T>
as::Task<void> load_branch(as::Task<T> job, std::shared_ptr<LoadParts> parts, std::optional<T> LoadParts::*slot,
                           as::ChannelSender<std::size_t> done, std::size_t index) {
  // The slot is filled before the index is sent, because the receiver reads that slot as soon as
  // the index arrives. `slot` picks the member of LoadParts to fill.
  T value = co_await std::move(job);
  ((*parts).*slot).emplace(std::move(value));
  done.send(index);
}

// An answer that has not arrived gives no error, just like a good one, so the caller must know
// from the received indexes which answers are in.
std::optional<daxo::Error> failure_of(const LoadParts& parts, std::size_t index) {
  switch (index) {
    case 0:
      if (parts.own && !parts.own->ok()) return parts.own->error();
      break;
    case 1:
      if (parts.access && !parts.access->ok()) return parts.access->error();
      break;
    default:
      if (parts.inherited && !parts.inherited->ok()) return parts.inherited->error();
      break;
  }
  return std::nullopt;
}

}  // namespace

void start_reminder_definitions_load(const daxo::quorrel_widgets::SharedCell<ReminderEditorState>& state,
                                     const ClientTaskSlotHandle<ReminderDefinitions>& slot) {
  // Copied out, so that no borrow of the cell is still held when it is borrowed for writing below.
  std::optional<veltan::Row> row = state.borrow()->load_row;
  if (!row) return;
  std::optional<zrcore::SessionCredentials> session = ready_session_credentials();
  state.borrow_mut()->load_error.reset();
  if (!session) {
    state.borrow_mut()->load_error = std::string(ui_text(kSessionNoLongerValid));
    return;
  }
  // The task gets its own copy of the row; the state keeps `load_row`, which a retry starts from.
  daxo::Status started = spawn_client_task<ReminderDefinitions>(
      slot, std::string(ui_text(kLoadingReminders)), reminder_definitions_load_task(std::move(*session), *row));
  if (!started) state.borrow_mut()->load_error = started.error().to_string();
}

as::Task<daxo::Result<ReminderDefinitions>> reminder_definitions_load_task(zrcore::SessionCredentials session,
                                                                          veltan::Row row) {
  // Taken before the session is moved into the client.
  const std::string user = session.user_uuid;
  veltan::VeltanClient client = veltan::veltan_client_for(std::move(session));
  const std::string event_id = column(row, kEventIdColumn);
  const std::string calendar_id = column(row, kCalendarColumn);
  const std::string kind = row.size() > kKindColumn ? row[kKindColumn] : std::string();
  const std::string inherited_from = column(row, kInheritedFromColumn);
  // An inheriting event is not asked for reminders of its own. Event "A" of kind "special_day"
  // inherited from "B" gets an empty own list and loads those of "B"; if it names "A" itself, it
  // loads its own and inherits nothing.
  const bool inherits = row.size() > kKindColumn &&
                        (kind == "recurrence_clone" ||
                         (kind == "special_day" && !inherited_from.empty() && inherited_from != event_id));

  auto parts = std::make_shared<LoadParts>();
  if (inherits) parts->own.emplace(std::vector<EventReminder>{});
  if (inherited_from.empty() || inherited_from == event_id) parts->inherited.emplace(std::vector<EventReminder>{});

  std::shared_ptr<as::Scheduler> scheduler = co_await as::current_scheduler();
  as::Runtime& runtime = scheduler->runtime();
  auto [sender, receiver] = as::channel<std::size_t>();
  std::vector<as::JoinHandle> running;
  if (!parts->own) {
    running.push_back(runtime.spawn(load_branch<ReminderList>(
        veltan::veltan_list_event_reminder_definitions(client, event_id), parts, &LoadParts::own, sender, 0)));
  }
  // Access is requested in every case, so `running` holds at least one branch.
  running.push_back(runtime.spawn(load_branch<daxo::Result<bool>>(
      veltan::veltan_can_manage_calendar(client, calendar_id), parts, &LoadParts::access, sender, 1)));
  if (!parts->inherited) {
    running.push_back(runtime.spawn(load_branch<ReminderList>(
        veltan::veltan_list_event_reminder_definitions(client, inherited_from), parts, &LoadParts::inherited, sender,
        2)));
  }
  {
    auto drop = std::move(sender);  // only the branches keep the channel open
  }
  const auto abandon_all = [&running] {
    for (as::JoinHandle& handle : running) handle.abort();
  };
  std::vector<std::size_t> finished;
  // Each branch reports once, so after as many answers as branches all three slots are filled.
  for (std::size_t received = 0; received < running.size(); ++received) {
    // No index means the channel closed before every branch had reported. This can only be noticed
    // because the task gave up its own sender above.
    std::optional<std::size_t> index = co_await receiver.recv();
    if (!index) {
      abandon_all();
      co_return daxo::make_error_static("reminder definitions load was stopped");
    }
    finished.push_back(*index);
    if (!failure_of(*parts, *index)) continue;
    // Answers already in are weighed too: the first failure in request order.
    while (auto more = receiver.try_recv()) finished.push_back(*more);
    abandon_all();
    // If the inherited list fails first (index 2) while a failed own list (index 0) is already
    // waiting in the channel, the own list's error is returned. The loop always finds one, since
    // the index that led here is in `finished`.
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::find(finished.begin(), finished.end(), i) == finished.end()) continue;
      if (auto failure = failure_of(*parts, i)) co_return std::move(*failure);
    }
  }
  ReminderDefinitions out;
  out.row = std::move(row);
  // Both lists hold a value here: either the empty one put in before the start or a branch's
  // answer that passed the failure check.
  out.own = std::move(parts->own->value());
  out.inherited = std::move(parts->inherited->value());
  out.can_manage_calendar = **parts->access;
  out.user_id = user;
  co_return out;
}

bool apply_reminder_definitions(const EventEditorContext& editor) {
  if (!editor.reminder_load_slot) return false;
  std::optional<ClientTaskOutcome<ReminderDefinitions>> outcome = editor.reminder_load_slot->take_outcome();
  if (!outcome) return false;
  // A failed task changes only the error text; reminders and permissions in the state stay as they
  // were.
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    editor.reminder_state.borrow_mut()->load_error = failure->text;
  } else {
    ReminderDefinitions& loaded = std::get<ReminderDefinitions>(*outcome);
    const auto [event_id, version_key] = editor.draft.read(
        [](const EventDraft& d) { return std::pair(d.event_id, d.version_key); });
    // Read again now, because the user may have signed out or changed while the load ran.
    const std::optional<zrcore::SessionCredentials> session = ready_session_credentials();
    const bool same_user = session && session->user_uuid == loaded.user_id;
    // A draft without an event id never fits. The version is compared too, so reminders loaded for
    // an older version of the event are not shown beside a newer draft.
    const bool fits = event_id && *event_id == column(loaded.row, kEventIdColumn) &&
                      version_key == column(loaded.row, kVersionColumn);
    auto state = editor.reminder_state.borrow_mut();
    if (!same_user) {
      state->load_error = std::string(ui_text(kSessionNoLongerValid));
    } else if (!fits) {
      state->load_error = std::string(ui_text(kEventChangedWhileLoading));
    } else {
      // A row too short to have an owner cell leaves personal reminders locked.
      state->can_edit_personal = loaded.row.size() > kOwnerColumn && loaded.row[kOwnerColumn] == loaded.user_id;
      // From here on the permission is known, and may_manage_group_reminders stops looking at the
      // calendar's role.
      state->can_manage_group = loaded.can_manage_calendar ? GroupPermission::Yes : GroupPermission::No;
      state->reminders = std::move(loaded.own);
      state->inherited_reminders = std::move(loaded.inherited);
      state->load_row = std::move(loaded.row);
      state->loaded = true;
      // The section is usable only when `loaded` is set and no error remains, so both are written
      // together.
      state->load_error.reset();
    }
  }
  // Set after a failure or refusal as well, since the form has to show the new error text.
  editor.form_dirty.set(true);
  return true;
}

}  // namespace daxo_app_shared::shell::events
