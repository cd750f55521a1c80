#include "quorrel_app/native_services/network.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "quorrel_base/address.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

struct Texts {
  const char* request_failed;
  const char* body_read;
};

constexpr Texts kJsonTexts{"HTTP JSON request failed for ", "failed reading HTTP JSON response body"};
constexpr Texts kBytesTexts{"HTTP byte request failed for ", "failed reading HTTP byte response body"};
constexpr Texts kUploadTexts{"HTTP byte upload failed for ", "failed reading HTTP byte upload response body"};

// RFC 9110 token characters.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Step 1: the method token, trimmed, case kept.
Result<std::string> parse_method(const std::string& method) {
  std::string_view trimmed = trim_unicode_whitespace(method);
  if (!is_token(trimmed)) return make_error_owned("invalid HTTP method: " + method);
  return std::string(trimmed);
}

// Cuts `text` down to `kept`, a part of it.
void keep_only(std::string& text, std::string_view kept) {
  const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
  text.erase(start + kept.size());
  text.erase(0, start);
}

// Step 6: trims, skips blank entries, validates names and values, keeps order.
// The caller's list becomes the exchange's: trimmed in place, not copied.
Status take_headers(std::vector<HttpHeader>& given, std::vector<HttpHeader>& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    HttpHeader& h = given[i];
    std::string_view name = trim_unicode_whitespace(h.name);
    std::string_view value = trim_unicode_whitespace(h.value);
    if (name.empty() || value.empty()) continue;
    if (!is_token(name)) return make_error_owned("invalid HTTP header name: " + h.name);
    for (unsigned char c : value) {
      if ((c < 32 && c != '\t') || c == 127) {
        return make_error_owned("invalid HTTP header value for " + ascii_lowercase(name));
      }
    }
    if (name.size() != h.name.size()) keep_only(h.name, name);
    if (value.size() != h.value.size()) keep_only(h.value, value);
    if (kept != i) given[kept] = std::move(h);
    ++kept;
  }
  given.erase(given.begin() + static_cast<std::ptrdiff_t>(kept), given.end());
  out = std::move(given);
  return ok_status();
}

// Step 9: Retry-After only when it is tabs and visible ASCII.
std::optional<std::string> retry_after_of(const HttpExchangeResponse& response) {
  std::optional<std::string> value = response.header("retry-after");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return value;
}

}  // namespace

bool http_body_too_large(const Error& error) {
  return error.to_string().find("response body exceeds the limit of ") != std::string::npos;
}

namespace {

Error failure_error(const HttpExchangeFailure& failure, const Texts& texts, const std::string& url) {
  if (failure.phase == HttpExchangeFailure::Phase::ReadingBody) {
    return make_error_with_context(texts.body_read, failure.error);
  }
  return make_error_with_context(texts.request_failed + shown_address(url), failure.error);
}

// The exchange's response, or its failure in the operation's words. Not a
// coroutine of its own: each operation awaits the exchange itself, which
// saves a frame per request.
Result<HttpExchangeResponse> outcome(HttpExchangeResult result, const Texts& texts, const std::string& url) {
  if (auto* failure = std::get_if<HttpExchangeFailure>(&result)) return failure_error(*failure, texts, url);
  return std::get<HttpExchangeResponse>(std::move(result));
}

async::Task<Result<HttpJsonResponse>> run_request_json(std::shared_ptr<HttpClient> client,
                                                       HttpRequest request) {
  Result<std::string> method = parse_method(request.method);
  if (!method) co_return method.error();
  HttpExchangeRequest exchange;
  exchange.method = std::move(method).value();
  exchange.url = request.url;  // the request's kept for error texts
  exchange.own_headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.body = std::move(request.body);
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.fresh_connection = request.fresh_connection;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kJsonTexts, request.url);
  if (!response) co_return response.error();
  HttpJsonResponse out;
  out.retry_after = retry_after_of(*response);
  out.status = response->status;
  out.body = std::move(response->body);
  co_return out;
}

async::Task<Result<HttpResponse>> run_request_bytes(std::shared_ptr<HttpClient> client,
                                                    HttpGetRequest request) {
  HttpExchangeRequest exchange;
  exchange.method = "GET";
  exchange.url = request.url;  // the request's kept for error texts
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kBytesTexts, request.url);
  if (!response) co_return response.error();
  co_return HttpResponse{std::move(response->body), response->status};
}

async::Task<Result<HttpResponse>> run_upload_bytes(std::shared_ptr<HttpClient> client, HttpRequest request) {
  Result<std::string> method = parse_method(request.method);
  if (!method) co_return method.error();
  HttpExchangeRequest exchange;
  exchange.method = std::move(method).value();
  exchange.url = request.url;  // the request's kept for error texts
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.body = std::move(request.body);
  exchange.body_bytes = std::move(request.body_bytes);
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.fresh_connection = request.fresh_connection;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kUploadTexts, request.url);
  if (!response) co_return response.error();
  co_return HttpResponse{std::move(response->body), response->status};
}

class Network final : public NativeNetwork {
 public:
  explicit Network(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  async::Task<Result<HttpJsonResponse>> request_json(HttpRequest request) override {
    return run_request_json(client_, std::move(request));
  }
  async::Task<Result<HttpResponse>> request_bytes(HttpGetRequest request) override {
    return run_request_bytes(client_, std::move(request));
  }
  async::Task<Result<HttpResponse>> upload_bytes(HttpRequest request) override {
    return run_upload_bytes(client_, std::move(request));
  }

 private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::shared_ptr<NativeNetwork> make_native_network(std::shared_ptr<HttpClient> client) {
  return std::make_shared<Network>(std::move(client));
}

}  // namespace daxo::quorrel_app::native_services
