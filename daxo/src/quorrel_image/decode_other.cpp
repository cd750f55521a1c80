// WebP (libwebp), GIF's first frame (giflib), TIFF (libtiff) and BMP (our own
// reader of uncompressed and bit-field files).
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorrel_image/decoders.hpp"
#include "quorrel_image/exif.hpp"

namespace daxo::quorrel_image::detail {

// The chunk's bytes are copied, so the profile does not depend on `bytes` staying alive. An empty
// chunk gives an empty vector.
std::vector<std::uint8_t> webp_icc_profile(std::span<const std::uint8_t> bytes) {
  const auto chunk = webp_chunk(bytes, "ICCP");
  return {chunk.begin(), chunk.end()};
}

// Decodes in two steps: the header alone gives the dimensions, and the pixel buffer is allocated
// only once these have passed the size check.
Result<RawDecode> decode_webp(std::span<const std::uint8_t> bytes, const DecodeBudget& budget) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return make_error_static("WebP decode failed: invalid header");
  // libwebp reports dimensions as signed ints, so this test has to come before the casts to
  // unsigned below.
  if (features.width <= 0 || features.height <= 0) return make_error_static("WebP decode failed: image has no pixels");
  // libwebp keeps up to a second picture's worth of work buffers (lossless).
  if (Status size = check_decode_size(static_cast<std::uint32_t>(features.width),
                                      static_cast<std::uint32_t>(features.height), 8, budget);
      !size.ok())
    return make_error_with_context("WebP decode failed", size.error());
  RawDecode raw;
  raw.image.width = static_cast<std::uint32_t>(features.width);
  raw.image.height = static_cast<std::uint32_t>(features.height);
  raw.image.rgba.resize(static_cast<std::size_t>(raw.image.width) * raw.image.height * 4);
  // libwebp writes straight into the image buffer. The last argument is the row stride in bytes;
  // rows are tightly packed, so it is width * 4.
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), raw.image.rgba.data(), raw.image.rgba.size(),
                         static_cast<int>(raw.image.width * 4)) == nullptr)
    return make_error_static("WebP decode failed: corrupt or truncated data");
  raw.icc = webp_icc_profile(bytes);
  return raw;
}

// ---------------------------------------------------------------- GIF

namespace {
// Read cursor over the input. `gif_read` keeps `pos` at or below `data.size()`, which its
// subtraction relies on. giflib holds a pointer to this object, so it must outlive the GIF handle.
struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // A negative count would turn into a huge size in the cast below.
  if (n <= 0) return 0;
  // Near the end of the data fewer than `n` bytes are copied, and the short count tells giflib
  // that the input ran out.
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

// GifErrorString returns null for codes it doesn't know, and building a std::string from null is
// undefined, hence the substitute text.
Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return make_error_owned(std::string("GIF decode failed: ") + (text != nullptr ? text : "unknown error"));
}

// Closes the handle on every return path of `decode_gif`. The close status is dropped because the
// result is already settled by then.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored = 0;
    if (gif != nullptr) DGifCloseFile(gif, &ignored);
  }
};
}  // namespace

