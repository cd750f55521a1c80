// The demo services: every stand-in service that exists, on 127.0.0.1, over
// the demo state, with the session of the demo account (or of an account
// made through the sign-up road) checked on every request,
// one log line per request (method, operation, status, outcome, time; never
// a credential), changes written back to the state file, and the console
// commands of tovra-standin.
#pragma once

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "demo/demo_seed.hpp"
#include "demo/demo_state.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "standin/http_server.hpp"
#include "standin/services/feedback_standin.hpp"
#include "standin/services/realtime_standin.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/pendrix_standin.hpp"
#include "standin/services/public_identity_standin.hpp"
#include "standin/services/relationships_standin.hpp"
#include "standin/services/vessa_standin.hpp"
#include "standin/services/veltan_standin.hpp"
#include "standin/services/wellbeing_standin.hpp"

namespace daxo::standin::demo {

// The request log's pieces: what a line may show of an operation or path
// (printable ASCII, at most 80 characters, "-" for nothing) and the local
// time of day with milliseconds.
std::string shown(std::string_view text);
std::string clock_now();

inline constexpr std::string_view kDemoFolderName = "tovracal-demo";

class DemoServices {
 public:
  struct Options {
    // Where the state lives ($XDG_DATA_HOME/tovracal-demo).
    std::filesystem::path folder;
    // HTTP on this port and the WebSocket on the next one; 0: free ports.
    std::uint16_t port = 0;
    // Receives every log line (without its newline), from any thread.
    std::function<void(const std::string&)> log;
    // Receives the "mail" of a verification code ("verification code for
    // <address>: <code>") and of a password reset link, the only lines
    // carrying a secret.
    std::function<void(const std::string&)> mail;
    // A verified account awaits its public identity (completed elsewhere)
    // instead of being active at once.
    bool public_identity_step = false;
  };

  // Serves `state` (already loaded) until stop().
  DemoServices(Options options, Seed seed, DemoState state, const quorrel_time::TimeZone* zone);
  ~DemoServices();
  DemoServices(const DemoServices&) = delete;
  DemoServices& operator=(const DemoServices&) = delete;

  // The one machine-readable line: "tovra-standin app_server=<url>
  // identity_server=<url> notification_websocket=<url> media_host=<url>
  // google_auth_host=<host>".
  std::string addresses_line() const;
  std::string app_server_url() const;
  std::string notification_url() const;
  const SeedUser& demo_user() const { return seed_.users.front(); }
  DemoState state() const;

  // One console line; gives what to print (several lines, no final newline).
  std::string command(const std::string& line);

  void stop();

 private:
  void install_identity();
  void install_google_sign_in();
  std::string set_account_state(const std::string& arguments);
  void install_account_pages();
  // The header profile's four operations and the small picture.
  void install_profile_header();
  // The own and the peer profile pages' operations and files.
  void install_profile_pages();
  // The posts lists of the posts page.
  void install_posts();
  void load_into_services(const DemoState& state);
  void observe(const ServiceCall& call, const ServiceReply& reply, std::chrono::microseconds took);
  void save_changes();
  std::string add_event(const std::string& arguments);
  std::string list() const;
  std::string sharing(const std::string& arguments) const;
  std::string reset();
  // Pushes the next upcoming reminder as due ("VAPI_VeltanReminderDue").
  std::string push_due_reminder();
  // Console "wellbeing-answer N": another device answers today for demo
  // habit N; the change push follows.
  std::string answer_demo_habit_elsewhere(const std::string& arguments);
  // Console "wellbeing-push": "VAPI_WellbeingSyncDirty" to every connection;
  // how many took it.
  std::size_t push_wellbeing_sync_dirty();
  // Console "wellbeing-generation": the service replaces the demo account's
  // wellbeing data (a new generation, the seed again); the push follows.
  std::string replace_wellbeing_generation();
  bool session_ok(const RObj& request) const;
  // With lock_ held.
  DemoAccount demo_account_locked() const;
  std::optional<DemoAccount> find_account_locked(const std::function<bool(const DemoAccount&)>& matches) const;
  DemoAccount* created_account_locked(const std::string& user_uuid);
  void mail_code_locked(DemoAccount& account);
  void save_state_locked();

  Options options_;
  Seed seed_;
  const quorrel_time::TimeZone* zone_;
  mutable std::mutex lock_;  // state_, the state file, the devices, the settings, the pending deletions
  DemoState state_;
  std::size_t due_pushed_ = 0;  // console thread only
  // The demo account's linked devices (id, label, type, os, app version,
  // state, last seen ms, sessions) and its eight user-settings rows
  // (namespace, key, value); kept for the services' run.
  std::vector<std::vector<std::string>> devices_;
  std::vector<std::vector<std::string>> user_settings_;
  // "offline": sign-out requests lose their connection.
  bool sign_out_offline_ = false;
  // Accounts whose deletion was requested and not yet cancelled: the next
  // calendar session exchange of the account cancels it and says so (its
  // restoration row), as the identity service does on a new sign-in.
  std::set<std::string> deletion_pending_;
  ServicesStandIn services_;
  VeltanStandIn veltan_;
  // The wellbeing operations; its records live for the services' run.
  WellbeingStandIn wellbeing_;
  PendrixStandIn pendrix_;
  // Bug reports, feature requests and survey answers: printed as they come.
  FeedbackStandIn feedback_;
  std::unique_ptr<PublicIdentityStandIn> public_identity_;
  RelationshipsStandIn relationships_;
  // The notification service; every demo account shares the demo's key.
  VessaStandIn vessa_;
  std::size_t contact_requests_pushed_ = 0;  // console thread only
  // The own profile's picture: its variant (a console command changes it)
  // and the media token its files need.
  std::atomic<unsigned> profile_picture_variant_{0};
  std::string profile_media_token_;
  // A new own picture, served and pushed to the demo user's connections.
  std::string push_profile_picture_change();
  // The own profiles' details as saved, by user UUID (absent: the demo's
  // own texts).
  struct SavedPublicDetails {
    std::string headline, public_email, telephone, website, extra_detail, description;
  };
  std::map<std::string, SavedPublicDetails> public_details_;  // lock_
  // The own pictures (false) and banners (true) removed, by user UUID.
  std::set<std::pair<std::string, bool>> deleted_images_;  // lock_
  bool image_deleted(const std::string& user_uuid, bool banner) const;
  // Uploaded pictures and banners, by user UUID: where the file is served
  // and the banner's anchor texts as the edit sent them.
  struct UploadedImage {
    std::string path, anchor_x, anchor_y;
  };
  std::map<std::pair<std::string, bool>, UploadedImage> uploaded_images_;  // lock_
  std::optional<UploadedImage> uploaded_image(const std::string& user_uuid, bool banner) const;
  // The upload addresses handed out and not yet used: path -> (signature,
  // user UUID, banner, anchors).
  struct PendingUpload {
    std::string signature, user_uuid;
    bool banner = false;
    std::string anchor_x, anchor_y;
  };
  std::map<std::string, PendingUpload> pending_uploads_;  // lock_
  unsigned uploads_handed_out_ = 0;                        // lock_
  void install_profile_uploads(const std::string& media_token);
  // How many of the next contact edits are refused with "219850" (the
  // console's "profile-edit-refusals N").
  std::atomic<int> profile_edit_refusals_{0};
  SavedPublicDetails public_details_of(const DemoAccount& account) const;
  RealtimeStandIn realtime_;
  // The Google authorization page (https on loopback, the test PKI's
  // certificate): "Allow" returns to the program's listener with a code,
  // "Deny" with access_denied.
  std::unique_ptr<HttpServer> consent_;
  struct GoogleAttempt {
    std::string redirect_uri, challenge, state, login_attempt;
  };
  std::vector<GoogleAttempt> google_attempts_;  // lock_
  bool stopped_ = false;
};

// The secure store of a profile whose HOME is `profile_home`, with the
// program's own settings otherwise.
daxo::quorrel_app::native_services::SecureStorageSettings profile_storage_settings(
    const std::filesystem::path& profile_home);
std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> profile_secure_storage(
    const std::filesystem::path& profile_home);

// The demo account's stored session for the program, as its session
// restore reads it from the profile's secure store. A session of this state
// (the demo account's, or a sign-up account's) stays; otherwise the demo
// account signs in at the services on `base_url` (running, see
// `sign_in_demo_profile`) and the records of that sign-in are the profile's.
struct StoredSessionResult {
  bool written = false;  // false: a stored session of this state was there
  std::string account;   // the signed-in account's login identifier
};
daxo::Result<StoredSessionResult> ensure_stored_session(const std::filesystem::path& profile_home,
                                                        const SeedUser& user, const DemoState& state,
                                                        const std::string& base_url);
// Removes the stored session and sign-in progress from the profile.
daxo::Status remove_stored_session(const std::filesystem::path& profile_home);

}  // namespace daxo::standin::demo
