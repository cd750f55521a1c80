// A bind group of an OpenGL ES device: its entries, bound at each draw.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlBindGroup final : public BindGroup {
 public:
  explicit GlBindGroup(BindGroupDescriptor d) : d_(std::move(d)) {}
  const std::string& label() const override { return d_.label; }
  const BindGroupDescriptor& descriptor() const { return d_; }
  const BindGroupEntry* entry(std::uint32_t binding) const;

 private:
  BindGroupDescriptor d_;
};

}  // namespace daxo::gpu::gles
