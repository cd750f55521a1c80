/*
 * Plays the account side of a Google desktop sign-in, its session refresh and the password reset
 * mail, all from memory. Begin records an attempt and hands out its state and login attempt id;
 * login finds that attempt again and checks code, verifier, redirect and state against it, so it
 * has to follow the begin it belongs to. Refresh works from the account alone and replaces its
 * refresh token. One mutex guards the account, attempts, rotation count and callbacks, and begin,
 * login and refresh hold it until their reply is built.
 */
#include "standin/services/identity_google_standin.hpp"

#include "core/ids/digest.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace {

// A missing item reads as empty text, so the handlers can index a short p3 without checking its
// size. An absent item and an empty one therefore look the same.
std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

// Escapes byte by byte, so a multi-byte UTF-8 character becomes several escapes. The "+" in a
// state such as "st-1-a+b" comes out as "%2B"; left bare, a form decoder would turn it into a
// space and the state would no longer match.
std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte above 0x7f would be negative and c >> 4 would index before the
    // start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Encodes the raw digest bytes, not their hex text: 32 bytes give 43 characters without padding,
// the form of a PKCE S256 challenge.
std::string s256(std::string_view verifier) {
  const auto digest = daxo_app_shared::ids::sha256_digest(verifier);
  return daxo::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

IdentityGoogleStandIn::IdentityGoogleStandIn(ServicesStandIn& services, std::string auth_host)
    : auth_host_(std::move(auth_host)) {
  // The handlers capture this, so the object must neither move nor be destroyed while `services`
  // can still call them.
  services.on("EAAPI_BeginGoogleDesktopLogin", [this](const ServiceCall& call) { return begin(call); });
  services.on("EAAPI_LoginWithGoogleDesktop", [this](const ServiceCall& call) { return login(call); });
  services.on("EAAPI_RefreshSession", [this](const ServiceCall& call) { return refresh(call); });
  services.on("EAAPI_RequestPasswordReset", [this](const ServiceCall& call) { return reset(call); });
}

std::string IdentityGoogleStandIn::code_for(const std::string& state) { return "code-for-" + state; }

// The signature part is empty, so the text ends in a dot after the payload. The payload is encoded
// as given and must already be JSON.
std::string IdentityGoogleStandIn::jwt(const std::string& payload) {
  return daxo::base64url_encode_unpadded(R"({"alg":"none"})") + "." + daxo::base64url_encode_unpadded(payload) + ".";
}

void IdentityGoogleStandIn::set_account(Account account) {
  std::lock_guard guard(lock_);
  account_ = std::move(account);
}

IdentityGoogleStandIn::Account IdentityGoogleStandIn::account() const {
  std::lock_guard guard(lock_);
  return account_;
}

void IdentityGoogleStandIn::set_login_reply(std::function<std::vector<std::string>(const Attempt&)> reply) {
  std::lock_guard guard(lock_);
  login_reply_ = std::move(reply);
}

void IdentityGoogleStandIn::set_mail(std::function<void(const std::string&)> mail) {
  std::lock_guard guard(lock_);
  mail_ = std::move(mail);
}

std::vector<IdentityGoogleStandIn::Attempt> IdentityGoogleStandIn::attempts() const {
  std::lock_guard guard(lock_);
  return attempts_;
}

ServiceReply IdentityGoogleStandIn::begin(const ServiceCall& call) {
  const std::vector<std::string> p3 = call.request ? call.request->p3 : std::vector<std::string>{};
  std::lock_guard guard(lock_);
  Attempt attempt{at(p3, 0), at(p3, 1), at(p3, 2), "", ""};
  // Attempts are never removed, so the size plus one is a number not used before: the first
  // attempt is 1 and gets the state "st-1-a+b".
  const std::size_t n = attempts_.size() + 1;
  attempt.state = "st-" + std::to_string(n) + "-a+b";
  // Zeros pad the number to four digits, which keeps the id at the 36 characters of a UUID:
  // attempt 12 ends in "b0012". The padding needs a number of at most four digits.
  attempt.login_attempt = "0190d3a0-7c1e-7000-8000-0000000b" + std::string(4 - std::to_string(n).size(), '0') +
                          std::to_string(n);
  attempts_.push_back(attempt);
  const std::string url = "https://" + auth_host_ + "/o/oauth2/v2/auth?response_type=code&client_id=standin" +
                          "&redirect_uri=" + form_escape(attempt.redirect_uri) + "&state=" +
                          form_escape(attempt.state) + "&code_challenge=" + form_escape(attempt.challenge) +
                          "&code_challenge_method=" + form_escape(attempt.method) + "&scope=openid%20email";
  return ServiceReply::success("EAAPI_BeginGoogleDesktopLogin", {url, attempt.login_attempt, attempt.state});
}

ServiceReply IdentityGoogleStandIn::login(const ServiceCall& call) {
  const std::vector<std::string> p3 = call.request ? call.request->p3 : std::vector<std::string>{};
  std::lock_guard guard(lock_);
  // Points into attempts_; it stays valid because the lock is held and nothing is appended before
  // the return.
  const Attempt* found = nullptr;
  for (const Attempt& a : attempts_)
    if (a.login_attempt == at(p3, 3)) found = &a;
  // The missing attempt is tested first because the other tests read through found. Begin takes
  // whatever method it is sent, so one other than "S256" is refused here. A successful login
  // leaves the attempt in place, and the same login can succeed again.
  if (!found || at(p3, 0) != code_for(found->state) || at(p3, 2) != found->redirect_uri ||
      at(p3, 4) != found->state || found->method != "S256" || s256(at(p3, 1)) != found->challenge)
    return ServiceReply::fail("EAAPI_LoginWithGoogleDesktop", "invalid_grant");
  // The callback runs with lock_ held, and the mutex is not recursive, so it must not call
  // account(), attempts() or the setters of this object.
  if (login_reply_) return ServiceReply::success("EAAPI_LoginWithGoogleDesktop", login_reply_(*found));
  const Account& a = account_;
  // Names are joined into the JSON without escaping, so they must hold no quotes or backslashes.
  const std::string token = jwt(R"({"username":")" + a.username + R"(","primary_email":")" + a.email + R"("})");
  return ServiceReply::success("EAAPI_LoginWithGoogleDesktop",
                               {a.user_uuid, token, a.session_uuid, "", a.refresh_token, "false", a.account_state,
                                a.account_status, a.completion_stage});
}

ServiceReply IdentityGoogleStandIn::refresh(const ServiceCall& call) {
  const std::vector<std::string> p3 = call.request ? call.request->p3 : std::vector<std::string>{};
  std::lock_guard guard(lock_);
  // A reference, so the new refresh token below stays in the stored account.
  Account& a = account_;
  if (at(p3, 0) != a.refresh_token) return ServiceReply::fail("EAAPI_RefreshSession", "refresh session is no longer valid");
  // The increment happens first: rotations_ goes from 0 to 1 and the token becomes "rt-g2",
  // following the default "rt-g1". The next refresh must send this new token, as the old one no
  // longer matches.
  a.refresh_token = "rt-g" + std::to_string(++rotations_ + 1);
  RObj reply;
  reply.req = "EAAPI_RefreshSession";
  reply.p1 = "Success";
  const std::string identity = jwt(R"({"username":")" + a.username + R"(","primary_email":")" + a.email +
                                   R"(","exp":9999999999})");
  reply.p3 = {a.user_uuid, a.session_uuid, a.account_state, a.account_status, a.completion_stage, a.refresh_token,
              identity};
  const std::string audiences = at(p3, 1);
  std::size_t start = 0;
  // Splits the comma list and skips empty pieces, so "a,,b" gives a and b. Empty text makes one
  // pass with an empty piece, then start is 1 and the loop ends.
  while (start <= audiences.size()) {
    std::size_t comma = audiences.find(',', start);
    if (comma == std::string::npos) comma = audiences.size();
    const std::string audience = audiences.substr(start, comma - start);
    if (!audience.empty()) {
      // The rotation count makes this credential differ after each refresh ("vessa-cred-1", then
      // "vessa-cred-2"). Other audiences get a token naming the audience, which stays equal
      // between refreshes while the account does.
      const std::string credential = audience == "tovra-vessa" ? "vessa-cred-" + std::to_string(rotations_)
                                                               : jwt(R"({"username":")" + a.username +
                                                                     R"(","primary_email":")" + a.email +
                                                                     R"(","aud":")" + audience + R"(","exp":9999999999})");
      reply.p4.push_back({audience, audience, credential, "3600", ""});
    }
    start = comma + 1;
  }
  return ServiceReply::envelope(reply);
}

ServiceReply IdentityGoogleStandIn::reset(const ServiceCall& call) {
  const std::string address = call.request ? at(call.request->p3, 0) : std::string();
  // The callback is copied under the lock and called after its release, so it may use this
  // object's methods. Without a callback the reply is still a success.
  std::function<void(const std::string&)> mail;
  {
    std::lock_guard guard(lock_);
    mail = mail_;
  }
  if (mail) mail("password reset link for " + address + ": https://identity.example/reset?token=demo-reset");
  return ServiceReply::success("EAAPI_RequestPasswordReset", {});
}

}  // namespace daxo::standin
