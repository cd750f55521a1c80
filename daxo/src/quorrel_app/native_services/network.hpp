// The HTTP network service: the application's every HTTP request of its own
// goes through it. Three operations, each taking a self-contained request and
// returning a lazy task that yields the status and the whole body. Any HTTP
// status is a success here; only failures to build, send or read a request
// are errors. The service keeps nothing but a shared handle to the HTTP
// client, whose connection pool all requests share.
//
// Error texts show the request URL as daxo::shown_address gives it: without
// user-info, query and fragment (signed URLs carry credentials there), and
// not at all when it does not split without doubt.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::native_services {

// Requests have constructors rather than being aggregates; see HttpHeader.
struct HttpRequest {
  std::string method;                               // HTTP method token, e.g. "POST"; trimmed, case kept
  std::string url;                                  // absolute URL
  std::vector<HttpHeader> headers;                  // extra request headers, in order
  std::string body;                                 // sent unchanged, may be empty
  // Sent instead of `body` when set: a large upload hands its buffer over
  // without a copy.
  std::shared_ptr<const std::vector<std::uint8_t>> body_bytes;
  std::optional<std::chrono::nanoseconds> timeout;  // whole exchange; none: no limit
  // Largest response body; the smaller of it and the client's holds. A larger
  // body fails the request with an error that http_body_too_large tells.
  std::optional<std::size_t> max_body_bytes;
  // Sent on a new connection, never on a kept one: a request that must not
  // be repeated by the transport (the HTTP library sends a request again,
  // at once, when a kept connection closes before any reply), so its caller
  // alone decides when it is tried again.
  bool fresh_connection = false;

  HttpRequest() = default;
  HttpRequest(std::string method_, std::string url_, std::vector<HttpHeader> headers_ = {},
              std::string body_ = {}, std::optional<std::chrono::nanoseconds> timeout_ = std::nullopt)
      : method(std::move(method_)),
        url(std::move(url_)),
        headers(std::move(headers_)),
        body(std::move(body_)),
        timeout(timeout_) {}
};

struct HttpGetRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::chrono::nanoseconds> timeout;
  // A smaller body limit than the client's for this request alone.
  std::optional<std::size_t> max_body_bytes;

  HttpGetRequest() = default;
  HttpGetRequest(std::string url_, std::vector<HttpHeader> headers_ = {},
                 std::optional<std::chrono::nanoseconds> timeout_ = std::nullopt)
      : url(std::move(url_)), headers(std::move(headers_)), timeout(timeout_) {}
};

struct HttpResponse {
  std::string body;  // the whole response body (bytes)
  std::uint16_t status = 0;
};

struct HttpJsonResponse {
  std::string body;
  std::optional<std::string> retry_after;  // the Retry-After header when it is tabs and visible ASCII only
  std::uint16_t status = 0;
};

// Whether a failed request failed because the response body was larger than
// its limit (the HTTP client's "response body exceeds the limit" failure).
bool http_body_too_large(const Error& error);

class NativeNetwork {
 public:
  virtual ~NativeNetwork() = default;

  // Sends `request` with the body as JSON (Content-Type
  // "application/json; charset=UTF-8" first, then the caller's headers).
  virtual async::Task<Result<HttpJsonResponse>> request_json(HttpRequest request) = 0;
  // A GET that yields the raw bytes of a resource.
  virtual async::Task<Result<HttpResponse>> request_bytes(HttpGetRequest request) = 0;
  // Sends `request` with its raw body and no content type of its own.
  virtual async::Task<Result<HttpResponse>> upload_bytes(HttpRequest request) = 0;
};

// The network service over `client`. Each operation only packs the request and
// a new shared handle to the client into the returned task: nothing is
// validated or sent before the task is first awaited. Dropping the task
// abandons the request.
std::shared_ptr<NativeNetwork> make_native_network(std::shared_ptr<HttpClient> client);

}  // namespace daxo::quorrel_app::native_services
