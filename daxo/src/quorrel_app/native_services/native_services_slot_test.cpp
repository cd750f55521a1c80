#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorrel_app/native_services/native_services_slot.hpp"

namespace daxo_app_shared {
namespace {

TEST(NativeServicesSlot, EmptyUntilInstalledAndHandlesOutliveClearing) {
  EXPECT_EQ(native_services(), nullptr);
  auto bundle = std::make_shared<NativeServices>();
  install_native_services(bundle);
  auto handle = native_services();
  ASSERT_EQ(handle.get(), bundle.get());
  EXPECT_EQ(handle->capabilities, (std::array<bool, 9>{true, true, true, false, true, true, true, false, false}));
  clear_native_services();
  EXPECT_EQ(native_services(), nullptr);
  EXPECT_EQ(handle.get(), bundle.get());  // still usable by whoever holds it
}

TEST(NativeServicesSlot, ReadersOnManyThreadsSeeOneBundle) {
  auto bundle = std::make_shared<NativeServices>();
  install_native_services(bundle);
  std::atomic<int> same{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        if (native_services().get() == bundle.get()) ++same;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(same.load(), 8000);
  clear_native_services();
}

}  // namespace
}  // namespace daxo_app_shared
