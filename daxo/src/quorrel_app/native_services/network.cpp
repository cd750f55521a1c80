#include "quorrel_app/native_services/network.hpp"

#include <array>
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

// RFC 9110 token characters, as a table of the 256 byte values.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!kTokenChars[c]) return false;
  }
  return true;
}

// Bytes a header value may hold: all but the control characters (tab is
// allowed).
constexpr std::array<bool, 256> kValueBytes = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = (c >= 32 || c == '\t') && c != 127;
  return table;
}();

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (!kValueBytes[c]) return false;
  }
  return true;
}

// `text` without surrounding Unicode white space. Most texts start and end
// with a visible ASCII character (never white space, never part of a longer
// sequence): those are returned as they are without decoding.
std::string_view trimmed(std::string_view text) noexcept {
  auto visible_ascii = [](char c) { return c > ' ' && c < 0x7f; };
  if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
  return trim_unicode_whitespace(text);
}

// Cuts `text` down to `kept`, a part of it.
void keep_only(std::string& text, std::string_view kept) {
  const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
  text.erase(start + kept.size());
  text.erase(0, start);
}

// Step 1: the method token, trimmed in place, case kept.
Status take_method(std::string& method) {
  std::string_view token = trimmed(method);
  if (!is_token(token)) return make_error_owned("invalid HTTP method: " + method);
  if (token.size() != method.size()) keep_only(method, token);
  return ok_status();
}

// Step 6: trims, skips blank entries, validates names and values, keeps order.
// The caller's list becomes the exchange's: trimmed in place, not copied.
Status take_headers(std::vector<HttpHeader>& given, std::vector<HttpHeader>& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    HttpHeader& h = given[i];
    std::string_view name = trimmed(h.name);
    std::string_view value = trimmed(h.value);
    if (name.empty() || value.empty()) continue;
    if (!is_token(name)) return make_error_owned("invalid HTTP header name: " + h.name);
    if (!is_header_value(value)) return make_error_owned("invalid HTTP header value for " + ascii_lowercase(name));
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

// The failure in the operation's words, naming the request's URL (which
// the exchange hands back with it).
Error failure_error(const HttpExchangeFailure& failure, const Texts& texts) {
  if (failure.phase == HttpExchangeFailure::Phase::ReadingBody) {
    return make_error_with_context(texts.body_read, failure.error);
  }
  return make_error_with_context(texts.request_failed + shown_address(failure.url), failure.error);
}

// The exchange's response, or its failure in the operation's words. Not a
// coroutine of its own: each operation awaits the exchange itself, which
// saves a frame per request.
Result<HttpExchangeResponse> outcome(HttpExchangeResult result, const Texts& texts) {
  if (auto* failure = std::get_if<HttpExchangeFailure>(&result)) return failure_error(*failure, texts);
  return std::get<HttpExchangeResponse>(std::move(result));
}

async::Task<Result<HttpJsonResponse>> run_request_json(std::shared_ptr<HttpClient> client,
                                                       HttpRequest request) {
  if (Status s = take_method(request.method); !s) co_return s.error();
  HttpExchangeRequest exchange;
  exchange.method = std::move(request.method);
  exchange.url = std::move(request.url);  // handed back with a failure
  exchange.json_content_type = true;
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.body = std::move(request.body);
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.fresh_connection = request.fresh_connection;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kJsonTexts);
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
  exchange.url = std::move(request.url);  // handed back with a failure
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kBytesTexts);
  if (!response) co_return response.error();
  co_return HttpResponse{std::move(response->body), response->status};
}

async::Task<Result<HttpResponse>> run_upload_bytes(std::shared_ptr<HttpClient> client, HttpRequest request) {
  if (Status s = take_method(request.method); !s) co_return s.error();
  HttpExchangeRequest exchange;
  exchange.method = std::move(request.method);
  exchange.url = std::move(request.url);  // handed back with a failure
  if (Status s = take_headers(request.headers, exchange.headers); !s) co_return s.error();
  exchange.body = std::move(request.body);
  exchange.body_bytes = std::move(request.body_bytes);
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.fresh_connection = request.fresh_connection;

  Result<HttpExchangeResponse> response =
      outcome(co_await client->exchange(std::move(exchange)), kUploadTexts);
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
