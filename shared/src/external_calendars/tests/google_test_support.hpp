// Test support: a signed-in client state, native services with an in-memory
// secure store, the service settings pointed at a Google stand-in, and the
// owner's connected-calendar store in a temp dir.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/series_recovery.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/temp_dir.hpp"
#include "standin/services/google_standin.hpp"

namespace daxo_app_shared::external_calendars {

// The standard output of a shell command (oracles: sha256sum, sqlite3, node).
inline std::string run_command(const std::string& command) {
  // Both streams matter to a caller differently: only standard output is collected, and the
  // command's exit status is not reported. Text is read in pieces of up to 511 characters, so long
  // lines arrive whole in the result.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives the same empty text as a command that prints nothing.
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

inline constexpr const char* kTestClientId = "1234-test.apps.googleusercontent.com";
inline constexpr const char* kTestClientSecret = "GOCSPX-test_secret-0123456789abcdefgh";

// The native services, service settings and client state are process-wide, so SetUp installs them
// for each test and TearDown takes them back. Derived fixtures call this SetUp first, because it
// signs in the owner "u-1" that token_key takes by default.
class GoogleFakeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = std::make_shared<ns::NativeServices>();
    bundle->executor = ns::make_native_executor(ns::native_runtime());
    // The bundle shares the fixture's own storage object, so a token put there by a test is what
    // the tested code reads, and the other way round.
    bundle->secure_storage = storage;
    install_native_services(std::move(bundle));
    set_client_identity(kTestClientId, kTestClientSecret);
    sign_in_as("u-1");
  }
  void TearDown() override {
    set_service_settings_for_tests(std::nullopt);
    clear_native_services();
    ClientStateLock client = lock_client_state();
    // Resetting the state would also reset the counter. Carrying it over and adding one keeps it
    // rising between tests: 4 becomes 5 here and 6 at the next sign-in, so work begun under 4
    // cannot match a later session.
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation + 1;
  }
  void set_client_identity(std::string id, std::string secret) {
    ServiceSettings settings;
    settings.google_client_id = std::move(id);
    settings.google_client_secret = std::move(secret);
    settings.google_token_endpoint = google.token_endpoint();
    settings.google_userinfo_endpoint = google.userinfo_endpoint();
    settings.google_calendar_api_base = google.calendar_api_base();
    settings.google_authorization_endpoint = google.server().url("/auth");
    set_service_settings_for_tests(settings);
  }
  // Every call raises the generation, so signing in the same user again also counts as a new
  // session. "u-1" gives the session token "tok-u-1".
  void sign_in_as(const std::string& user) {
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = user + "@example.com";
    client->session_token = "tok-" + user;
    client->user_uuid = user;
  }
  // The key is built with kTestClientId even after set_client_identity was given another id.
  std::string token_key(const std::string& account, const std::string& owner = "u-1") const {
    return google_refresh_token_key(owner, kTestClientId, account);
  }
  void store_refresh_token(const std::string& account, std::string token) {
    storage->put(token_key(account), std::move(token));
  }
  template <class T>
  T run(daxo::async::Task<T> task) {
    // Blocks the test's thread until the task has finished on the native runtime.
    return daxo::async::block_on(*ns::native_runtime(), std::move(task));
  }
  daxo::Result<GoogleAccess> refresh(const std::string& account) { return run(google_token_refresh(account)); }

  std::shared_ptr<daxo::standin::MemorySecureStorage> storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  daxo::standin::GoogleStandIn google;
};

