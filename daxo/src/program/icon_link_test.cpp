// The program's icon wiring end to end: start-up registers the built-in
// catalogue and queues the nine start-up icons, and the real prewarm worker
// rasterises all of them once the display scale arrives.
#include "program/icon_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

namespace icons = daxo::quorrel_widgets::icons;

TEST(IconLink, StartUpRegistersTheCatalogueAndTheWorkerRasterisesTheQueuedIcons) {
  connect_builtin_icons();
  ASSERT_TRUE(prepare_startup_icons().ok());
  EXPECT_EQ(icons::icon_catalog().data(), icons::builtin_icon_catalogue().data());
  EXPECT_EQ(icons::icon_prewarm_pending(), kStartupPrewarmIcons.size());
  // Registering again is the same list: still fine.
  EXPECT_TRUE(prepare_startup_icons().ok());

  const std::uint64_t done_before = prewarm_icons_done();
  request_icon_prewarm(2.0f);
  // The worker pauses between icons; wait for it without a time bound of our
  // own (the test runner's time-out ends a hung run).
  while (prewarm_icons_done() < done_before + 2 * kStartupPrewarmIcons.size())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(icons::icon_prewarm_pending(), 0u);
  EXPECT_EQ(prewarm_workers_started(), 1u);
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime
