// The per-account pages the host update serves: the notifications page's
// owner check and unread count, the own profile, peer profile and contacts
// pages' loads and results, the settings pages' loads, and the calendar
// pages' loaders with the restored calendar selection. Jobs run as real
// client tasks; the pages' own operations are recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "host/app/app_host.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

using daxo::async::Task;

zrcore::SessionCredentials session_of(std::string uuid, std::string login = "login@example.org") {
  zrcore::SessionCredentials c;
  c.primary_login_identifier = std::move(login);
  c.session_token = "session-token";
  c.user_uuid = std::move(uuid);
  c.sign_in_generation = 3;
  return c;
}

template <class T>
Task<daxo::Result<T>> finished(daxo::Result<T> result) {
  co_return result;
}

template <class T>
Task<daxo::Result<T>> wait_for(daxo::async::OneshotReceiver<daxo::Result<T>> rx) {
  auto v = co_await std::move(rx);
  if (!v) co_return daxo::make_error_static("job dropped");
  co_return std::move(*v);
}

RObj profile_reply(std::vector<std::string> fields) {
  RObj r;
  r.req = "API_ProfileBasic";
  r.p1 = "Success";
  r.p3 = std::move(fields);
  return r;
}

class AccountPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override {
    profile_reload_requested().store(0);
    clear_native_services();
  }
  template <class T>
  void wait_outcome(const ClientTaskSlotHandle<T>& slot) {
    wait_for_outcome(slot, *test.waker);
  }
  // Waits for the wake-up of a task that ended (also one whose outcome its
  // slot dropped).
  void wait_one_more_wake(std::uint64_t seen) { ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1)); }

  daxo::standin::TestNativeServices test;
};

// ---- notifications ----

struct CountJobs {
  std::vector<std::string> users;
  std::vector<daxo::async::OneshotSender<daxo::Result<NotificationCounts>>> senders;
  NotificationCountJob job() {
    return [this](zrcore::SessionCredentials s) {
      users.push_back(s.user_uuid);
      auto [tx, rx] = daxo::async::oneshot<daxo::Result<NotificationCounts>>();
      senders.push_back(std::move(tx));
      return wait_for<NotificationCounts>(std::move(rx));
    };
  }
};

vessa::NotificationsPageState state_of(const NotificationsPage& page) { return page.state->get(); }

TEST_F(AccountPagesTest, NotificationsFollowTheOwnerAndTheCountRefreshes) {
  NotificationsPage page;
  CountJobs jobs;
  const auto a = session_of("uuid-a");

  // The first owner: the page starts over and asks for a count.
  EXPECT_TRUE(notifications_owner_check(page, "uuid-a"));
  EXPECT_EQ(vessa::notification_status_text(state_of(page).status, AppLanguage::En),
            "Waiting for notifications.");
  EXPECT_EQ(page.generation->load(), 1u);
  EXPECT_TRUE(notifications_count_refresh(page, a, jobs.job()));
  EXPECT_EQ(shared_status_snapshot(*page.counts).status, "Refreshing notification count…");
  EXPECT_FALSE(page.counts_refresh->load());

  // The same key again: no reset; what the page wrote survives.
  {
    std::lock_guard g(page.state->lock);
    page.state->value.status = vessa::NotificationStatus::of(TextId{7, 36});
  }
  EXPECT_FALSE(notifications_owner_check(page, "uuid-a"));
  EXPECT_EQ(state_of(page).status, vessa::NotificationStatus::of(TextId{7, 36}));

  // While the count runs a push's flag stays set; the refresh follows the
  // result in the first update after it.
  page.counts_refresh->store(true);
  EXPECT_FALSE(notifications_count_refresh(page, a, jobs.job()));
  EXPECT_TRUE(page.counts_refresh->load());
  jobs.senders.at(0).send(NotificationCounts{10, 4, 6});
  wait_outcome(page.counts);
  EXPECT_TRUE(notifications_take_count(page));
  EXPECT_FALSE(notifications_take_count(page));  // taken once
  EXPECT_EQ(state_of(page).overall_unread, 6);
  EXPECT_TRUE(state_of(page).counts_known);
  EXPECT_TRUE(notifications_count_refresh(page, a, jobs.job()));
  // A failed count after a known one keeps the number: no retry until the
  // flag is raised again.
  jobs.senders.at(1).send(daxo::make_error_static("Vessa notification counts were invalid"));
  wait_outcome(page.counts);
  EXPECT_TRUE(notifications_take_count(page));
  EXPECT_EQ(state_of(page).overall_unread, 6);
  EXPECT_FALSE(notifications_count_refresh(page, a, jobs.job()));
  EXPECT_EQ(jobs.users, (std::vector<std::string>{"uuid-a", "uuid-a"}));

  // Signing out resets once and never counts afterwards.
  EXPECT_TRUE(notifications_owner_check(page, ""));
  EXPECT_EQ(page.generation->load(), 2u);
  EXPECT_EQ(vessa::notification_status_text(state_of(page).status, AppLanguage::En),
            "Waiting for notifications.");
  EXPECT_EQ(state_of(page).overall_unread, 0);
  EXPECT_FALSE(notifications_owner_check(page, ""));
  EXPECT_FALSE(notifications_count_refresh(page, a, jobs.job()));
  EXPECT_FALSE(notifications_count_refresh(page, a, jobs.job()));
  EXPECT_EQ(jobs.users.size(), 2u);
}

