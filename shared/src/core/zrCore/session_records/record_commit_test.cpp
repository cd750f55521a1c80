// Staged record writes: ordering by ticket, failures, and the rule that no
// state lock is held while a record is written.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "session_cache/client_state.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::zrcore {
namespace {

// A store in memory that counts its writes and can fail them.
using CountingStorage = daxo::standin::MemorySecureStorage;

ClientSessionFields client_with_token(const std::string& token) {
  ClientSessionFields c;
  c.primary_login_identifier = "ann@example.com";
  c.session_token = token;
  c.user_uuid = "u1";
  c.account_state = "active";
  return c;
}

std::string session_text(const std::string& token) {
  return encode_persisted_session(persisted_session_from_client(client_with_token(token)).value());
}

Checkpoint checkpoint_with_refresh(const std::string& refresh_token) {
  Checkpoint c;
  c.version = kCheckpointVersion;
  c.user_uuid = "u1";
  c.refresh_token = refresh_token;
  c.account_state = "active";
  return c;
}

// What a test case stages, in order.
enum class Stage { SessionA, SessionB, SessionRemoval, CheckpointA, CheckpointB, CheckpointRemoval };

StagedRecordWrite stage_one(Stage what) {
  switch (what) {
    case Stage::SessionA:
      return stage_persisted_session(client_with_token("token-a"));
    case Stage::SessionB:
      return stage_persisted_session(client_with_token("token-b"));
    case Stage::SessionRemoval:
      return stage_session_removal();
    case Stage::CheckpointA:
      return stage_checkpoint(checkpoint_with_refresh("refresh-a"));
    case Stage::CheckpointB:
      return stage_checkpoint(checkpoint_with_refresh("refresh-b"));
    case Stage::CheckpointRemoval:
      return stage_checkpoint_removal();
  }
  return stage_session_removal();
}

TEST(RecordCommit, TheLastStagedStateEndsOnDiskWhateverTheCommitOrder) {
  struct Case {
    const char* name;
    Stage first;
    Stage second;
    bool commit_in_reverse;
    std::string_view key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"session writes in order", Stage::SessionA, Stage::SessionB, false, kSessionKey,
       session_text("token-b")},
      {"session writes reversed", Stage::SessionA, Stage::SessionB, true, kSessionKey,
       session_text("token-b")},
      {"removal after write", Stage::SessionA, Stage::SessionRemoval, false, kSessionKey, std::nullopt},
      {"removal after write, reversed", Stage::SessionA, Stage::SessionRemoval, true, kSessionKey,
       std::nullopt},
      {"write after removal", Stage::SessionRemoval, Stage::SessionA, false, kSessionKey,
       session_text("token-a")},
      {"write after removal, reversed", Stage::SessionRemoval, Stage::SessionA, true, kSessionKey,
       session_text("token-a")},
      {"checkpoint writes reversed", Stage::CheckpointA, Stage::CheckpointB, true, kCheckpointKey,
       encode_checkpoint(checkpoint_with_refresh("refresh-b"))},
      {"checkpoint removal after write, reversed", Stage::CheckpointA, Stage::CheckpointRemoval, true,
       kCheckpointKey, std::nullopt},
      {"checkpoint write after removal, reversed", Stage::CheckpointRemoval, Stage::CheckpointA, true,
       kCheckpointKey, encode_checkpoint(checkpoint_with_refresh("refresh-a"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStorage storage;
    storage.put(c.key, "stored before");
    StagedRecordWrite first = stage_one(c.first);
    StagedRecordWrite second = stage_one(c.second);
    if (c.commit_in_reverse) {
      EXPECT_TRUE(commit_record_write(storage, std::move(second)).ok());
      // The late, older write is skipped and still reports success.
      EXPECT_TRUE(commit_record_write(storage, std::move(first)).ok());
    } else {
      EXPECT_TRUE(commit_record_write(storage, std::move(first)).ok());
      EXPECT_TRUE(commit_record_write(storage, std::move(second)).ok());
    }
    EXPECT_EQ(storage.stored(c.key), c.expected);
  }
}

TEST(RecordCommit, TheTwoKeysHaveTheirOwnOrder) {
  CountingStorage storage;
  StagedRecordWrite session = stage_persisted_session(client_with_token("token-a"));
  StagedRecordWrite checkpoint = stage_checkpoint(checkpoint_with_refresh("refresh-a"));
  // A newer checkpoint commit does not make the older session write stale.
  ASSERT_TRUE(commit_record_write(storage, std::move(checkpoint)).ok());
  ASSERT_TRUE(commit_record_write(storage, std::move(session)).ok());
  EXPECT_EQ(storage.stored(kSessionKey), session_text("token-a"));
  EXPECT_EQ(storage.stored(kCheckpointKey), encode_checkpoint(checkpoint_with_refresh("refresh-a")));
}

TEST(RecordCommit, AFailedWriteReportsItsErrorAndALaterTicketStillWrites) {
  CountingStorage storage;
  StagedRecordWrite older = stage_checkpoint(checkpoint_with_refresh("older"));
  StagedRecordWrite failing = stage_checkpoint(checkpoint_with_refresh("failing"));
  StagedRecordWrite later = stage_checkpoint(checkpoint_with_refresh("later"));

  storage.fail_writes = true;
  daxo::Status failed = commit_record_write(storage, std::move(failing));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(),
            "Could not save sign-in progress. Retry before leaving the app.: disk full");

  // An older write arriving after the failed one does not put back an even
  // older state: it is skipped without touching the store.
  storage.fail_writes = false;
  const int writes_before = storage.writes;
  EXPECT_TRUE(commit_record_write(storage, std::move(older)).ok());
  EXPECT_EQ(storage.writes, writes_before);
  EXPECT_FALSE(storage.stored(kCheckpointKey).has_value());

  ASSERT_TRUE(commit_record_write(storage, std::move(later)).ok());
  EXPECT_EQ(storage.stored(kCheckpointKey), encode_checkpoint(checkpoint_with_refresh("later")));

  // A session write failure carries the bare storage error.
  storage.fail_writes = true;
  daxo::Status session_failed =
      commit_record_write(storage, stage_persisted_session(client_with_token("token-a")));
  ASSERT_FALSE(session_failed.ok());
  EXPECT_EQ(session_failed.error().to_string(), "disk full");
}

class InstalledCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_shared<CountingStorage>();
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = storage_;
    install_native_services(services);
  }
  void TearDown() override { clear_native_services(); }
  std::shared_ptr<CountingStorage> storage_;
};

