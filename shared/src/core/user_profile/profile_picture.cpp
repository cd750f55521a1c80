/*
 * Fetches the session's small picture reply and swaps it into the client state as a
 * compare-and-store. The request runs without the client-state lock; the epoch, the session and
 * the earlier stored value are checked once the reply is in, the last two under the same lock as
 * the write. A job that finishes after another one stored a different value finds its expected
 * value gone and writes nothing.
 */
#include "core/user_profile/profile_picture.hpp"

#include <string>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrCore/realtime_channel/realtime_channel.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared {

namespace {
constexpr std::string_view kProfileSmallPic = "API_ProfileSmallPic";
}  // namespace

std::optional<RObj> small_picture_value_of(const RObj& reply) {
  if (reply.req == kProfileSmallPic && reply.p1 == "Success") return reply;
  return std::nullopt;
}

daxo::async::Task<void> profile_small_picture_job(zrcore::SessionCredentials credentials,
                                                  std::optional<RObj> expected, std::uint64_t epoch) {
  RObj request;
  std::string operation(kProfileSmallPic);
  // The request gets a copy because the original's generation, user and token are compared after
  // the await.
  zrcore::SessionCredentials sent = credentials;
  daxo::Result<RObj> reply =
      co_await zrcore::zrcore_request_with_session(std::move(sent), std::move(request), std::move(operation));
  // A failed request keeps the stored value, whereas a reply that arrives without "Success" yields
  // an empty value and can clear it.
  if (!reply.ok()) co_return;
  std::optional<RObj> value = small_picture_value_of(*reply);
  if (!realtime_is_current(epoch)) co_return;

  bool stored = false;
  {
    ClientStateLock client = lock_client_state();
    // std::optional's == is the envelope equality: both absent, or both
    // present and equal in every field (p6 element by element).
    if (zrcore::session_is_complete(*client) &&
        client->sign_in_generation == credentials.sign_in_generation &&
        client->user_uuid == credentials.user_uuid && client->session_token == credentials.session_token &&
        client->profile_small_picture == expected && value != client->profile_small_picture) {
      client->profile_small_picture = std::move(value);
      stored = true;
    }
  }
  // The flag carries the outcome out of the locked block, so the UI is woken after the lock is
  // released.
  if (stored) wake_ui_thread();
}

daxo::async::Task<void> profile_small_picture_job_from_current(zrcore::SessionCredentials credentials,
                                                               std::uint64_t epoch) {
  std::optional<RObj> expected;
  {
    ClientStateLock client = lock_client_state();
    expected = client->profile_small_picture;
  }
  co_await profile_small_picture_job(std::move(credentials), std::move(expected), epoch);
}

}  // namespace daxo_app_shared