// A first count that fails (the notification session not ready yet) is
// asked again after the back-off, never at once; a ready session's retry
// shows the mark.
TEST_F(AccountPagesTest, AFailedFirstCountIsAskedAgainAfterTheBackOff) {
  NotificationsPage page;
  CountJobs jobs;
  const auto a = session_of("uuid-a");
  EXPECT_TRUE(notifications_owner_check(page, "uuid-a"));
  const std::int64_t t0 = 1'000'000;
  EXPECT_TRUE(notifications_count_refresh(page, a, jobs.job(), t0));
  jobs.senders.at(0).send(daxo::make_error_static("Vessa notifications require a signed-in Vessa session"));
  wait_outcome(page.counts);
  EXPECT_TRUE(notifications_take_count(page, t0 + 10));
  EXPECT_FALSE(state_of(page).counts_known);
  EXPECT_FALSE(notifications_count_retry_due(page, t0 + 10));
  EXPECT_FALSE(notifications_count_refresh(page, a, jobs.job(), t0 + 10));  // not at once
  EXPECT_FALSE(notifications_count_retry_due(page, t0 + 2009));
  EXPECT_TRUE(notifications_count_retry_due(page, t0 + 2010));
  // Without a ready session the retry waits another back-off.
  EXPECT_FALSE(notifications_count_refresh(page, std::nullopt, jobs.job(), t0 + 2010));
  EXPECT_FALSE(notifications_count_retry_due(page, t0 + 2011));
  EXPECT_TRUE(notifications_count_retry_due(page, t0 + 4010));
  EXPECT_TRUE(notifications_count_refresh(page, a, jobs.job(), t0 + 4010));
  EXPECT_FALSE(notifications_count_retry_due(page, t0 + 9'000'000));  // one in flight
  jobs.senders.at(1).send(NotificationCounts{10, 4, 6});
  wait_outcome(page.counts);
  EXPECT_TRUE(notifications_take_count(page, t0 + 4020));
  EXPECT_TRUE(state_of(page).counts_known);
  EXPECT_EQ(state_of(page).overall_unread, 6);
  EXPECT_FALSE(notifications_count_retry_due(page, t0 + 9'000'000));
  // The back-off doubles to a minute.
  EXPECT_EQ(notifications_count_retry_delay_ms(1), 2000);
  EXPECT_EQ(notifications_count_retry_delay_ms(2), 4000);
  EXPECT_EQ(notifications_count_retry_delay_ms(6), 60000);
  EXPECT_EQ(notifications_count_retry_delay_ms(40), 60000);
}

TEST_F(AccountPagesTest, ACountOfTheReplacedAccountIsDropped) {
  NotificationsPage page;
  CountJobs jobs;
  notifications_owner_check(page, "uuid-a");
  ASSERT_TRUE(notifications_count_refresh(page, session_of("uuid-a"), jobs.job()));
  // Another account before the count answers.
  {
    std::lock_guard g(page.state->lock);
    page.state->value.overall_unread = 9;
  }
  EXPECT_TRUE(notifications_owner_check(page, "uuid-b"));
  const auto seen = test.waker->wakes();
  jobs.senders.at(0).send(NotificationCounts{5, 0, 5});
  wait_one_more_wake(seen);
  EXPECT_FALSE(page.counts->has_outcome());
  EXPECT_FALSE(notifications_take_count(page));
  EXPECT_EQ(state_of(page).overall_unread, 0);
  EXPECT_FALSE(state_of(page).counts_known);
  // The new account counts for itself.
  EXPECT_TRUE(notifications_count_refresh(page, session_of("uuid-b"), jobs.job()));
  EXPECT_EQ(jobs.users.back(), "uuid-b");
}

TEST_F(AccountPagesTest, NotificationCountEdges) {
  // The slot's generation at the largest value stays there.
  {
    NotificationsPage page;
    CountJobs jobs;
    notifications_owner_check(page, "uuid-a");
    page.counts->generation = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(notifications_count_refresh(page, session_of("uuid-a"), jobs.job()));
    EXPECT_EQ(page.counts->current_generation(), std::numeric_limits<std::uint64_t>::max());
    jobs.senders.at(0).send(NotificationCounts{1, 0, 1});
    wait_outcome(page.counts);
    EXPECT_TRUE(notifications_take_count(page));
    EXPECT_EQ(state_of(page).overall_unread, 1);
  }
  // A negative count from the service reads 0; a reset empties every
  // queued action, so none runs under the next account.
  {
    NotificationsPage page;
    CountJobs jobs;
    notifications_owner_check(page, "uuid-a");
    ASSERT_TRUE(notifications_count_refresh(page, session_of("uuid-a"), jobs.job()));
    jobs.senders.at(0).send(NotificationCounts{1, 4, -3});
    wait_outcome(page.counts);
    EXPECT_TRUE(notifications_take_count(page));
    EXPECT_EQ(state_of(page).overall_unread, 0);
    page.pending_read_change->set(vessa::PendingReadChange{"n-1", vessa::NotificationTab::Calendar, true});
    page.pending_deletion->set(vessa::PendingDeletion{"n-1"});
    page.pending_bulk->set(vessa::PendingBulkAction{});
    EXPECT_TRUE(notifications_owner_check(page, "uuid-b"));
    EXPECT_FALSE(page.pending_read_change->get() || page.pending_deletion->get() || page.pending_bulk->get());
  }
  // A due refresh without a ready session (or without a count service)
  // keeps the push's flag for later.
  {
    NotificationsPage page;
    CountJobs jobs;
    notifications_owner_check(page, "uuid-a");
    EXPECT_FALSE(notifications_count_refresh(page, std::nullopt, jobs.job()));
    EXPECT_TRUE(page.counts_refresh->load());
    EXPECT_FALSE(notifications_count_refresh(page, session_of("uuid-a"), NotificationCountJob{}));
    EXPECT_TRUE(page.counts_refresh->load());
    EXPECT_TRUE(jobs.users.empty());
  }
}

