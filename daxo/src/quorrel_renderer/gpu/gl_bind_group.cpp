/*
 * Looks up an entry by binding number with a linear scan, returning null when none matches; the
 * pointer is into the group's own descriptor, so it lives no longer than the group.
 */
#include "quorrel_renderer/gpu/gl_bind_group.hpp"

namespace daxo::gpu::gles {

const BindGroupEntry* GlBindGroup::entry(std::uint32_t binding) const {
  for (const auto& e : d_.entries)
    if (e.binding == binding) return &e;
  return nullptr;
}

}  // namespace daxo::gpu::gles
