/*
 * Runs the reminders listing as a client task and turns its rows into list tiles. start_load
 * spawns the task into slot_; load_busy and has_result only look at that slot, and take_result
 * turns its outcome into a page or an error text. Separately, build_row wraps reminder_row_tile's
 * tile with a key and a tap handler. Titles, calendar colours and the time zone come from the
 * calendar store in ports_ when a row is built, so a later store change shows only in tiles built
 * after it.
 */
#include "shell/pages/reminders/reminders_service.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo_app_shared::shell::reminders {

namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
using daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile;

// A short row reads as empty texts instead of running past its end. The empty string is static
// because the result is a reference that must outlive the call.
const std::string& column(const std::vector<std::string>& row, std::size_t i) {
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

// A checked row's instant column.
std::int64_t instant_of(const ReminderRow& row, std::size_t i) {
  // A text that does not parse reads as 0, the epoch; rows that passed the listing's check do not
  // get that far.
  return veltan::value_or(veltan::read_i64(column(row.texts, i)), std::int64_t{0});
}

std::string delivery_text(const std::string& delivery) {
  if (delivery == "email") return std::string(ui_text(TextId{8, 46}));
  if (delivery == "notification") return std::string(ui_text(TextId{8, 45}));
  return delivery;
}

std::string audience_text(const std::string& audience) {
  if (audience == "group") return std::string(ui_text(TextId{8, 42}));
  if (audience == "personal") return std::string(ui_text(TextId{8, 41}));
  return audience;
}

// The event's title as the views show it: "Busy" for an event whose
// calendar role hides its details.
std::string title_of(const qcal::CalendarStore& store, const qcal::EventEntry& entry) {
  const qcal::EventRow& row = entry.row;
  if (const auto calendar = qcal::calendar_store_find_calendar(store, column(row, 1))) {
    // A check that gives no answer counts as hidden, so a title shows only on a clear yes. An
    // event whose calendar is not in the store skips this check.
    if (!qcal::event_has_details(column(*calendar, 15), column(row, 13)).value_or(false))
      return std::string(ui_text(TextId{8, 71}));
  }
  return row.size() >= 7 ? row[6] : std::string();
}

}  // namespace

std::unique_ptr<QuorrelListTile> reminder_row_tile(const ReminderRow& row, const qcal::CalendarStore& store,
                                                   float height) {
  const std::vector<std::string>& t = row.texts;
  std::optional<qcal::EventEntry> event = qcal::calendar_store_find_event_row(store, column(t, kOccurrenceId));
  // The occurrence id is tried first, so a single occurrence's own title wins over that of the
  // event it belongs to.
  if (!event) event = qcal::calendar_store_find_event_row(store, column(t, kEventId));
  auto tile = QuorrelListTile::make(event ? title_of(store, *event) : std::string(ui_text(TextId{3, 5})));
  const daxo::quorrel_time::TimeZone* zone = qcal::calendar_display_time_zone(store);
  std::string how = delivery_text(column(t, kDelivery));
  if (t.size() > kAudience) how += " \u00B7 " + audience_text(t[kAudience]);
  tile->lines = {std::string(ui_text(TextId{3, 13})) + " " + reminder_time_text(instant_of(row, kEventStart), zone),
                 std::string(ui_text(TextId{3, 14})) + " " + reminder_time_text(instant_of(row, kRemindAt), zone),
                 std::move(how)};
  tile->icon = daxo::quorrel_widgets::icons::icon_catalog_lookup("alarm");
  if (const auto calendar = qcal::calendar_store_find_calendar(store, column(t, kCalendarId))) {
    // The bytes lie in memory as red, green, blue, 255 whatever the machine's byte order:
    // "#1E88E5" gives 1E 88 E5 FF. A colour that does not parse leaves icon_colour unset.
    if (const auto rgb = daxo::quorrel_widgets::parse_hex_colour(column(*calendar, 7)))
      tile->icon_colour = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{(*rgb)[0], (*rgb)[1], (*rgb)[2], 255});
  }
  tile->height = height;
  return tile;
}

bool ReminderListingService::load_busy() { return !slot_->is_idle(); }

bool ReminderListingService::has_result() { return slot_->has_outcome(); }

std::optional<RemindersResult> ReminderListingService::take_result() {
  std::optional<ClientTaskOutcome<RemindersPage>> outcome = slot_->take_outcome();
  if (!outcome) return std::nullopt;
  if (auto* page = std::get_if<RemindersPage>(&*outcome)) return RemindersResult(std::move(*page));
  return RemindersResult(RemindersLoadError{std::get<ClientTaskError>(*outcome).text});
}

// True also when no session is ready, so false means just that the task could not be spawned.
bool ReminderListingService::start_load(const RemindersLoadRequest& request) {
  std::optional<zrcore::SessionCredentials> session = ports_.ready_session ? ports_.ready_session() : std::nullopt;
  // Signed out since the page looked: nothing to load, and the page's next
  // step sees it.
  if (!session) return true;
  return spawn_client_task(slot_, std::string(ui_text(TextId{3, 2})),
                           list_my_effective_reminders_task(std::move(*session), request))
      .ok();
}

void ReminderListingService::invalidate_load() { client_task_slot_reset(*slot_); }

qlv::VirtualListItem ReminderListingService::build_row(const ReminderRow& row, float height) {
  qlv::VirtualListItem item;
  item.tile = reminder_row_tile(row, ports_.store, height);
  // Hashing the schedule id gives a row the same key each time it is rebuilt.
  item.key = std::hash<std::string>{}(column(row.texts, kScheduleId));
  // The virtual list takes a tile's plain tap for its selection; the tap
  // with the tile's rectangle is left to the row.
  if (ports_.open_event) {
    // The handler holds its own copies of the ids and the start, so it does not depend on the row
    // living on.
    item.tile->on_tap_rect = std::make_shared<std::function<void(const qc::LayoutRect&)>>(
        [open = ports_.open_event, id = column(row.texts, kEventId), occurrence = column(row.texts, kOccurrenceId),
         calendar = column(row.texts, kCalendarId),
         start = instant_of(row, kEventStart)](const qc::LayoutRect&) { open(id, occurrence, calendar, start); });
  }
  return item;
}

}  // namespace daxo_app_shared::shell::reminders