// ---- profile and contacts pages ----

ProfileRecord record_named(std::string name) {
  ProfileRecord r;
  r.fields.display_name = std::move(name);
  r.header_reply = profile_reply({"@h", r.fields.display_name});
  return r;
}

SharedImage image_of(std::uint32_t w, std::uint32_t h) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->width = w;
  image->height = h;
  image->rgba.assign(std::size_t(w) * h * 4, 0x7f);
  return image;
}

PictureBytes bytes_of(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

struct ProfileFakes {
  std::vector<std::string> calls;
  std::optional<OwnProfileCacheEntry> kept;
  std::map<std::string, std::vector<std::uint8_t>> media;
  std::map<std::string, SharedImage> decoded;
  std::optional<PeerProfileTarget> peer;
  std::optional<bool> chooser;
  std::vector<ProfileRecord> stored;
  bool same_user = true;

  ProfilePagesPort port() {
    ProfilePagesPort p;
    p.start_profile_load = [this](const ClientTaskSlotHandle<ProfileTaskResult>&, const zrcore::SessionCredentials& s) {
      calls.push_back("profile_load:" + s.user_uuid);
      return daxo::ok_status();
    };
    p.peer_profile_request = [this] { return peer; };
    p.peer_profile_job = [this](zrcore::SessionCredentials, PeerProfileTarget target) {
      calls.push_back("peer_load:" + target.user_key);
      PeerProfileRecord r;
      r.display_name = "Loaded " + target.user_key;
      r.target = std::move(target);
      return finished<PeerProfileRecord>(std::move(r));
    };
    p.kept_own_profile = [this] { return kept; };
    p.profile_media_lookup = [this](const std::string& key) -> std::optional<std::vector<std::uint8_t>> {
      calls.push_back("media:" + key);
      auto it = media.find(key);
      if (it == media.end()) return std::nullopt;
      return it->second;
    };
    p.profile_image_cached_decode = [this](const std::string& key, const std::vector<std::uint8_t>&,
                                           std::uint32_t bound) -> std::optional<SharedImage> {
      calls.push_back("decode:" + key + ":" + std::to_string(bound));
      auto it = decoded.find(key);
      if (it == decoded.end()) return std::nullopt;
      return it->second;
    };
    p.apply_profile_replies = [this](const ProfileRecord&, const std::string& owner) {
      calls.push_back("apply_replies:" + owner);
      return same_user;
    };
    p.store_profile_copy = [this](const ProfileRecord& r) { stored.push_back(r); };
    p.begin_image_load = [this](ProfileImageTarget image) {
      calls.push_back("image_load:" + std::to_string(static_cast<int>(image)));
    };
    p.take_chooser_outcome = [this] { return std::exchange(chooser, std::nullopt); };
    p.cropper_selection_cancelled = [this](const std::string& status) -> std::optional<qc::WidgetId> {
      calls.push_back("cropper:" + status);
      return std::nullopt;
    };
    return p;
  }
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

ProfilePageState own_of(const ProfilePages& p) { return p.own->get(); }

void deliver(const ProfilePages& pages, ClientTaskOutcome<ProfileTaskResult> o) {
  std::lock_guard g(pages.own_task->lock);
  pages.own_task->completed.emplace(ClientTaskSlot<ProfileTaskResult>::Completed{std::move(o), 1});
}

void edit(const ProfilePages& pages, std::string headline) {
  std::lock_guard g(pages.own->lock);
  pages.own->value.fields.headline = std::move(headline);
  pages.own->value.fields_edited = true;
}

TEST_F(AccountPagesTest, OwnProfileLoadsOncePerOwnerAndReloadsOnlyWithoutEdits) {
  ProfilePages pages;
  ProfileFakes fakes;
  const auto port = fakes.port();
  EXPECT_TRUE(own_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_EQ(own_of(pages).status_text, "Loading profile...");
  ASSERT_TRUE(own_of(pages).status_text_id.has_value());
  EXPECT_EQ(own_of(pages).status_text_id->id, 4u);
  EXPECT_FALSE(own_of(pages).profile);
  EXPECT_EQ(pages.own_key->get(), "uuid-a");
  // Shown again while started: nothing starts.
  EXPECT_FALSE(own_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_EQ(fakes.count("profile_load:"), 1);
  // The load answers: the record and its fields shown, the copy stored.
  deliver(pages, ProfileTaskResult{ProfileLoaded{record_named("Ada")}});
  int header_refreshes = 0;
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a", [&] { ++header_refreshes; }));
  EXPECT_EQ(header_refreshes, 1);
  EXPECT_EQ(own_of(pages).status_text, "Profile loaded.");
  EXPECT_EQ(own_of(pages).fields.display_name, "Ada");
  ASSERT_EQ(fakes.stored.size(), 1u);
  EXPECT_EQ(fakes.stored[0].fields.display_name, "Ada");
  // A reload request lets the next showing refresh the shown profile.
  profile_reload_requested().store(1);
  take_profile_reload_request(pages);
  EXPECT_TRUE(own_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_EQ(own_of(pages).status_text, "Refreshing profile...");

  // Unsaved edits, a save in flight or an image update keep the page as it
  // is: a reload would overwrite the form.
  const std::function<void(ProfilePageState&)> holds[] = {
      [](ProfilePageState& s) { s.fields_edited = true; },
      [](ProfilePageState& s) { s.save_in_flight = true; },
      [](ProfilePageState& s) { s.avatar_update_pending = true; },
  };
  for (const auto& hold : holds) {
    {
      std::lock_guard g(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      s.fields_edited = s.save_in_flight = s.avatar_update_pending = false;
      s.load_started = true;
      hold(s);
    }
    profile_reload_requested().store(1);
    take_profile_reload_request(pages);
    EXPECT_TRUE(own_of(pages).load_started);
    EXPECT_EQ(profile_reload_requested().load(), 0);
  }

  // A loaded profile of a user no longer signed in changes nothing.
  fakes.same_user = false;
  deliver(pages, ProfileTaskResult{ProfileLoaded{record_named("Old")}});
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a", [&] { ++header_refreshes; }));
  EXPECT_EQ(header_refreshes, 1);
  EXPECT_EQ(own_of(pages).fields.display_name, "Ada");

  // Another owner: the page starts over.
  EXPECT_TRUE(own_profile_page_load(pages, session_of("uuid-b"), port));
  EXPECT_FALSE(own_of(pages).profile);
  EXPECT_EQ(own_of(pages).owner_key, "uuid-b");
  EXPECT_EQ(own_of(pages).fields, ProfileFields{});
}

TEST_F(AccountPagesTest, OwnProfileSeedsFromTheSessionCopyWithItsFiles) {
  ProfilePages pages;
  ProfileFakes fakes;
  OwnProfileCacheEntry entry;
  entry.owner_key = "uuid-a";
  entry.profile = record_named("Kept");
  fakes.kept = entry;
  fakes.media["profile-pic:uuid-a"] = {1, 2, 3, 4};
  fakes.media["profile-banner:uuid-a"] = {5, 6};
  // The banner decodes, the picture does not: its bytes stay, no image.
  fakes.decoded["profile-banner:uuid-a"] = image_of(8, 4);
  EXPECT_TRUE(own_profile_page_load(pages, session_of("uuid-a"), fakes.port()));
  const ProfilePageState s = own_of(pages);
  ASSERT_TRUE(s.profile);
  EXPECT_EQ(s.fields.display_name, "Kept");
  EXPECT_EQ(s.status_text, "Profile loaded from session cache.");
  EXPECT_EQ(s.revision, 3u);  // reset for the owner, seeded, then started
  ASSERT_TRUE(s.profile->picture_bytes);
  EXPECT_EQ(*s.profile->picture_bytes, std::string("\x01\x02\x03\x04", 4));
  EXPECT_FALSE(s.profile->picture_image);
  ASSERT_TRUE(s.profile->banner_image);
  EXPECT_EQ(s.profile->banner_image->width, 8u);
  EXPECT_EQ(fakes.count("decode:profile-pic:uuid-a:512"), 1);
  EXPECT_EQ(fakes.count("decode:profile-banner:uuid-a:1024"), 1);
  EXPECT_EQ(fakes.count("profile_load:"), 1);

  // Another user signs in while the copy (and the header profile) still
  // name the former one: nothing of it is shown.
  EXPECT_TRUE(own_profile_page_load(pages, session_of("uuid-b"), fakes.port()));
  EXPECT_FALSE(own_of(pages).profile);
  EXPECT_EQ(own_of(pages).status_text, "Loading profile...");
}

TEST_F(AccountPagesTest, OwnProfileTaskResultsAndThePictureChooser) {
  ProfilePages pages;
  ProfileFakes fakes;
  const auto port = fakes.port();
  own_profile_page_load(pages, session_of("uuid-a"), port);

  // A chooser is pending: a cancellation reaches the cropper, the mode goes
  // back to idle and the task result waits for the next update.
  {
    std::lock_guard g(pages.own->lock);
    pages.own->value.mode = 0;
    pages.own->value.pending_chooser = 1;
    pages.own->value.save_in_flight = true;
    pages.own->value.save_state = 1;
  }
  fakes.chooser = true;
  deliver(pages, ProfileTaskResult{ProfileSaved{record_named("Saved")}});
  const std::uint64_t before = own_of(pages).revision;
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  EXPECT_EQ(fakes.count("cropper:Image selection cancelled."), 1);
  EXPECT_EQ(own_of(pages).mode, kProfileModeIdle);
  EXPECT_EQ(own_of(pages).revision, before + 1);
  EXPECT_TRUE(pages.own_task->has_outcome());
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  EXPECT_EQ(own_of(pages).status_text, "Profile saved.");
  EXPECT_EQ(own_of(pages).fields.display_name, "Saved");
  EXPECT_FALSE(own_of(pages).save_in_flight);
  EXPECT_EQ(own_of(pages).save_state, 2);

  // An accepted upload marks the image and starts its reload; a failure of
  // that reload clears both marks and the save flags and says why.
  deliver(pages, ProfileTaskResult{ProfileImageUpdatePending{ProfileImageTarget::Banner}});
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  EXPECT_EQ(own_of(pages).status_text, "Waiting for profile image update.");
  EXPECT_FALSE(own_of(pages).status_text_id.has_value());
  EXPECT_TRUE(own_of(pages).banner_update_pending);
  EXPECT_EQ(fakes.count("image_load:1"), 1);
  {
    std::lock_guard g(pages.own->lock);
    pages.own->value.avatar_update_pending = true;
    pages.own->value.save_in_flight = true;
    pages.own->value.save_state = 1;
  }
  const std::uint64_t r1 = own_of(pages).revision;
  deliver(pages, ClientTaskError{"CDN GET returned HTTP 500"});
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  const ProfilePageState failed = own_of(pages);
  EXPECT_EQ(failed.status_text, "CDN GET returned HTTP 500");
  EXPECT_FALSE(failed.status_text_id.has_value());
  EXPECT_FALSE(failed.avatar_update_pending || failed.banner_update_pending || failed.save_in_flight);
  EXPECT_EQ(failed.save_state, 0);
  EXPECT_EQ(failed.revision, r1 + 1);
  // The reload is no longer held back.
  profile_reload_requested().store(1);
  take_profile_reload_request(pages);
  EXPECT_FALSE(own_of(pages).load_started);
}

TEST_F(AccountPagesTest, ImageResultsKeepUnsavedEdits) {
  ProfilePages pages;
  ProfileFakes fakes;
  const auto port = fakes.port();
  // Without a shown profile an uploaded image is dropped.
  own_profile_page_load(pages, session_of("uuid-a"), port);
  ProfileImageUploaded early{ProfileImageTarget::Avatar, image_of(4, 4), 0.5f, 0.5f, {"u", "t", "h"}, bytes_of("p")};
  EXPECT_FALSE(profile_apply_uploaded_image(pages, port, early));
  EXPECT_FALSE(own_of(pages).profile);
  EXPECT_TRUE(fakes.stored.empty());

  ProfileRecord shown = record_named("Ada");
  shown.fields.headline = "Saved headline";
  shown.banner_ref = MediaCdnRequest{"b", "t", "h"};
  shown.banner_bytes = bytes_of("b");
  shown.banner_image = image_of(8, 2);
  shown.banner_anchor_x = 0.2f;
  shown.picture_bytes = bytes_of("old");
  deliver(pages, ProfileTaskResult{ProfileLoaded{shown}});
  take_profile_results(pages, port, nullptr, "uuid-a");
  edit(pages, "Typed, not saved");
  {
    std::lock_guard g(pages.own->lock);
    pages.own->value.avatar_update_pending = true;
  }

  // The new picture arrives: image, bytes and reference replaced, the mark
  // cleared, the copy stored, the typed headline kept.
  deliver(pages, ProfileTaskResult{ProfileImageUploaded{ProfileImageTarget::Avatar, image_of(4, 4), 0.9f, 0.9f,
                                                        MediaCdnRequest{"new", "tok", "x-tovra-token"},
                                                        bytes_of("new bytes")}});
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  ProfilePageState s = own_of(pages);
  EXPECT_EQ(s.status_text, "Profile image updated.");
  EXPECT_FALSE(s.avatar_update_pending);
  EXPECT_EQ(s.fields.headline, "Typed, not saved");
  EXPECT_EQ(*s.profile->picture_bytes, "new bytes");
  EXPECT_EQ(s.profile->picture_ref->url, "new");
  EXPECT_FLOAT_EQ(s.profile->banner_anchor_x, 0.2f);  // a picture leaves the banner's anchors
  ASSERT_FALSE(fakes.stored.empty());
  EXPECT_EQ(*fakes.stored.back().picture_bytes, "new bytes");

  // The banner deleted: its files and anchors go, the picture and the
  // typed headline stay.
  deliver(pages, ProfileTaskResult{ProfileImageDeleted{ProfileImageTarget::Banner}});
  EXPECT_TRUE(take_profile_results(pages, port, nullptr, "uuid-a"));
  s = own_of(pages);
  EXPECT_EQ(s.status_text, "Profile image deleted.");
  EXPECT_FALSE(s.profile->banner_ref || s.profile->banner_bytes || s.profile->banner_image);
  EXPECT_FLOAT_EQ(s.profile->banner_anchor_x, 0.5f);
  EXPECT_FLOAT_EQ(s.profile->banner_anchor_y, 0.5f);
  EXPECT_TRUE(s.profile->picture_image);
  EXPECT_EQ(s.fields.headline, "Typed, not saved");
}

TEST_F(AccountPagesTest, PeerProfileFollowsThePendingTarget) {
  ProfilePages pages;
  ProfileFakes fakes;
  const auto port = fakes.port();
  // No peer asked for: nothing.
  EXPECT_FALSE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  fakes.peer = PeerProfileTarget{"peer-1", "Bo", "", {}};
  EXPECT_TRUE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_EQ(pages.peer->get().status_text, "Loading peer profile...");
  EXPECT_EQ(pages.peer->get().viewer_key, "uuid-a");
  wait_outcome(pages.peer_load);
  const std::uint64_t loading = pages.peer->get().revision;
  EXPECT_TRUE(take_peer_profile_result(pages, nullptr));
  ASSERT_TRUE(pages.peer->get().profile);
  EXPECT_EQ(pages.peer->get().profile->display_name, "Loaded peer-1");
  EXPECT_EQ(pages.peer->get().status_text, "");
  // A loaded record redraws the page.
  EXPECT_EQ(pages.peer->get().revision, loading + 1);
  EXPECT_FALSE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  // Another peer while the first one's profile is shown.
  fakes.peer = PeerProfileTarget{"peer-2", "", "", {}};
  EXPECT_TRUE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_FALSE(pages.peer->get().profile);
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"peer_load:peer-1", "peer_load:peer-2"}));
  wait_outcome(pages.peer_load);
  // A record of a peer no longer shown is dropped; a failure becomes the
  // status and redraws.
  pages.peer_load->take_outcome();
  {
    std::lock_guard g(pages.peer_load->lock);
    PeerProfileRecord stale;
    stale.target.user_key = "peer-1";
    pages.peer_load->completed.emplace(ClientTaskSlot<PeerProfileRecord>::Completed{stale, pages.peer_load->generation});
  }
  EXPECT_TRUE(take_peer_profile_result(pages, nullptr));
  EXPECT_FALSE(pages.peer->get().profile);
  {
    std::lock_guard g(pages.peer_load->lock);
    pages.peer_load->completed.emplace(
        ClientTaskSlot<PeerProfileRecord>::Completed{ClientTaskError{"Peer not found"}, pages.peer_load->generation});
  }
  const std::uint64_t g = pages.peer->get().revision;
  EXPECT_TRUE(take_peer_profile_result(pages, nullptr));
  EXPECT_EQ(pages.peer->get().status_text, "Peer not found");
  EXPECT_EQ(pages.peer->get().revision, g + 1);
}

// A new peer while the former one's load still runs: that load is
// abandoned and the new one starts (it was refused before, so the clicked
// contact never loaded).
TEST_F(AccountPagesTest, AnotherPeerDuringALoadStartsItsOwn) {
  ProfilePages pages;
  ProfileFakes fakes;
  ProfilePagesPort port = fakes.port();
  std::vector<daxo::async::OneshotSender<daxo::Result<PeerProfileRecord>>> senders;
  port.peer_profile_job = [&](zrcore::SessionCredentials, PeerProfileTarget target) {
    fakes.calls.push_back("peer_load:" + target.user_key);
    auto [tx, rx] = daxo::async::oneshot<daxo::Result<PeerProfileRecord>>();
    senders.push_back(std::move(tx));
    return wait_for<PeerProfileRecord>(std::move(rx));
  };
  fakes.peer = PeerProfileTarget{"peer-1", "", "", {}};
  EXPECT_TRUE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  fakes.peer = PeerProfileTarget{"peer-2", "", "", {}};
  EXPECT_TRUE(peer_profile_page_load(pages, session_of("uuid-a"), port));
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"peer_load:peer-1", "peer_load:peer-2"}));
  ASSERT_EQ(senders.size(), 2u);
  PeerProfileRecord second;
  second.target.user_key = "peer-2";
  senders[1].send(second);
  wait_outcome(pages.peer_load);
  const std::uint64_t wakes = test.waker->wakes();
  PeerProfileRecord first;
  first.target.user_key = "peer-1";
  senders[0].send(first);
  wait_one_more_wake(wakes);
  EXPECT_TRUE(take_peer_profile_result(pages, nullptr));
  ASSERT_TRUE(pages.peer->get().profile);
  EXPECT_EQ(pages.peer->get().profile->target.user_key, "peer-2");
}

