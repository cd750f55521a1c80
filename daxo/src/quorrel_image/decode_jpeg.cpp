// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so its calls
// live in `jpeg_begin` and `jpeg_finish`, frames holding no object with a
// destructor; the caller owns the buffers and destroys the decoder.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorrel_image/decoders.hpp"

namespace daxo::quorrel_image::detail {
namespace {

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegContext {
  jpeg_decompress_struct cinfo;
  JpegError err;
  bool created;
  std::uint32_t width, height;
  bool cmyk, inverted;
  JOCTET* icc;  // malloc'd by libjpeg
  unsigned int icc_len;
  std::uint8_t* scratch;  // one CMYK row, malloc'd
};

void jpeg_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void jpeg_on_message(j_common_ptr, int) {}

bool jpeg_begin(JpegContext* ctx, const std::uint8_t* data, std::size_t size, std::uint64_t budget) {
  ctx->cinfo.err = jpeg_std_error(&ctx->err.pub);
  ctx->err.pub.error_exit = jpeg_on_error;
  ctx->err.pub.emit_message = jpeg_on_message;
  if (setjmp(ctx->err.jump)) return false;
  jpeg_create_decompress(&ctx->cinfo);
  ctx->created = true;
  ctx->cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(budget, 0x7fffffff));
  jpeg_mem_src(&ctx->cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&ctx->cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&ctx->cinfo, TRUE);
  ctx->width = ctx->cinfo.image_width;
  ctx->height = ctx->cinfo.image_height;
  if (!jpeg_read_icc_profile(&ctx->cinfo, &ctx->icc, &ctx->icc_len)) {
    ctx->icc = nullptr;
    ctx->icc_len = 0;
  }
  const J_COLOR_SPACE space = ctx->cinfo.jpeg_color_space;
  ctx->cmyk = space == JCS_CMYK || space == JCS_YCCK;
  // Photoshop's CMYK JPEGs (with an Adobe marker) store the inks inverted.
  ctx->inverted = ctx->cmyk && ctx->cinfo.saw_Adobe_marker;
  ctx->cinfo.out_color_space = ctx->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

// Decodes rows [first, first + count) into `pixels` (count rows). A band that
// ends above the last row stops there: the decoder is aborted, not finished,
// since libjpeg refuses to finish with rows unread.
bool jpeg_finish(JpegContext* ctx, std::uint8_t* pixels, std::uint64_t budget_left, std::uint32_t first,
                 std::uint32_t count) {
  if (setjmp(ctx->err.jump)) return false;
  j_decompress_ptr cinfo = &ctx->cinfo;
  cinfo->mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(budget_left, 0x7fffffff));
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != ctx->width || cinfo->output_height != ctx->height ||
      cinfo->output_components != 4) {
    std::snprintf(ctx->err.message, sizeof ctx->err.message, "unexpected output layout");
    return false;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(ctx->width) * 4;
  if (ctx->cmyk) {
    ctx->scratch = static_cast<std::uint8_t*>(std::malloc(row_bytes));
    if (ctx->scratch == nullptr) {
      std::snprintf(ctx->err.message, sizeof ctx->err.message, "out of memory");
      return false;
    }
  }
  if (first > 0 && jpeg_skip_scanlines(cinfo, first) != first) {
    std::snprintf(ctx->err.message, sizeof ctx->err.message, "could not skip to row %u", first);
    return false;
  }
  const std::uint32_t end = first + count;
  while (cinfo->output_scanline < end) {
    std::uint8_t* out = pixels + row_bytes * (cinfo->output_scanline - first);
    JSAMPROW row = ctx->cmyk ? ctx->scratch : out;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    if (ctx->cmyk) {
      for (std::uint32_t x = 0; x < ctx->width; ++x) {
        const std::uint8_t* p = ctx->scratch + x * 4;
        const unsigned k = ctx->inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned ink = ctx->inverted ? p[c] : 255u - p[c];
          out[x * 4 + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
        }
        out[x * 4 + 3] = 255;
      }
    }
  }
  if (end < cinfo->output_height)
    jpeg_abort_decompress(cinfo);
  else
    jpeg_finish_decompress(cinfo);
  return true;
}

struct JpegCleanup {
  JpegContext& ctx;
  ~JpegCleanup() {
    if (ctx.created) jpeg_destroy_decompress(&ctx.cinfo);
    std::free(ctx.icc);
    std::free(ctx.scratch);
  }
};

}  // namespace

Result<RawDecode> decode_jpeg_rows(std::span<const std::uint8_t> bytes, const DecodeBudget& budget,
                                   const RowPicker& rows) {
  JpegContext ctx{};
  JpegCleanup cleanup{ctx};
  if (!jpeg_begin(&ctx, bytes.data(), bytes.size(), budget.budget))
    return make_error_owned(std::string("JPEG decode failed: ") + ctx.err.message);
  // The whole picture must fit the limits even when only a band is decoded,
  // so that a crop accepts exactly the files a full decode accepts.
  if (Status size = check_decode_size(ctx.width, ctx.height, 4, budget); !size.ok())
    return make_error_with_context("JPEG decode failed", size.error());
  std::uint32_t first = 0, count = ctx.height;
  if (rows) {
    const auto [want_first, want_count] = rows(ctx.width, ctx.height);
    first = std::min(want_first, ctx.height - 1);
    count = std::clamp<std::uint32_t>(want_count, 1, ctx.height - first);
  }
  RawDecode raw;
  raw.image.width = ctx.width;
  raw.image.height = count;
  raw.first_row = first;
  raw.full_height = ctx.height;
  const std::uint64_t image_bytes = static_cast<std::uint64_t>(ctx.width) * count * 4;
  raw.image.rgba.resize(static_cast<std::size_t>(image_bytes));
  // libjpeg's own allocations (coefficient buffers of progressive files) get
  // what the image leaves of the budget.
  if (!jpeg_finish(&ctx, raw.image.rgba.data(), budget.budget - image_bytes, first, count))
    return make_error_owned(std::string("JPEG decode failed: ") + ctx.err.message);
  if (ctx.icc != nullptr) raw.icc.assign(ctx.icc, ctx.icc + ctx.icc_len);
  return raw;
}

Result<RawDecode> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeBudget& budget) {
  return decode_jpeg_rows(bytes, budget, RowPicker{});
}

}  // namespace daxo::quorrel_image::detail
