// The view build's and the router's share of the profile, settings, linked
// devices and reminders pages.
#include <chrono>

#include "async_runtime/ui_wake.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "shell/shell.hpp"

namespace daxo_app_shared::shell {

namespace {

std::int64_t system_ms() {
  return daxo::wall_clock_ms();
}

}  // namespace

// Built anew on each call from the current ports. The service is a raw pointer that the ports own,
// so a context must not be used after they release it.
RemindersContext ShellView::reminders_context() const {
  RemindersContext context;
  context.service = ports_.reminders.get();
  context.ready_user_key = ports_.ready_user_key;
  context.change_counters = ports_.reminder_change_counters;
  if (!context.change_counters) {
    // The fallback pairs the calendar change revision with the page refresh generation, so a step
    // in either one alters the array. Both are read when the function is called, not when the
    // context is built.
    context.change_counters = [] {
      return std::array<std::uint64_t, 2>{veltan::calendar_change_revision(), page_refresh_generation().load()};
    };
  }
  // The explicit std::function gives both branches of the conditional the same type; a bare
  // function name would not match the port's.
  context.now_ms = ports_.wall_clock_ms ? ports_.wall_clock_ms : std::function<std::int64_t()>(system_ms);
  context.wake = ports_.wake ? ports_.wake : std::function<void()>(wake_ui_thread);
  return context;
}

bool ShellView::reminders_page_needs_update(const ShellHandle& shell) const {
  bool shown = false;
  {
    // The shell lock covers only the page read and is released before the reminders check, which
    // therefore never runs under it.
    std::lock_guard guard(shell->lock);
    shown = shell->state.page == ShellPage::Reminders;
  }
  // The `shell::` qualifier selects the free function; the bare name would find this member
  // instead.
  return shell::reminders_page_needs_update(shown, reminders_cells_, reminders_context());
}

// Builds the sections once under their page roots and keeps the handles in `v`, which
// route_account_pages later uses to place and update them.
void ShellView::mount_account_pages(qc::Controller& c, ShellViewState& v, AppLanguage language) {
  const auto root = [&](ShellPage page) { return v.page_roots[static_cast<std::size_t>(page)]; };
  const LogicalWindow win = logical_window_of(c);
  const PixelRect content = shell_content_rect(win, insets_of(c), v.client_decorations, false);
  const ProfileMountArgs profile{ports_.profile, language, ports_.clock, content, win};
  v.profile = mount_profile_section(c, root(ShellPage::Profile), profile);
  // Posts are optional. Without that port their mounts are left alone, and the router recognises
  // this by a zero `tabs` id.
  if (ports_.posts) {
    v.profile_posts = mount_posts_section(c, root(ShellPage::Profile), posts_cells_, true, language, ports_.animate);
    v.profile_posts_switch = mount_profile_posts_switch(c, root(ShellPage::Profile), posts_cells_, language);
  }
  v.peer_profile = mount_peer_profile_section(c, root(ShellPage::PeerProfile), profile);
  v.settings = mount_settings_section(c, root(ShellPage::Settings), ports_.settings.get(), language, content, win);
  v.devices = mount_devices_section(c, root(ShellPage::LinkedDevices), ports_.settings, language, content, win);
  // The pull to refresh reads the ports when it fires, not at the build.
  RemindersContext context = reminders_context();
  // The closure below outlives this call, so the raw service pointer is removed from its copy and
  // looked up through the weak pointer on each use. Once the service is gone the pointer stays
  // null.
  context.service = nullptr;
  v.reminders_list = mount_reminders_section(
      c, root(ShellPage::Reminders), reminders_cells_,
      [context, service = std::weak_ptr<RemindersService>(ports_.reminders)]() {
        RemindersContext now = context;
        // The row builder and the pull run on the UI thread while the ports
        // (and so the service) are alive.
        if (const auto s = service.lock()) now.service = s.get();
        return now;
      });
}

void ShellView::route_account_pages(qc::Controller& c, ShellViewState& v, ShellPage page, AppLanguage language,
                                    const PixelRect& content, LogicalWindow win) {
  switch (page) {
    case ShellPage::Profile: {
      // A wide page shows the posts beside the profile; a narrow one the
      // switch on top and under it the profile or the posts.
      const bool with_posts = v.profile_posts.tabs != 0;
      // Without posts the profile gets the full content size at offset 0,0, and the other two
      // areas stay empty.
      const ProfilePageAreas areas = with_posts ? profile_page_areas(content, posts_cells_.profile_shows_posts->load())
                                                : ProfilePageAreas{PixelRect{0, 0, content.w, content.h}, {}, {}};
      set_widget_visible(c, v.profile.section.mount.page, areas.profile.has_value());
      if (areas.profile) {
        // The area's offset travels in the shift fields while profile_content keeps the page's own
        // origin and takes only the new size. An area at cy 48 gives shift_y 48; moving the origin
        // as well would apply the offset twice.
        v.profile.section.shift_x = areas.profile->cx;
        v.profile.section.shift_y = areas.profile->cy;
        PixelRect profile_content = content;
        profile_content.w = areas.profile->w;
        profile_content.h = areas.profile->h;
        profile_section_frame(c, v.profile, *profile_cells_.own, ports_.profile.get(), language, profile_content, win);
      }
      if (with_posts) {
        profile_posts_switch_frame(c, v.profile_posts_switch, posts_cells_, areas.switch_row, win);
        // Visibility is set in both directions every frame, so posts hidden by a narrow layout
        // come back once an area exists for them.
        set_widget_visible(c, v.profile_posts.tabs, areas.posts.has_value());
        if (areas.posts) {
          posts_section_frame(c, v.profile_posts, posts_cells_, ports_.posts.get(), ports_.session_user_key(), content,
                              win, areas.posts);
        }
      }
      break;
    }
    case ShellPage::PeerProfile:
      peer_profile_section_frame(c, v.peer_profile, *profile_cells_.peer, ports_.profile.get(), language, content,
                                 win);
      break;
    case ShellPage::Settings:
      settings_section_frame(c, v.settings, settings_cells_, ports_.settings.get(), content, win);
      break;
    case ShellPage::LinkedDevices:
      devices_section_frame(c, v.devices, ports_.settings.get(), content, win);
      break;
    case ShellPage::Reminders:
      // Takes a fresh context with the live service, unlike the closure stored at mount.
      reminders_section_frame(c, v.reminders_list, reminders_cells_, reminders_context(), language, content, win);
      break;
    default:
      break;
  }
}

void wire_account_pages(host::HostConfig& config, std::shared_ptr<const std::weak_ptr<ShellView>> view_slot) {
  // The probe below captures the shell handle by value, so the shell has to exist before the hooks
  // are made.
  if (!config.shell) config.shell = shell_state_new();
  const ShellHandle shell = config.shell;
  // The hooks hold the slot rather than the view: they lock it on each call, don't keep the view
  // alive, and do nothing while it is empty.
  config.page_resets.reminders = [view_slot] {
    if (const auto v = view_slot->lock()) reminders_page_reset(v->reminders_cells(), v->ports().reminders.get());
  };
  // The existing probe is copied into the capture before the assignment replaces it, which chains
  // the two. It is asked first, and a true answer skips the reminders check.
  config.services.page_probes = [view_slot, shell, earlier = config.services.page_probes] {
    if (earlier && earlier()) return true;
    const auto v = view_slot->lock();
    return v && shell && v->reminders_page_needs_update(shell);
  };
}

}  // namespace daxo_app_shared::shell