// The contacts page's entry step is the contacts module's first load: once
// per owner, and another owner's page starts over (the module's own tests
// play the loads against the stand-in).
TEST_F(AccountPagesTest, ContactsLoadOncePerOwner) {
  ProfilePages pages;
  ProfileFakes fakes;
  const auto port = fakes.port();
  EXPECT_FALSE(contacts_page_load(pages, std::nullopt, port));
  EXPECT_TRUE(contacts_page_load(pages, session_of("uuid-a"), port));
  const auto state = [&] {
    std::lock_guard g(pages.contacts->state->lock);
    return pages.contacts->state->value;
  };
  EXPECT_EQ(state().status, "Loading contacts…");
  EXPECT_EQ(state().owner, "uuid-a");
  EXPECT_FALSE(contacts_page_load(pages, session_of("uuid-a"), port));
  const std::uint64_t generation = state().generation;
  EXPECT_TRUE(contacts_page_load(pages, session_of("uuid-b"), port));
  EXPECT_EQ(state().owner, "uuid-b");
  EXPECT_GT(state().generation, generation);
  profile_pages_abandon_tasks(pages);
}

// Relationship pushes before the page holds lists wait, the largest kind
// kept: a blank or unknown event type is a full reload.
TEST_F(AccountPagesTest, RelationshipPushesWaitForTheFirstLists) {
  ProfilePages pages;
  const auto pending = [&] {
    std::lock_guard g(pages.contacts->state->lock);
    return pages.contacts->state->value.pending_push_reload;
  };
  contacts_relationship_pushes(pages, session_of("uuid-a"), {"identity.relationship.contact_requested"});
  EXPECT_EQ(pending(), relationships::kPushReloadRequests);
  contacts_relationship_pushes(pages, session_of("uuid-a"), {" IDENTITY.Relationship.Contact_Accepted "});
  EXPECT_EQ(pending(), relationships::kPushReloadAccepted);
  contacts_relationship_pushes(pages, session_of("uuid-a"), {"identity.relationship.contact_declined", ""});
  EXPECT_EQ(pending(), relationships::kPushReloadFull);
}

