// The build's icon drawing step: draws the icons artwork/predrawn.tsv lists,
// at the sizes it lists, with the program's own rasteriser, and writes their
// coverage as zlib-compressed arrays the icons module embeds.
//
//   quorrel_icons_predraw <predrawn.tsv> <output .cpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorrel_svg/embedded_image.hpp"
#include "quorrel_widgets/icons/builtin_table.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace icons = daxo::quorrel_widgets::icons;

// This step draws every icon itself.
std::span<const icons::detail::PredrawnIcon> icons::detail::predrawn_icons() { return {}; }

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "quorrel_icons_predraw: %s\n", why.c_str());
  return 1;
}

// "24" or "1-144"; false for anything else (or sizes outside 1 ... 4096).
bool add_sizes(const std::string& spec, std::set<std::uint32_t>& sizes) {
  const std::size_t dash = spec.find('-');
  unsigned long first = 0, last = 0;
  try {
    std::size_t used = 0;
    first = std::stoul(spec.substr(0, dash), &used);
    if (used != (dash == std::string::npos ? spec.size() : dash)) return false;
    last = first;
    if (dash != std::string::npos) {
      last = std::stoul(spec.substr(dash + 1), &used);
      if (used != spec.size() - dash - 1) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  if (first < 1 || last < first || last > 4096) return false;
  for (unsigned long n = first; n <= last; ++n) sizes.insert(static_cast<std::uint32_t>(n));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quorrel_icons_predraw <predrawn.tsv> <output .cpp>");
  std::ifstream table(argv[1]);
  if (!table) return fail(std::string("cannot read ") + argv[1]);
  std::vector<std::string> order;  // names in the order of their first row
  std::map<std::string, std::set<std::uint32_t>> sizes;
  std::string line;
  for (int number = 1; std::getline(table, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, spec;
    std::getline(fields, name, '\t');
    auto& wanted = sizes[name];
    if (wanted.empty()) order.push_back(name);
    bool any = false;
    while (std::getline(fields, spec, '\t')) {
      if (!add_sizes(spec, wanted)) return fail("line " + std::to_string(number) + ": bad size \"" + spec + "\"");
      any = true;
    }
    if (!any) return fail("line " + std::to_string(number) + ": no sizes for " + name);
  }

  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return fail(std::string("cannot write ") + argv[2]);
  std::fprintf(out,
               "// Drawn by quorrel_icons_predraw from artwork/predrawn.tsv; do not edit.\n"
               "#include \"quorrel_widgets/icons/builtin_table.hpp\"\n\n"
               "namespace daxo::quorrel_widgets::icons::detail {\nnamespace {\n\n");
  std::string icon_rows;
  int array = 0, lists = 0;
  for (const std::string& name : order) {
    const auto catalogue = icons::builtin_icon_catalogue();
    const auto found = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const icons::CatalogueIcon* icon) { return icon->name == name; });
    if (found == catalogue.end()) return fail("no built-in icon \"" + name + "\"");
    const icons::CatalogueIcon& icon = **found;
    if (!icon.svg || icon.keep_colours) return fail(name + " is not a single-colour SVG icon");
    std::string mask_rows;
    for (std::uint32_t n : sizes[name]) {
      auto image = icons::icon_path_builder(icon, n, n);
      if (!image) return fail(name + " at " + std::to_string(n) + ": " + image.error().to_string());
      const std::vector<std::uint8_t>& rgba = (*image)->rgba;
      std::vector<std::uint8_t> coverage(rgba.size() / 4);
      for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = rgba[i * 4 + 3];
      const std::string ident = "kMask" + std::to_string(array++);
      if (daxo::Status written = daxo::svg::write_embedded_array(out, ident, coverage); !written)
        return fail(written.error().to_string());
      mask_rows += "    {" + std::to_string(n) + ", " + std::to_string(n) + ", " + ident + "},\n";
    }
    const std::string list = "kMasks" + std::to_string(lists++);
    std::fprintf(out, "constexpr PredrawnMask %s[] = {\n%s};\n\n", list.c_str(), mask_rows.c_str());
    icon_rows += "    {\"" + name + "\", " + list + "},\n";
  }
  // A table without rows has no array (C++ has no empty ones).
  if (!icon_rows.empty()) std::fprintf(out, "constexpr PredrawnIcon kIcons[] = {\n%s};\n\n", icon_rows.c_str());
  std::fprintf(out,
               "}  // namespace\n\n"
               "std::span<const PredrawnIcon> predrawn_icons() { return %s; }\n\n"
               "}  // namespace daxo::quorrel_widgets::icons::detail\n",
               icon_rows.empty() ? "{}" : "kIcons");
  if (std::fclose(out) != 0) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
