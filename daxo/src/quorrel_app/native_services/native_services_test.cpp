#include <gtest/gtest.h>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_app/native_services/realtime.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"

namespace daxo::quorrel_app::native_services {
namespace {

TEST(NativeServicesBundle, HasEveryMemberAndTheFixedCapabilities) {
  auto built = build_native_services();
  ASSERT_TRUE(built.ok()) << built.error().to_string();
  const NativeServices& s = **built;
  EXPECT_NE(s.ui_waker, nullptr);
  EXPECT_NE(s.executor, nullptr);
  EXPECT_NE(s.network, nullptr);
  EXPECT_NE(s.realtime, nullptr);
  EXPECT_NE(s.secure_storage, nullptr);
  EXPECT_EQ(s.capabilities, (std::array<bool, 9>{true, true, true, false, true, true, true, false, false}));
  // A second bundle shares the one native runtime.
  auto again = build_native_services();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->get(), built->get());
  EXPECT_EQ(native_runtime().get(), native_runtime().get());
}

}  // namespace
}  // namespace daxo::quorrel_app::native_services
