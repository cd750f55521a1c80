// The profile pages' sections: the signed-in user's own profile (banner and
// picture with their edit and delete actions, the six public detail inputs,
// "Save Profile", "Reload profile" and a status line) and another user's
// profile, read only (banner, picture, a card with the name and the public
// details, a status line).
//
// The profile data, its loading and saving, the picture uploads and their
// dialogs belong to the profile service (`ProfileService`); the sections
// show its snapshots and push them into the widgets only when the snapshot's
// version, the busy flag, the language (own page) or the controller changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "shell/pages/list_section.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

using ProfilePicture = std::shared_ptr<const qc::DecodedImage>;

// What the own profile page shows of a loaded profile.
struct LoadedProfile {
  ProfilePicture avatar_picture;
  ProfilePicture banner_picture;
  std::array<float, 2> banner_focus{0.5f, 0.5f};
};

struct ProfileSnapshot {
  std::string display_name;
  std::string headline;
  std::string public_email;
  std::string telephone;
  std::string website;
  std::string description;
  // Already in the current language.
  std::string status_text;
  std::optional<LoadedProfile> profile;
  // Raised by the service whenever it changes the page state.
  std::uint64_t version = 0;
  bool avatar_loading = false;
  bool banner_loading = false;
  // A button interaction state (idle, busy, done).
  std::uint8_t save_button_state = 0;
};

// Another user's profile: its name texts (counted from 1: the first and
// second name, the seventh the display name) and public details.
struct PeerProfile {
  std::vector<std::string> texts;
  std::string headline;
  std::string public_email;
  std::string telephone;
  std::string website;
  std::string description;
  ProfilePicture avatar_picture;
  ProfilePicture banner_picture;
  std::array<float, 2> banner_focus{0.5f, 0.5f};
};

struct PeerProfileSnapshot {
  std::string status_text;
  std::optional<PeerProfile> profile;
  std::uint64_t version = 0;
};

enum class ProfileField : std::uint8_t { DisplayName, Headline, Telephone, Website, PublicEmail, Description };
enum class ProfileImageTarget : std::uint8_t { Avatar = 0, Banner = 1 };

// What the profile pages read of and ask from the profile service.
class ProfileService {
 public:
  virtual ~ProfileService() = default;
  virtual ProfileSnapshot profile_snapshot() = 0;
  // The own profile's task is running or its result waits to be taken.
  virtual bool profile_busy() = 0;
  virtual PeerProfileSnapshot peer_snapshot() = 0;
  virtual bool peer_busy() = 0;
  // An edit of one input: stores the text in the page state and marks the
  // state edited.
  virtual void edit_text(ProfileField field, std::string text) = 0;
  // Picks, crops and uploads a new picture for the target.
  virtual void open_image_picker(ProfileImageTarget target) = 0;
  // Asks to confirm, then deletes the target's picture.
  virtual void open_image_delete_dialog(ProfileImageTarget target) = 0;
  // Saves the public details (nothing while busy; without a loaded profile
  // it asks for a reload first).
  virtual void save() = 0;
  // Loads the own profile again when signed in and not busy.
  virtual void reload() = 0;
};

// What the own page last pushed into its widgets, kept across view builds.
struct ProfileFrameCache {
  std::mutex lock;
  std::uint64_t controller_serial = 0;
  std::uint64_t shown_version = 0;
  AppLanguage shown_language = AppLanguage::En;
  bool shown_busy = false;
};

// The peer page's: its language stays English, as a language change alone
// does not refresh that page.
using PeerProfileFrameCache = ProfileFrameCache;

struct ProfileSectionCells {
  std::shared_ptr<ProfileFrameCache> own = std::make_shared<ProfileFrameCache>();
  std::shared_ptr<PeerProfileFrameCache> peer = std::make_shared<PeerProfileFrameCache>();
};

struct ProfilePageViews {
  ListSection section;
  qc::WidgetId header = 0;
  qc::WidgetId banner = 0;
  qc::WidgetId avatar = 0;
  // Display name, headline, telephone, website, public email, description.
  std::array<qc::WidgetId, 6> inputs{};
  qc::WidgetId save_button = 0;
  qc::WidgetId reload_button = 0;
  qc::WidgetId status_label = 0;
};

struct PeerProfilePageViews {
  ListSection section;
  qc::WidgetId banner = 0;
  qc::WidgetId avatar = 0;
  qc::WidgetId title = 0;
  qc::WidgetId card = 0;
  qc::WidgetId card_column = 0;
  qc::WidgetId details = 0;
  qc::WidgetId status = 0;
};

// A focus coordinate in 0..1; one that is not finite is 0.5.
float profile_focus_coordinate(float v);
// The banner focus shown: clamped, (0.5, 0.5) without a loaded profile.
std::array<float, 2> profile_banner_focus(const std::optional<std::array<float, 2>>& focus);
// The peer's title: the first of its seventh, second and first texts that
// is not blank, trimmed; empty when all are blank.
std::string peer_profile_title(const PeerProfile& profile);
// One line per non-blank detail: the label in `language`, ": " and the
// trimmed value, in the order headline, public email, telephone, website,
// description; lines joined by a line break.
std::string profile_public_details_text(const PeerProfile& profile, AppLanguage language);
// The peer card's height for its column's measured content height.
float peer_card_height(std::optional<float> measured);

// What a profile image box should show; `delete_enabled` (own page only)
// shows or hides the "delete" action.
struct ImageBoxUpdate {
  ProfilePicture picture;
  std::optional<std::array<float, 2>> focus;
  bool loading = false;
  std::optional<bool> delete_enabled;
};
// Brings a mounted `QuorrelImageBox` to `u`; answers whether anything
// changed (the box is then invalidated). An equal picture (same size,
// format and bytes) only swaps the handle. Other ids are skipped.
bool profile_image_box_update(qc::Controller& c, qc::WidgetId id, const ImageBoxUpdate& u);

struct ProfileMountArgs {
  // None: an empty page whose buttons do nothing.
  std::shared_ptr<ProfileService> service;
  AppLanguage language = AppLanguage::En;
  daxo::quorrel_widgets::WidgetClock clock;
  PixelRect content;
  LogicalWindow window;
};

ProfilePageViews mount_profile_section(qc::Controller& c, qc::WidgetId root, const ProfileMountArgs& args);
PeerProfilePageViews mount_peer_profile_section(qc::Controller& c, qc::WidgetId root, const ProfileMountArgs& args);

// The pages' frame steps: the widgets follow the snapshot only on a change;
// the section is laid out every frame.
void profile_section_frame(qc::Controller& c, ProfilePageViews& w, ProfileFrameCache& cache, ProfileService* service,
                           AppLanguage language, const PixelRect& content, LogicalWindow win);
void peer_profile_section_frame(qc::Controller& c, PeerProfilePageViews& w, PeerProfileFrameCache& cache,
                                ProfileService* service, AppLanguage language, const PixelRect& content,
                                LogicalWindow win);

}  // namespace daxo_app_shared::shell
