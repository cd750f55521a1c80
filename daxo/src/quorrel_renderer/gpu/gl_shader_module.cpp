/*
 * Keeps a copy of each entry's GLSL ES text and prepares it on request. An entry is found by name
 * and stage together, so one name may serve both stages. Preparing works on a fresh copy, so the
 * same entry can be asked for repeatedly; a missing entry or unusable text gives nullopt.
 */
#include "quorrel_renderer/gpu/gl_shader_module.hpp"

#include <cstring>

namespace daxo::gpu::gles {

GlShaderModule::GlShaderModule(ShaderModuleDescriptor d) : d_(std::move(d)) {
  // sources_ runs parallel to d_.entries, and source() relies on both sharing an index.
  for (auto& e : d_.entries) sources_.emplace_back(e.gles_source);
}

std::optional<std::string_view> GlShaderModule::reflection(const std::string& entry, bool vertex) const {
  for (const auto& e : d_.entries) {
    if (e.name == entry && e.vertex == vertex && !e.gles_reflection.empty()) return e.gles_reflection;
  }
  return std::nullopt;
}

std::optional<std::string> GlShaderModule::source(const std::string& entry, bool vertex) const {
  for (std::size_t i = 0; i < d_.entries.size(); ++i) {
    if (d_.entries[i].name != entry || d_.entries[i].vertex != vertex) continue;
    std::string text = sources_[i];
    if (text.empty()) return std::nullopt;
    // GLSL ES wants #version on the first line, so the define goes right after it: for "#version
    // 300 es" the newline is at 15 and the insertion at 16.
    std::size_t eol = text.find('\n');
    if (eol == std::string::npos) return std::nullopt;
    // The sRGB switch is the program's specialisation constant 0.
    text.insert(eol + 1, std::string("#define SPIRV_CROSS_CONSTANT_ID_0 ") +
                             (d_.output_target_is_srgb ? "true" : "false") + "\n");
    // Renaming the shader's own main lets the new one flip y after it returns, even by an early
    // return. A y of 0.5 becomes -0.5, which puts the picture's top in texture row 0.
    if (vertex) {
      std::size_t at = text.find("void main()");
      if (at == std::string::npos) return std::nullopt;
      text.replace(at, std::strlen("void main()"), "void daxo_entry_main()");
      text += "\nvoid main()\n{\n    daxo_entry_main();\n    gl_Position.y = -gl_Position.y;\n}\n";
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace daxo::gpu::gles
