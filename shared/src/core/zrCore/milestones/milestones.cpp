#include "core/zrCore/milestones/milestones.hpp"

#include "analytics/analytics_ledger.hpp"

namespace daxo_app_shared::zrcore {

namespace {

analytics::AccountEvent account_event_of(SignInMilestone milestone) noexcept {
  switch (milestone) {
    case SignInMilestone::AccountCreated:
      return analytics::AccountEvent::AccountCreated;
    case SignInMilestone::IdentitySubmitted:
      return analytics::AccountEvent::IdentitySubmitted;
    case SignInMilestone::VerificationEmailRequested:
      return analytics::AccountEvent::VerificationEmailRequested;
    case SignInMilestone::AccountVerified:
      break;
  }
  return analytics::AccountEvent::AccountVerified;
}

}  // namespace

std::string_view sign_in_milestone_event_name(SignInMilestone milestone) noexcept {
  return analytics::account_event_name(account_event_of(milestone));
}

void analytics_ledger_flush(std::string_view account_uuid, SignInMilestone milestone) {
  // The analytics module owns the one implementation of an account event:
  // the key "<account>:<event>", the empty-account rule and the recording
  // sequence under the ledger lock.
  analytics::analytics_record_account_event(account_uuid, account_event_of(milestone));
}

}  // namespace daxo_app_shared::zrcore
