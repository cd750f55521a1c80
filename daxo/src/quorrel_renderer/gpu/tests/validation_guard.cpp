// Linked into the Vulkan test programs: switches the validation layer on
// (unless DAXO_GPU_VALIDATION is already set), with its synchronisation
// checks outside the sanitizer build, and fails the run when the
// layer said anything, naming the test each message came from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/vulkan.hpp"

namespace {

std::vector<std::string>& reported() {
  static std::vector<std::string> messages;
  return messages;
}

class ValidationListener : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    for (auto& m : daxo::gpu::take_vulkan_validation_messages()) {
      reported().push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + m);
    }
  }
};

class ValidationEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    for (auto& m : daxo::gpu::take_vulkan_validation_messages())
      reported().push_back("after the tests: " + m);
    for (const auto& m : reported()) ADD_FAILURE() << "Vulkan validation message in " << m;
  }
};

const bool registered = [] {
  setenv("DAXO_GPU_VALIDATION", "1", 0);
  // Also the layer's synchronisation checks (hazards between copies, passes
  // and submissions), read by the layer itself. Not in the sanitizer build:
  // with these settings LeakSanitizer reports allocations inside the layer
  // library that it never frees.
#if !defined(__SANITIZE_ADDRESS__)
  setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
  testing::AddGlobalTestEnvironment(new ValidationEnvironment);
  testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
  return true;
}();

}  // namespace
