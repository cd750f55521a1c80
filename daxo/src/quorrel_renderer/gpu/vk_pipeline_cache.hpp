// The Vulkan pipeline cache kept across starts: what the driver gives for
// its VkPipelineCache is written to the user's cache folder when the device
// is released after making new pipelines, and given back to the driver at the
// next device's creation, so a driver that keeps compiled pipelines there
// does not compile them again.
//
// The file ($XDG_CACHE_HOME/tovracal/vulkan-pipelines.bin, ~/.cache when the
// variable is unset or not absolute) is the driver's data as it gave it: a
// VkPipelineCacheHeaderVersionOne followed by the driver's own records. It
// is replaced atomically (a temporary file in the same folder, flushed, then
// renamed over it), so a start never reads half a file, and it is handed to
// the driver only when its header names this driver and device (vendor,
// device, pipeline cache UUID) and its length is sane: anything else (a
// damaged file, another GPU's, another driver version's) is ignored and
// replaced at the next write.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::gpu {

// What a cache file must name to be given to a device.
struct PipelineCacheIdentity {
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::array<std::uint8_t, 16> uuid{};
};

// Files above this size are not read (no driver's cache of this program's
// twelve pipelines comes near it).
inline constexpr std::uintmax_t kMaxPipelineCacheBytes = 64ull << 20;

// The header check: at least a header-version-one header (32 bytes) whose
// header length is at least 32 and within the data, whose version is one and
// whose vendor, device and UUID are the identity's.
bool pipeline_cache_data_matches(std::span<const std::uint8_t> data, const PipelineCacheIdentity& identity);

// The cache file's path from the environment (`read` answers a variable or
// none): none without an absolute XDG_CACHE_HOME or HOME.
std::optional<std::filesystem::path> pipeline_cache_path(
    const std::function<std::optional<std::string>(const char*)>& read);

// The file's data when it exists, is not larger than kMaxPipelineCacheBytes
// and matches the identity; empty otherwise.
std::vector<std::uint8_t> read_pipeline_cache(const std::filesystem::path& path,
                                              const PipelineCacheIdentity& identity);

// Writes the data atomically, making the folder (0700) when missing.
Status write_pipeline_cache(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace daxo::gpu
