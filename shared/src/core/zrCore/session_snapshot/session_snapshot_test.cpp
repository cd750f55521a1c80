#include "core/zrCore/session_snapshot/session_snapshot.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::zrcore {
namespace {

ClientSessionFields ready_client() {
  ClientSessionFields c;
  c.primary_login_identifier = "ann@example.com";
  c.session_token = "tok";
  c.user_uuid = "u1";
  c.account_email = "ann@example.com";
  c.identity_credential = "jwt";
  c.identity_refresh_token = "rt";
  c.vessa_session_key = "vk";
  c.vessa_identity_token = "vjwt";
  c.user_meta_json = "{}";
  c.sign_in_generation = 7;
  c.session_phase = kSessionPhaseReady;
  return c;
}

TEST(SessionCredentials, CopiesTheNineTextsInOrderWithTheGeneration) {
  auto copy = session_credentials_clone(ready_client());
  EXPECT_EQ(copy, (SessionCredentials{"ann@example.com", "tok", "u1", "ann@example.com", "jwt", "rt", "vk",
                                      "vjwt", "{}", 7}));
  // Only a complete session in phase 4 is handed out.
  EXPECT_TRUE(ready_session_credentials(ready_client()).has_value());
  auto awaiting = ready_client();
  awaiting.session_phase = kSessionPhaseAwaitingServices;
  EXPECT_FALSE(ready_session_credentials(awaiting).has_value());
  auto no_token = ready_client();
  no_token.session_token.clear();
  EXPECT_FALSE(ready_session_credentials(no_token).has_value());
}

TEST(SessionCredentials, CopiesTakenAcrossANewSignInAreNoLongerCurrent) {
  auto client = ready_client();
  auto before = session_credentials_clone(client);
  EXPECT_TRUE(credentials_current(before, client));
  client.sign_in_generation += 1;  // a new sign-in
  auto after = session_credentials_clone(client);
  EXPECT_NE(before.sign_in_generation, after.sign_in_generation);
  EXPECT_FALSE(credentials_current(before, client));
  EXPECT_TRUE(credentials_current(after, client));
}

TEST(SessionUserUuid, OnlyForCompleteSessionsWithANonBlankUuid) {
  EXPECT_EQ(session_user_uuid_of(ready_client()), "u1");
  auto padded = ready_client();
  padded.user_uuid = " u1 ";
  EXPECT_EQ(session_user_uuid_of(padded), " u1 ");  // untrimmed
  auto blanks = ready_client();
  blanks.user_uuid = "   ";
  EXPECT_EQ(session_user_uuid_of(blanks), std::nullopt);
  auto not_loaded = ready_client();
  not_loaded.session_token.clear();
  EXPECT_EQ(session_user_uuid_of(not_loaded), std::nullopt);
}

TEST(SessionSnapshot, CopiesTheStatusUnconditionally) {
  ClientSessionFields c;  // signed out: the snapshot is still taken
  c.status_message = "Email verified. Please sign in to continue.";
  c.sign_in_generation = 3;
  c.identity_details_revision = 2;
  c.resuming = true;
  c.account_status_check_requested = true;
  c.checkpoint_unsaved = true;
  auto snapshot = session_snapshot_of(c);
  EXPECT_EQ(snapshot.status_message, c.status_message);
  EXPECT_FALSE(snapshot.checkpoint.has_value());
  EXPECT_EQ(snapshot.sign_in_generation, 3u);
  EXPECT_EQ(snapshot.identity_details_revision, 2u);
  EXPECT_FALSE(snapshot.auth_operation_busy);
  EXPECT_TRUE(snapshot.resuming);
  EXPECT_FALSE(snapshot.startup_restore);
  EXPECT_TRUE(snapshot.account_status_check_requested);
  EXPECT_TRUE(snapshot.checkpoint_unsaved);

  Checkpoint checkpoint;
  checkpoint.version = 1;
  checkpoint.first_name = "Ann";
  c.checkpoint = checkpoint;
  c.auth_operation_busy = true;
  c.startup_restore = true;
  snapshot = session_snapshot_of(c);
  EXPECT_EQ(snapshot.checkpoint, checkpoint);
  EXPECT_TRUE(snapshot.auth_operation_busy);
  EXPECT_TRUE(snapshot.startup_restore);
  // The copy does not follow later changes.
  c.checkpoint->first_name = "Bea";
  EXPECT_EQ(snapshot.checkpoint->first_name, "Ann");
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
