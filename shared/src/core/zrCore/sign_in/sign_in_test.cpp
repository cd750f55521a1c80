#include "core/zrCore/sign_in/sign_in.hpp"
#include <gtest/gtest.h>
namespace daxo_app_shared::zrcore {
namespace {
TEST(SignInReaders, Placeholder) { EXPECT_EQ(utc_offset_text(0), "+00:00"); }
}  // namespace
}  // namespace daxo_app_shared::zrcore
