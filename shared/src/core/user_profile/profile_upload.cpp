/*
 * Uploads a profile picture or banner in two steps that trust different hosts. An authenticated
 * request gets the signed address from the application server; the address is then checked and the
 * bytes are sent there by the app's native network service. The second step is not given the
 * session, so it has no credentials to pass on. An error from it is wrapped with the operation's
 * name, which tells a failed transfer from a refused request.
 */
#include "core/user_profile/profile_upload.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/user_profile/profile_delete.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "core/zrSockets/url.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::user_profile {

namespace ns = daxo::quorrel_app::native_services;

namespace {

// The level is tested here, but callers have built the line by then; a disabled level saves the
// write and not the text.
void log_info(const std::string& line) {
  if (daxo::log::enabled(kProfileLogTarget, daxo::log::Level::Info))
    daxo::log::write(kProfileLogTarget, daxo::log::Level::Info, line);
}

// The PUT of the bytes to the signed address: every failure is the cause of
// the caller's "<operation> upload failed".
daxo::async::Task<daxo::Status> put_media(std::string_view signed_url, std::vector<std::uint8_t> bytes) {
  // The view must stay valid across the transfer's wait; the caller keeps the string in its own
  // frame until this task is done.
  if (bytes.empty()) co_return daxo::make_error_static("media bytes empty");
  if (signed_url.empty()) co_return daxo::make_error_static("signed upload URL missing");
  daxo::Result<ParsedUrl> parsed = parse_absolute_url(signed_url);
  if (!parsed.ok())
    co_return daxo::make_error_with_context("invalid signed upload URL: " + daxo::shown_address(signed_url),
                                            std::move(parsed).error());
  // The address is the server's choice, but the bytes leave only over TLS
  // (plain http only to this machine) and never with credentials in the URL.
  if (!parsed->hierarchical || parsed->host.empty() || !parsed->user_info.empty() ||
      (parsed->scheme != "https" && !(parsed->scheme == "http" && is_loopback_host(parsed->host))))
    co_return daxo::make_error_owned("signed upload URL not allowed: " + daxo::shown_address(signed_url));
  // The request uses the address written back from its parsed parts, so what is sent is what was
  // checked above.
  const std::string address = parsed->serialize();
  const auto services = native_services();
  if (!services || !services->network)
    co_return daxo::make_error_static("DAXO runtime network service is unavailable");
  // Content-Type is the one header set here; nothing of the session is added.
  std::vector<ns::HttpHeader> headers;
  headers.emplace_back("Content-Type", std::string(kUploadContentType));
  ns::HttpRequest put("PUT", address, std::move(headers), {}, std::chrono::seconds(kUploadTimeoutSeconds));
  // The picture's buffer itself goes to the transfer.
  put.body_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  put.max_body_bytes = 65536;  // the answer's body is not read
  daxo::Result<ns::HttpResponse> response = co_await services->network->upload_bytes(std::move(put));
  if (!response.ok())
    co_return daxo::make_error_with_context("media PUT failed for " + daxo::shown_address(address),
                                            std::move(response).error());
  // An answer outside 200 to 299 is a failure even though the exchange itself worked: 204 passes,
  // 300 does not.
  if (!media_put_status_ok(response->status))
    co_return daxo::make_error_owned("media PUT returned HTTP " + std::to_string(response->status));
  co_return daxo::ok_status();
}

}  // namespace

std::string upload_anchor_text(float value) {
  // Both zeros compare equal to 0.0f, which keeps "-0" out of the request. Not-a-number and the
  // infinities would otherwise be written as words.
  if (!std::isfinite(value) || value == 0.0f) return "0";
  // The longest results come from tiny values with many leading zeros and stay within 50
  // characters, so 64 are enough.
  char buffer[64];
  // Fixed format without a precision gives the fewest digits that read back as the same value, and
  // no exponent. The text is not null-terminated, hence the length taken from r.ptr.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buffer, r.ptr);
}

daxo::async::Task<daxo::Status> upload_profile_image(zrcore::SessionCredentials session, ProfileUploadJob job) {
  const std::string_view operation = job.banner ? kProfileBannerEdit : kProfilePicEdit;
  const std::string x = upload_anchor_text(job.anchor_x), y = upload_anchor_text(job.anchor_y);
  // The size is read here because the bytes are moved away further down.
  log_info("profile: upload_profile_image request api=" + std::string(operation) +
           " bytes=" + std::to_string(job.bytes.size()) + " anchor=(" + x + "," + y + ")");
  RObj request;
  // A picture is requested with an empty p3; the anchors go out for a banner alone.
  if (job.banner) request.p3 = {x, y};
  std::string name(operation);
  daxo::Result<RObj> reply =
      co_await zrcore::zrcore_request_with_session(std::move(session), std::move(request), std::move(name));
  DAXO_CO_TRY_STATUS(reply);
  // The reply must name the operation that was asked for, otherwise the address in it could belong
  // to the other kind of image.
  if (reply->req != operation || reply->p1 != "Success")
    co_return daxo::make_error_owned(std::string(operation) + " failed: " +
                                     response_message_for_code(*reply, kProfileRequestFailed));
  // A missing text and a blank one both become the empty string, which put_media reports as a
  // missing address.
  const std::string signed_url(reply->p3.empty() ? std::string_view() : daxo::trim_unicode_whitespace(reply->p3[0]));
  // Only the presence of the address is logged, since its query carries the signature.
  log_info("profile: upload_profile_image signed_url_received api=" + std::string(operation) +
           " url_present=" + (signed_url.empty() ? "false" : "true"));
  daxo::Status put = co_await put_media(signed_url, std::move(job.bytes));
  // The cause is kept beneath the operation's name, so the full text reads like
  // "API_ProfilePicEdit upload failed: media PUT returned HTTP 500".
  if (!put.ok()) co_return daxo::make_error_with_context(std::string(operation) + " upload failed", put.error());
  log_info("profile: upload_profile_image media upload completed api=" + std::string(operation));
  co_return daxo::ok_status();
}

}  // namespace daxo_app_shared::user_profile