TEST_F(InstalledCommitTest, WithoutNativeServicesOnlyACheckpointWriteFails) {
  clear_native_services();
  daxo::Status checkpoint = commit_record_write(stage_checkpoint(checkpoint_with_refresh("r")));
  ASSERT_FALSE(checkpoint.ok());
  EXPECT_EQ(checkpoint.error().message(), "Secure storage is unavailable");
  EXPECT_TRUE(commit_record_write(stage_checkpoint_removal()).ok());
  EXPECT_TRUE(commit_record_write(stage_persisted_session(client_with_token("t"))).ok());
  EXPECT_TRUE(commit_record_write(stage_session_removal()).ok());
}

// Threads change the client state and stage under the client-state lock,
// then commit after releasing it, so commits race in any order: the stored
// session must still be the one of the last change.
TEST_F(InstalledCommitTest, RacingCommitsLeaveTheLastStagedSession) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; ++round) {
        StagedRecordWrite write;
        {
          ClientStateLock client = lock_client_state();
          client->primary_login_identifier = "ann@example.com";
          client->user_uuid = "u1";
          client->session_token = "token-" + std::to_string(t) + "-" + std::to_string(round);
          write = stage_persisted_session(*client);
        }
        ASSERT_TRUE(commit_record_write(std::move(write)).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ClientState last = *lock_client_state();
  EXPECT_EQ(storage_->stored(kSessionKey),
            encode_persisted_session(persisted_session_from_client(last).value()));
  *lock_client_state() = ClientState{};
}

TEST_F(InstalledCommitTest, WritesHandedToTheLockAreCommittedOnlyAfterItIsReleased) {
  {
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = "ann@example.com";
    client->user_uuid = "u1";
    client->session_token = "token-held";
    client->account_state = "active";
    client.commit_after_unlock(stage_persisted_session(*client));
    client.commit_after_unlock(stage_checkpoint(checkpoint_with_refresh("held")));
    EXPECT_FALSE(storage_->stored(kSessionKey) || storage_->stored(kCheckpointKey));
    // Moving the guard moves its pending writes.
    ClientStateLock moved(std::move(client));
    EXPECT_FALSE(storage_->stored(kSessionKey) || storage_->stored(kCheckpointKey));
  }
  EXPECT_EQ(storage_->stored(kSessionKey), session_text("token-held"));
  EXPECT_EQ(storage_->stored(kCheckpointKey), encode_checkpoint(checkpoint_with_refresh("held")));
  *lock_client_state() = ClientState{};
}

#ifndef NDEBUG
TEST_F(InstalledCommitTest, CommittingWithAStateLockHeldStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ClientStateLock client = lock_client_state();
        (void)commit_record_write(stage_session_removal());
      },
      "a stored record is written while a state lock is held");
  EXPECT_DEATH(
      {
        SessionStateLock session = lock_session_state();
        (void)checkpoint_to_json(checkpoint_with_refresh("r"));
      },
      "a stored record is written while a state lock is held");
  EXPECT_EQ(state_locks_held_by_this_thread(), 0);
  EXPECT_TRUE(commit_record_write(stage_session_removal()).ok());
}
#endif

}  // namespace
}  // namespace daxo_app_shared::zrcore