// ---- settings pages ----

struct SettingsFakes {
  std::vector<std::string> calls;
  using Listed = std::optional<UserSettingsSnapshot>;
  std::vector<daxo::async::OneshotSender<daxo::Result<Listed>>> calendar_senders;
  SettingsPagesPort port() {
    SettingsPagesPort p;
    p.calendar_settings_load_request = [this](const CalendarSettingsState& s) {
      calls.push_back("request:" + s.user_uuid);
      return CalendarLoadRequest{};
    };
    p.calendar_settings_job = [this](zrcore::SessionCredentials s) {
      calls.push_back("calendar_settings:" + s.user_uuid);
      auto [tx, rx] = daxo::async::oneshot<daxo::Result<Listed>>();
      calendar_senders.push_back(std::move(tx));
      return wait_for<Listed>(std::move(rx));
    };
    p.account_settings_job = [this](zrcore::SessionCredentials s) {
      calls.push_back("account_settings:" + s.primary_login_identifier);
      return finished<SettingsTaskResult>(SettingsTaskResult{});
    };
    p.reset_calendar_form = [this] { calls.push_back("reset_form"); };
    return p;
  }
};

TEST_F(AccountPagesTest, SettingsLoadsStartOnEntryAndFollowTheAccount) {
  SettingsPages pages;
  SettingsFakes fakes;
  const auto port = fakes.port();
  int session_calendar_starts = 0;
  auto calendars = [&](const zrcore::SessionCredentials&) { ++session_calendar_starts; };
  const auto a = session_of("uuid-a", "a@example.org");

  // A session copy without its session text (signed out) starts nothing.
  settings_pages_visit(pages, true);
  zrcore::SessionCredentials signed_out = a;
  signed_out.session_token.clear();
  SettingsLoadsStarted started = settings_pages_loads(pages, signed_out, port, calendars);
  EXPECT_FALSE(started.calendar_settings || started.account_settings);
  EXPECT_EQ(session_calendar_starts, 0);

  started = settings_pages_loads(pages, a, port, calendars);
  EXPECT_TRUE(started.calendar_settings);
  EXPECT_TRUE(started.account_settings);
  EXPECT_EQ(shared_status_snapshot(*pages.calendar_load).status, "Loading…");
  EXPECT_EQ(shared_status_snapshot(*pages.account_load).status, "Loading account settings…");
  // Staying on the page starts nothing; the account result waiting in its
  // slot blocks a new account load.
  wait_outcome(pages.account_load);
  settings_pages_visit(pages, true);
  started = settings_pages_loads(pages, a, port, calendars);
  EXPECT_FALSE(started.calendar_settings);
  EXPECT_FALSE(started.account_settings);

  // Leaving and entering again while the first calendar load still runs:
  // the calendar load waits; once it ended, the next entry loads again.
  settings_pages_visit(pages, false);
  settings_pages_visit(pages, true);
  EXPECT_FALSE(settings_pages_loads(pages, a, port, calendars).calendar_settings);
  fakes.calendar_senders.at(0).send(SettingsFakes::Listed{});
  wait_outcome(pages.calendar_load);
  pages.calendar_load->take_outcome();
  EXPECT_TRUE(settings_pages_loads(pages, a, port, calendars).calendar_settings);
  settings_pages_visit(pages, false);

  // Another user while the page is shown: the account settings start over
  // (devices list emptied) and load for the new user in the same update.
  pages.account_load->take_outcome();
  {
    std::lock_guard g(pages.account->lock);
    pages.account->value.snapshot = AccountSnapshot{{}, "active", "", {zrcore::AccountDevice{}, zrcore::AccountDevice{}}};
  }
  pages.devices->set(DevicesListCell{2});
  const auto b = session_of("uuid-b", "b@example.org");
  fakes.calendar_senders.at(1).send(SettingsFakes::Listed{});
  wait_outcome(pages.calendar_load);
  started = settings_pages_loads(pages, b, port, calendars);
  EXPECT_TRUE(started.account_settings);
  EXPECT_TRUE(started.calendar_settings);
  EXPECT_EQ(pages.account->get().identity_key, "b@example.org");
  EXPECT_FALSE(pages.account->get().snapshot);
  EXPECT_EQ(pages.devices->get().row_count, 0u);
  EXPECT_EQ(pages.calendar->get().user_uuid, "uuid-b");
  EXPECT_EQ(fakes.calls,
            (std::vector<std::string>{"reset_form", "request:uuid-a", "calendar_settings:uuid-a",
                                      "account_settings:a@example.org", "request:uuid-a", "calendar_settings:uuid-a",
                                      "reset_form", "request:uuid-b", "calendar_settings:uuid-b",
                                      "account_settings:b@example.org"}));
  EXPECT_EQ(session_calendar_starts, 5);
}

