#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
