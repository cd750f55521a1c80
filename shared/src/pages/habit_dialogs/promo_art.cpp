#include "pages/habit_dialogs/promo_art.hpp"

#include <array>
#include <mutex>

#include "quorrel_base/abort.hpp"
#include "quorrel_image/image.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

struct Decoded {
  std::once_flag once;
  std::shared_ptr<const daxo::quorrel_controller::DecodedImage> image;
};

std::array<Decoded, 3>& decoded() {
  static std::array<Decoded, 3> images;
  return images;
}

std::size_t index_of(PromoArt art) {
  const auto i = static_cast<std::size_t>(art);
  if (i > 2) daxo::abort_with("unknown habit preset picture");
  return i;
}

}  // namespace

std::span<const std::uint8_t> promo_art_png(PromoArt art) {
  using namespace promo_art_data;
  switch (index_of(art)) {
    case 0:
      return {kQuitSmoking, kQuitSmoking_size};
    case 1:
      return {kExercise, kExercise_size};
    default:
      return {kSleep, kSleep_size};
  }
}

std::string_view promo_art_failure_message(PromoArt art) {
  switch (index_of(art)) {
    case 0:
      return "bundled quit smoking promo PNG";
    case 1:
      return "bundled exercise promo PNG";
    default:
      return "bundled sleep promo PNG";
  }
}

std::shared_ptr<const daxo::quorrel_controller::DecodedImage> promo_art_image(PromoArt art) {
  Decoded& d = decoded()[index_of(art)];
  std::call_once(d.once, [&] {
    auto image = daxo::quorrel_image::image_decode_source(promo_art_png(art));
    if (!image) daxo::abort_with(promo_art_failure_message(art));
    d.image = std::move(*image);
  });
  return d.image;
}

}  // namespace daxo_app_shared::habit_dialogs
