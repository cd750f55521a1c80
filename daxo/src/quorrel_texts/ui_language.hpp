// The language the interface texts are shown in. The program's local settings
// provide these two functions (they are linked in with the catalogue data).
#pragma once

#include <optional>

#include "quorrel_texts/app_language.hpp"

namespace daxo_app_shared {

// The language of the cached settings without taking any lock, or nothing
// while no settings have been loaded (then call local_settings_language()).
std::optional<AppLanguage> cached_local_settings_language() noexcept;

// The language of the settings, loading them first when they are not cached.
// Never fails; callable from any thread.
AppLanguage local_settings_language();

}  // namespace daxo_app_shared
