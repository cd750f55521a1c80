// "VAPI_SubmitFeedback" on the services stand-in: checks the session and the
// request (nine texts, kind, title 1-240 and description 1-12000 bytes,
// client texts up to 96, a readable uuid; "200001" otherwise), keeps
// every request (the first of each request uuid, p3 position 9), and
// answers as scripted: confirm (12 texts, a UUID first), reject with a code,
// answer with a sign-in code, hold the reply behind a gate, or drop the
// connection after recording. A repeated uuid is answered like its first
// send and not kept twice.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class FeedbackStandIn {
 public:
  enum class Answer { Confirm, Reject, SignInCode, Drop };

  // Installs the operation on `services` (which must outlive this).
  explicit FeedbackStandIn(ServicesStandIn& services);

  // Requests must carry one of these users and tokens, else "Fail" with
  // "200003".
  void add_session(std::string user_uuid, std::string token);
  // How every later request is answered (default Confirm); `code` is the
  // rejection's.
  void set_answer(Answer answer, std::string code = "999999");
  // The next reply only is held by `gate` (the request is recorded first).
  void hold_next(std::shared_ptr<ReplyGate> gate);
  // Told of every newly recorded request (its nine texts), outside the lock.
  void set_observer(std::function<void(const std::vector<std::string>&)> observer);

  // The recorded requests' p3, first sends only, in order.
  std::vector<std::vector<std::string>> requests() const;
  // Every send, repeats included.
  std::size_t sends() const;

 private:
  ServiceReply handle(const ServiceCall& call);

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> sessions_;
  Answer answer_ = Answer::Confirm;
  std::string code_ = "999999";
  std::shared_ptr<ReplyGate> hold_next_;
  std::function<void(const std::vector<std::string>&)> observer_;
  std::vector<std::vector<std::string>> requests_;
  std::set<std::string> seen_;
  std::size_t sends_ = 0;
};

}  // namespace daxo::standin
