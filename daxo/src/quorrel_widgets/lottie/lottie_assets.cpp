// The animations compiled into the program, registered by name.
#include <cstdint>
#include <span>
#include <string_view>

#include "quorrel_widgets/lottie/lottie_source.hpp"

// Hands out the animation bytes linked into the program as a source looked up by exact name.
extern "C" const unsigned char daxo_lottie_star[];
// Only this address is used: end minus start gives the byte length.
extern "C" const unsigned char daxo_lottie_star_end[];

namespace daxo::quorrel_widgets::lottie {

const LottieSource* lottie_source_named(std::string_view name) {
  if (name == "star") {
    // Built once, on the first match, so later lookups share its frame cache.
    static const LottieSource star(
        "star", std::span<const std::uint8_t>(daxo_lottie_star, static_cast<std::size_t>(daxo_lottie_star_end - daxo_lottie_star)));
    return &star;
  }
  return nullptr;
}

}  // namespace daxo::quorrel_widgets::lottie
