/*
 * Builds the full record of a theme from compile-time tables. Each table is matched by position
 * with the fields that `theme_colours`, `theme_packed_colours`, `theme_metrics` and `theme_tints`
 * list, so the order of a table decides which field a value reaches. `theme_snapshot_for` picks
 * the theme's entries, clears the decoration and fills it in again for super_pink alone. The
 * artwork, ornaments and range markers are constants or built once, and the records refer to them
 * by pointer.
 */
#include "appthemes/app_themes.hpp"

#include <cmath>
#include <mutex>

namespace daxo_app_shared::appthemes {

namespace {

// The themes define their colours as short decimals (two digits, three where
// two cannot hit the byte) whose value times 255, rounded, is the byte of the
// hexadecimal form. This recovers that decimal from the byte.
constexpr float decimal_of(std::uint32_t byte) {
  // Hundredths are tried before thousandths, so the shorter decimal wins. Byte 0x25 (37) gives k =
  // 15, and 0.15 comes back as 38, so it becomes 0.145, which rounds to 37. Byte 0xF5 (245) is met
  // at once by 0.96. Thousandths reach every byte, since the nearest one is at most about 0.13 of
  // a byte away.
  for (int scale : {100, 1000}) {
    // Nearest multiple of 1/scale, then check that it rounds back to the byte.
    long k = (static_cast<long>(byte) * scale * 2 + 255) / (255 * 2);
    double value = static_cast<double>(k) / scale;
    // Adding 0.5 and cutting off rounds to the nearest whole number, which works because the value
    // is not negative.
    long back = static_cast<long>(value * 255.0 + 0.5);
    if (back == static_cast<long>(byte)) return static_cast<float>(value);
  }
  return static_cast<float>(byte) / 255.0f;
}

// Splits 0xRRGGBB into its three bytes and passes alpha through. The parts stay on the scale of
// byte over 255; no sRGB curve is applied, unlike the marker and accent colours, which go through
// `srgb_hex_to_linear`.
constexpr Rgba colour(std::uint32_t rgb, float alpha = 1.0f) {
  return Rgba{decimal_of((rgb >> 16) & 0xFF), decimal_of((rgb >> 8) & 0xFF), decimal_of(rgb & 0xFF), alpha};
}

// The length of each per-theme row. The numeric value of an AppTheme is the index into it, so a
// new theme needs an entry in every table.
constexpr std::size_t kThemes = kAppThemeCount;
// Tables below are in AppTheme order: classic_dark, coastal_light,
// graphite_dark, super_pink, classic_light.
using PerTheme = std::array<Rgba, kThemes>;

struct Palette {
  // The colours of the record that are not copies of others.
  std::array<PerTheme, 32> colours;
};

constexpr PerTheme same(std::uint32_t rgb) {
  return {colour(rgb), colour(rgb), colour(rgb), colour(rgb), colour(rgb)};
}
// The arguments follow the AppTheme order. Swapping two still compiles and gives one theme the
// colour of another.
constexpr PerTheme each(std::uint32_t dark, std::uint32_t coastal, std::uint32_t graphite, std::uint32_t pink,
                        std::uint32_t light) {
  return {colour(dark), colour(coastal), colour(graphite), colour(pink), colour(light)};
}

// Colours by position; positions 7 to 11, 14 to 18, 28, 29 and 31 copy others
// (filled in by `base_colours`).
constexpr std::array<PerTheme, 32> kOwnColours = [] {
  // All 32 positions have to be filled below, 19 directly and 13 as copies. A forgotten one would
  // keep its default value without an error.
  std::array<PerTheme, 32> c{};
  c[0] = same(0xF5147A);
  c[1] = each(0x252D38, 0xFFFFFF, 0x20282F, 0xFFFBFE, 0xFFFFFF);
  c[2] = each(0x4F5C70, 0x94C2BD, 0x475459, 0xD19CB8, 0xBDC9DB);
  c[3] = each(0x709CE5, 0x308087, 0x69B8AD, 0xA6336E, 0x5C85C7);
  c[4] = each(0xADD1FF, 0x1F737A, 0x91DBD1, 0x942961, 0x1C6BD6);
  // Positions 5 and 6 are written out because `each` takes no alpha. They share their base colours
  // and differ in opacity, with position 6 the stronger: 0.24 against 0.08 in classic_dark.
  c[5] = {colour(0xFFFFFF, 0.08f), colour(0x1F737A, 0.08f), colour(0xFFFFFF, 0.06f), colour(0xA6336E, 0.08f),
          colour(0x1C6BD6, 0.08f)};
  c[6] = {colour(0xFFFFFF, 0.24f), colour(0x1F737A, 0.22f), colour(0xFFFFFF, 0.18f), colour(0xA6336E, 0.16f),
          colour(0x1C6BD6, 0.28f)};
  c[12] = each(0x1C242E, 0xF2F7F5, 0x171C21, 0xFEEBF5, 0xF6F8FB);
  // Positions 29 and 31 copy this row, so a change here shows in three fields.
  c[13] = each(0x47576E, 0xABC9C2, 0x3B4D54, 0xD69EBD, 0xC2CFE3);
  // Positions 19 to 22 know two values each: one for classic_dark and graphite_dark, the other for
  // the remaining three themes, super_pink among them.
  c[19] = each(0xA15263, 0xE3A3AD, 0xA15263, 0xE3A3AD, 0xE3A3AD);
  c[20] = each(0xD6788F, 0xD14F61, 0xD6788F, 0xD14F61, 0xD14F61);
  c[21] = each(0xF2A1B0, 0xD14F61, 0xF2A1B0, 0xD14F61, 0xD14F61);
  c[22] = each(0x61BF85, 0x409C63, 0x61BF85, 0x409C63, 0x409C63);
  c[23] = each(0x1C242E, 0xD6E5E3, 0x171C1F, 0xF7D1E5, 0xE3E8F0);
  c[24] = each(0x3D4A5C, 0xA1C7BF, 0x364547, 0xDB9EBF, 0xC7D4E5);
  // Equal to position 24 in coastal_light and super_pink but not in the others, so it has a row of
  // its own instead of a copy.
  c[25] = each(0x4A5769, 0xA1C7BF, 0x3D4D52, 0xDB9EBF, 0xBDC9DB);
  c[26] = each(0x1F2633, 0xF9FCFB, 0x1A1F24, 0xFFF6FB, 0xFCFDFE);
  c[27] = each(0x4A5973, 0xABC9C2, 0x3D4F57, 0xD69EBD, 0xC2CFE3);
  c[30] = each(0x1A212B, 0xF8FCFB, 0x141A1F, 0xFFF6FB, 0xFBFCFE);
  // Copies: 7 to 11 repeat 1, 2, 4, 5, 6; 14 to 18 repeat 2 to 6; 28 and 29
  // repeat 12 and 13; 31 repeats 13.
  constexpr std::pair<int, int> copies[] = {{7, 1},  {8, 2},  {9, 4},  {10, 5},  {11, 6},  {14, 2}, {15, 3},
                                            {16, 4}, {17, 5}, {18, 6}, {28, 12}, {29, 13}, {31, 13}};
  // Has to run after the rows above are set. Every source is a row written directly, so no copy
  // builds on another and the order of the pairs does not matter. Position 16, for instance, takes
  // row 4 and is 0xADD1FF in classic_dark.
  for (auto [to, from] : copies) c[static_cast<std::size_t>(to)] = c[static_cast<std::size_t>(from)];
  return c;
}();

using PackedPerTheme = std::array<std::uint32_t, kThemes>;
// Packed colours 1 to 10 by position.
constexpr std::array<PackedPerTheme, 10> kPacked = [] {
  // The rows are named once and used at several positions, so changing this one alters positions
  // 1, 4 and 7 together.
  constexpr PackedPerTheme text{0xE4EBF4, 0x222A36, 0xE4EBF4, 0x4C243A, 0x222A36};
  constexpr PackedPerTheme muted{0x9CA8B7, 0x707A85, 0x9CA8B7, 0x70445C, 0x707A85};
  constexpr PackedPerTheme strong{0xF0F5FF, 0x154A50, 0xE4F9F6, 0x5E1A3D, 0x193A6E};
  constexpr PackedPerTheme error{0xF7D2D9, 0x7C1C29, 0xF7D2D9, 0x7C1C29, 0x7C1C29};
  // Differs from `error` in the two dark themes, 0xFFECF0 against 0xF7D2D9; the other three use
  // 0x7C1C29 for both.
  constexpr PackedPerTheme error_strong{0xFFECF0, 0x7C1C29, 0xFFECF0, 0x7C1C29, 0x7C1C29};
  // Positions count from 1 but the array from 0: position 3, `strong`, is kPacked[2].
  return std::array<PackedPerTheme, 10>{text,  muted, strong, text,  muted,
                                        muted, text,  strong, error, error_strong};
}();

// Metrics by position, equal in every theme.
constexpr std::array<float, 18> kMetrics = {35, 14, 20, 8, 35, 14, 20, 8, 35, 14, 12, 4, 14, 8, 8, 8, 8, 8};

using TintSet = std::array<Rgb, 22>;
// Three-float tints by position, per theme (AppTheme order).
constexpr std::array<TintSet, kThemes> kTints = {{
    // classic_dark
    {{{0.17f, 0.20f, 0.25f},   {0.23f, 0.35f, 0.55f},  {0.105f, 0.13f, 0.17f}, {0.20f, 0.30f, 0.45f},
      {0.28f, 0.16f, 0.19f},   {0.46f, 0.19f, 0.25f},  {0.08f, 0.10f, 0.13f},  {0.11f, 0.14f, 0.18f},
      {0.12f, 0.15f, 0.19f},   {0.20f, 0.27f, 0.38f},  {0.31f, 0.47f, 0.77f},  {0.075f, 0.09f, 0.12f},
      {0.11f, 0.14f, 0.18f},   {0.17f, 0.23f, 0.31f},  {0.28f, 0.34f, 0.43f},  {0.115f, 0.145f, 0.185f},
      {0.095f, 0.12f, 0.155f}, {0.135f, 0.17f, 0.22f}, {0.44f, 0.34f, 0.25f},  {0.24f, 0.39f, 0.62f},
      {0.23f, 0.29f, 0.36f},   {0.30f, 0.37f, 0.46f}}},
    // coastal_light
    {{{0.93f, 0.97f, 0.96f},    {0.72f, 0.89f, 0.87f},    {0.95f, 0.97f, 0.96f},    {0.78f, 0.91f, 0.89f},
      {0.996f, 0.947f, 0.949f}, {0.985f, 0.865f, 0.878f}, {0.982f, 0.989f, 0.974f}, {0.91f, 0.96f, 0.95f},
      {0.96f, 0.98f, 0.97f},    {0.89f, 0.96f, 0.95f},    {0.19f, 0.50f, 0.53f},    {1.00f, 1.00f, 1.00f},
      {0.96f, 0.98f, 0.97f},    {0.76f, 0.90f, 0.88f},    {0.80f, 0.87f, 0.85f},    {1.00f, 1.00f, 1.00f},
      {0.95f, 0.965f, 0.96f},   {0.975f, 0.988f, 0.984f}, {0.96f, 0.84f, 0.75f},    {0.72f, 0.89f, 0.87f},
      {0.86f, 0.91f, 0.90f},    {0.77f, 0.86f, 0.84f}}},
    // graphite_dark
    {{{0.15f, 0.18f, 0.20f}, {0.23f, 0.45f, 0.43f}, {0.09f, 0.11f, 0.13f}, {0.19f, 0.36f, 0.35f},
      {0.28f, 0.16f, 0.19f}, {0.46f, 0.19f, 0.25f}, {0.06f, 0.07f, 0.08f}, {0.09f, 0.11f, 0.12f},
      {0.10f, 0.12f, 0.14f}, {0.17f, 0.27f, 0.27f}, {0.41f, 0.72f, 0.68f}, {0.07f, 0.085f, 0.095f},
      {0.09f, 0.11f, 0.12f}, {0.15f, 0.24f, 0.24f}, {0.24f, 0.30f, 0.32f}, {0.10f, 0.12f, 0.14f},
      {0.08f, 0.10f, 0.11f}, {0.12f, 0.15f, 0.17f}, {0.44f, 0.34f, 0.25f}, {0.21f, 0.40f, 0.39f},
      {0.20f, 0.25f, 0.27f}, {0.27f, 0.33f, 0.36f}}},
    // super_pink
    {{{1.00f, 0.93f, 0.97f},    {0.96f, 0.75f, 0.86f},    {0.996f, 0.92f, 0.96f}, {0.97f, 0.80f, 0.89f},
      {0.996f, 0.947f, 0.949f}, {0.985f, 0.865f, 0.878f}, {1.00f, 0.97f, 0.985f}, {0.99f, 0.93f, 0.96f},
      {1.00f, 0.96f, 0.98f},    {0.99f, 0.90f, 0.95f},    {0.65f, 0.20f, 0.43f},  {1.00f, 1.00f, 1.00f},
      {0.99f, 0.96f, 0.98f},    {0.96f, 0.82f, 0.90f},    {0.88f, 0.78f, 0.84f},  {1.00f, 1.00f, 1.00f},
      {0.97f, 0.94f, 0.96f},    {0.99f, 0.965f, 0.98f},   {0.96f, 0.84f, 0.75f},  {0.96f, 0.75f, 0.86f},
      {0.93f, 0.85f, 0.90f},    {0.86f, 0.72f, 0.80f}}},
    // classic_light
    {{{0.96f, 0.97f, 0.99f},    {0.82f, 0.89f, 0.99f},    {0.992f, 0.996f, 1.00f}, {0.85f, 0.91f, 0.99f},
      {0.996f, 0.947f, 0.949f}, {0.985f, 0.865f, 0.878f}, {0.99f, 0.99f, 1.00f},   {0.93f, 0.96f, 0.99f},
      {0.97f, 0.98f, 1.00f},    {0.92f, 0.96f, 1.00f},    {0.31f, 0.47f, 0.77f},   {1.00f, 1.00f, 1.00f},
      {0.97f, 0.97f, 0.98f},    {0.79f, 0.86f, 0.96f},    {0.83f, 0.85f, 0.88f},   {1.00f, 1.00f, 1.00f},
      {0.955f, 0.957f, 0.962f}, {0.981f, 0.984f, 0.989f}, {0.96f, 0.84f, 0.75f},   {0.82f, 0.89f, 0.99f},
      {0.88f, 0.895f, 0.92f},   {0.81f, 0.84f, 0.89f}}},
}};

// Artwork. The ornaments are calligraphic flourishes in pink gradients; the
// range markers are 24 by 24 view-box paths (heart and sparkle take the
// marker colour; the star has its own fill and outline).
constexpr std::string_view kMenuScrollworkSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 210">)svg"
    R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#F7B8D6"/><stop offset="1" stop-color="#D63384"/></linearGradient></defs>)svg"
    R"svg(<path d="M10 40C60 -10 120 90 160 40S260 -10 310 40" fill="none" stroke="url(#g)" stroke-width="5")svg"
    R"svg( stroke-linecap="round"/>)svg"
    R"svg(<path d="M40 70C90 30 130 120 160 80S230 30 280 70" fill="none" stroke="url(#g)" stroke-width="3")svg"
    R"svg( stroke-linecap="round" opacity="0.8"/>)svg"
    R"svg(<path d="M160 80C150 120 120 150 90 160C120 170 150 190 160 205C170 190 200 170 230 160)svg"
    R"svg(C200 150 170 120 160 80Z" fill="url(#g)" opacity="0.55"/></svg>)svg";
// The adjacent literals join into one text without line breaks, so a space needed at a seam is
// part of a literal, as before `stroke`. The `svg` delimiter is required: the text contains a
// closing bracket followed by a quote, as in the gradient references, which would end a plain raw
// string.
constexpr std::string_view kMenuFlourishSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 140 180">)svg"
    R"svg(<defs><linearGradient id="g" x1="1" y1="1" x2="0" y2="0">)svg"
    R"svg(<stop offset="0" stop-color="#D63384"/><stop offset="1" stop-color="#FBD3E6"/></linearGradient></defs>)svg"
    R"svg(<path d="M135 175C80 170 40 130 45 85C50 45 95 35 105 65C112 88 85 100 72 86" fill="none")svg"
    R"svg( stroke="url(#g)" stroke-width="5" stroke-linecap="round"/>)svg"
    R"svg(<path d="M130 120C105 118 88 100 92 80" fill="none" stroke="url(#g)" stroke-width="3")svg"
    R"svg( stroke-linecap="round"/><circle cx="72" cy="86" r="5" fill="url(#g)"/></svg>)svg";
// The gradient runs from left to right with the same light pink at both ends and the dark one in
// the middle, to suit the mirrored curves.
constexpr std::string_view kCalendarScrollworkSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 210">)svg"
    R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0">)svg"
    R"svg(<stop offset="0" stop-color="#F4A6C9"/><stop offset="0.5" stop-color="#D63384"/>)svg"
    R"svg(<stop offset="1" stop-color="#F4A6C9"/></linearGradient></defs>)svg"
    R"svg(<path d="M8 30C70 80 120 0 160 50C200 0 250 80 312 30" fill="none" stroke="url(#g)" stroke-width="5")svg"
    R"svg( stroke-linecap="round"/>)svg"
    R"svg(<path d="M60 60C100 100 140 60 160 95C180 60 220 100 260 60" fill="none" stroke="url(#g)")svg"
    R"svg( stroke-width="3" stroke-linecap="round" opacity="0.75"/>)svg"
    R"svg(<circle cx="160" cy="50" r="7" fill="url(#g)"/></svg>)svg";
// The gradient starts at the lower right, where both strokes begin, and fades towards the upper
// left.
constexpr std::string_view kCalendarFlourishSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 240 260">)svg"
    R"svg(<defs><linearGradient id="g" x1="1" y1="1" x2="0" y2="0">)svg"
    R"svg(<stop offset="0" stop-color="#C2256F"/><stop offset="1" stop-color="#FCE0EE"/></linearGradient></defs>)svg"
    R"svg(<path d="M235 255C140 250 60 190 70 120C78 60 150 45 165 95C175 130 135 150 115 128" fill="none")svg"
    R"svg( stroke="url(#g)" stroke-width="6" stroke-linecap="round"/>)svg"
    R"svg(<path d="M230 190C190 186 160 160 166 130" fill="none" stroke="url(#g)" stroke-width="3.5")svg"
    R"svg( stroke-linecap="round"/><circle cx="115" cy="128" r="6" fill="url(#g)"/></svg>)svg";
// In path data a minus sign can separate two numbers, so "5.4-2.3" means 5.4 and -2.3.
constexpr std::string_view kHeartSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M12 22 2.9 13C-3.7 5.8 5.4-2.3 12 4.8 18.6-2.3 27.7 5.8 21.1 13Z" fill="currentColor"/></svg>)svg";
// Capital letters take absolute points and the small `c` relative ones. From (24, 12) the relative
// curve ends at (12, 24), and the next goes on to (0, 12), which closes a four-pointed shape.
constexpr std::string_view kSparkleSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M12 0C14.4 8.4 15.6 9.6 24 12c-8.4 2.4-9.6 3.6-12 12C9.6 15.6 8.4 14.4 0 12 8.4 9.6 9.6 8.4 12 0Z")svg"
    R"svg( fill="currentColor"/></svg>)svg";
// The outline is centred on the path and adds 0.65 on each side. The right tip at x = 22 therefore
// reaches 22.65 and stays within the view box of 24.
constexpr std::string_view kStarSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M12 1.5l3.09 6.26 6.91 1-5 4.87 1.18 6.88L12 17.27l-6.18 3.24L7 13.63 2 8.76l6.91-1z")svg"
    R"svg( fill="#ffd23f" stroke="#a96f00" stroke-width="1.3" stroke-linejoin="round"/></svg>)svg";

// The size repeats the view box of the SVG text, so the two must be changed together. The name is
// the key for `find_theme_graphic` and must be unique, as the first match wins.
constexpr ThemeGraphic kMenuScrollwork{"super-pink-menu-scrollwork", kMenuScrollworkSvg, 320, 210};
constexpr ThemeGraphic kMenuFlourish{"super-pink-menu-flourish", kMenuFlourishSvg, 140, 180};
constexpr ThemeGraphic kCalendarScrollwork{"super-pink-calendar-scrollwork", kCalendarScrollworkSvg, 320,
                                           210};
constexpr ThemeGraphic kCalendarFlourish{"super-pink-calendar-flourish", kCalendarFlourishSvg, 240, 260};
constexpr ThemeGraphic kHeart{"super-pink-range-heart", kHeartSvg, 24, 24};
constexpr ThemeGraphic kSparkle{"super-pink-range-sparkle", kSparkleSvg, 24, 24};
constexpr ThemeGraphic kStar{"super-pink-range-star", kStarSvg, 24, 24};

// Holds pointers to the same objects that the ornaments and markers use, so a graphic found by
// name has the same address as the one in a theme record. A graphic left out here can be drawn by
// a theme but not found by name.
constexpr const ThemeGraphic* kGraphics[] = {
    &kMenuScrollwork, &kMenuFlourish, &kCalendarScrollwork, &kCalendarFlourish, &kHeart, &kSparkle, &kStar};

// Shared by all four ornament entries: white, with an opacity of 0.64.
constexpr std::array<float, 4> kOrnamentTint = {1.0f, 1.0f, 1.0f, 0.64f};

// The sizes repeat those of the graphics, which keeps their proportions. As a namespace constant
// the table lives as long as the program, so the lists in a theme record can refer to it.
constexpr ThemeOrnament kMenuOrnaments[] = {
    {&kMenuScrollwork, 320, 210, 0.5f, 0.0f, kOrnamentTint, 1},
    {&kMenuFlourish, 140, 180, 1.0f, 1.0f, kOrnamentTint, 1},
};
constexpr ThemeOrnament kCalendarOrnaments[] = {
    {&kCalendarScrollwork, 320, 210, 0.5f, 0.0f, kOrnamentTint, 1},
    {&kCalendarFlourish, 240, 260, 1.0f, 1.0f, kOrnamentTint, 1},
};
// Uses the same table that super_pink has as its secondary graphics, so an edit there changes both
// places.
constexpr PageOrnaments kPageOrnaments[] = {{"calendars", OrnamentList{kCalendarOrnaments}}};

constexpr std::uint32_t kAccentOverride = 0xD63384;

}  // namespace

// Built on the first call, which C++ guards against concurrent callers, and kept until the program
// ends. Later calls return the same object, so a theme record can hold its address.
const RangeMarkerSet& super_pink_range_markers() {
  static const RangeMarkerSet set = [] {
    RangeMarkerSet s;
    s.index_list = {1, 3, 5};
    // Hearts and sparkles alternate, each entry with a colour of its own. Two SVG texts serve all
    // six because they draw in the current colour.
    const std::pair<const ThemeGraphic*, std::uint32_t> markers[6] = {
        {&kHeart, 0xD82C70},   {&kSparkle, 0xD05C05}, {&kHeart, 0xA07800},
        {&kSparkle, 0x16834A}, {&kHeart, 0x1976D2},   {&kSparkle, 0x8747CC},
    };
    for (std::size_t i = 0; i < 6; ++i)
      s.markers[i] = RangeMarker{markers[i].first, srgb_hex_to_linear(markers[i].second), 6, 6, 0.5f, 0.5f, true};
    s.star = &kStar;
    s.width = 24;
    s.height = 24;
    s.anchor_x = 0.5f;
    s.anchor_y = 0.5f;
    // Plain white, as the star's SVG names its own fill and outline.
    s.tint = Rgba{1, 1, 1, 1};
    s.flag = true;
    s.marker_spin = 0.7f;
    return s;
  }();
  return set;
}

// Compares whole names, case included, and returns nullptr for an unknown one, so callers have to
// check the result. The graphic found is a constant that nobody has to free.
const ThemeGraphic* find_theme_graphic(std::string_view name) {
  for (const ThemeGraphic* graphic : kGraphics) {
    if (graphic->name == name) return graphic;
  }
  return nullptr;
}

ThemeSnapshot theme_snapshot_for(AppTheme theme) {
  auto index = static_cast<std::size_t>(theme);
  // A value outside the enum, say 9, falls back to classic_light, and a negative one becomes a
  // huge index and does the same. From here on `index` fits every per-theme table.
  if (index >= kThemes) index = static_cast<std::size_t>(AppTheme::ClassicLight);
  ThemeSnapshot t;
  // Returns pointers to fields of `t`, so the loop writes straight into the record that is being
  // built.
  auto colours = theme_colours(t);
  // The number of fields sets the bound and the table is read without a check, so the table must
  // have at least as many rows. The three loops below depend on the same match.
  for (std::size_t i = 0; i < colours.size(); ++i) *colours[i] = kOwnColours[i][index];
  auto packed = theme_packed_colours(t);
  for (std::size_t i = 0; i < packed.size(); ++i) *packed[i] = PackedColour::from_hex(kPacked[i][index]);
  auto metrics = theme_metrics(t);
  for (std::size_t i = 0; i < metrics.size(); ++i) *metrics[i] = kMetrics[i];
  auto tints = theme_tints(t);
  for (std::size_t i = 0; i < tints.size(); ++i) *tints[i] = kTints[index][i];

  // Sets the decoration to empty for every theme first, so the branch below has to name just what
  // super_pink adds.
  t.graphics_primary = {};
  t.graphics_secondary = {};
  t.page_ornaments = {};
  t.range_markers = {};
  t.posts_accent = OptionalColour{false, Rgba{0, 0, 0, 1}};
  t.posts_accent_alt = t.posts_accent;
  // Tests the corrected index and not the argument, so an out-of-range value is treated as
  // classic_light here as well.
  if (static_cast<AppTheme>(index) == AppTheme::SuperPink) {
    t.graphics_primary = OrnamentList{kMenuOrnaments};
    t.graphics_secondary = OrnamentList{kCalendarOrnaments};
    t.page_ornaments = StaticList<PageOrnaments>{kPageOrnaments};
    // The address stays valid because the marker set is a function-local static.
    t.range_markers = RangeMarkerRef{&super_pink_range_markers()};
    // Goes through `srgb_hex_to_linear`, unlike the table colours, so this pink and the same
    // hexadecimal value in a table would give different numbers.
    t.posts_accent = OptionalColour{true, srgb_hex_to_linear(kAccentOverride)};
    t.posts_accent_alt = t.posts_accent;
  }
  return t;
}

// The variant is carried along unchanged and has no influence on the snapshot.
AppThemeBuild build_app_theme(AppTheme theme, std::uint8_t variant) {
  return AppThemeBuild{theme_snapshot_for(theme), variant};
}

}  // namespace daxo_app_shared::appthemes
