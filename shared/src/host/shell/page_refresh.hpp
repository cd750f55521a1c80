// The page refresh generation: one process-wide counter, advanced when a new
// session is applied and when the application resumes. The reminders page
// and the page router keep the value they last saw and reload their data
// when it moved.
#pragma once

#include <atomic>
#include <cstdint>

namespace daxo_app_shared::shell {

std::atomic<std::uint64_t>& page_refresh_generation();
// Advances the counter by one (wrapping is harmless: readers compare for
// inequality) and returns the new value.
std::uint64_t page_refresh_generation_advance();

}  // namespace daxo_app_shared::shell
