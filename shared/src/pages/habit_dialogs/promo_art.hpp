// The pictures of the three suggested habits: our own drawings
// (promo_art/*.svg), drawn at build time into 960 × 260 8-bit RGB PNG files
// the program embeds. Each is decoded at most once per process, on first
// use, and shared by every button that shows it; a picture that does not
// decode stops the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "quorrel_controller/paint_list.hpp"

namespace daxo_app_shared::habit_dialogs {

enum class PromoArt : std::uint8_t { QuitSmoking = 0, Exercise = 1, Sleep = 2 };
inline constexpr PromoArt PROMO_ART_QUIT_SMOKING = PromoArt::QuitSmoking;
inline constexpr PromoArt PROMO_ART_EXERCISE = PromoArt::Exercise;
inline constexpr PromoArt PROMO_ART_SLEEP = PromoArt::Sleep;

inline constexpr std::uint32_t kPromoArtWidth = 960;
inline constexpr std::uint32_t kPromoArtHeight = 260;

// The embedded PNG file.
std::span<const std::uint8_t> promo_art_png(PromoArt art);

// What the program says when the picture cannot be decoded.
std::string_view promo_art_failure_message(PromoArt art);

// The decoded picture (decoded on the first call, on any thread).
std::shared_ptr<const daxo::quorrel_controller::DecodedImage> promo_art_image(PromoArt art);

namespace promo_art_data {
extern const unsigned char kQuitSmoking[];
extern const std::size_t kQuitSmoking_size;
extern const unsigned char kExercise[];
extern const std::size_t kExercise_size;
extern const unsigned char kSleep[];
extern const std::size_t kSleep_size;
}  // namespace promo_art_data

}  // namespace daxo_app_shared::habit_dialogs
