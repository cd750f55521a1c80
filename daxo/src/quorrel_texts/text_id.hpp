// Interface text ids written in code. A `TextId` can only be made in a
// constant expression, and only for a (section, id) pair the English
// catalogue (the program's languages/data/en.tsv) has: an unknown pair fails the build instead of
// showing "[Missing translation]" at run time.
#pragma once

#include <cstdint>

// Generated from languages/data/en.tsv by the program's catalogue generator.
#include "languages/english_text_ids.hpp"

namespace daxo_app_shared {

namespace languages::data {
constexpr bool english_text_exists(std::int32_t section, std::uint32_t id) noexcept {
  std::size_t low = 0;
  std::size_t high = sizeof(kEnglishTextIds) / sizeof(kEnglishTextIds[0]);
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    const auto& row = kEnglishTextIds[mid];
    if (row.section == section && row.id == id) return true;
    if (row.section < section || (row.section == section && row.id < id)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}
}  // namespace languages::data

// Reached only during constant evaluation, where calling a non-constexpr
// function makes the build stop at the offending id with this name in the
// message.
void unknown_text_id_not_in_the_english_catalogue();

struct TextId {
  std::int32_t section;
  std::uint32_t id;

  consteval TextId(std::int32_t s, std::uint32_t i) : section(s), id(i) {
    if (!languages::data::english_text_exists(s, i)) unknown_text_id_not_in_the_english_catalogue();
  }

  // One number for the pair (never 0), for records that keep which text they
  // show beside the text itself.
  constexpr std::uint32_t key() const noexcept {
    return (static_cast<std::uint32_t>(section) << 20) | (id & 0xfffffu);
  }
};

// Ids that code outside this folder refers to by name.
namespace text_ids {
inline constexpr TextId kSurveyQuestion{12, 21};
inline constexpr TextId kSurveyTasks{12, 22};
inline constexpr TextId kSurveyNotes{12, 23};
inline constexpr TextId kSurveyEncryption{12, 24};
inline constexpr TextId kSurveyOther{12, 25};
}  // namespace text_ids

}  // namespace daxo_app_shared