// Walks the records up to the first image, draws it onto a transparent canvas of the logical
// screen's size, and returns without reading later frames.
Result<RawDecode> decode_gif(std::span<const std::uint8_t> bytes, const DecodeBudget& budget) {
  GifSource source{bytes};
  int code = 0;
  // DGifOpen already reads the screen descriptor through `gif_read`, so SWidth and SHeight are set
  // when it returns.
  GifFileType* gif = DGifOpen(&source, gif_read, &code);
  if (gif == nullptr) return gif_error(code);
  GifCloser closer{gif};
  const std::uint32_t cw = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const std::uint32_t ch = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (cw == 0 || ch == 0) return make_error_static("GIF decode failed: image has no pixels");
  if (Status size = check_decode_size(cw, ch, 4, budget); !size.ok())
    return make_error_with_context("GIF decode failed", size.error());
  // -1 means no transparent colour. Pixel indices are unsigned bytes, so none can equal it.
  int transparent = -1;
  // Leaves only by returning: with the first image, on a giflib error, or at the terminator
  // record.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return make_error_static("GIF decode failed: no image in file");
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return gif_error(gif->Error);
      // ext[0] is the length of the sub-block and its data starts at ext + 1. A graphics control
      // block comes before the image it describes, so the last one read ahead of the first frame
      // sets the transparent index.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed, or the next DGifGetRecordType would start in
      // the middle of the extension. giflib sets `ext` to null after the last one.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return make_error_static("GIF decode failed: no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return make_error_static("GIF decode failed: empty frame");
    RawDecode raw;
    raw.image.width = cw;
    raw.image.height = ch;
    raw.image.rgba.assign(static_cast<std::size_t>(cw) * ch * 4, 0);  // outside the frame: transparent
    // Holds one row of the frame, not of the canvas: the frame may be wider than the canvas and
    // DGifGetLine delivers desc.Width indices.
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    const int h = desc.Height;
    // Interlaced frames deliver rows in four passes.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(h));
    if (desc.Interlace) {
      // For h = 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. In a short
      // frame a pass whose start is at or past h adds nothing.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Rows form one compressed stream, so a row must be read even when it falls outside the
      // canvas; the clipping comes after.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
      const long long cy = static_cast<long long>(desc.Top) + y;
      if (cy < 0 || cy >= ch) continue;
      std::uint8_t* out = raw.image.rgba.data() + static_cast<std::size_t>(cy) * cw * 4;
      for (int x = 0; x < desc.Width; ++x) {
        // Clips each pixel by its canvas position. With Left = 5 and a canvas 8 wide, frame
        // columns 0 to 2 land on 5 to 7 and the rest are dropped.
        const long long cx = static_cast<long long>(desc.Left) + x;
        if (cx < 0 || cx >= cw) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // Skipped pixels keep the zero fill and stay transparent. The ColorCount test also keeps
        // the lookup inside tables with fewer entries than the index can express.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* p = out + cx * 4;
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    return raw;
  }
}

// ---------------------------------------------------------------- TIFF

namespace {
// State shared by the libtiff callbacks: a read cursor and the first error message. Unlike in
// `GifSource`, a seek may leave `pos` past the end of the data.
struct TiffSource {
  std::span<const std::uint8_t> data;
  toff_t pos = 0;
  std::string error;
};

tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  // Checking `pos` first keeps the subtraction below from wrapping after a seek beyond the end.
  if (n <= 0 || s->pos >= s->data.size()) return 0;
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, take);
  s->pos += take;
  return static_cast<tsize_t>(take);
}
// The source is read-only, so a write reports failure.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->data.size();
  // Tests for overflow by subtraction, since base + off could itself wrap. A refused seek leaves
  // `pos` unchanged.
  if (off > ~static_cast<toff_t>(0) - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}
// Nothing to release: the bytes belong to the caller of `decode_tiff`.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff goes through `tiff_read` and
// `tiff_seek`.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  // Only the first message is kept, since later ones may just be consequences of it. Text beyond
  // 511 characters is cut off.
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
  }
  return 1;  // handled: nothing on stderr
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Members stay null until their resource exists, so an early return releases just what was
// acquired. TIFFClose calls back with the `TiffSource`, so that object must be declared before the
// closer.
struct TiffCloser {
  TIFF* tif = nullptr;
  TIFFOpenOptions* options = nullptr;
  TIFFRGBAImage* img = nullptr;
  ~TiffCloser() {
    if (img != nullptr) TIFFRGBAImageEnd(img);
    if (tif != nullptr) TIFFClose(tif);
    if (options != nullptr) TIFFOpenOptionsFree(options);
  }
};

// Prefers the message captured by `tiff_on_error`; `fallback` is used when libtiff failed without
// reporting one.
Error tiff_error(const TiffSource& s, const char* fallback) {
  return make_error_owned(std::string("TIFF decode failed: ") + (s.error.empty() ? fallback : s.error));
}
}  // namespace

