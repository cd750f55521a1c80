/*
 * Keeps one public identity per user in memory and serves reading it, changing its display name
 * and completing it with a handle. Each call first asks the caller function which user it speaks
 * for; both kinds of edit then go through one method that answers repeated requests, validates the
 * fields, compares versions and only then changes the identity. One mutex guards the identities,
 * taken handles and applied requests, while the completion callback runs after it is released.
 */
#include "standin/services/public_identity_standin.hpp"

#include <array>

#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace {

std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

// The length test comes first, so h[0] exists. "ann_1" passes; "1ann", "Ann" and "an" do not.
bool handle_shape(const std::string& h) {
  if (h.size() < 3 || h.size() > 30 || h[0] < 'a' || h[0] > 'z') return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Compares whole handles only, so "admin1" is not reserved. Upper case needs no care here because
// edit checks the shape first.
bool reserved(const std::string& h) {
  static constexpr std::array<std::string_view, 12> kReserved = {
      "api", "root", "help", "null", "admin", "tovra", "system", "support", "identity", "security", "undefined",
      "administrator"};
  for (std::string_view r : kReserved)
    if (h == r) return true;
  return false;
}

// The service's own display-name limit: 1 to 100 characters after trimming,
// no C0 or C1 control.
bool display_name_ok(const std::string& name) {
  // A name with outer whitespace is refused, not trimmed for the caller.
  const std::string_view trimmed = daxo::trim_unicode_whitespace(name);
  if (trimmed.empty() || trimmed != name) return false;
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. U+00A0 has 0xA0
    // as its second byte and passes this test.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) return false;
    // Continuation bytes are not counted, so a two-byte letter counts once and the limit is in
    // code points, not bytes.
    if ((c & 0xc0) != 0x80) ++scalars;
  }
  return scalars <= 100;
}

