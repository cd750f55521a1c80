// JPEG and PNG encoders. libjpeg and libpng report errors by longjmp, so
// their calls live in frames that hold no object with a destructor.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorrel_image_processing/processing.hpp"

namespace daxo::quorrel_image_processing {
namespace {

// pub must stay the first member: libjpeg hands back only a pointer to it, and jpeg_on_error casts
// that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg requires that error_exit does not return, so the text is formatted first and control
  // then goes back to the setjmp in jpeg_encode_core.
  longjmp(err->jump, 1);
}
void jpeg_on_message(j_common_ptr, int) {}

struct JpegEncode {
  jpeg_compress_struct cinfo;
  JpegError err;
  bool created;
  unsigned char* out;  // malloc'd by libjpeg
  unsigned long out_len;
};

// State that must outlive a jump is kept in *e, which the caller owns, so encode_jpeg_rgba can
// still read the message after a false return.
bool jpeg_encode_core(JpegEncode* e, const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, int quality) {
  // The error manager and the jump point must both be ready before jpeg_create_compress, which can
  // itself report an error.
  e->cinfo.err = jpeg_std_error(&e->err.pub);
  e->err.pub.error_exit = jpeg_on_error;
  e->err.pub.emit_message = jpeg_on_message;
  if (setjmp(e->err.jump)) return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  jpeg_mem_dest(&e->cinfo, &e->out, &e->out_len);
  e->cinfo.image_width = w;
  e->cinfo.image_height = h;
  e->cinfo.input_components = 4;
  e->cinfo.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped: RGB with alpha dropped
  jpeg_set_defaults(&e->cinfo);
  // jpeg_set_defaults reads in_color_space and resets the other parameters, so it comes first.
  // Choosing YCbCr sets two by two sampling for luma, and the loop below puts it back to one,
  // which keeps chroma at full resolution.
  jpeg_set_colorspace(&e->cinfo, JCS_YCbCr);
  jpeg_set_quality(&e->cinfo, quality, TRUE);  // baseline tables (entries up to 255)
  for (int c = 0; c < 3; ++c) {
    e->cinfo.comp_info[c].h_samp_factor = 1;
    e->cinfo.comp_info[c].v_samp_factor = 1;
  }
  e->cinfo.optimize_coding = FALSE;  // the standard Huffman tables
  e->cinfo.write_JFIF_header = TRUE;
  e->cinfo.density_unit = 0;
  e->cinfo.X_density = 1;
  e->cinfo.Y_density = 1;
  e->cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&e->cinfo, TRUE);
  // The library advances next_scanline itself, so it serves as both loop condition and row index.
  // With w = 100, row 3 starts at byte 1200.
  while (e->cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(rgba + static_cast<std::size_t>(e->cinfo.next_scanline) * w * 4);
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

struct PngEncode {
  std::vector<std::uint8_t>* out;
  char error[256];
  png_structp png;
  png_infop info;
};

// Appends each chunk libpng emits. The vector belongs to the frame of encode_png_rgba, so a jump
// out of the encoder does not skip its destructor.
void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* e = static_cast<PngEncode*>(png_get_io_ptr(png));
  e->out->insert(e->out->end(), data, data + n);
}
void png_flush_none(png_structp) {}
void png_on_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngEncode*>(png_get_error_ptr(png));
  std::snprintf(e->error, sizeof e->error, "%s", message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}
void png_on_warning(png_structp, png_const_charp) {}

bool png_encode_core(PngEncode* e, png_bytep* rows, std::uint32_t w, std::uint32_t h) {
  e->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, e, png_on_error, png_on_warning);
  if (e->png != nullptr) e->info = png_create_info_struct(e->png);
  if (e->png == nullptr || e->info == nullptr) {
    std::snprintf(e->error, sizeof e->error, "out of memory");
    return false;
  }
  // The jump buffer is reached through the png struct, so it can be set only once creation has
  // succeeded; creation failures come back as null and are handled above.
  if (setjmp(png_jmpbuf(e->png))) return false;
  png_set_write_fn(e->png, e, png_write_bytes, png_flush_none);
  png_set_IHDR(e->png, e->info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(e->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(e->png, Z_BEST_SPEED);
  png_write_info(e->png, e->info);
  png_write_image(e->png, rows);
  png_write_end(e->png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rgba(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                   std::uint32_t h, int quality) {
  if (rgba.size() != static_cast<std::uint64_t>(w) * h * 4) return make_error_static("JPEG encode failed: pixel buffer size mismatch");
  JpegEncode e{};
  const bool ok = jpeg_encode_core(&e, rgba.data(), w, h, std::clamp(quality, 1, 100));
  // Starts as the failure and is replaced on success. The bytes are copied out before the free
  // below, which is separate because jpeg_destroy_compress does not release the output buffer.
  Result<std::vector<std::uint8_t>> result = make_error_owned(std::string("JPEG encode failed: ") + e.err.message);
  if (ok) result = std::vector<std::uint8_t>(e.out, e.out + e.out_len);
  if (e.created) jpeg_destroy_compress(&e.cinfo);
  std::free(e.out);
  return result;
}

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                  std::uint32_t h) {
  if (rgba.size() != static_cast<std::uint64_t>(w) * h * 4) return make_error_static("PNG encode failed: pixel buffer size mismatch");
  std::vector<std::uint8_t> out;
  // Row pointers are built here since a vector inside png_encode_core could lose its destructor
  // call to a longjmp.
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * w * 4);
  PngEncode e{};
  e.out = &out;
  const bool ok = png_encode_core(&e, rows.data(), w, h);
  if (e.png != nullptr) png_destroy_write_struct(&e.png, e.info != nullptr ? &e.info : nullptr);
  if (!ok) return make_error_owned(std::string("PNG encode failed: ") + e.error);
  return out;
}

}  // namespace daxo::quorrel_image_processing
