#include "quorrel_renderer/images/gpu_image_cache.hpp"

#include <algorithm>
#include <limits>

#include "quorrel_base/env.hpp"

namespace daxo::images {
namespace {

std::uint64_t age_of(std::uint64_t image_epoch, std::uint64_t stamp) {
  return image_epoch > stamp ? image_epoch - stamp : 0;
}

bool is_used(const std::vector<std::uint64_t>& used_sorted, std::uint64_t id) {
  return std::binary_search(used_sorted.begin(), used_sorted.end(), id);
}

}  // namespace

GpuImageCaches GpuImageCaches::for_device_limit(std::uint32_t max_texture_dimension_2d) {
  GpuImageCaches caches;
  caches.page_size = std::min(std::max<std::uint32_t>(max_texture_dimension_2d, 1), kMaxImagePageSize);
  return caches;
}

ImageCacheLimits ImageCacheLimits::from_env() {
  static const std::uint64_t retention = env_u64_or("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS", 1200);
  static const std::size_t soft_limit = env_usize_or("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", 256);
  ImageCacheLimits limits;
  limits.retention_epochs = retention;
  limits.soft_limit = soft_limit;
  return limits;
}

ImageSweepResult sweep_gpu_image_caches(GpuImageCaches& caches,
                                        const std::vector<std::uint64_t>& used_ids_sorted_unique,
                                        std::uint64_t image_epoch, const ImageCacheLimits& limits) {
  ImageSweepResult result;

  // a. Stamp what the scene uses: its direct entries and the pages that
  //    hold its placements.
  for (std::uint64_t id : used_ids_sorted_unique) {
    if (auto it = caches.direct_map.find(id); it != caches.direct_map.end()) {
      it->second.last_used_epoch = image_epoch;
    }
    if (auto it = caches.page_map.find(id); it != caches.page_map.end()) {
      if (it->second.page_index < caches.pages.size()) {
        caches.pages[it->second.page_index].last_used_epoch = image_epoch;
      }
    }
  }

  // b. Unreferenced entries without the keep flag, or past the retention.
  for (auto it = caches.direct_map.begin(); it != caches.direct_map.end();) {
    const DirectImage& entry = it->second;
    if (!is_used(used_ids_sorted_unique, it->first) &&
        (entry.keep == 0 || age_of(image_epoch, entry.last_used_epoch) > limits.retention_epochs)) {
      it = caches.direct_map.erase(it);
      ++result.removed;
    } else {
      ++it;
    }
  }

  // c. Over the soft limit: unreferenced entries go oldest first. The map is
  //    ordered by id and the sort is stable, so equal ages go in id order.
  if (caches.direct_map.size() > limits.soft_limit) {
    struct Candidate {
      std::uint64_t id;
      std::uint64_t age;
    };
    std::vector<Candidate> candidates;
    for (const auto& [id, entry] : caches.direct_map) {
      if (entry.keep != 0 && !is_used(used_ids_sorted_unique, id)) {
        candidates.push_back({id, age_of(image_epoch, entry.last_used_epoch)});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.age > b.age; });
    for (const Candidate& c : candidates) {
      if (caches.direct_map.size() <= limits.soft_limit) break;
      caches.direct_map.erase(c.id);
      ++result.removed;
    }
  }

  // e. Pages go only all together, once none was used within the retention.
  if (!caches.pages.empty()) {
    bool all_expired = std::all_of(caches.pages.begin(), caches.pages.end(), [&](const ImagePage& page) {
      return age_of(image_epoch, page.last_used_epoch) > limits.retention_epochs;
    });
    if (all_expired) {
      caches.pages.clear();
      caches.page_map.clear();
      if (caches.page_generation != std::numeric_limits<std::uint64_t>::max()) ++caches.page_generation;
      result.pages_reset = true;
    }
  }
  return result;
}

}  // namespace daxo::images
