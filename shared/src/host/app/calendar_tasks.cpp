#include "host/app/calendar_tasks.hpp"

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "host/app/account_data.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

namespace {

constexpr TextId kUpdatingCalendar{13, 150};
constexpr TextId kDeletingCalendar{13, 151};
constexpr TextId kChangedListStale{13, 152};
constexpr TextId kDeletedListStale{13, 153};

// The reload after a confirmed change: the listing, or a notice that the
// change stands while the list could not be reloaded.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> reload_after_change(
    zrcore::SessionCredentials session, std::string owner, std::optional<std::string> deleted) {
  daxo::Result<veltan::CalendarListing> listing =
      co_await veltan::veltan_load_calendar_list(owner, veltan::veltan_client_for(std::move(session)));
  if (listing.ok()) co_return veltan::CalendarTaskOutcome(std::move(listing).value());
  const TextId id = deleted ? kDeletedListStale : kChangedListStale;
  co_return veltan::CalendarTaskOutcome(veltan::CalendarChangedListStale{
      std::move(owner), fill_placeholder(ui_text(id), "{error}", listing.error().to_string()), std::move(deleted)});
}

std::optional<std::string> refusal(const daxo::Status& started) {
  if (started.ok()) return std::nullopt;
  return started.error().to_string();
}

}  // namespace

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> patch_calendar_task(
    zrcore::SessionCredentials session, veltan::CalendarPatch patch, std::string owner) {
  daxo::Result<std::vector<std::string>> reply =
      co_await veltan::veltan_patch_calendar(veltan::veltan_client_for(session), std::move(patch));
  if (!reply.ok()) co_return std::move(reply).error();
  co_return co_await reload_after_change(std::move(session), std::move(owner), std::nullopt);
}

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> delete_calendar_task(
    zrcore::SessionCredentials session, std::string calendar_id, std::string owner) {
  daxo::Result<std::string> request = ids::new_uuid_v7_text(0);
  if (!request.ok()) co_return std::move(request).error();
  // The reply (calendar id, status, an optional third text) is not used.
  std::string api = "VAPI_DeleteCalendar";
  std::vector<std::string> p3{calendar_id, std::move(request).value()};
  daxo::Result<RObj> reply = co_await veltan::veltan_send_request(veltan::veltan_client_for(session), std::move(api),
                                                                  std::move(p3), veltan::Rows{}, veltan::Tables{});
  if (!reply.ok()) co_return std::move(reply).error();
  co_return co_await reload_after_change(std::move(session), std::move(owner), std::move(calendar_id));
}

std::optional<std::string> start_patch_calendar_task(const CalendarTaskSlot& slot,
                                                     const zrcore::SessionCredentials& session,
                                                     veltan::CalendarPatch patch) {
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(
      slot, std::string(ui_text(kUpdatingCalendar)),
      patch_calendar_task(session, std::move(patch), session_owner_key(session))));
}

std::optional<std::string> start_delete_calendar_task(const CalendarTaskSlot& slot,
                                                      const zrcore::SessionCredentials& session,
                                                      std::string calendar_id) {
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(
      slot, std::string(ui_text(kDeletingCalendar)),
      delete_calendar_task(session, std::move(calendar_id), session_owner_key(session))));
}

}  // namespace daxo_app_shared::host
