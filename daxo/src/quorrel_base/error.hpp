// The program's one error value: a message with an optional source error, so a
// failure can be wrapped in context as it travels up ("msg: cause: cause").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace daxo {

// The type of an error that callers must tell apart from other failures (not
// by its text): one static instance per type, compared by address.
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  // Message and optional source. Building one never fails.
  Error(std::string message, std::shared_ptr<const Error> source = nullptr);
  // An error of a distinct type: its display form is the message; its debug
  // form is the type name followed by the quoted message in parentheses.
  Error(const ErrorKind& kind, std::string message);

  // The error's type, or nullptr for a plain message error.
  const ErrorKind* kind() const noexcept { return node_->kind; }
  bool is(const ErrorKind& kind) const noexcept { return node_->kind == &kind; }

  std::string_view message() const noexcept { return node_->message; }
  // The wrapped lower-level error, or nullptr.
  const Error* source() const noexcept { return node_->source.get(); }
  // "message: cause: cause" — the text shown to people and written to stderr.
  std::string to_string() const;
  // Debug form: Error { context: "...", source: Error { context: "..." } }.
  std::string debug_string() const;
  // The innermost error of the chain.
  const Error& root_cause() const noexcept;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> source;
    const ErrorKind* kind = nullptr;
  };
  std::shared_ptr<const Node> node_;
};

Error make_error_static(const char* message);
Error make_error_owned(std::string message);
Error make_error_with_context(std::string context, Error source);

// Result of a fallible operation: a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}

  bool ok() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::shared_ptr<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace daxo
