#include "standin/services/feedback_standin.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/ids/uuid.hpp"

namespace daxo::standin {

namespace {

constexpr const char* kOperation = "VAPI_SubmitFeedback";

std::string confirmation_id(std::size_t n) {
  // A fixed UUID form per request, so answers are the same run to run.
  char text[37];
  // Twelve hexadecimal digits carry the number: 1 ends in "000000000001" and 10 in "00000000000a".
  // The 36 characters and the terminator fill the buffer exactly.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n);
  return text;
}

}  // namespace

FeedbackStandIn::FeedbackStandIn(ServicesStandIn& services) {
  // The handler keeps a pointer to this object, so no call may arrive after it is destroyed.
  services.on(kOperation, [this](const ServiceCall& call) { return handle(call); });
}

void FeedbackStandIn::add_session(std::string user_uuid, std::string token) {
  std::lock_guard g(lock_);
  sessions_.emplace_back(std::move(user_uuid), std::move(token));
}

void FeedbackStandIn::set_answer(Answer answer, std::string code) {
  std::lock_guard g(lock_);
  answer_ = answer;
  code_ = std::move(code);
}

void FeedbackStandIn::hold_next(std::shared_ptr<ReplyGate> gate) {
  std::lock_guard g(lock_);
  hold_next_ = std::move(gate);
}

void FeedbackStandIn::set_observer(std::function<void(const std::vector<std::string>&)> observer) {
  std::lock_guard g(lock_);
  observer_ = std::move(observer);
}

std::vector<std::vector<std::string>> FeedbackStandIn::requests() const {
  std::lock_guard g(lock_);
  return requests_;
}

std::size_t FeedbackStandIn::sends() const {
  std::lock_guard g(lock_);
  return sends_;
}

ServiceReply FeedbackStandIn::handle(const ServiceCall& call) {
  const RObj& request = *call.request;
  std::function<void(const std::vector<std::string>&)> observer;
  ServiceReply reply;
  {
    std::lock_guard g(lock_);
    const std::pair<std::string, std::string> sent{request.p1, request.p2};
    // User and token must match as a pair; a known token under another user is refused.
    if (std::find(sessions_.begin(), sessions_.end(), sent) == sessions_.end())
      return ServiceReply::fail(kOperation, "200003");
    // The service's own checks: nine texts, a known kind, a title and a
    // description within their sizes, short client texts, a readable uuid.
    const auto within = [](const std::string& text, std::size_t limit) { return !text.empty() && text.size() <= limit; };
    // The size test comes first because the later tests index up to position 8. A title of 240
    // bytes passes and one of 241 fails.
    if (request.p3.size() != 9 || (request.p3[0] != "bug" && request.p3[0] != "feature") ||
        !within(request.p3[1], 240) || !within(request.p3[2], 12000) || request.p3[5].size() > 96 ||
        request.p3[6].size() > 96 || !daxo_app_shared::ids::parse_uuid_any_form(request.p3[8]).ok())
      return ServiceReply::fail(kOperation, "200001");
    // Refused requests returned above, so they are neither counted nor recorded.
    ++sends_;
    // insert() reports whether the uuid is new; a repeat counts as a send but reaches neither the
    // record nor the observer.
    if (seen_.insert(request.p3[8]).second) {
      requests_.push_back(request.p3);
      observer = observer_;
    }
    switch (answer_) {
      case Answer::Confirm: {
        std::vector<std::string> p3(12);
        p3[0] = confirmation_id(requests_.size());
        reply = ServiceReply::envelope([&] {
          RObj r;
          r.req = kOperation;
          r.p1 = "Success";
          r.p2 = "200000";
          r.p3 = std::move(p3);
          return r;
        }());
        break;
      }
      case Answer::Reject:
        reply = ServiceReply::fail(kOperation, code_);
        break;
      case Answer::SignInCode:
        reply = ServiceReply::fail(kOperation, "200003");
        break;
      case Answer::Drop:
        reply = ServiceReply::dropped();
        break;
    }
    // The exchange clears the gate, so it holds one reply. A request that failed the checks
    // returned earlier and left the gate in place for the next one.
    if (hold_next_) reply.gate = std::exchange(hold_next_, nullptr);
  }
  if (observer) observer(request.p3);
  return reply;
}

}  // namespace daxo::standin
