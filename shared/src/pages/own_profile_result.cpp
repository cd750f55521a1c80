#include "pages/own_profile_result.hpp"

#include "host/app/account_data.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages {

namespace {

const RObj* reply_of(const host::OwnProfileOutcome& outcome, std::string_view operation) {
  for (const RObj& reply : outcome.replies)
    if (reply.req == operation) return &reply;
  return nullptr;
}

}  // namespace

bool apply_own_profile_replies(const OwnProfileResultPorts& ports, const host::OwnProfileOutcome& outcome,
                               const std::string& owner_key) {
  // Read before the client state is locked: the profile pages' owner may
  // take locks of its own.
  const std::optional<zrcore::PublicIdentity> identity =
      ports.public_identity ? ports.public_identity(outcome) : std::nullopt;
  {
    ClientStateLock client = lock_client_state();
    if (client->primary_login_identifier.empty() || client->session_token.empty() || client->user_uuid.empty())
      return false;
    if (host::session_owner_key(zrcore::session_credentials_clone(*client)) != owner_key) return false;
    if (identity && identity->user_uuid != client->user_uuid) return false;
    // A reply the profile does not hold leaves the kept one.
    if (const RObj* basic = reply_of(outcome, "API_ProfileBasic")) client->profile_basic = *basic;
    if (const RObj* picture = reply_of(outcome, "API_ProfileSmallPic")) client->profile_small_picture = *picture;
  }
  if (ports.sync_header_profile) ports.sync_header_profile();
  if (ports.fetch_small_profile_picture) ports.fetch_small_profile_picture();
  if (ports.store_profile_in_session_cache) ports.store_profile_in_session_cache(outcome);
  if (ports.page) {
    std::lock_guard guard(ports.page->lock);
    ports.page->value.picture_updating = false;
    ports.page->value.banner_updating = false;
  }
  return true;
}

}  // namespace daxo_app_shared::pages
