/*
 * Mounts the posts tabs, drives the posts service frame by frame and divides the own profile page
 * between profile and posts. State passes through the shared cells: the tab view stores the chosen
 * tab, the switch buttons store whether posts are shown, and the switch's frame step reads that
 * choice back. profile_page_areas is plain arithmetic whose `posts` and `switch_row` have the form
 * the two frame functions take as `area`.
 */
#include "shell/pages/posts_section.hpp"

#include <algorithm>

#include "async_runtime/ui_wake.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/form_mounts/form_mounts.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

PostsSectionWidgets mount_posts_section(qc::Controller& c, qc::WidgetId root, const PostsSectionCells& cells,
                                        bool with_service, AppLanguage language, bool animate) {
  namespace lv = daxo::quorrel_widgets::quorrel_list_view;
  PostsSectionWidgets w;
  w.tabs = mount_page_tabs(c, root,
                           {std::string(translate(language, TextId{13, 23})), std::string(translate(language, TextId{13, 24}))},
                           260'000'000, cells.selected_tab, animate);
  for (std::size_t feed = 0; feed < kPostFeeds; ++feed) {
    w.lists[feed] = daxo::quorrel_widgets::form_mounts::feed_list_view_mount(c, w.tabs, lv::list_view_handle_new());
    if (!with_service) show_waiting_state(c, w.lists[feed], language);
  }
  // One list per label, in feed order; set_tab_pages ignores a call whose page count differs from
  // the tab count.
  set_tab_pages(c, w.tabs, {w.lists[0], w.lists[1]});
  return w;
}

void posts_section_frame(qc::Controller& c, const PostsSectionWidgets& w, const PostsSectionCells& cells,
                         PostsService* service, const std::string& owner, const PixelRect& content, LogicalWindow win,
                         const std::optional<PixelRect>& area) {
  if (service) {
    bool changed = false;
    {
      // The lock covers only the comparison and the new owner. It is released before reset_feeds,
      // so the service never runs under it from here.
      std::lock_guard g(*cells.lock);
      if (*cells.owner != owner) {
        *cells.owner = owner;
        changed = true;
      }
    }
    if (changed) service->reset_feeds();
    // Each step for both feeds before the next step.
    for (std::size_t feed = 0; feed < kPostFeeds; ++feed) service->apply_result(feed);
    for (std::size_t feed = 0; feed < kPostFeeds; ++feed) service->start_first_load(feed);
    for (std::size_t feed = 0; feed < kPostFeeds; ++feed) service->build_feed(c, feed, w.lists[feed]);
    for (std::size_t feed = 0; feed < kPostFeeds; ++feed) service->load_more(c, feed, w.lists[feed]);
  }
  place_widget_px(c, w.tabs, area.value_or(PixelRect{0, 0, content.w, content.h}), win);
}

ProfilePageAreas profile_page_areas(const PixelRect& content, bool posts_chosen) {
  ProfilePageAreas out;
  // Rects are a centre and a size measured from the content's centre, so the left edge is at -w/2.
  const float left = -content.w / 2, top = -content.h / 2;
  if (content.w >= kProfileWithPostsMinWidth) {
    out.profile = PixelRect{left + kProfileColumnWidth / 2, 0, kProfileColumnWidth, content.h};
    constexpr float kGap = 8;
    // At width 1060 the profile spans -530 to 142. The posts get 1060 - 672 - 8 - 16 = 364, from
    // 150 to 514, which leaves 16 free on the right.
    const float posts_w = content.w - kProfileColumnWidth - kGap - 16;
    out.posts = PixelRect{left + kProfileColumnWidth + kGap + posts_w / 2, 0, posts_w, content.h - 32};
    return out;
  }
  const float switch_w = std::max(std::min(content.w - 32, kProfileSwitchMaxWidth), 0.0f);
  out.switch_row = PixelRect{0, top + kProfileSwitchBand / 2 + 4, switch_w, kProfileSwitchBand - 16};
  // For content of 600 by 800 the switch is 568 by 36, centred at y -370, and the part below is
  // 748 high, centred at y 26. The clamps to 0 keep sizes from going negative in a tiny window.
  const float below_h = std::max(content.h - kProfileSwitchBand, 0.0f);
  const float below_cy = top + kProfileSwitchBand + below_h / 2;
  if (posts_chosen) {
    out.posts = PixelRect{0, below_cy, std::max(content.w - 32, 0.0f), std::max(below_h - 16, 0.0f)};
  } else {
    out.profile = PixelRect{0, below_cy, content.w, below_h};
  }
  return out;
}

ProfilePostsSwitch mount_profile_posts_switch(qc::Controller& c, qc::WidgetId root, const PostsSectionCells& cells,
                                              AppLanguage language) {
  namespace qb = daxo::quorrel_widgets::quorrel_button;
  ProfilePostsSwitch w;
  const TextId labels[2] = {TextId{20, 6}, TextId{13, 25}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto b = qb::QuorrelButton::make_text(std::string(translate(language, labels[i])));
    // Button 1 stands for posts. With the flag false, button 0 gives false == false and is the
    // selected one.
    b->selected = (i == 1) == cells.profile_shows_posts->load() ? 1 : 0;
    b->on_click = [chosen = cells.profile_shows_posts, posts = i == 1](qc::Vec2, const qc::LayoutRect&) {
      // exchange returns the earlier choice, so clicking the button already chosen wakes nothing.
      if (chosen->exchange(posts) != posts) wake_ui_thread();
    };
    w.buttons[i] = qc::controller_add_child_widget(c, root, {}, {}, std::move(b));
  }
  return w;
}

void profile_posts_switch_frame(qc::Controller& c, const ProfilePostsSwitch& w, const PostsSectionCells& cells,
                                const std::optional<PixelRect>& area, LogicalWindow win) {
  namespace qb = daxo::quorrel_widgets::quorrel_button;
  const bool posts = cells.profile_shows_posts->load();
  for (std::size_t i = 0; i < 2; ++i) {
    const qc::WidgetId id = w.buttons[i];
    // Ids are 0 in a switch that was never mounted, and such buttons are skipped.
    if (!id) continue;
    set_widget_visible(c, id, area.has_value());
    if (!area) continue;
    constexpr float kGap = 8;
    // An area 568 wide gives two buttons of 280 with 8 between them, centred at -144 and 144 when
    // the area is centred on 0.
    const float bw = std::max((area->w - kGap) / 2, 0.0f);
    place_widget_px(c, id, PixelRect{area->left() + bw / 2 + static_cast<float>(i) * (bw + kGap), area->cy, bw, area->h},
                    win);
    auto* b = widget_as<qb::QuorrelButton>(c, id);
    const std::uint8_t selected = (i == 1) == posts ? 1 : 0;
    if (b && b->selected != selected) {
      b->selected = selected;
      qc::controller_invalidate_widget(c, id);
    }
  }
}

}  // namespace daxo_app_shared::shell
