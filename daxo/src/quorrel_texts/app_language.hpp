// The languages the interface is shown in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daxo_app_shared {

// The user-interface language; also the translation catalogue's language index.
enum class AppLanguage : std::uint8_t {
  Hi = 0,
  Bn,
  Pa,
  Fr,
  Es,
  Pt,
  It,
  De,
  Cs,
  Hu,
  Bg,
  Sk,
  Hr,
  Tr,
  Ru,
  El,
  Pl,
  Uk,
  Nl,
  Da,
  Sv,
  Nb,
  Fi,
  En = 23,
};
inline constexpr std::size_t kAppLanguageCount = 24;

}  // namespace daxo_app_shared
