#include "pages/own_profile_result.hpp"

#include "host/app/account_data.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages {

bool apply_own_profile_replies(const OwnProfileResultPorts& ports, const host::ProfileRecord& record,
                               const std::string& owner_key) {
  const std::optional<zrcore::PublicIdentity>& identity = record.fields.public_identity;
  {
    ClientStateLock client = lock_client_state();
    if (client->primary_login_identifier.empty() || client->session_token.empty() || client->user_uuid.empty())
      return false;
    if (host::session_owner_key(zrcore::session_credentials_clone(*client)) != owner_key) return false;
    if (identity && identity->user_uuid != client->user_uuid) return false;
    // A reply the profile does not hold leaves the kept one.
    if (record.header_reply) client->profile_basic = *record.header_reply;
    if (record.small_picture_reply) client->profile_small_picture = *record.small_picture_reply;
  }
  if (ports.sync_header_profile) ports.sync_header_profile();
  if (ports.fetch_small_profile_picture) ports.fetch_small_profile_picture();
  if (ports.page) {
    std::lock_guard guard(ports.page->lock);
    ports.page->value.avatar_update_pending = false;
    ports.page->value.banner_update_pending = false;
  }
  return true;
}

}  // namespace daxo_app_shared::pages
