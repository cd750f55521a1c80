#include "quorrel_image_colour/icc.hpp"

#include <lcms2.h>

#include <string>
#include <vector>

#include "quorrel_base/log.hpp"

namespace daxo::quorrel_image_colour {
namespace {

struct EngineErrors {
  std::string text;
};

void capture_engine_error(cmsContext ctx, cmsUInt32Number, const char* text) {
  auto* errors = static_cast<EngineErrors*>(cmsGetContextUserData(ctx));
  if (errors != nullptr && errors->text.empty() && text != nullptr) errors->text = text;
}

// Owns the lcms2 objects of one call.
struct Engine {
  EngineErrors errors;
  cmsContext ctx = nullptr;
  cmsHPROFILE input = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  Engine() {
    ctx = cmsCreateContext(nullptr, &errors);
    if (ctx != nullptr) cmsSetLogErrorHandlerTHR(ctx, capture_engine_error);
  }
  ~Engine() {
    if (transform != nullptr) cmsDeleteTransform(transform);
    if (input != nullptr) cmsCloseProfile(input);
    if (srgb != nullptr) cmsCloseProfile(srgb);
    if (ctx != nullptr) cmsDeleteContext(ctx);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  std::string error_text(const char* fallback) const { return errors.text.empty() ? fallback : errors.text; }
};

constexpr std::uint32_t kRgbSpace = cmsSigRgbData;    // 'RGB '
constexpr std::uint32_t kGreySpace = cmsSigGrayData;  // 'GRAY'

// The profile header's colour space field; 0 (no space) when the header is
// shorter than that (the engine refuses such a profile before this is asked).
std::uint32_t header_colour_space(std::span<const std::uint8_t> profile) {
  if (profile.size() < 20) return 0;
  return (std::uint32_t{profile[16]} << 24) | (std::uint32_t{profile[17]} << 16) |
         (std::uint32_t{profile[18]} << 8) | profile[19];
}

IccOutcome invalid(const std::string& reason) {
  DAXO_LOG(Warn, kColourLogTarget, "image colour: invalid/unsupported ICC profile: " + reason);
  return IccOutcome::Invalid;
}

}  // namespace

IccOutcome apply_icc_profile(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> profile) {
  Engine engine;
  if (engine.ctx == nullptr) return invalid("colour engine context could not be created");
  if (profile.empty()) return invalid("empty profile");
  engine.input = cmsOpenProfileFromMemTHR(engine.ctx, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (engine.input == nullptr) return invalid(engine.error_text("profile could not be parsed"));
  // The colour space as the header's number (big-endian at byte 16): a file
  // may hold any value, and one the engine's enumeration does not list must
  // never be held in that enumeration.
  const std::uint32_t space = header_colour_space(profile);
  if (space != kRgbSpace && space != kGreySpace) {
    DAXO_LOG(Warn, kColourLogTarget, "image colour: non-RGB/grey ICC profile unsupported; retaining decoder output");
    return IccOutcome::Unsupported;
  }
  engine.srgb = cmsCreate_sRGBProfileTHR(engine.ctx);
  if (engine.srgb == nullptr) return invalid(engine.error_text("sRGB profile could not be created"));
  const bool grey = space == kGreySpace;
  engine.transform = cmsCreateTransformTHR(engine.ctx, engine.input, grey ? TYPE_GRAYA_8 : TYPE_RGBA_8, engine.srgb,
                                           TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  if (engine.transform == nullptr) return invalid(engine.error_text("no transform to sRGB could be built"));

  // Row by row, in place: the only extra memory is one grey row.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> grey_row(grey ? static_cast<std::size_t>(width) * 2 : 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = rgba + row_bytes * y;
    if (grey) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + x * 4;
        grey_row[x * 2] = static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
        grey_row[x * 2 + 1] = p[3];
      }
      cmsDoTransform(engine.transform, grey_row.data(), row, width);
    } else {
      cmsDoTransform(engine.transform, row, row, width);
    }
  }
  return IccOutcome::Converted;
}

}  // namespace daxo::quorrel_image_colour
