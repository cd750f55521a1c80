// The objects a recording or a submission keeps alive until its fence has
// signalled.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace daxo::gpu::vulkan {

struct Keepalive {
  std::vector<std::shared_ptr<const void>> objects;
  void add(std::shared_ptr<const void> o) {
    if (o) objects.push_back(std::move(o));
  }
};

}  // namespace daxo::gpu::vulkan
