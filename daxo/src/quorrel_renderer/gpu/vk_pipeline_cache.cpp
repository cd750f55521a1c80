/*
 * Stores a driver's pipeline cache data as a file and vets it before it is used again. The header
 * check is the gate on the reading side, where a missing, short, oversized or foreign file comes
 * back as an empty vector and not as an error. The writing side does return errors, and does not
 * inspect the bytes it is given. The functions share no state beyond the path and identity passed
 * in.
 */
#include "quorrel_renderer/gpu/vk_pipeline_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace daxo::gpu {

namespace {

constexpr std::size_t kHeaderBytes = 32;  // VkPipelineCacheHeaderVersionOne
constexpr std::uint32_t kHeaderVersionOne = 1;

// Goes through memcpy since the bytes need not be aligned for a 32-bit load. The caller makes sure
// that at + 4 lies within the data.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, data.data() + at, sizeof v);
  return v;
}

std::string errno_text(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

bool pipeline_cache_data_matches(std::span<const std::uint8_t> data, const PipelineCacheIdentity& identity) {
  // The fixed offsets read below end at byte 32 (the UUID takes 16 to 31), so this one test keeps
  // them in bounds.
  if (data.size() < kHeaderBytes) return false;
  const std::uint32_t header_length = read_u32(data, 0);
  if (header_length < kHeaderBytes || header_length > data.size()) return false;
  if (read_u32(data, 4) != kHeaderVersionOne) return false;
  if (read_u32(data, 8) != identity.vendor_id || read_u32(data, 12) != identity.device_id) return false;
  return std::memcmp(data.data() + 16, identity.uuid.data(), identity.uuid.size()) == 0;
}

std::optional<std::filesystem::path> pipeline_cache_path(
    const std::function<std::optional<std::string>(const char*)>& read) {
  // A relative value counts as unset: XDG_CACHE_HOME=cache with HOME=/home/u gives a path under
  // /home/u/.cache.
  const auto absolute = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = read(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return value;
  };
  std::filesystem::path folder;
  if (auto cache = absolute("XDG_CACHE_HOME")) {
    folder = *cache;
  } else if (auto home = absolute("HOME")) {
    folder = std::filesystem::path(*home) / ".cache";
  } else {
    return std::nullopt;
  }
  return folder / "tovracal" / "vulkan-pipelines.bin";
}

std::vector<std::uint8_t> read_pipeline_cache(const std::filesystem::path& path,
                                              const PipelineCacheIdentity& identity) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is bounded before the buffer is allocated, so a huge file costs no memory.
  if (ec || size < kHeaderBytes || size > kMaxPipelineCacheBytes) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // The file may have shrunk since its size was taken; a short read counts as no cache.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return {};
  if (!pipeline_cache_data_matches(data, identity)) return {};
  return data;
}

Status write_pipeline_cache(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error_owned("cannot make " + folder.string() + ": " + ec.message());
  (void)::chmod(folder.c_str(), 0700);
  // mkstemp writes the chosen name over the X's, so this string must be mutable and names the file
  // to unlink on failure.
  std::string temporary = (folder / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return make_error_owned(errno_text("cannot make a temporary file in", folder));
  std::size_t written = 0;
  // A write may take only part: if 65536 of 100000 bytes go out, the next call starts there with
  // the remaining 34464.
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close and unlink, which may change errno.
      const std::string failure = errno_text("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return make_error_owned(failure);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool flushed = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!flushed || !closed) {
    const std::string failure = errno_text("cannot flush", temporary);
    ::unlink(temporary.c_str());
    return make_error_owned(failure);
  }
  // Until this succeeds the previous cache file stays untouched.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string failure = errno_text("cannot replace", path);
    ::unlink(temporary.c_str());
    return make_error_owned(failure);
  }
  return ok_status();
}

}  // namespace daxo::gpu