// ---- calendar page loading ----

class RecordingCalendar final : public CalendarPort {
 public:
  std::vector<std::string> runs;
  bool refresh = false;
  bool calendar_pages_need_update() override { return false; }
  bool connected_calendar_windows_pending() override { return false; }
  bool month_load_can_start() override { return false; }
  RefreshCells refresh_cells() override { return {}; }
  std::optional<std::int64_t> calendar_page_next_refresh() override { return std::nullopt; }
  void restart_month_loading() override {}
  void resume_loaders() override {}
  void carry_month_day_to_day_page() override {}
  bool zoom_enabled() override { return false; }
  void apply_zoom(bool) override {}
  void calendar_window_loader_run(ShellPage p) override { runs.push_back("loader:" + std::to_string(int(p))); }
  void connected_calendar_windows_run(ShellPage p) override {
    runs.push_back("connected:" + std::to_string(int(p)));
  }
  bool month_refresh_wanted() override { return refresh; }
};

TEST_F(AccountPagesTest, CalendarPageLoadersByPageAndTheMonthLoaderWhenItHasWork) {
  struct Row {
    ShellPage page;
    std::vector<std::string> runs;
  };
  const Row rows[] = {{ShellPage::CalendarAgenda, {"loader:0", "connected:0"}},
                      {ShellPage::CalendarWeek, {"loader:3", "connected:3"}},
                      {ShellPage::CalendarYear, {"connected:4"}},
                      {ShellPage::Settings, {}}};
  for (const Row& r : rows) {
    RecordingCalendar calendar;
    calendar_page_loaders(r.page, calendar);
    EXPECT_EQ(calendar.runs, r.runs) << int(r.page);
  }
  // Idle, empty and no refresh asked: the month loader does not run.
  PageStates pages = page_states_new(qcal::CalendarStore{});
  RecordingCalendar calendar;
  EXPECT_FALSE(month_window_loader_step(pages.month, calendar));
  calendar.refresh = true;
  EXPECT_TRUE(month_window_loader_step(pages.month, calendar));
  calendar.refresh = false;
  pages.month.window_load->in_flight = true;
  EXPECT_TRUE(month_window_loader_step(pages.month, calendar));
  EXPECT_EQ(calendar.runs, (std::vector<std::string>{"loader:2", "loader:2"}));
}

