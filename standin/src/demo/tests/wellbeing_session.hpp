// The wellbeing and habit scenarios' session: the shared scenario session
// and the new account's feature survey closed once it has been shown.
#pragma once

#include <memory>
#include <string>

#include "demo/tests/scenario_session.hpp"

namespace daxo::standin::demo::testing {

struct WellbeingSession : ScenarioSession {
  // A new account's feature survey opens once, when no other overlay is
  // open: after the start settled it can still come and take a press. Waits
  // until the program has recorded the survey as shown, then closes it (an
  // Escape on the month page changes nothing) until the month page shows.
  bool survey_closed() {
    const std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage =
        daxo::standin::demo::profile_secure_storage(setup.data / "tovracal-demo/home");
    if (!storage) return false;
    std::string user;
    std::string metadata;
    const bool shown = poll(
        [&] {
          if (user.empty()) {
            auto checkpoint = zr::read_checkpoint(*storage);
            if (!checkpoint.ok() || !checkpoint->has_value()) return false;
            user = (*checkpoint)->user_uuid;
          }
          auto stored = storage->read("tovracal.user_metadata." + user);
          metadata = stored.ok() && stored->has_value() ? **stored : std::string();
          return metadata.find("feature_feedback_opened") != std::string::npos;
        },
        600, std::chrono::milliseconds(100));
    if (!shown) return false;
    for (int i = 0; i < 5; ++i) {
      close_survey(w);
      if (settle([&] { return grid_lines(page, width, height) >= 5; }, 25)) return true;
    }
    return false;
  }
};

}  // namespace daxo::standin::demo::testing