// The signed-in owner's store in a temp dir, and connected calendars stored
// as the drawer's add task stores them.
class GoogleStoreSession : public GoogleFakeSession {
 protected:
  void SetUp() override {
    GoogleFakeSession::SetUp();
    const std::string data = (home.path() / "data").string();
    // The lookup answers XDG_DATA_HOME with the temp folder and reports other names as unset, so
    // the real environment does not decide where the store lies.
    auto opened = external_calendar_store_open_with(
        slot, std::string("u-1"), [data](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "XDG_DATA_HOME") return data;
          return std::nullopt;
        });
    // The assertion leaves SetUp on failure, before the result is dereferenced below.
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    store = *opened;
  }
  // Stores a connected calendar as the drawer's add task does, and serves it.
  std::string connect(const std::string& account, const std::string& remote_id, const std::string& name,
                      bool listed = true, bool writable = false, std::string role = "owner") {
    // The returned id is derived from account and remote id, and is what pending_of and
    // set_pending expect.
    const std::string id = external_calendar_local_id(ExternalCalendarKind::Google, "calendar", account, remote_id);
    {
      std::lock_guard g(store.connection->lock);
      SqlStatement st;
      // The database calls return an error when they fail and nothing when they succeed, hence
      // EXPECT_FALSE.
      EXPECT_FALSE(store.connection->db.prepare(
          "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES(?1,'google',?2,?3,?4,'#000000',?5)",
          st));
      st.bind_text(1, id);
      st.bind_text(2, account);
      st.bind_text(3, remote_id);
      st.bind_text(4, name);
      st.bind_int(5, writable ? 1 : 0);
      EXPECT_FALSE(st.run().has_value());
      // The row is written straight through the connection, so the commit has to be counted by
      // hand.
      store.count_commit();
    }
    if (listed)
      google.add_calendar(account, {{"id", remote_id}, {"summary", name + " at Google"}, {"accessRole", role},
                                    {"backgroundColor", "#16a765"}, {"colorId", "8"}});
    // A token stored earlier for the account is kept, so a test can plant its own before
    // connecting.
    if (!storage->stored(token_key(account))) store_refresh_token(account, "refresh-" + account);
    return id;
  }
  void timed(const std::string& account, const std::string& calendar, const std::string& id, const std::string& start,
             const std::string& end) {
    // The id doubles as the title, and no time zone member is sent, so any offset must be in the
    // texts themselves.
    google.put_event(account, calendar,
                     {{"id", id}, {"summary", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}});
  }
  std::vector<std::string> remote_ids() {
    // A failed read is recorded as a test failure and gives an empty list.
    auto all = external_events_in_window(store, std::nullopt);
    EXPECT_TRUE(all.ok());
    std::vector<std::string> out;
    if (all.ok())
      for (const auto& e : *all) out.push_back(e.remote_id);
    return out;
  }
  std::string pending_of(const std::string& id) {
    std::lock_guard g(store.connection->lock);
    SqlStatement st;
    EXPECT_FALSE(store.connection->db.prepare("SELECT pending_refresh_json FROM calendars WHERE id=?1", st));
    st.bind_text(1, id);
    auto row = st.step();
    // "?" stands for no row with this id, which keeps it apart from an empty text in the column.
    return std::get<bool>(row) ? *st.column_text(0) : std::string("?");
  }
  void set_pending(const std::string& id, const std::string& json_text) {
    std::lock_guard g(store.connection->lock);
    SqlStatement st;
    EXPECT_FALSE(store.connection->db.prepare("UPDATE calendars SET pending_refresh_json=?2 WHERE id=?1", st));
    st.bind_text(1, id);
    st.bind_text(2, json_text);
    EXPECT_FALSE(st.run().has_value());
  }

  // Declared before the slot and the store, so it is destroyed after them and the folder outlasts
  // both members.
  daxo::standin::TempDir home;
  ExternalCalendarStoreSlot slot = external_calendar_store_slot_new();
  ExternalCalendarStore store;
};

// The series engine as the recovery sees it: operations in memory, a resume
// that finishes them or fails at a step.
struct FakeSeriesEngine {
  // Keyed by owner, so saving a second operation for one owner replaces the first.
  std::map<std::string, SeriesSplitOperation> stored;
  bool resume_fails = false;
  int resumes = 0;

  // The functions capture this object's address, so it must stay in place and outlive the engine.
  SeriesEngine engine() {
    SeriesEngine e;
    e.load = [this](std::string_view owner) -> daxo::Result<std::optional<SeriesSplitOperation>> {
      auto it = stored.find(std::string(owner));
      // No stored operation is a success with an empty value, not an error.
      if (it == stored.end()) return std::optional<SeriesSplitOperation>();
      return std::optional<SeriesSplitOperation>(it->second);
    };
    e.save = [this](const SeriesSplitOperation& op) {
      stored[op.owner] = op;
      return daxo::ok_status();
    };
    // Asks for the owner really signed in, so a test can make this check fail by calling
    // sign_in_as with another user.
    e.owner_check = [](std::string_view owner) -> daxo::Status {
      auto now = connected_calendars_owner();
      if (!now || *now != owner) return daxo::make_error_owned("owner differs");
      return daxo::ok_status();
    };
    // Owner and operation are taken by value because the coroutine uses them after it suspends.
    // The captured pointer is read through the closure, so the engine must live until the task
    // ends.
    e.resume = [this](std::string owner, SeriesSplitOperation op,
                      GoogleAccess) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
      // Counted before the wait, so failed attempts are included.
      ++resumes;
      co_await daxo::async::sleep_for(std::chrono::milliseconds(1));
      if (resume_fails) {
        // Published only if the stored operation is still the one being resumed; one that replaced
        // it during the wait is left alone.
        if (stored[owner].operation_id == op.operation_id) series_review_publish(stored[owner], false);
        co_return daxo::make_error_owned("Google series step failed");
      }
      op.complete = true;
      // The finished operation stays stored, so a later load returns it with complete set.
      stored[owner] = op;
      co_return op;
    };
    return e;
  }
};

}  // namespace daxo_app_shared::external_calendars
