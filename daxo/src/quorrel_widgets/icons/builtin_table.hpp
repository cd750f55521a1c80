// The built-in icon table, generated at build time from artwork/icons.tsv and
// the SVG files beside it (embedded as string literals).
#pragma once

#include <span>
#include <string_view>

namespace daxo::quorrel_widgets::icons::detail {

struct BuiltinIconRow {
  std::string_view name;  // catalogue name
  std::string_view file;  // artwork file, relative to artwork/
  float view_box_width;
  float view_box_height;
  bool multicolour;
  std::string_view svg;  // the file's bytes
};

std::span<const BuiltinIconRow> builtin_icon_rows();

}  // namespace daxo::quorrel_widgets::icons::detail
