// The demo account's notifications: 20 calendar changes (6 unread) over its
// calendars and 5 system notices, under the demo's notification key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/services/vessa_standin.hpp"

namespace daxo::standin {

// `calendar_ids` name the calendars the changes are about (none: no
// calendar member); `now_ms` places them in the last days.
void seed_demo_notifications(VessaStandIn& vessa, const std::string& key, const std::vector<std::string>& calendar_ids,
                             std::int64_t now_ms);

}  // namespace daxo::standin
