// A pipeline layout of an OpenGL ES device: its bind group layouts.
#pragma once

#include <string>
#include <utility>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlPipelineLayout final : public PipelineLayout {
 public:
  explicit GlPipelineLayout(PipelineLayoutDescriptor d) : d_(std::move(d)) {}
  const std::string& label() const override { return d_.label; }
  const PipelineLayoutDescriptor& descriptor() const { return d_; }

 private:
  PipelineLayoutDescriptor d_;
};

}  // namespace daxo::gpu::gles
