/*
 * Builds small encoded pictures, orientation blocks and colour profiles in memory as test input.
 * The encoders take raw samples and return a complete file as Bytes, mostly by letting the
 * format's library write into memory, while BMP and the outer WebP container are assembled by
 * hand. Blocks from exif_block go into a finished JPEG or PNG through the insert functions, or
 * straight into encode_webp_lossless. The profile functions return serialised ICC data that fits
 * the icc inputs of the encoders. Each call is independent.
 */
#include "quorrel_image/test_fixtures.hpp"

#include <gif_lib.h>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <stdexcept>

namespace daxo::quorrel_image::test {

// Red ramps from left to right and green from top to bottom, so a flipped or turned picture is
// easy to tell from the original. Blue, and alpha unless opaque, wrap at 256: at x = 7, y = 0 blue
// is 259 & 0xFF = 3.
Bytes pattern_rgba(std::uint32_t w, std::uint32_t h, bool opaque) {
  Bytes out(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 4];
      // For a width of 5, x = 2 gives 2 * 255 / 4 = 127. The lower limit of 1 avoids dividing by
      // zero when the picture is one pixel wide.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(w - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(h - 1, 1));
      p[2] = static_cast<std::uint8_t>((x * 37 + y * 11) & 0xFF);
      p[3] = opaque ? 255 : static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  return out;
}

namespace {
// libpng calls this for each piece of output; the io pointer is the Bytes object registered with
// png_set_write_fn.
void png_write_vec(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but a null callback would make libpng fall back to its own stdio
// flush.
void png_flush(png_structp) {}
}  // namespace

// The samples must already be in PNG's row layout: each row padded to a whole byte for small
// depths, and 16-bit values with the high byte first, as no conversion is requested. Ten 1-bit
// grey pixels, for example, take 2 bytes per row.
Bytes encode_png(std::uint32_t w, std::uint32_t h, const Bytes& samples, const PngOptions& o, const Bytes& palette) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where it becomes an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encode");
  png_set_write_fn(png, &out, png_write_vec, png_flush);
  png_set_IHDR(png, info, w, h, o.depth, o.colour_type, o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (o.colour_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> pal(palette.size() / 3);
    for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!o.trns.empty())
      png_set_tRNS(png, info, o.trns.data(), static_cast<int>(o.trns.size()), nullptr);
  }
  // The palette, transparency and profile must be set before png_write_info, which writes the
  // chunks that precede the pixel data.
  if (!o.icc.empty()) png_set_iCCP(png, info, "test", 0, o.icc.data(), static_cast<png_uint_32>(o.icc.size()));
  png_write_info(png, info);
  // Only valid once the header fields are set, because the row size follows from width, depth and
  // colour type.
  const std::size_t row = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data() + row * y);
  // Takes full rows even for an interlaced picture; libpng runs the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes encode_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& samples, const JpegOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard error manager ends the process on a fatal libjpeg error, so encoding problems do
  // not come back to the caller.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = o.components;
  c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on in_color_space, so it has to be set earlier; quality and progression
  // then adjust these defaults.
  jpeg_set_defaults(&c);
  if (o.components == 4) jpeg_set_colorspace(&c, JCS_CMYK);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  // This must follow jpeg_set_colorspace, which switches the Adobe marker on for CMYK.
  if (o.components == 4) c.write_Adobe_marker = o.adobe_inverted ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  // Extra markers may only be written between jpeg_start_compress and the first scanline.
  if (!o.icc.empty()) jpeg_write_icc_profile(&c, o.icc.data(), static_cast<unsigned>(o.icc.size()));
  Bytes inverted;
  const Bytes* src = &samples;
  if (o.adobe_inverted) {
    inverted = samples;
    // Stores ink amounts the Adobe way, upside down: no ink, 0, becomes 255, and 200 becomes 55.
    // The caller's samples stay untouched because a copy is changed.
    for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
    src = &inverted;
  }
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(src->data() + static_cast<std::size_t>(c.next_scanline) * w * o.components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Pointer and size are final only after jpeg_finish_compress. Destroying the compressor does not
  // release this buffer, so it is copied out and freed here.
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

namespace {
// Little-endian, as RIFF and BMP both require: 54 is written as 36 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put24(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The size field holds the real length, while odd data gets an extra zero byte that it does not
// count. Five bytes of data thus store a size of 5 and take 4 + 4 + 5 + 1 = 14 bytes.
void chunk(Bytes& b, const char* fourcc, const Bytes& data) {
  b.insert(b.end(), fourcc, fourcc + 4);
  put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}
}  // namespace

// Lets libwebp write a simple file and rewraps its image chunk, because the simple layout has no
// room for a profile or EXIF data. With libwebp's default settings, the colour under fully
// transparent pixels may change, so only its alpha can be compared exactly.
Bytes encode_webp_lossless(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& icc, const Bytes& exif) {
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), &out);
  if (size == 0) throw std::runtime_error("webp encode");
  Bytes simple(out, out + size);
  WebPFree(out);
  // The VP8L chunk of the simple file, moved into an extended container.
  const Bytes vp8l(simple.begin() + 20, simple.begin() + 20 + (simple[16] | simple[17] << 8 | simple[18] << 16 | simple[19] << 24));
  Bytes body;
  body.insert(body.end(), {'W', 'E', 'B', 'P'});
  Bytes vp8x;
  // Feature bits of the extended header: 0x20 for a profile, 0x10 for alpha, which is set in every
  // case, and 0x08 for EXIF. They have to agree with the chunks written below.
  vp8x.push_back(static_cast<std::uint8_t>((icc.empty() ? 0 : 0x20) | 0x10 | (exif.empty() ? 0 : 0x08)));
  vp8x.insert(vp8x.end(), {0, 0, 0});
  // The container stores each side minus one in 24 bits, so a width of 1 is written as 0.
  put24(vp8x, w - 1);
  put24(vp8x, h - 1);
  chunk(body, "VP8X", vp8x);
  // The profile must come before the image data and EXIF after it.
  if (!icc.empty()) chunk(body, "ICCP", icc);
  chunk(body, "VP8L", vp8l);
  if (!exif.empty()) chunk(body, "EXIF", exif);
  Bytes file{'R', 'I', 'F', 'F'};
  // The RIFF size starts counting at the WEBP tag, so the first 8 bytes of the file are not
  // included.
  put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

namespace {
// giflib compares the returned count with the requested one and treats a smaller count as a write
// error.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}
}  // namespace

// The indices hold one byte per pixel in normal top-down order, also for an interlaced file. A
// negative transparent value means that no index is transparent.
Bytes encode_gif(std::uint32_t w, std::uint32_t h, const Bytes& indices, const Bytes& palette_rgb, int transparent,
                 bool interlaced) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &err);
  // The colour table has 256 entries however short the palette is; the unfilled ones stay black,
  // and palette entries past 256 are ignored.
  std::vector<GifColorType> colours(256);
  for (std::size_t i = 0; i < palette_rgb.size() / 3 && i < 256; ++i)
    colours[i] = {palette_rgb[i * 3], palette_rgb[i * 3 + 1], palette_rgb[i * 3 + 2]};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // The version goes out with the screen descriptor, so it must be chosen before that call.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control extension applies to the image that follows it, hence its place before
    // the image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), interlaced, nullptr);
  std::vector<int> order;
  if (interlaced) {
    // giflib writes lines in the order it receives them, so the four interlace passes are laid out
    // here. Ten rows are sent as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < static_cast<int>(h); y += kStep[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < static_cast<int>(h); ++y) order.push_back(y);
  }
  for (int y : order)
    EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + static_cast<std::size_t>(y) * w), static_cast<int>(w));
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Goes through a temporary file, which is removed before returning. An orientation of 0 leaves the
// tag out altogether.
Bytes encode_tiff(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& icc, int orientation) {
  char path[] = "/tmp/quorrel-image-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // mkstemp is used to create the file under a unique name; libtiff then opens it by path, so this
  // descriptor is not needed.
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Declares the fourth sample as straight alpha, meaning that the colours are not premultiplied.
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgba.data() + static_cast<std::size_t>(y) * w * 4), y, 0);
  // Closing writes the remaining data and the directory, so the file can only be read back after
  // this.
  TIFFClose(tif);
  Bytes out;
  if (FILE* f = std::fopen(path, "rb")) {
    std::uint8_t buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  unlink(path);
  return out;
}

