// A bind group layout of an OpenGL ES device: its descriptor, read when pipelines are made.
#pragma once

#include <utility>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlBindGroupLayout final : public BindGroupLayout {
 public:
  explicit GlBindGroupLayout(BindGroupLayoutDescriptor d) : d_(std::move(d)) {}
  const BindGroupLayoutDescriptor& descriptor() const override { return d_; }

 private:
  BindGroupLayoutDescriptor d_;
};

}  // namespace daxo::gpu::gles
