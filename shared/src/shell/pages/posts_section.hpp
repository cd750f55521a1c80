// The posts page: a tab view with the "All Posts" and "Following" feeds,
// each a list. The feeds, their loading and their rows belong to the posts
// subsystem (`PostsService`); the section mounts the tabs, follows the
// feeds' owner (a new signed-in user starts both feeds over before anything
// else in the frame) and runs each feed's frame steps.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

inline constexpr std::size_t kPostFeeds = 2;

// What the posts page reads of and asks from its owner. Feed 0 is "All
// Posts", feed 1 "Following".
class PostsService {
 public:
  virtual ~PostsService() = default;
  // Starts both feeds over for a new owner: their statuses read "Waiting
  // for data.", nothing counts as loaded, running loads are dropped and the
  // process-wide post lists are emptied.
  virtual void reset_feeds() = 0;
  // Takes a finished load of the feed.
  virtual void apply_result(std::size_t feed) = 0;
  // Starts the feed's first load when it has none.
  virtual void start_first_load(std::size_t feed) = 0;
  // Brings the feed's rows in `list` up to date, touching only what changed.
  virtual void build_feed(qc::Controller& c, std::size_t feed, qc::WidgetId list) = 0;
  // Starts the next load when the feed's list asks for more.
  virtual void load_more(qc::Controller& c, std::size_t feed, qc::WidgetId list) = 0;
};

// The user the feeds were loaded for (empty: signed out).
struct PostsSectionCells {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> owner = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<std::uint8_t>> selected_tab = std::make_shared<std::atomic<std::uint8_t>>(0);
  // The narrow own profile page shows its posts instead of the profile.
  std::shared_ptr<std::atomic<bool>> profile_shows_posts = std::make_shared<std::atomic<bool>>(false);
};

struct PostsSectionWidgets {
  qc::WidgetId tabs = 0;
  std::array<qc::WidgetId, kPostFeeds> lists{};
};

// Mounts the tab view (tab change 260 ms) into `root` and a feed list (gap
// 10) per tab. Without a service the lists show "Waiting for data.".
PostsSectionWidgets mount_posts_section(qc::Controller& c, qc::WidgetId root, const PostsSectionCells& cells,
                                        bool with_service, AppLanguage language, bool animate);

// The page's frame step for the signed-in user `owner` (the session's user
// key, empty when signed out): a changed owner resets the feeds first; then
// both feeds take a finished load, both start a first load, both build their
// rows and both load more when asked; the tab view fills the page, or
// `area` (from the root's centre) when given.
void posts_section_frame(qc::Controller& c, const PostsSectionWidgets& w, const PostsSectionCells& cells,
                         PostsService* service, const std::string& owner, const PixelRect& content, LogicalWindow win,
                         const std::optional<PixelRect>& area = std::nullopt);

// The own profile page beside its posts: from this content width the page
// shows the profile on the left and the posts tabs on the right; below it a
// switch at the top ("Profile", "Posts") shows one of them under it.
inline constexpr float kProfileWithPostsMinWidth = 1060;
inline constexpr float kProfileColumnWidth = 672;  // the profile card (640) and its margins
inline constexpr float kProfileSwitchBand = 52;     // the switch's buttons (36) and their margins
inline constexpr float kProfileSwitchMaxWidth = 608;
// The areas of the own profile page (from the root's centre): the
// profile's, the posts' and the switch's; none where that part is hidden.
struct ProfilePageAreas {
  std::optional<PixelRect> profile;
  std::optional<PixelRect> posts;
  std::optional<PixelRect> switch_row;
};
// `posts_chosen`: the narrow page's switch stands on "Posts".
ProfilePageAreas profile_page_areas(const PixelRect& content, bool posts_chosen);

// The narrow page's switch: "Profile" and "Posts", the chosen one selected.
struct ProfilePostsSwitch {
  std::array<qc::WidgetId, 2> buttons{};
};
ProfilePostsSwitch mount_profile_posts_switch(qc::Controller& c, qc::WidgetId root, const PostsSectionCells& cells,
                                              AppLanguage language);
// Shows the switch over `area` (hidden without one) with the chosen button
// selected.
void profile_posts_switch_frame(qc::Controller& c, const ProfilePostsSwitch& w, const PostsSectionCells& cells,
                                const std::optional<PixelRect>& area, LogicalWindow win);

}  // namespace daxo_app_shared::shell
