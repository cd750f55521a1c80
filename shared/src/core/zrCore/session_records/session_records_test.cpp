#include "core/zrCore/session_records/session_records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::quorrel_app::native_services::make_file_secure_storage;
using daxo::quorrel_app::native_services::SecureStorageSettings;

// A store in memory whose reads and writes can be made to fail.
class FakeStorage final : public SecureStorage {
 public:
  daxo::Status write(std::string_view key, std::string_view value) override {
    if (fail_writes) return daxo::make_error_static("disk full");
    values[std::string(key)] = std::string(value);
    return daxo::ok_status();
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override {
    if (fail_reads) return daxo::make_error_static("permission denied");
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  daxo::Status remove(std::string_view key) override {
    removes += 1;
    values.erase(std::string(key));
    return daxo::ok_status();
  }
  std::map<std::string, std::string> values;
  bool fail_writes = false;
  bool fail_reads = false;
  int removes = 0;
};

ClientSessionFields complete_client() {
  ClientSessionFields c;
  c.primary_login_identifier = "ann@example.com";
  c.session_token = "tok";
  c.user_uuid = "u1";
  c.identity_refresh_token = "rt";
  c.vessa_session_key = "vk";
  c.auth_method_json = "{\"m\":1}";
  c.account_state = "active";
  c.device_json = "{}";
  c.session_json = "{\"s\":2}";
  c.user_meta_json = "{}";
  return c;
}

Checkpoint sample_checkpoint() {
  Checkpoint c;
  c.version = 1;
  c.email = "ann@example.com";
  c.user_uuid = "u1";
  c.session_uuid = "s1";
  c.refresh_token = "rt";
  c.account_state = "active";
  c.account_status = "active";
  c.progress = SignInProgress::Ready;
  c.first_name = "Ann";
  c.last_code_request_ms = 1700000000123;
  c.verification_event_due = true;
  return c;
}

TEST(SessionRecords, SessionWriterHasTheFixedKeyOrderAndEmptySessionUuidWithoutCheckpoint) {
  auto session = persisted_session_from_client(complete_client());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(encode_persisted_session(*session),
            "{\"app_version\":\"2.4.4\",\"identity_session_uuid\":\"\",\"primary_login_identifier\":"
            "\"ann@example.com\",\"session_token\":\"tok\",\"identity_refresh_token\":\"rt\","
            "\"vessa_session_key\":\"vk\",\"user_uuid\":\"u1\",\"auth_method_json\":\"{\\\"m\\\":1}\","
            "\"account_state\":\"active\",\"device_json\":\"{}\",\"session_json\":\"{\\\"s\\\":2}\","
            "\"user_meta_json\":\"{}\"}");
  auto client = complete_client();
  client.checkpoint = sample_checkpoint();
  EXPECT_EQ(persisted_session_from_client(client).value().identity_session_uuid, "s1");
}

TEST(SessionRecords, IncompleteOrBlankSessionsAreRemovedNotWritten) {
  FakeStorage storage;
  storage.values[std::string(kSessionKey)] = "old";
  auto empty_token = complete_client();
  empty_token.session_token.clear();
  store_persisted_session(storage, empty_token);
  EXPECT_FALSE(storage.values.contains(std::string(kSessionKey)));

  storage.values[std::string(kSessionKey)] = "old";
  auto spaces = complete_client();
  spaces.session_token = "   ";
  store_persisted_session(storage, spaces);
  EXPECT_FALSE(storage.values.contains(std::string(kSessionKey)));

  store_persisted_session(storage, complete_client());
  EXPECT_EQ(read_persisted_session(storage), persisted_session_from_client(complete_client()));

  // A failed write is ignored: nothing is thrown, nothing reported.
  storage.fail_writes = true;
  store_persisted_session(storage, complete_client());
}

TEST(SessionRecords, SessionReaderCases) {
  const std::string full = encode_persisted_session(persisted_session_from_client(complete_client()).value());
  struct Case {
    const char* name;
    std::string text;
    bool present;
  };
  const Case cases[] = {
      {"written form", full, true},
      {"white space around", " \n" + full + "\t\r\n", true},
      {"unknown key ignored",
       R"({"extra":[1,{"a":2}],"primary_login_identifier":"a","session_token":"t","user_uuid":"u"})", true},
      {"refresh token missing", R"({"primary_login_identifier":"a","session_token":"t","user_uuid":"u"})",
       true},
      {"array form", R"(["2.4.4","","a","t","","","u"])", true},
      {"token missing", R"({"primary_login_identifier":"a","user_uuid":"u"})", false},
      {"user uuid blank", R"({"primary_login_identifier":"a","session_token":"t","user_uuid":"  "})", false},
      {"user uuid missing", R"({"primary_login_identifier":"a","session_token":"t"})", false},
      {"second value after", full + " {}", false},
      {"duplicate key", R"({"primary_login_identifier":"a","session_token":"t","session_token":"t"})", false},
      {"number for text", R"({"primary_login_identifier":"a","session_token":5,"user_uuid":"u"})", false},
      {"not JSON", "tovracal", false},
      {"array too long", R"(["","","a","t","","","u","","","","","",""])", false},
  };
  for (const auto& c : cases) {
    FakeStorage storage;
    storage.values[std::string(kSessionKey)] = c.text;
    EXPECT_EQ(read_persisted_session(storage).has_value(), c.present) << c.name;
    // A text that does not parse is set aside; one that parses stays, used
    // or not.
    const bool parses = decode_persisted_session(c.text).ok();
    EXPECT_EQ(storage.values.contains(std::string(kSessionKey)), parses) << c.name;
    EXPECT_EQ(storage.values.contains(std::string(kSessionKey) + ".unreadable"), !parses) << c.name;
  }
  FakeStorage storage;
  storage.values[std::string(kSessionKey)] =
      R"({"primary_login_identifier":"a","session_token":"t","user_uuid":"u"})";
  auto read = read_persisted_session(storage);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->identity_refresh_token, "");
  EXPECT_EQ(read->app_version, "");
  // The reader removes nothing it can read, and a failed read is no session.
  EXPECT_EQ(storage.removes, 0);
  storage.fail_reads = true;
  EXPECT_FALSE(read_persisted_session(storage).has_value());
  EXPECT_TRUE(storage.values.contains(std::string(kSessionKey)));
}

TEST(SessionRecords, CheckpointRoundTripsEveryFieldWithControlCharacters) {
  Checkpoint c = sample_checkpoint();
  c.first_name = "A \"quoted\" \\ back\nslash\ttab\x01\x1f\x7f /é";
  c.login_identifier = "line\r\nbreak\b\f";
  c.progress = SignInProgress::Restricted;
  c.last_code_request_ms = UINT64_MAX;
  std::string text = encode_checkpoint(c);
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_NE(text.find("\\u001f"), std::string::npos);
  EXPECT_NE(text.find("\x7f /é"), std::string::npos);
  EXPECT_NE(text.find("\"progress\":\"Restricted\""), std::string::npos);
  auto back = decode_checkpoint(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(text.rfind("{\"version\":1,\"email\":", 0), 0u);
  EXPECT_TRUE(text.ends_with(",\"verification_event_due\":true}")) << text;
}

TEST(SessionRecords, CheckpointReaderCases) {
  const std::string unreadable = "Saved sign-in progress could not be read. Sign in to recover your account.";
  const std::string incompatible = "Saved sign-in progress requires a compatible app version";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"only version", R"({"version":1})", ""},
      {"unknown key", R"({"version":1,"later":{"x":[null]}})", ""},
      {"array form", R"([1,"e","","u","s","r","active","active","","Ready"])", ""},
      {"empty object", "{}", incompatible},
      {"version 2", R"({"version":2})", incompatible},
      {"bad progress", R"({"version":1,"progress":"Done"})", unreadable},
      {"progress other case", R"({"version":1,"progress":"ready"})", unreadable},
      {"negative ms", R"({"version":1,"last_code_request_ms":-1})", unreadable},
      {"fractional version", R"({"version":1.0})", unreadable},
      {"version beyond 32 bits", R"({"version":4294967297})", unreadable},
      {"duplicate", R"({"version":1,"email":"a","email":"b"})", unreadable},
      {"flag as text", R"({"version":1,"verification_event_due":"true"})", unreadable},
      {"trailing", R"({"version":1} x)", unreadable},
  };
  for (const auto& c : cases) {
    FakeStorage storage;
    storage.values[std::string(kCheckpointKey)] = c.text;
    auto read = read_checkpoint(storage);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().to_string();
      EXPECT_TRUE(read->has_value()) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
      // The parse error travels as the source of the unreadable message.
      EXPECT_EQ(read.error().source() != nullptr, c.error == unreadable) << c.name;
      // An unreadable checkpoint is set aside, never lost, and the next read
      // starts clean; another version's stays where it is.
      const std::string aside = std::string(kCheckpointKey) + ".unreadable";
      if (c.error == unreadable) {
        EXPECT_EQ(storage.values[aside], c.text) << c.name;
        auto next = read_checkpoint(storage);
        ASSERT_TRUE(next.ok()) << c.name;
        EXPECT_FALSE(next->has_value()) << c.name;
      } else {
        EXPECT_FALSE(storage.values.contains(aside)) << c.name;
        EXPECT_EQ(storage.values[std::string(kCheckpointKey)], c.text) << c.name;
      }
    }
  }
  {
    // A side write that fails removes nothing: the read keeps failing.
    FakeStorage storage;
    storage.values[std::string(kCheckpointKey)] = "{broken";
    storage.fail_writes = true;
    EXPECT_FALSE(read_checkpoint(storage).ok());
    EXPECT_FALSE(read_checkpoint(storage).ok());
    EXPECT_EQ(storage.values[std::string(kCheckpointKey)], "{broken");
  }
  FakeStorage storage;
  storage.values[std::string(kCheckpointKey)] = R"({"version":1})";
  auto only_version = read_checkpoint(storage);
  Checkpoint expected;
  expected.version = 1;
  EXPECT_EQ(**only_version, expected);

  storage.values.clear();
  auto none = read_checkpoint(storage);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // A storage failure reaches the user as a sentence of theirs; the storage
  // error (with its path, in the real store) is only its cause.
  storage.fail_reads = true;
  auto failed = read_checkpoint(storage);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "The sign-in data saved in your home folder cannot be read");
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->message(), "permission denied");
}

