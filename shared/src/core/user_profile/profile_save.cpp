/*
 * Works out which parts of the profile differ from what was shown, sends those parts one after
 * another and builds the saved record. The change flags are computed once at the start and steer
 * the later steps. The checks that need no server come first, so a missing identity or a refused
 * name ends the save before a request goes out. After that the first failing step returns its
 * error, and the record is put together only when the steps that ran have passed.
 */
#include "core/user_profile/profile_save.hpp"

#include <utility>
#include <vector>

#include "core/public_identity/public_identity_merge.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrCore/public_identity/public_identity.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::user_profile {

namespace {

using daxo::async::Task;

// A "Success" for another operation does not count: a reply naming "API_ProfileBio" fails the
// check for "API_ProfileBasicEdit".
bool accepted(const RObj& reply, std::string_view operation) { return reply.req == operation && reply.p1 == "Success"; }

Task<daxo::Result<RObj>> send(const zrcore::SessionCredentials& session, std::string_view operation,
                              std::vector<std::string> p3) {
  RObj request;
  request.p3 = std::move(p3);
  // The session is copied because the request takes one by move and the caller still needs its own
  // for the next send.
  zrcore::SessionCredentials sent = session;
  std::string name(operation);
  co_return co_await zrcore::zrcore_request_with_session(std::move(sent), std::move(request), std::move(name));
}

// The server's display name (never the edited one), an empty text, then the
// typed texts as they are.
std::vector<std::string> contact_edit_texts(const RObj& basic, const ProfileFields& edited) {
  // p3[1] is read without a check, so the caller must have tested the reply's length first.
  return {basic.p3[1],      std::string(),  edited.headline,     edited.public_email,
          edited.telephone, edited.website, edited.extra_detail};
}

daxo::Error fixed(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// The contact details: read the profile as the server holds it, then write
// the five texts over it; one more round after the retry code.
Task<daxo::Status> save_contact(const zrcore::SessionCredentials& session, const ProfileFields& edited) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> none;
    // The read sits inside the loop so that a second round sends the name from a fresh reply.
    daxo::Result<RObj> basic = co_await send(session, kProfileBasic, std::move(none));
    DAXO_CO_TRY_STATUS(basic);
    if (!accepted(*basic, kProfileBasic) || basic->p3.size() < 10) co_return fixed(kCouldNotReadBeforeSaving);
    std::vector<std::string> texts = contact_edit_texts(*basic, edited);
    daxo::Result<RObj> edit = co_await send(session, kProfileBasicEdit, std::move(texts));
    DAXO_CO_TRY_STATUS(edit);
    if (accepted(*edit, kProfileBasicEdit)) co_return daxo::Status{};
    // Only the first round may go on; the same code in the second one ends below with that reply's
    // text.
    if (attempt == 0 && edit->p2 == kProfileEditRetryCode) continue;
    co_return daxo::make_error_owned(response_message_for_code(*edit, kDetailsNotSaved));
  }
  co_return fixed(kDetailsNotSaved);
}

}  // namespace

PublicDetailsChanges public_details_changes(const ProfileFields& edited, const ProfileFields& shown) {
  PublicDetailsChanges c;
  // Without an identity there is no name to compare with and the flag stays false. An edited "
  // Ann\t" against an identity named "Ann" is no change.
  if (edited.public_identity)
    c.name = daxo::trim_unicode_whitespace(edited.display_name) != edited.public_identity->display_name;
  c.contact = edited.headline != shown.headline || edited.public_email != shown.public_email ||
              edited.telephone != shown.telephone || edited.website != shown.website ||
              edited.extra_detail != shown.extra_detail;
  c.description = edited.description != shown.description;
  return c;
}

Task<daxo::Result<ProfileRecord>> save_profile_public_details(zrcore::SessionCredentials session,
                                                              ProfileFields edited, ProfileRecord shown) {
  // The identity is dereferenced further down, both as the outcome and as the baseline, so it must
  // be present from here on.
  if (!edited.public_identity) co_return fixed(kReloadBeforeSavingDetails);
  const PublicDetailsChanges changes = public_details_changes(edited, shown.fields);
  if (changes.name) {
    daxo::Result<std::string> valid = zrcore::validate_display_name(edited.display_name);
    DAXO_CO_TRY_STATUS(valid);
  }
  if (changes.contact) {
    daxo::Status contact = co_await save_contact(session, edited);
    DAXO_CO_TRY_STATUS(contact);
  }
  if (changes.description) {
    std::vector<std::string> texts(1, edited.description);
    daxo::Result<RObj> bio = co_await send(session, kProfileBioEdit, std::move(texts));
    DAXO_CO_TRY_STATUS(bio);
    if (!accepted(*bio, kProfileBioEdit))
      co_return daxo::make_error_owned(response_message_for_code(*bio, kDescriptionNotSaved));
  }
  // This is a copy because the edited fields are moved into the record below. It stands as the
  // outcome when the identity step is skipped.
  PublicIdentity outcome = *edited.public_identity;
  // A claimed handle is enough to run this step, even when the name is unchanged.
  if (changes.name || edited.claimed_handle) {
    std::string name = edited.display_name;
    std::optional<std::string> handle = edited.claimed_handle;
    zrcore::SessionCredentials sent = session;
    PublicIdentity baseline = *edited.public_identity;
    daxo::Result<PublicIdentity> identity = co_await zrcore::submit_public_identity_edit(
        std::move(name), std::move(handle), std::move(sent), std::move(baseline));
    if (!identity.ok()) {
      // The text depends on whether an earlier step already wrote something, so that the user is
      // told of a partial save.
      const std::string_view context =
          changes.contact || changes.description ? kSavedButNameNotConfirmed : kNameNotConfirmed;
      co_return daxo::make_error_with_context(std::string(context), identity.error());
    }
    outcome = std::move(identity).value();
  }
  ProfileRecord saved = std::move(shown);
  saved.fields = std::move(edited);
  // Index 9 is written below, hence the length of ten. These positions are those of the read reply
  // and differ from the order of the edit request, where the headline is at 2 and not at 3.
  if (saved.header_reply && saved.header_reply->p3.size() >= 10) {
    std::vector<std::string>& p3 = saved.header_reply->p3;
    p3[3] = saved.fields.headline;
    p3[4] = saved.fields.public_email;
    p3[5] = saved.fields.telephone;
    p3[6] = saved.fields.website;
    p3[9] = saved.fields.extra_detail;
  }
  // The merge comes after the edited fields are in place, so that the identity's outcome is laid
  // over them and not the other way round.
  public_identity::merge_public_identity(saved, outcome);
  co_return saved;
}

}  // namespace daxo_app_shared::user_profile
