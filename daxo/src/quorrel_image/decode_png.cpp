// PNG through libpng. libpng reports errors by longjmp, so every libpng call
// lives in `png_begin` or `png_finish`, frames holding no object with a
// destructor; the caller owns the buffers and frees libpng's state.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "quorrel_image/decoders.hpp"

namespace daxo::quorrel_image::detail {
namespace {

struct PngContext {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  std::uint64_t budget;
  bool too_large;
  char error[256];
  png_structp png;
  png_infop info;
  std::uint32_t width, height;
  std::uint8_t* icc;  // malloc'd
  std::size_t icc_len;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (n > ctx->size - ctx->pos) png_error(png, "file truncated");
  std::memcpy(out, ctx->data + ctx->pos, n);
  ctx->pos += n;
}

void png_on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->error, sizeof ctx->error, "%s", message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Reads the header and the profile and sets the RGBA8 transforms. No C++
// objects with destructors in this frame.
bool png_begin(PngContext* ctx) {
  ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, png_on_error, png_on_warning);
  if (ctx->png != nullptr) ctx->info = png_create_info_struct(ctx->png);
  if (ctx->png == nullptr || ctx->info == nullptr) {
    std::snprintf(ctx->error, sizeof ctx->error, "out of memory");
    return false;
  }
  png_structp png = ctx->png;
  png_infop info = ctx->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, ctx, png_read_bytes);
  // Caps of libpng's own: side lengths, ancillary chunk sizes and counts.
  png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
  png_set_chunk_malloc_max(png, 16u << 20);
  png_set_chunk_cache_max(png, 1000);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  ctx->width = w;
  ctx->height = h;
  // Before libpng sizes its row buffers: the image plus two rows of up to
  // 8 bytes a pixel must fit the budget.
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
  if (w == 0 || h == 0 || pixels > kMaxImagePixels || pixels * 4 + static_cast<std::uint64_t>(w) * 16 > ctx->budget) {
    ctx->too_large = true;
    return false;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) != 0 && profile_len > 0) {
    ctx->icc = static_cast<std::uint8_t*>(std::malloc(profile_len));
    if (ctx->icc != nullptr) {
      std::memcpy(ctx->icc, profile, profile_len);
      ctx->icc_len = profile_len;
    }
  }
  png_set_expand(png);  // palette and low-bit grey to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) png_error(png, "unexpected row layout");
  return true;
}

// Reads the pixels into the caller's rows. No C++ objects with destructors.
bool png_finish(PngContext* ctx, png_bytep* rows) {
  if (setjmp(png_jmpbuf(ctx->png))) return false;
  png_read_image(ctx->png, rows);
  return true;
}

struct PngCleanup {
  PngContext& ctx;
  ~PngCleanup() {
    if (ctx.png != nullptr) png_destroy_read_struct(&ctx.png, ctx.info != nullptr ? &ctx.info : nullptr, nullptr);
    std::free(ctx.icc);
  }
};

}  // namespace

Result<RawDecode> decode_png(std::span<const std::uint8_t> bytes, const DecodeBudget& budget) {
  PngContext ctx{};
  ctx.data = bytes.data();
  ctx.size = bytes.size();
  ctx.budget = budget.budget;
  PngCleanup cleanup{ctx};
  if (!png_begin(&ctx)) {
    if (!ctx.too_large) return make_error_owned(std::string("PNG decode failed: ") + ctx.error);
    Status size = check_decode_size(ctx.width, ctx.height, 4, budget);
    return make_error_with_context("PNG decode failed",
                                   size.ok() ? make_error_static("image rows exceed the decode limit") : size.error());
  }
  RawDecode raw;
  raw.image.width = ctx.width;
  raw.image.height = ctx.height;
  raw.image.rgba.resize(static_cast<std::size_t>(ctx.width) * ctx.height * 4);
  std::vector<png_bytep> rows(ctx.height);
  for (std::uint32_t y = 0; y < ctx.height; ++y) rows[y] = raw.image.rgba.data() + static_cast<std::size_t>(y) * ctx.width * 4;
  if (!png_finish(&ctx, rows.data())) return make_error_owned(std::string("PNG decode failed: ") + ctx.error);
  if (ctx.icc != nullptr) raw.icc.assign(ctx.icc, ctx.icc + ctx.icc_len);
  return raw;
}

}  // namespace daxo::quorrel_image::detail