TEST(SessionRecords, CheckpointWriteFailureCarriesTheStorageError) {
  FakeStorage storage;
  ASSERT_TRUE(store_checkpoint(storage, sample_checkpoint()).ok());
  EXPECT_EQ(storage.values[std::string(kCheckpointKey)], encode_checkpoint(sample_checkpoint()));
  storage.fail_writes = true;
  auto st = store_checkpoint(storage, sample_checkpoint());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(),
            "Could not save sign-in progress. Retry before leaving the app.: disk full");
}

TEST(SessionRecords, RestoreAcceptsOnlyThisVersionAndActiveAccountsAndConfirmsMatchingCheckpoints) {
  PersistedSession s = persisted_session_from_client(complete_client()).value();
  s.identity_session_uuid = "s1";
  EXPECT_TRUE(persisted_session_restorable(s));
  auto other_version = s;
  other_version.app_version = "2.4.3";
  EXPECT_FALSE(persisted_session_restorable(other_version));
  auto pending = s;
  pending.account_state = "pending_public_identity";
  EXPECT_FALSE(persisted_session_restorable(pending));

  Checkpoint c = sample_checkpoint();
  EXPECT_TRUE(checkpoint_confirms_session(c, s));
  c.session_uuid = "other";
  EXPECT_TRUE(checkpoint_confirms_session(c, s));  // same refresh token
  c.refresh_token = "other";
  EXPECT_FALSE(checkpoint_confirms_session(c, s));
  c = sample_checkpoint();
  c.session_uuid.clear();
  c.refresh_token = "other";
  s.identity_session_uuid.clear();
  EXPECT_FALSE(checkpoint_confirms_session(c, s));  // empty UUIDs never match
  c = sample_checkpoint();
  s.identity_session_uuid = "s1";
  for (auto progress : {SignInProgress::SignInRequired, SignInProgress::Restricted}) {
    c.progress = progress;
    EXPECT_FALSE(checkpoint_confirms_session(c, s));
  }
  c = sample_checkpoint();
  c.user_uuid = "u2";
  EXPECT_FALSE(checkpoint_confirms_session(c, s));
}

class InstalledStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { clear_native_services(); }
  void install_file_storage() {
    SecureStorageSettings settings;
    std::string base = dir_.path().string();
    settings.base_folder = [base]() -> std::optional<std::string> { return base; };
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = make_file_secure_storage(settings);
    install_native_services(services);
  }
  daxo::standin::TempDir dir_;
};

TEST_F(InstalledStoreTest, WithoutNativeServicesNothingIsReadOrWritten) {
  EXPECT_FALSE(persisted_session_from_store().has_value());
  auto checkpoint = checkpoint_from_store();
  ASSERT_FALSE(checkpoint.ok());
  EXPECT_EQ(checkpoint.error().message(), "Secure storage is unavailable");
  auto st = checkpoint_to_json(sample_checkpoint());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Secure storage is unavailable");
  persisted_session_to_json(complete_client());
  remove_persisted_session();
}

TEST_F(InstalledStoreTest, RecordsSurviveInTheFileStoreAndRemovalClearsTheSession) {
  install_file_storage();
  auto client = complete_client();
  client.checkpoint = sample_checkpoint();
  persisted_session_to_json(client);
  ASSERT_TRUE(checkpoint_to_json(*client.checkpoint).ok());

  auto session = persisted_session_from_store();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(*session, persisted_session_from_client(client).value());
  auto checkpoint = checkpoint_from_store();
  ASSERT_TRUE(checkpoint.ok());
  EXPECT_EQ(**checkpoint, *client.checkpoint);
  EXPECT_TRUE(checkpoint_confirms_session(**checkpoint, *session));

  remove_persisted_session();
  EXPECT_FALSE(persisted_session_from_store().has_value());
  EXPECT_TRUE(checkpoint_from_store()->has_value());
}