Bytes encode_bmp24(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool top_down) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets a stride of
  // 16.
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  Bytes b{'B', 'M'};
  // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
  put32(b, 54 + stride * h);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, w);
  // A negative height marks rows stored from the top down; for h = 2 the field holds FF FF FF FE
  // as a 32-bit value.
  put32(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
  b.push_back(1);
  b.push_back(0);
  b.push_back(24);
  b.push_back(0);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (std::uint32_t r = 0; r < h; ++r) {
    // Without top_down the last picture row is stored first, the usual BMP order.
    const std::uint32_t y = top_down ? r : h - 1 - r;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      b.push_back(p[2]);
      b.push_back(p[1]);
      b.push_back(p[0]);
    }
    for (std::uint32_t pad = w * 3; pad < stride; ++pad) b.push_back(0);
  }
  return b;
}

// Writes a minimal TIFF structure of 26 bytes whose directory has a single entry, the orientation.
// The value is not range-checked, so a test can also store one outside 1 to 8. The block has no
// "Exif" prefix; JPEG needs that and insert_jpeg_exif adds it.
Bytes exif_block(std::uint16_t orientation, bool le) {
  Bytes b;
  auto u16 = [&](std::uint16_t v) {
    if (le) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
    else { b.push_back(v >> 8); b.push_back(v & 0xFF); }
  };
  auto u32 = [&](std::uint32_t v) {
    if (le) { u16(v & 0xFFFF); u16(v >> 16); }
    else { u16(v >> 16); u16(v & 0xFFFF); }
  };
  b.push_back(le ? 'I' : 'M');
  b.push_back(le ? 'I' : 'M');
  u16(42);
  u32(8);
  u16(1);
  u16(0x0112);
  u16(3);
  u32(1);
  // A short value sits at the start of the 4-byte value field in both byte orders, so the padding
  // comes after it.
  u16(orientation);
  u16(0);
  u32(0);
  return b;
}

