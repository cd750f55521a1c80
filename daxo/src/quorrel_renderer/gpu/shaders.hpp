// The three embedded programs, compiled at build time from GLSL 450: SPIR-V
// for Vulkan and GLSL ES 3.00 for the OpenGL ES back end, one per entry point.
#pragma once

#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::renderer {

enum class ShaderProgram : std::uint8_t { Square, Image, Rect };

// The module label ("daxo square shader", "daxo image shader", "daxo rounded rect shader").
const char* shader_program_label(ShaderProgram program);
// Every entry point of the program with its compiled forms.
std::vector<gpu::ShaderEntry> shader_program_entries(ShaderProgram program);
// The module descriptor; `output_target_is_srgb` is the programs' switch
// that decides where sRGB encoding happens.
gpu::ShaderModuleDescriptor shader_module_descriptor(ShaderProgram program, bool output_target_is_srgb);

}  // namespace daxo::renderer
