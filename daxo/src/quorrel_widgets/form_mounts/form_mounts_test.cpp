/*
 * Checks the slot callbacks on their own and the mounts against a real Controller with a
 * TestWidget as root. Mounted widgets are fetched back by id and cast to their concrete type, so a
 * test sees both the widget's own fields and the layout parameters on its node.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/form_mounts/form_mounts.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::form_mounts {
namespace {

namespace qc = quorrel_controller;

// The callbacks receive copies of the slots, yet the originals must show the new values, which
// proves that copies share one cell. The index goes from 7 to 3.
TEST(FormMounts, SlotsKeepTheLastValueForAnyThread) {
  SharedSlot<std::string> text;
  SharedSlot<std::uint64_t> index{7};
  auto store_text = shared_text_slot_store(text);
  auto store_index = shared_index_slot_store(index);
  store_text("first");
  // Joining at once orders the second store before the read below, so the expected value doesn't
  // depend on timing.
  std::thread([&] { store_text("second"); }).join();
  store_index(3);
  EXPECT_EQ(text.get(), "second");
  EXPECT_EQ(index.get(), 3u);
}

TEST(FormMounts, EventTextAndFeedList) {
  qc::Controller c{qc::testing::kMetrics};
  const WidgetId root = qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}},
                                           std::make_unique<qc::testing::TestWidget>("root"))
                            .first;
  const WidgetId t = event_text_mount(c, root, "Team meeting");
  const auto* text = dynamic_cast<quorrel_text::QuorrelText*>(c.widget(t));
  // A failed cast ends the test here, before the pointer is used.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "Team meeting");
  EXPECT_EQ(text->font_size, 14.0f);
  EXPECT_EQ(c.node(t)->params.hit_mode, qc::kHitStops);
  const auto handle = quorrel_list_view::list_view_handle_new();
  const WidgetId l = feed_list_view_mount(c, root, handle);
  const auto* list = dynamic_cast<quorrel_list_view::QuorrelListView*>(c.widget(l));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->item_gap, 10.0f);
  EXPECT_EQ(list->insets, (std::array<float, 4>{16, 16, 14, 16}));
  EXPECT_EQ(c.node(l)->params.flex, 1.0f);
  EXPECT_TRUE(c.node(l)->params.clip);
}

// The profile page's edit fields, as a list of the changes it was given.
struct ProfileFields : ProfileDetailsEdit {
  // Changes in order of arrival, so an entry's position matches the order of typing.
  std::vector<std::pair<std::int32_t, std::string>> changes;
  void profile_field_changed(std::int32_t field_id, std::string text) override {
    changes.emplace_back(field_id, std::move(text));
  }
};

TEST(FormMounts, ProfileDetailFieldsNameTheirFieldAndReportTyping) {
  qc::Controller c{qc::testing::kMetrics};
  const WidgetId root = qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}},
                                           std::make_unique<qc::testing::TestWidget>("root"))
                            .first;
  // All the mounted fields share this one object, so their reports collect in a single list.
  auto fields = std::make_shared<ProfileFields>();
  const std::pair<std::int32_t, std::string_view> cases[] = {
      {-1, "Display name"}, {48, "Headline"}, {49, "Telephone"}, {50, "Website"}, {51, "Public email"}};
  for (const auto& [id, placeholder] : cases) {
    const WidgetId w = profile_detail_field_mount(fields, c, root, id, "was");
    auto* input = dynamic_cast<quorrel_text_input::QuorrelTextInput*>(c.widget(w));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->placeholder, placeholder);
    EXPECT_EQ(input->text_value(), "was");
    EXPECT_EQ(c.node(w)->params.min_height, 44.0f);
    EXPECT_EQ(c.node(w)->params.max_height, 44.0f);
    // Stands in for typing: the field holding "was" should report "was!" through its change
    // callback.
    ASSERT_TRUE(input->insert_text("!"));
  }
  // Five inserts give exactly five entries, so mounting with an initial text must not report a
  // change. The assertion also guards the access to entry 4.
  ASSERT_EQ(fields->changes.size(), 5u);
  EXPECT_EQ(fields->changes[0], (std::pair<std::int32_t, std::string>{-1, "was!"}));
  EXPECT_EQ(fields->changes[4], (std::pair<std::int32_t, std::string>{51, "was!"}));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::form_mounts
