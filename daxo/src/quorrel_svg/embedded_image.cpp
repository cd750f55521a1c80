#include "quorrel_svg/embedded_image.hpp"

#include <zlib.h>

#include <string>

namespace daxo::svg {

Result<std::vector<std::uint8_t>> inflate_embedded(std::span<const std::uint8_t> deflated, std::size_t size) {
  // One byte of room more than expected tells a longer stream from an exact one.
  std::vector<std::uint8_t> out(size + 1);
  uLongf produced = static_cast<uLongf>(out.size());
  uLong consumed = static_cast<uLong>(deflated.size());
  const int result = uncompress2(out.data(), &produced, deflated.data(), &consumed);
  if (result == Z_BUF_ERROR && produced == out.size())
    return make_error_owned("embedded image holds more than " + std::to_string(size) + " bytes");
  if (result != Z_OK) return make_error_owned(std::string("embedded image does not inflate: ") + zError(result));
  if (produced != size)
    return make_error_owned("embedded image holds " + std::to_string(produced) + " bytes, not " +
                            std::to_string(size));
  if (consumed != deflated.size()) return make_error_static("embedded image has bytes after its stream");
  out.resize(size);
  return out;
}

Status write_embedded_array(std::FILE* out, std::string_view name, std::span<const std::uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> deflated(size);
  if (compress2(deflated.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) !=
      Z_OK)
    return make_error_static("cannot compress an embedded image");
  std::fprintf(out, "constexpr unsigned char %.*s[] = {", static_cast<int>(name.size()), name.data());
  for (uLongf i = 0; i < size; ++i)
    std::fprintf(out, "%s%s%u", i > 0 ? "," : "", i % 24 == 0 ? "\n    " : "", deflated[i]);
  std::fprintf(out, "};\n");
  if (std::ferror(out) != 0) return make_error_static("cannot write an embedded image");
  return ok_status();
}

}  // namespace daxo::svg