Bytes insert_jpeg_exif(const Bytes& jpeg, const Bytes& block) {
  Bytes seg{0xFF, 0xE1};
  // The length counts its own two bytes and the 6-byte prefix but not the marker: a 26-byte block
  // gives 34. It has to fit in 16 bits.
  const std::size_t len = block.size() + 6 + 2;
  seg.push_back(static_cast<std::uint8_t>(len >> 8));
  seg.push_back(static_cast<std::uint8_t>(len));
  seg.insert(seg.end(), {'E', 'x', 'i', 'f', 0, 0});
  seg.insert(seg.end(), block.begin(), block.end());
  // The segment goes directly behind the 2-byte start marker, so the input must begin with that
  // marker.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes insert_png_exif(const Bytes& png, const Bytes& block) {
  Bytes c;
  const std::uint32_t len = static_cast<std::uint32_t>(block.size());
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  Bytes typed{'e', 'X', 'I', 'f'};
  typed.insert(typed.end(), block.begin(), block.end());
  c.insert(c.end(), typed.begin(), typed.end());
  // The checksum covers the chunk type and the data, while the length written above counts the
  // data alone.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<unsigned>(typed.size())));
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  // Skips the 8-byte signature and the IHDR chunk, which must stay first: 4 length, 4 type, 13
  // data and 4 checksum bytes make 25.
  const std::size_t after_ihdr = 8 + 25;
  Bytes out(png.begin(), png.begin() + after_ihdr);
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), png.begin() + after_ihdr, png.end());
  return out;
}

namespace {
// The first call, without a buffer, only reports the size needed and the second fills it. Takes
// over the profile handle and closes it, so callers must not use it again.
Bytes save(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}
}  // namespace

Bytes profile_wide_rgb() {
  cmsCIExyY white{0.3457, 0.3585, 1.0};
  cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // One curve serves all three channels, so it is freed once. The profile keeps its own copy,
  // which is why this may happen before saving.
  cmsFreeToneCurve(g);
  return save(p);
}

Bytes profile_grey(double gamma) {
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return save(p);
}

// Yields a device link, which maps CMYK to CMYK with total ink limited to 300 percent, rather than
// an ordinary profile that describes a single device.
Bytes profile_cmyk_link() {
  cmsHPROFILE p = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300);
  return save(p);
}

// The profile's colour space is Lab, so it does not match RGB, grey or CMYK samples. A null white
// point selects D50.
Bytes profile_lab() { return save(cmsCreateLab4Profile(nullptr)); }

}  // namespace daxo::quorrel_image::test
