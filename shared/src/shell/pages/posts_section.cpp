#include "shell/pages/posts_section.hpp"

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
  set_tab_pages(c, w.tabs, {w.lists[0], w.lists[1]});
  return w;
}

void posts_section_frame(qc::Controller& c, const PostsSectionWidgets& w, const PostsSectionCells& cells,
                         PostsService* service, const std::string& owner, const PixelRect& content, LogicalWindow win,
                         const std::optional<PixelRect>& area) {
  if (service) {
    bool changed = false;
    {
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

ProfilePageAreas profile_page_areas(const PixelRect& content) {
  ProfilePageAreas out;
  out.profile = {0, 0, content.w, content.h};
  if (content.w < kProfileWithPostsMinWidth) return out;
  const float left = -content.w / 2;
  out.profile = {left + kProfileColumnWidth / 2, 0, kProfileColumnWidth, content.h};
  constexpr float kGap = 8;
  const float posts_w = content.w - kProfileColumnWidth - kGap - 16;
  out.posts = PixelRect{left + kProfileColumnWidth + kGap + posts_w / 2, 0, posts_w, content.h - 32};
  return out;
}

}  // namespace daxo_app_shared::shell
