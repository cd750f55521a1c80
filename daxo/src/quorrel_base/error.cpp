#include "quorrel_base/error.hpp"

namespace daxo {

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

Error::Error(std::string message, std::shared_ptr<const Error> source)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(source), nullptr})) {}

Error::Error(const ErrorKind& kind, std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, &kind})) {}

std::string Error::to_string() const {
  std::string out(message());
  for (const Error* cause = source(); cause != nullptr; cause = cause->source()) {
    out += ": ";
    out += cause->message();
  }
  return out;
}

std::string Error::debug_string() const {
  if (node_->kind != nullptr) {
    std::string out = node_->kind->name;
    out += "(";
    append_quoted(out, message());
    out += ")";
    return out;
  }
  std::string out = "Error { context: ";
  append_quoted(out, message());
  if (const Error* cause = source()) {
    out += ", source: ";
    out += cause->debug_string();
  }
  out += " }";
  return out;
}

const Error& Error::root_cause() const noexcept {
  const Error* e = this;
  while (e->source() != nullptr) e = e->source();
  return *e;
}

Error make_error_static(const char* message) { return Error(std::string(message)); }

Error make_error_owned(std::string message) { return Error(std::move(message)); }

Error make_error_with_context(std::string context, Error source) {
  return Error(std::move(context), std::make_shared<const Error>(std::move(source)));
}

}  // namespace daxo
