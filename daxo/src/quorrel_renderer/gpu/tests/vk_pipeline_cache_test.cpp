/*
 * Tests the on-disk Vulkan pipeline cache from its header check up to whole devices, then the
 * instance made early at start-up. The first tests build cache headers by hand and pass them to
 * the matching, path, read and write functions, with no device involved. The device test then
 * points XDG_CACHE_HOME at a scratch folder and starts two rigs in turn, since the file is written
 * when a rig is released. That environment variable and the cache switch are process-wide, so the
 * test puts them back at the end.
 */
#include "quorrel_renderer/gpu/vk_pipeline_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/tests/test_instances.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu {
namespace {

namespace fs = std::filesystem;

const PipelineCacheIdentity kIdentity{0x10005, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// A header-version-one header for `identity`, `extra` driver bytes after it.
std::vector<std::uint8_t> cache_data(const PipelineCacheIdentity& identity, std::size_t extra = 0,
                                     std::uint32_t header_length = 32, std::uint32_t version = 1) {
  // All 32 header bytes are overwritten below, so 0xAB stays just in the `extra` bytes.
  // `header_length` changes the stored field but not the size: extra 8 with length 64 gives 40
  // bytes that claim a 64-byte header.
  std::vector<std::uint8_t> out(32 + extra, 0xAB);
  const std::uint32_t words[4] = {header_length, version, identity.vendor_id, identity.device_id};
  std::memcpy(out.data(), words, sizeof words);
  std::memcpy(out.data() + 16, identity.uuid.data(), 16);
  return out;
}

fs::path temp_folder(const char* name) {
  // The name keeps tests of one process apart, the process id keeps test programs running side by
  // side apart.
  const fs::path p = fs::temp_directory_path() / (std::string("daxo-pipeline-cache-") + name + "-" +
                                                  std::to_string(::getpid()));
  // A failed ASSERT returns before a test's own clean-up, so a folder left under a reused process
  // id may still be here.
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
  // Opening truncates, so writing an empty vector leaves a file of zero bytes.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, so callers see a missing file as a
  // wrong size or content.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PipelineCacheFile, TheHeaderMustNameThisDriverAndDevice) {
  PipelineCacheIdentity other_uuid = kIdentity;
  // One bit of the last byte (16 becomes 17), so a comparison that stops before the end of the
  // uuid would be caught.
  other_uuid.uuid[15] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    bool matches;
  };
  std::vector<std::uint8_t> short_data = cache_data(kIdentity);
  // One byte short, while its length field still says 32.
  short_data.resize(31);
  const Case cases[] = {
      {"header alone", cache_data(kIdentity), true},
      {"header and records", cache_data(kIdentity, 4096), true},
      {"a longer header", cache_data(kIdentity, 16, 48), true},
      {"shorter than a header", short_data, false},
      {"header length below 32", cache_data(kIdentity, 0, 16), false},
      {"header length past the data", cache_data(kIdentity, 8, 64), false},
      {"another version", cache_data(kIdentity, 0, 32, 2), false},
      {"another vendor", cache_data({0x8086, 7, kIdentity.uuid}), false},
      {"another device", cache_data({0x10005, 8, kIdentity.uuid}), false},
      {"another driver build", cache_data(other_uuid), false},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline_cache_data_matches(c.data, kIdentity), c.matches) << c.what;
}

TEST(PipelineCacheFile, ThePathIsInTheUsersCacheFolder) {
  const auto path = [](std::map<std::string, std::string> env) {
    return pipeline_cache_path([&](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      // An unset variable gives nullopt and a set but empty one gives an empty string; the cases
      // below use both.
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  };
  EXPECT_EQ(path({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}), fs::path("/c/tovracal/vulkan-pipelines.bin"));
  EXPECT_EQ(path({{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}),
            fs::path("/h/.cache/tovracal/vulkan-pipelines.bin"));
  EXPECT_EQ(path({{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}), fs::path("/h/.cache/tovracal/vulkan-pipelines.bin"));
  // With no absolute folder to build on there is no path at all, rather than one relative to the
  // working directory.
  EXPECT_FALSE(path({{"HOME", "relative"}}));
  EXPECT_FALSE(path({}));
}

TEST(PipelineCacheFile, ReadGivesOnlyAMatchingFileAndWriteReplacesAtomically) {
  const fs::path folder = temp_folder("rw");
  // The "tovracal" folder does not exist yet, so the first write has to create it.
  const fs::path file = folder / "tovracal" / "vulkan-pipelines.bin";
  EXPECT_TRUE(read_pipeline_cache(file, kIdentity).empty());  // none yet

  const std::vector<std::uint8_t> first = cache_data(kIdentity, 100);
  ASSERT_TRUE(write_pipeline_cache(file, first).ok());
  EXPECT_EQ(read_pipeline_cache(file, kIdentity), first);
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Replaced whole, nothing left beside it.
  const std::vector<std::uint8_t> second = cache_data(kIdentity, 7);
  ASSERT_TRUE(write_pipeline_cache(file, second).ok());
  // Read raw, past the identity check. The second data is 39 bytes against 132 before, so a tail
  // left from the first would show.
  EXPECT_EQ(read_bytes(file), second);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Another device's file, a damaged one and an empty one are not given.
  EXPECT_TRUE(read_pipeline_cache(file, {0x10005, 8, kIdentity.uuid}).empty());
  std::vector<std::uint8_t> damaged = second;
  // Byte 5 lies in the version word (bytes 4 to 7): on a little-endian machine version 1 becomes
  // 0x0901, or 2305.
  damaged[5] = 9;
  write_bytes(file, damaged);
  EXPECT_TRUE(read_pipeline_cache(file, kIdentity).empty());
  write_bytes(file, {});
  EXPECT_TRUE(read_pipeline_cache(file, kIdentity).empty());

  // A folder that cannot be made is an error, not a crash.
  write_bytes(folder / "plain-file", {1});
  EXPECT_FALSE(write_pipeline_cache(folder / "plain-file" / "sub" / "x.bin", first).ok());
  fs::remove_all(folder);
}

// On lavapipe: a device writes its driver's cache data when it is released
// after making pipelines, and a damaged file neither stops the next device
// nor survives its release.
TEST(PipelineCacheFile, ADeviceKeepsItsCacheAcrossStarts) {
  const fs::path folder = temp_folder("device");
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied into a string because the setenv below may invalidate the pointer getenv gave.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  set_vulkan_pipeline_cache_kept(true);
  const fs::path file = folder / "tovracal" / "vulkan-pipelines.bin";
  const auto start = [] {
    return renderer::test_support::make_rig_on(testing::vulkan_test_instance(), "lavapipe",
                                               {TextureFormat::Rgba8UnormSrgb}, 8, 8);
  };
  {
    // The rig must go out of scope before the file is read, as its release is what writes it.
    auto rig = start();
    ASSERT_NE(rig, nullptr);
  }
  const std::vector<std::uint8_t> kept = read_bytes(file);
  ASSERT_GE(kept.size(), 32u);
  std::uint32_t header[2] = {};
  std::memcpy(header, kept.data(), sizeof header);
  EXPECT_GE(header[0], 32u);
  EXPECT_EQ(header[1], 1u);

  // Each header word reads 0x5A5A5A5A, so the length points far past the 64 bytes and the version
  // is not 1.
  write_bytes(file, std::vector<std::uint8_t>(64, 0x5A));
  {
    auto rig = start();
    ASSERT_NE(rig, nullptr);
    // Draws nothing beyond the clear; it shows that the device started over a damaged file can
    // still render.
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [](gpu::RenderPass&, renderer::FrameRig&) {});
    EXPECT_TRUE(image.ok());
  }
  // Equality relies on the driver giving the same bytes for the same pipelines when it starts
  // without usable data.
  EXPECT_EQ(read_bytes(file), kept);

  set_vulkan_pipeline_cache_kept(false);
  // A variable that was not set before is removed again, not left empty.
  if (before) ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace daxo::gpu

namespace daxo::gpu {
namespace {

// The instance made early is the one the next create_vulkan_instance()
// gives; it opens a device; later calls make instances of their own.
TEST(EarlyVulkanInstance, TheNextCreationTakesItAndItWorks) {
  // Holds only if nothing earlier in this process has started the early instance.
  EXPECT_FALSE(early_vulkan_instance_untaken());
  start_vulkan_instance_early();
  start_vulkan_instance_early();  // once per process
  // Until a creation takes it, a process ending must end at once.
  EXPECT_TRUE(early_vulkan_instance_untaken());
  auto early = create_vulkan_instance();
  EXPECT_FALSE(early_vulkan_instance_untaken());
  ASSERT_TRUE(early.ok()) << early.error().to_string();
  auto surface = early.value()->create_headless_surface({TextureFormat::Rgba8UnormSrgb});
  ASSERT_TRUE(surface.ok());
  RequestAdapterOptions options;
  options.compatible_surface = surface.value().get();
  auto adapter = early.value()->request_adapter(options)->poll();
  // Polled once without waiting, so the result must be ready at the first poll.
  ASSERT_TRUE(adapter && adapter->ok());
  auto device = adapter->value()->request_device({"early", {}})->poll();
  ASSERT_TRUE(device && device->ok());
  auto later = create_vulkan_instance();
  ASSERT_TRUE(later.ok());
  // Both instances are still alive here, so different addresses do mean different objects.
  EXPECT_NE(later.value().get(), early.value().get());
}

}  // namespace
}  // namespace daxo::gpu
