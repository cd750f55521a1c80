// Test support: signed in as an account whose public identity is still
// pending, against the identity stand-in (refresh, public identity
// operations) on loopback. A completion makes the account active at the
// stand-in, and the calendar session exchange answers, so a completed
// identity connects the services.
#pragma once

#include <optional>
#include <string>

#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "standin/services/identity_google_standin.hpp"
#include "standin/services/public_identity_standin.hpp"

namespace daxo_app_shared::zrcore::testing {

inline constexpr const char* kAwaitingUser = "0190d3a0-7c1e-7000-8000-00000000a001";

class AwaitingPublicIdentityFixture : public NativeAuthFixture {
 protected:
  void SetUp() override {
    NativeAuthFixture::SetUp();
    daxo::standin::IdentityGoogleStandIn::Account account;
    account.user_uuid = kAwaitingUser;
    account.session_uuid = kIdentitySession;
    account.refresh_token = kRefresh;
    account.account_state = "pending_public_identity";
    account.account_status = "pending_completion";
    account.completion_stage = "pending_public_identity";
    identity.set_account(account);
    Checkpoint checkpoint = ready_checkpoint();
    checkpoint.user_uuid = kAwaitingUser;
    checkpoint.account_state = "pending_public_identity";
    checkpoint.account_status = "pending_completion";
    checkpoint.completion_stage = "pending_public_identity";
    checkpoint.progress = SignInProgress::Pending;
    sign_in(checkpoint);
    set_client([](ClientState& c) {
      c.user_uuid = kAwaitingUser;
      c.account_state = "pending_public_identity";
      c.session_phase = kSessionPhaseAwaitingServices;
      c.session_token.clear();
      c.vessa_session_key.clear();
    });
    public_identity.on_completed([this](const std::string&) {
      daxo::standin::IdentityGoogleStandIn::Account a = identity.account();
      a.account_state = "active";
      a.account_status = "active";
      a.completion_stage.clear();
      identity.set_account(a);
    });
    standin.on(std::string(kExchangeOperation), [](const daxo::standin::ServiceCall&) {
      return daxo::standin::ServiceReply::success(std::string(kExchangeOperation),
                                                  {"cal-token", "{}", kAwaitingUser, "{}", "active", "", "", "", ""});
    });
    standin.on(std::string(kCalendarIdentityOperation), [](const daxo::standin::ServiceCall&) {
      return daxo::standin::ServiceReply::success(std::string(kCalendarIdentityOperation), {});
    });
  }

  daxo::standin::IdentityGoogleStandIn identity{standin, "accounts.example.test"};
  // A caller is whoever sends a user and an identity credential (a JWT).
  daxo::standin::PublicIdentityStandIn public_identity{
      standin, [](const RObj& r) -> std::optional<std::string> {
        if (r.p1.empty() || r.p2.find('.') == std::string::npos) return std::nullopt;
        return r.p1;
      }};
};

}  // namespace daxo_app_shared::zrcore::testing
