// Comparing two scene dumps of the calendar views' tests: a scroll taken as
// a translation against a full repaint at the new offset.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace daxo::quorrel_widgets::calendar::testing_scene {

// The tokens of a scene dump without the batches' content signature (a
// repaint renews it) and with each batch's total translation only (a
// translated batch keeps its base and carries the shift, a repainted one
// has it in its base).
inline std::vector<std::string> dump_tokens(const std::string& dump) {
  std::vector<std::string> tokens;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    const bool translations = line.rfind(" translations", 0) == 0;
    for (int i = 0; words >> word; ++i) {
      if (line.rfind("batch ", 0) == 0 && i == 2) continue;
      if (translations && i >= 1 && i <= 4) continue;
      tokens.push_back(word);
    }
  }
  return tokens;
}

// The first token where two scene dumps differ ("" when none); numbers
// match when they agree to float rounding (a translated position is the old
// one plus the shift, a repainted one is computed at the new offset): to a
// ten-thousandth of a pixel or a millionth of the value.
inline std::string first_dump_difference(const std::string& a, const std::string& b) {
  const auto ta = dump_tokens(a), tb = dump_tokens(b);
  if (ta.size() != tb.size()) return "token counts differ";
  for (std::size_t i = 0; i < ta.size(); ++i) {
    if (ta[i] == tb[i]) continue;
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(ta[i].c_str(), &end_a), y = std::strtod(tb[i].c_str(), &end_b);
    if (*end_a == 0 && *end_b == 0 && std::fabs(x - y) <= 1e-4 + 1e-6 * std::fabs(x)) continue;
    std::string context;
    for (std::size_t k = i >= 12 ? i - 12 : 0; k < std::min(i + 6, ta.size()); ++k) context += ta[k] + " ";
    return "token " + std::to_string(i) + ": " + ta[i] + " vs " + tb[i] + " in " + context;
  }
  return "";
}

}  // namespace daxo::quorrel_widgets::calendar::testing_scene