// Eighteen digits are at most 999999999999999999, which fits in 64 bits, so the sum cannot
// overflow. The output is written only on success.
bool version_text(const std::string& text, std::int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

PublicIdentityStandIn::PublicIdentityStandIn(ServicesStandIn& services, Caller caller) : caller_(std::move(caller)) {
  services.on("EAAPI_GetPublicIdentity", [this](const ServiceCall& call) { return get(call); });
  services.on("EAAPI_UpdateDisplayName", [this](const ServiceCall& call) { return edit(call, false); });
  services.on("EAAPI_CompletePublicIdentity", [this](const ServiceCall& call) { return edit(call, true); });
}

void PublicIdentityStandIn::set_identity(Identity identity) {
  std::lock_guard guard(lock_);
  // The key is read before the assignment moves the fields out. An existing identity is replaced,
  // and its handle is not added to taken_.
  identities_[identity.user_uuid] = std::move(identity);
}

PublicIdentityStandIn::Identity PublicIdentityStandIn::identity(const std::string& user_uuid) {
  std::lock_guard guard(lock_);
  return identity_locked(user_uuid);
}

void PublicIdentityStandIn::take_handle(std::string handle) {
  std::lock_guard guard(lock_);
  taken_.insert(std::move(handle));
}

void PublicIdentityStandIn::on_completed(std::function<void(const std::string&)> completed) {
  std::lock_guard guard(lock_);
  completed_ = std::move(completed);
}

void PublicIdentityStandIn::set_replies_lost(bool lost) {
  std::lock_guard guard(lock_);
  replies_lost_ = lost;
}

std::vector<std::string> PublicIdentityStandIn::reply_texts(const Identity& i) {
  return {i.user_uuid, i.handle, i.display_name, std::to_string(i.version),
          i.complete ? "complete" : "pending_public_identity"};
}

// The caller must hold lock_. An unknown user gets a pending identity with version 1, so even a
// read creates an entry. The reference survives later inserts because std::map does not move its
// elements.
PublicIdentityStandIn::Identity& PublicIdentityStandIn::identity_locked(const std::string& user_uuid) {
  auto [it, inserted] = identities_.try_emplace(user_uuid);
  if (inserted) it->second.user_uuid = user_uuid;
  return it->second;
}

ServiceReply PublicIdentityStandIn::get(const ServiceCall& call) {
  constexpr const char* kOp = "EAAPI_GetPublicIdentity";
  // Called before the lock is taken. caller_ is set only by the constructor, so reading it needs
  // no lock.
  const std::optional<std::string> user = call.request ? caller_(*call.request) : std::nullopt;
  if (!user) return ServiceReply::fail(kOp, "Unauthorized");
  std::lock_guard guard(lock_);
  return ServiceReply::success(kOp, reply_texts(identity_locked(*user)));
}

ServiceReply PublicIdentityStandIn::edit(const ServiceCall& call, bool complete) {
  const std::string op = complete ? "EAAPI_CompletePublicIdentity" : "EAAPI_UpdateDisplayName";
  const std::optional<std::string> user = call.request ? caller_(*call.request) : std::nullopt;
  if (!user) return ServiceReply::fail(op, "Unauthorized");
  const std::vector<std::string>& p3 = call.request->p3;
  // A completion sends handle, name, version and request UUID; a name change sends the same
  // without the handle, so its positions are one lower.
  if (p3.size() != (complete ? 4u : 3u)) return ServiceReply::fail(op, "invalid request");
  const std::string handle = complete ? at(p3, 0) : std::string();
  const std::string name = at(p3, complete ? 1 : 0);
  const std::string version = at(p3, complete ? 2 : 1);
  const std::string request_uuid = at(p3, complete ? 3 : 2);
  std::function<void(const std::string&)> completed;
  bool drop = false;
  Identity result;
  {
    std::lock_guard guard(lock_);
    // A request already applied is answered again, unchanged.
    if (auto seen = applied_.find(request_uuid); !request_uuid.empty() && seen != applied_.end()) {
      // A request UUID belongs to the user who first used it; another user gets a refusal, not
      // that user's identity.
      if (seen->second.first != *user) return ServiceReply::fail(op, "invalid request");
      if (replies_lost_) return ServiceReply::dropped();
      return ServiceReply::success(op, reply_texts(seen->second.second));
    }
    Identity& current = identity_locked(*user);
    std::int64_t based_on = 0;
    // Only the UUID's length is checked. This also turns away an empty one, so no edit is stored
    // under an empty key.
    if (request_uuid.size() != 36 || !version_text(version, based_on)) return ServiceReply::fail(op, "invalid request");
    if (!display_name_ok(name)) return ServiceReply::fail(op, "display name is invalid");
    if (complete) {
      if (current.complete) return ServiceReply::fail(op, "public identity is already complete");
      if (!handle_shape(handle)) return ServiceReply::fail(op, "handle is invalid");
      if (reserved(handle) || taken_.contains(handle)) return ServiceReply::fail(op, "handle is unavailable");
      // A pending identity may already carry a handle, and completing it must then name the same
      // one.
      if (!current.handle.empty() && current.handle != handle) return ServiceReply::fail(op, "handle cannot change");
    } else if (!current.complete) {
      return ServiceReply::fail(op, "public identity is not complete");
    }
    // An edit based on "1" applies while the version is 1 and raises it to 2; a second edit based
    // on "1" is then refused. Nothing has been changed up to here, so a refusal leaves the
    // identity as it was.
    if (based_on != current.version) return ServiceReply::fail(op, "conflict: the public identity changed");
    if (complete) current.handle = handle;
    current.display_name = name;
    current.version += 1;
    if (complete) {
      current.complete = true;
      taken_.insert(handle);
      completed = completed_;
    }
    result = current;
    // Stores a copy, so a resend gets the result of its own edit even after later edits moved the
    // version on.
    applied_[request_uuid] = {*user, current};
    drop = replies_lost_;
  }
  // Runs without the lock, so the callback may call identity(). It runs even when the reply is
  // about to be dropped, but not for a resend, which returned earlier.
  if (completed) completed(*user);
  if (drop) return ServiceReply::dropped();
  return ServiceReply::success(op, reply_texts(result));
}

}  // namespace daxo::standin
