#include "core/public_identity/public_identity_merge.hpp"

namespace daxo_app_shared::public_identity {

void merge_public_identity(user_profile::ProfileRecord& record, const user_profile::PublicIdentity& identity) {
  record.fields.display_name = identity.display_name;
  record.fields.claimed_handle.reset();
  if (record.header_reply && record.header_reply->p3.size() > 2) {
    auto& p3 = record.header_reply->p3;
    p3[0] = identity.handle.empty() ? std::string() : "@" + identity.handle;
    if (!identity.display_name.empty()) {
      p3[1] = identity.display_name;
    } else if (!identity.handle.empty()) {
      p3[1] = p3[0];
    }
    p3[2].clear();
  }
  record.fields.public_identity = identity;
}

}  // namespace daxo_app_shared::public_identity