TEST_F(AccountPagesTest, TheStoredSelectionShowsAndHidesKnownCalendarsOnly) {
  PageStates pages = page_states_new(qcal::CalendarStore{});
  const qcal::CalendarStore& store = pages.handles.store;
  qcal::calendar_store_set_calendars(store, {qcal::CalendarRow{"cal-1"}, qcal::CalendarRow{"cal-2"}});
  const auto a = session_of("uuid-a");
  std::vector<std::string> owners;
  CalendarSelectionRestore restore = [&](CalendarVisibility& cell, const zrcore::SessionCredentials& s)
      -> daxo::Result<std::optional<std::map<std::string, bool>>> {
    owners.push_back(s.user_uuid);
    cell.owner = s.user_uuid;
    return std::optional<std::map<std::string, bool>>{{{"cal-1", false}, {"cal-2", true}, {"gone", false}}};
  };
  EXPECT_TRUE(restore_calendar_selection(pages.handles, a, restore));
  EXPECT_EQ(pages.handles.calendar_visibility->get().owner, "uuid-a");
  auto hidden = [&] {
    std::lock_guard g(store.state().lock);
    return store.state().db.hidden_calendars;
  };
  EXPECT_EQ(hidden(), (std::unordered_set<std::string>{"cal-1"}));
  // A failure changes nothing.
  CalendarSelectionRestore failing = [](CalendarVisibility&, const zrcore::SessionCredentials&)
      -> daxo::Result<std::optional<std::map<std::string, bool>>> {
    return daxo::make_error_static("user metadata is not valid JSON");
  };
  EXPECT_FALSE(restore_calendar_selection(pages.handles, a, failing));
  EXPECT_EQ(hidden(), (std::unordered_set<std::string>{"cal-1"}));
  EXPECT_FALSE(restore_calendar_selection(pages.handles, a, CalendarSelectionRestore{}));
}

}  // namespace
}  // namespace daxo_app_shared::host