// A home folder below a plain file: the store cannot be read, and the user's
// sentence names no path; the path and the system's error stay in the cause.
TEST_F(InstalledStoreTest, AnUnusableHomeFolderIsToldInTheUsersWords) {
  std::ofstream(dir_.path() / "file") << "x";
  SecureStorageSettings settings;
  const std::string base = (dir_.path() / "file" / "home").string();
  settings.base_folder = [base]() -> std::optional<std::string> { return base; };
  auto services = std::make_shared<NativeServices>();
  services->secure_storage = make_file_secure_storage(settings);
  install_native_services(services);
  auto checkpoint = checkpoint_from_store();
  ASSERT_FALSE(checkpoint.ok());
  EXPECT_EQ(checkpoint.error().message(), "The sign-in data saved in your home folder cannot be read");
  const std::string detail = checkpoint.error().to_string();
  EXPECT_NE(detail.find(base), std::string::npos) << detail;
  EXPECT_NE(detail.find("os error 20"), std::string::npos) << detail;
}

TEST(SessionRecords, ProgressNamesRoundTripAndUnknownNamesFail) {
  for (int i = 0; i < 5; ++i) {
    auto progress = static_cast<SignInProgress>(i);
    auto back = sign_in_progress_from_name(sign_in_progress_name(progress));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, progress);
  }
  EXPECT_FALSE(sign_in_progress_from_name("").ok());
  EXPECT_FALSE(sign_in_progress_from_name("Pending ").ok());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