Result<RawDecode> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeBudget& budget) {
  TiffSource source{bytes, 0, {}};
  TiffCloser closer;
  closer.options = TIFFOpenOptionsAlloc();
  if (closer.options == nullptr) return make_error_static("TIFF decode failed: out of memory");
  // libtiff's own cap on each of its allocations, and per-call error capture.
  TIFFOpenOptionsSetMaxSingleMemAlloc(closer.options, static_cast<tmsize_t>(budget.budget / 2));
  // The handlers go into the options before the open call, so that errors raised while opening are
  // captured too.
  TIFFOpenOptionsSetErrorHandlerExtR(closer.options, tiff_on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(closer.options, tiff_on_warning, &source);
  // In the mode string, "r" opens for reading and "m" turns off memory mapping, in line with
  // `tiff_map`.
  closer.tif = TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                 tiff_map, tiff_unmap, closer.options);
  if (closer.tif == nullptr) return tiff_error(source, "not a readable TIFF file");
  std::uint32_t w = 0, h = 0;
  // A missing tag leaves the variable at 0, and the test below then rejects the file.
  TIFFGetField(closer.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(closer.tif, TIFFTAG_IMAGELENGTH, &h);
  if (w == 0 || h == 0) return make_error_static("TIFF decode failed: image has no pixels");
  // The strip or tile buffer of libtiff comes on top of the image.
  if (Status size = check_decode_size(w, h, 4, DecodeBudget{budget.budget / 2}); !size.ok())
    return make_error_with_context("TIFF decode failed", size.error());
  char message[1024] = {};
  if (!TIFFRGBAImageOK(closer.tif, message)) return make_error_owned(std::string("TIFF decode failed: ") + message);
  TIFFRGBAImage img{};
  // The 0 is libtiff's stop-on-error flag: conversion may go on past a strip or tile that fails to
  // read.
  if (!TIFFRGBAImageBegin(&img, closer.tif, 0, message)) return make_error_owned(std::string("TIFF decode failed: ") + message);
  closer.img = &img;
  // Rows in stored order: the EXIF step turns the picture upright later,
  // like every other format.
  img.req_orientation = img.orientation;
  RawDecode raw;
  raw.image.width = w;
  raw.image.height = h;
  raw.image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  if (!TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(raw.image.rgba.data()), w, h))
    return tiff_error(source, "corrupt or truncated data");
  // The raster is 0xAABBGGRR words (R, G, B, A bytes here) with alpha
  // premultiplied; the pipeline works on straight alpha.
  for (std::size_t i = 0; i + 4 <= raw.image.rgba.size(); i += 4) {
    std::uint8_t* p = raw.image.rgba.data() + i;
    const unsigned a = p[3];
    if (a == 255) continue;
    // Divides by alpha with rounding: a stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
    // The cap handles colours larger than their alpha, such as 200 at alpha 100, which would give
    // 510. Alpha 0 is set to black to avoid dividing by zero.
    for (int c = 0; c < 3; ++c) p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  // The profile memory belongs to libtiff and goes away with the handle, so it is copied before
  // `closer` runs.
  if (TIFFGetField(closer.tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc != nullptr && icc_len > 0) {
    const auto* p = static_cast<const std::uint8_t*>(icc);
    raw.icc.assign(p, p + icc_len);
  }
  return raw;
}

// ---------------------------------------------------------------- BMP

namespace {
// Little-endian read without a bounds check: the caller guarantees at + 4 <= b.size(). The casts
// keep the shift by 24 out of the sign bit of int.
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Little-endian like `rd32`; the caller guarantees at + 2 <= b.size().
std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Scales a bit-field value to 8 bits.
std::uint8_t field(std::uint32_t v, std::uint32_t mask) {
  // An empty mask has no set bit, so the search for the lowest one below would never stop.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const std::uint32_t m = mask >> shift;
  const std::uint64_t x = (v & mask) >> shift;
  // Rounds to nearest. With mask 0x7C00 the shift is 10 and m is 31, so a field of 16 gives (16 *
  // 255 + 15) / 31 = 132, and 31 gives exactly 255.
  return static_cast<std::uint8_t>((x * 255 + m / 2) / m);
}
}  // namespace

// Validates the header, masks, palette and pixel extent in turn before allocating the image, so
// the pixel loop can index the rows without further bounds checks.
Result<RawDecode> decode_bmp(std::span<const std::uint8_t> b, const DecodeBudget& budget) {
  if (b.size() < 26) return make_error_static("BMP decode failed: file truncated");
  const std::uint32_t data_offset = rd32(b, 10);
  const std::uint32_t header = rd32(b, 14);
  // Besides rejecting short headers, this proves that the file has at least 54 bytes, which covers
  // the fixed-offset reads below up to byte 49. The 26-byte check above keeps the subtraction from
  // wrapping.
  if (header < 40 || header > b.size() - 14) return make_error_static("BMP decode failed: unsupported header");
  const std::int32_t sw = static_cast<std::int32_t>(rd32(b, 18));
  const std::int32_t sh = static_cast<std::int32_t>(rd32(b, 22));
  const std::uint16_t bpp = rd16(b, 28);
  const std::uint32_t compression = rd32(b, 30);
  std::uint32_t colours = rd32(b, 46);
  if (sw <= 0 || sh == 0 || sh == INT32_MIN) return make_error_static("BMP decode failed: image has no pixels");
  // A negative height marks rows stored from the top down; the picture's height is its absolute
  // value.
  const bool top_down = sh < 0;
  const std::uint32_t w = static_cast<std::uint32_t>(sw);
  const std::uint32_t h = static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(sh) : sh);
  if (Status size = check_decode_size(w, h, 4, budget); !size.ok())
    return make_error_with_context("BMP decode failed", size.error());
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool has_alpha_mask = false;
  if (compression == 3 || compression == 6) {  // bit fields
    if (bpp != 16 && bpp != 32) return make_error_static("BMP decode failed: bit fields need 16 or 32 bits");
    // The masks sit at byte 54, either inside a header of 52 bytes or more or right behind a
    // 40-byte one.
    const std::size_t at = header >= 52 ? 54 : 14 + header;
    if (at + 12 > b.size()) return make_error_static("BMP decode failed: file truncated");
    masks[0] = rd32(b, at);
    masks[1] = rd32(b, at + 4);
    masks[2] = rd32(b, at + 8);
    if (header >= 56 || compression == 6) {
      if (at + 16 > b.size()) return make_error_static("BMP decode failed: file truncated");
      masks[3] = rd32(b, at + 12);
      // A zero alpha mask counts as no alpha. Otherwise `field` would return 0 for each pixel and
      // the whole picture would turn transparent.
      has_alpha_mask = masks[3] != 0;
    }
  } else if (compression != 0) {
    return make_error_static("BMP decode failed: compressed bitmaps are not supported");
  } else if (bpp == 16) {
    // Uncompressed 16-bit pixels use five bits per channel, with the top bit ignored.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    // The top byte has no mask here, so uncompressed 32-bit pixels come out opaque.
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  // After this test, `bpp <= 8` below can only mean 1, 4 or 8, the depths that use a palette.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return make_error_static("BMP decode failed: unsupported bit depth");
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    // Zero stands for a full table, and larger counts are cut to what an index can reach: 16
    // entries at 4 bits.
    if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
    const std::size_t at = 14 + header;
    if (at + static_cast<std::size_t>(colours) * 4 > b.size()) return make_error_static("BMP decode failed: file truncated");
    for (std::uint32_t i = 0; i < colours; ++i)
      palette.push_back({b[at + i * 4 + 2], b[at + i * 4 + 1], b[at + i * 4]});
  }
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits need 9 bytes, and (72 + 31) /
  // 32 * 4 gives 12.
  const std::uint64_t stride = (static_cast<std::uint64_t>(w) * bpp + 31) / 32 * 4;
  // The offset is compared first so that the subtraction cannot wrap.
  if (data_offset > b.size() || stride * h > b.size() - data_offset)
    return make_error_static("BMP decode failed: file truncated");
  RawDecode raw;
  raw.image.width = w;
  raw.image.height = h;
  raw.image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Output rows run from the top down, so in a bottom-up file output row 0 comes from the last
    // stored row, h - 1.
    const std::uint8_t* row = b.data() + data_offset + stride * (top_down ? y : h - 1 - y);
    std::uint8_t* out = raw.image.rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out + static_cast<std::size_t>(x) * 4;
      p[3] = 255;
      if (bpp <= 8) {
        const std::uint32_t bit = x * bpp;
        // The leftmost pixel is in the highest bits. At 4 bits, x = 0 shifts by 4 and takes the
        // high nibble; x = 1 shifts by 0 and takes the low one.
        const std::uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index < palette.size()) {
          p[0] = palette[index][0];
          p[1] = palette[index][1];
          p[2] = palette[index][2];
        } else {
          // The palette may have fewer entries than the index can express; such indices become
          // opaque black.
          p[0] = p[1] = p[2] = 0;
        }
      } else if (bpp == 24) {
        // Stored order is blue, green, red, so the channels are swapped.
        p[0] = row[x * 3 + 2];
        p[1] = row[x * 3 + 1];
        p[2] = row[x * 3];
      } else {
        const std::uint32_t v = bpp == 16 ? rd16({row, static_cast<std::size_t>(stride)}, x * 2)
                                          : rd32({row, static_cast<std::size_t>(stride)}, x * 4);
        p[0] = field(v, masks[0]);
        p[1] = field(v, masks[1]);
        p[2] = field(v, masks[2]);
        if (has_alpha_mask) p[3] = field(v, masks[3]);
      }
    }
  }
  return raw;
}

}  // namespace daxo::quorrel_image::detail
