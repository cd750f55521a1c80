// A process killed between the send of a change and the write of its answer
// sends the same operation uuid again after the restart; the service answers
// "replayed" and holds the change once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "core/wellbeing/wellbeing_outbox.hpp"

extern char** environ;

namespace daxo_app_shared::wellbeing {
namespace {

namespace ns = daxo::quorrel_app::native_services;
using daxo::standin::ReplyGate;

// An unset variable becomes "", because building a std::string from a null pointer is undefined.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The lambda captures the folder by value, since the settings may call it after this function has
// returned.
std::shared_ptr<ns::SecureStorage> storage_at(std::string folder) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [folder]() -> std::optional<std::string> { return folder; };
  return ns::make_file_secure_storage(settings);
}

// The child: records and sends one change to the parent's stand-in, whose
// reply never comes (the parent kills this process meanwhile).
class WellbeingCrashChild : public daxo_app_shared::testing::SignedInTestSession {
 protected:
  WellbeingCrashChild() : SignedInTestSession(storage_at(env("WELLBEING_CRASH_HOME"))) {}
};

// In an ordinary run of the whole binary this test skips itself; only the spawned child finds the
// variables set.
TEST_F(WellbeingCrashChild, EnqueueAndFlush) {
  if (std::string(env("WELLBEING_CRASH_HOME")).empty()) GTEST_SKIP() << "run by WellbeingCrash only";
  const std::string user = env("WELLBEING_CRASH_USER");
  const std::string generation = env("WELLBEING_CRASH_GENERATION");
  sign_in(user, env("WELLBEING_CRASH_TOKEN"));
  {
    // The inner block releases the session lock before the credentials are cloned and the outbox
    // runs below.
    SessionStateLock session = lock_session_state();
    session->service_client = std::make_shared<const ServiceClient>(env("WELLBEING_CRASH_URL"));
  }
  json::JsonValue params = json::JsonValue::object(
      {{"kind", "three_good_things"}, {"uuid", env("WELLBEING_CRASH_RECORD")}, {"body", json::JsonValue::object()}});
  auto request = wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", generation, params);
  ASSERT_TRUE(request.has_value());
  // The enqueue has to finish first: it puts the change on disk, which is what the parent finds
  // after the kill.
  auto queued = run(wellbeing_outbox_flush(session_credentials_clone(), generation, OutboxCommand::enqueue(*request)));
  ASSERT_TRUE(queued.ok());
  auto flushed = run(wellbeing_outbox_flush(session_credentials_clone(), generation, OutboxCommand::flush()));
  // Reached only if the flush returns; in the expected course the process dies inside it.
  ADD_FAILURE() << "the flush came back although its reply was held";
}

class WellbeingCrash : public testing::WellbeingTestSession {};

TEST_F(WellbeingCrash, AKilledRunResendsTheSameChangeAndTheServiceHoldsItOnce) {
  auto gate = std::make_shared<ReplyGate>();
  // Armed before the spawn, so that the child's first send is the one held.
  wellbeing.hold_next(gate);
  const std::string record = testing::fresh_uuid();
  std::vector<std::string> vars = {"WELLBEING_CRASH_HOME=" + test.home->path().string(),
                                   "WELLBEING_CRASH_URL=" + standin.base_url(),
                                   "WELLBEING_CRASH_USER=" + user,
                                   "WELLBEING_CRASH_TOKEN=" + token,
                                   "WELLBEING_CRASH_GENERATION=" + generation,
                                   "WELLBEING_CRASH_RECORD=" + record};
  // The entries point into the strings of vars, which must stay unchanged until posix_spawn has
  // returned; the closing null ends the list.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=WellbeingCrashChild.EnqueueAndFlush";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // The stand-in applied the change and holds its reply: the child waits.
  const bool held = gate->wait_until_held(1, std::chrono::seconds(60));
  // The kill and the wait come before the check of held, so a send that never arrived does not
  // leave a child running.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(held);
  // Death by signal shows that the child did not end by itself before the kill.
  EXPECT_TRUE(WIFSIGNALED(status));
  gate->release();
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);

  // This process (the restarted program) finds the change still pending.
  auto loaded = run(wellbeing_outbox_flush(session_credentials_clone(), "", OutboxCommand::load()));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The answer never reached the child, so its journal still lists the change as pending.
  ASSERT_EQ(loaded->journal->pending.size(), 1u);
  const std::string operation = loaded->journal->pending[0].request.operation_uuid;
  auto flushed = run(wellbeing_outbox_flush(session_credentials_clone(), generation, OutboxCommand::flush()));
  ASSERT_TRUE(flushed.ok()) << flushed.error();
  ASSERT_TRUE(flushed->reply.has_value());
  ASSERT_EQ(flushed->reply->response->results.size(), 1u);
  EXPECT_EQ(flushed->reply->response->results[0].operation_uuid, operation);
  EXPECT_EQ(flushed->reply->response->results[0].result, "replayed");
  EXPECT_TRUE(flushed->journal->pending.empty());
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(wellbeing.records(user).size(), 1u);
  auto calls = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // One call came from the killed child and one from this process.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request->p3[2], calls[1].request->p3[2]);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
