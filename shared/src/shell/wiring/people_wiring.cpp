#include "host/app/header_profile_refresh.hpp"
#include "host/app/profile_images.hpp"
#include "pages/own_profile_result.hpp"
#include "pages/posts/posts_feed.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"
#include "shell/pages/contacts_section.hpp"
#include "shell/pages/profile_service.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

namespace {

// The contacts page: the contacts module's state, tasks and rows, its
// dialogs on the view's overlays; another account's sign-in resets the page
// in place.
void wire_contacts(HostWiring& w) {
  w.config.page_resets.contacts = [page = w.config.profile_pages.contacts] {
    relationships::contacts_page_reset(*page, {});
  };
  w.ports.contacts = make_contacts_service(ContactsPageHandles{
      w.config.profile_pages.contacts,
      [view_slot = w.view_slot]() -> std::optional<ov::OverlayHandles> {
        const std::shared_ptr<ShellView> shell_view = view_slot->lock();
        if (!shell_view || !shell_view->view_state()) return std::nullopt;
        return shell_view->view_state()->runtime_handles.overlay_handles;
      },
      w.config.shell, [] { return ready_session_credentials(); }});
}

// The posts feed: its tabs start over on an account change, and a failed
// "more" load's retry wakes the program while the posts are shown (the
// posts page, and the own profile beside them).
void wire_posts(HostWiring& w) {
  host::HostConfig& config = w.config;
  const daxo_app_shared::pages::PostsFeedContext posts = daxo_app_shared::pages::posts_feed_context_new();
  w.ports.posts = std::make_shared<daxo_app_shared::pages::PostsFeedService>(posts);
  config.page_resets.posts = [posts] { daxo_app_shared::pages::posts_feed_reset_tabs(posts); };
  config.services.page_wake_nanos = [posts, shell = config.shell,
                                     earlier = config.services.page_wake_nanos]() -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> delay = earlier ? earlier() : std::nullopt;
    {
      std::lock_guard guard(shell->lock);
      if (shell->state.page != ShellPage::PostsFeed && shell->state.page != ShellPage::Profile) return delay;
    }
    const std::optional<qc::Instant> at = daxo_app_shared::pages::posts_next_retry(posts);
    if (!at) return delay;
    const qc::Instant now = qc::monotonic_now();
    const std::uint64_t own = *at <= now ? 0 : (at->secs - now.secs) * 1'000'000'000ull + at->nanos - now.nanos;
    return delay && *delay < own ? delay : std::optional<std::uint64_t>(own);
  };
}

// The profile media cache's owner (the app menu's page context): its trim
// after a header change, its reset after an account change and the profile
// pages' reach into it.
void wire_profile_media(HostWiring& w) {
  host::HostConfig& config = w.config;
  const host::PageContext& page = w.app_menu_page;
  const host::ProfileMediaHandle media = page.profile_media;
  config.services.profile_media_cache_truncate = [media] {
    host::profile_media_cache_trim(media);
    host::own_profile_copy_follow_basic_reply(media);
  };
  config.page_resets.profile = [context = host::page_context_clone(page), earlier = config.page_resets.profile] {
    if (earlier) earlier();
    host::profile_state_reset(context);
  };
  config.services.profile_pages.profile_media_lookup = [media](const std::string& key) {
    return host::profile_media_lookup(media, key);
  };
  // The session's own profile copy lives beside the media cache.
  config.services.profile_pages.kept_own_profile = [group = page.session, media] {
    return host::cached_own_profile(group, media);
  };
  config.services.profile_pages.store_profile_copy = [group = page.session, media](const host::ProfileRecord& record) {
    host::profile_seed_from_session(group, media, record);
  };
  // The pushed picture and banner changes of the signed-in user, and the
  // download of a file the shown profile lacks.
  const host::ProfileImageHandles images{page.session, media, config.profile_pages};
  config.services.apply_profile_reply = [images](const RObj& push) { return host::apply_profile_reply(images, push); };
  config.services.profile_pages.begin_image_load = [pages = config.profile_pages](host::ProfileImageTarget) {
    (void)host::profile_begin_image_load(pages);
  };
  config.services.profile_pages.profile_image_cached_decode = [media](const std::string& key,
                                                                      const std::vector<std::uint8_t>& bytes,
                                                                      std::uint32_t bound) {
    return host::profile_image_cached_decode(media, key, bytes, bound);
  };
}

// The own profile's loaded or saved replies (the profile's fields, its
// session cache copy and the small picture fetch are the profile pages';
// unset until they exist: skipped), the own and the peer profile loads, and
// the profile pages' service; the sections read the page states.
void wire_profiles(HostWiring& w) {
  host::HostConfig& config = w.config;
  {
    daxo_app_shared::pages::OwnProfileResultPorts own;
    own.page = config.profile_pages.own;
    own.sync_header_profile = [group = w.pages.handles.session] {
      (void)host::refresh_account_header_profile(group, {});
    };
    config.services.profile_pages.apply_profile_replies = [own](const host::ProfileRecord& record,
                                                                const std::string& owner_key) {
      return daxo_app_shared::pages::apply_own_profile_replies(own, record, owner_key);
    };
  }
  config.services.profile_pages.start_profile_load = host::start_own_profile_load;
  config.services.profile_pages.peer_profile_request = [] { return host::pending_peer_profile_request(); };
  config.services.profile_pages.peer_profile_job = [](zrcore::SessionCredentials session,
                                                      host::PeerProfileTarget target) {
    return user_profile::load_peer_profile(std::move(session), std::move(target));
  };
  w.ports.profile = make_profile_service(config.profile_pages, w.view_overlays);
}

}  // namespace

void wire_people(HostWiring& w) {
  wire_contacts(w);
  wire_posts(w);
  wire_profile_media(w);
  wire_profiles(w);
}

// "Share": the calendar sharing dialog for the ready session.
std::function<void(const CalendarRowTexts&, const host::HostHandles&, const ov::OverlayHandles&)>
calendar_share_action() {
  return [](const CalendarRowTexts& row, const host::HostHandles& handles, const ov::OverlayHandles& overlays) {
    (void)sharing::open_calendar_sharing(overlays, row, handles, []() -> std::optional<zrcore::SessionCredentials> {
      ClientStateLock client = lock_client_state();
      return zrcore::ready_session_credentials(*client);
    });
  };
}

}  // namespace daxo_app_shared::shell::wiring
