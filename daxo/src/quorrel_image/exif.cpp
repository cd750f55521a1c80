/*
 * Finds a picture's orientation by stepping through its container to the EXIF block, then reading
 * one tag from the TIFF directory inside it. The JPEG, PNG and WebP walks only locate the block;
 * they all hand it to `exif_orientation_from_tiff`, which also takes a TIFF file whole. The result
 * 0 stands for no tag as well as for a damaged one, and `apply_orientation` returns the image
 * untouched for it, so callers need no separate error path. Each walk checks a length against the
 * bytes left before using it.
 */
#include "quorrel_image/exif.hpp"

#include <cstring>

namespace daxo::quorrel_image {
namespace {

struct TiffReader {
  std::span<const std::uint8_t> data;
  bool little = true;

  bool u16(std::size_t at, std::uint16_t& out) const {
    // Subtracting from the size, rather than adding to `at`, keeps an offset near the top of its
    // range from wrapping past the check.
    if (at > data.size() || data.size() - at < 2) return false;
    out = little ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)
                 : static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& out) const {
    if (at > data.size() || data.size() - at < 4) return false;
    // Widened to unsigned first: a byte of 0x80 or more shifted left by 24 would not fit a signed
    // int.
    const std::uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
    out = little ? (b0 | b1 << 8 | b2 << 16 | b3 << 24) : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
    return true;
  }
};

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

bool starts_with(std::span<const std::uint8_t> s, const char* prefix, std::size_t n) {
  return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// `pos` stays on a marker's 0xFF. The length counts its own two bytes, so a length of 10 means 8
// bytes of payload and a next marker at `pos + 12`.
std::uint16_t from_jpeg(std::span<const std::uint8_t> b) {
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return 0;
    std::uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone; reading a length after them would misplace every later segment.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;  // image data starts: no more metadata
    const std::size_t len = static_cast<std::size_t>(b[pos + 2]) << 8 | b[pos + 3];
    // A length below 2 would make `len - 2` wrap round in the subspan.
    if (len < 2 || pos + 2 + len > b.size()) return 0;
    const auto segment = b.subspan(pos + 4, len - 2);
    // APP1 also carries other data such as XMP, so one without the prefix is stepped over.
    if (marker == 0xE1 && starts_with(segment, "Exif\0\0", 6)) return exif_orientation_from_tiff(segment.subspan(6));
    pos += 2 + len;
  }
  return 0;
}

// The 12 bytes are length, type and CRC. The loop condition guarantees they fit, so the
// subtraction in the length check cannot wrap.
std::uint16_t from_png(std::span<const std::uint8_t> b) {
  std::size_t pos = 8;
  while (pos + 12 <= b.size()) {
    const std::uint64_t len = be32(&b[pos]);
    if (len > b.size() - pos - 12) return 0;
    const auto type = b.subspan(pos + 4, 4);
    const auto data = b.subspan(pos + 8, static_cast<std::size_t>(len));
    if (std::memcmp(type.data(), "eXIf", 4) == 0) return exif_orientation_from_tiff(data);
    if (std::memcmp(type.data(), "IEND", 4) == 0) return 0;
    pos += 12 + static_cast<std::size_t>(len);
  }
  return 0;
}

}  // namespace

std::span<const std::uint8_t> webp_chunk(std::span<const std::uint8_t> b, const char* fourcc) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) return {};
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::uint64_t len = le32(&b[pos + 4]);
    if (len > b.size() - pos - 8) return {};
    if (std::memcmp(&b[pos], fourcc, 4) == 0) return b.subspan(pos + 8, static_cast<std::size_t>(len));
    // RIFF pads odd chunks to an even size: a 5-byte payload advances 8 + 5 + 1 = 14.
    pos += 8 + static_cast<std::size_t>(len) + (len & 1);
  }
  return {};
}

std::uint16_t exif_orientation_from_tiff(std::span<const std::uint8_t> tiff) {
  TiffReader r{tiff, true};
  if (starts_with(tiff, "II*\0", 4)) {
    r.little = true;
  } else if (starts_with(tiff, "MM\0*", 4)) {
    r.little = false;
  } else {
    return 0;
  }
  std::uint32_t ifd = 0;
  std::uint16_t count = 0;
  if (!r.u32(4, ifd) || ifd < 8 || !r.u16(ifd, count)) return 0;
  // Computed in 64 bits so a huge `ifd` cannot wrap. With `ifd` 8 and one entry, `end` is 22 and
  // the block needs at least 26 bytes.
  const std::uint64_t end = static_cast<std::uint64_t>(ifd) + 2 + 12ull * count;
  std::uint32_t next = 0;
  // The whole directory and its next-directory link must lie in the block,
  // and a directory that links to itself is a broken block.
  if (end + 4 > tiff.size() || !r.u32(static_cast<std::size_t>(end), next) || next == ifd) return 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12u * i;
    std::uint16_t tag = 0, type = 0;
    std::uint32_t n = 0;
    if (!r.u16(entry, tag) || !r.u16(entry + 2, type) || !r.u32(entry + 4, n)) return 0;
    if (tag != 0x0112) continue;
    // One SHORT sits in the first two bytes of the entry's value field, in either byte order, so
    // it is read in place.
    if (type != 3 || n != 1) return 0;
    std::uint16_t value = 0;
    if (!r.u16(entry + 8, value)) return 0;
    return value;
  }
  return 0;
}

std::uint16_t image_orientation(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return from_jpeg(bytes);
    case ImageFormat::Png:
      return from_png(bytes);
    case ImageFormat::Webp: {
      auto block = webp_chunk(bytes, "EXIF");
      // WebP blocks occur with and without this prefix. An absent chunk is empty and yields 0
      // below.
      if (starts_with(block, "Exif\0\0", 6)) block = block.subspan(6);
      return exif_orientation_from_tiff(block);
    }
    case ImageFormat::Tiff:
      return exif_orientation_from_tiff(bytes);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
      return 0;
  }
  return 0;
}

// Walks the output and looks up each source pixel, so every output pixel is written once. For `o`
// 6, a stored 5 x 3 picture becomes 3 x 5 and output (0, 0) reads stored (0, 2), the bottom left.
// `image.rgba` must hold width × height × 4 bytes, and both buffers are alive until the return.
RgbaImage apply_orientation(RgbaImage image, std::uint16_t o) {
  if (!orientation_turns(o)) return image;
  const std::uint32_t w = image.width, h = image.height;
  const bool swap = orientation_swaps_sides(o);
  RgbaImage out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgba.resize(image.rgba.size());
  const std::uint8_t* in = image.rgba.data();
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t yo = 0; yo < out.height; ++yo) {
    for (std::uint32_t xo = 0; xo < out.width; ++xo) {
      std::uint32_t x = 0, y = 0;  // the stored pixel shown at (xo, yo)
      switch (o) {
        case 2: x = w - 1 - xo; y = yo; break;
        case 3: x = w - 1 - xo; y = h - 1 - yo; break;
        case 4: x = xo; y = h - 1 - yo; break;
        case 5: x = yo; y = xo; break;
        case 6: x = yo; y = h - 1 - xo; break;
        case 7: x = w - 1 - yo; y = h - 1 - xo; break;
        default: x = w - 1 - yo; y = xo; break;  // 8
      }
      std::memcpy(dst + (static_cast<std::size_t>(yo) * out.width + xo) * 4, in + (static_cast<std::size_t>(y) * w + x) * 4, 4);
    }
  }
  return out;
}

}  // namespace daxo::quorrel_image
