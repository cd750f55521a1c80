#include "core/recurrence/recurrence_lines.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::recurrence {
namespace {
}  // namespace
}  // namespace daxo_app_shared::recurrence
