// The embedded programs: every entry point compiled to SPIR-V and GLSL ES.
#include <gtest/gtest.h>

#include <set>

#include "quorrel_renderer/gpu/shaders.hpp"

namespace daxo::renderer {
namespace {

// Names are compared as sets, so order is free, but a missing or an additional entry point fails.
TEST(EmbeddedShaders, EveryEntryPointHasBothForms) {
  struct Want {
    ShaderProgram program;
    std::set<std::string> entries;
  };
  const Want wants[] = {
      {ShaderProgram::Square, {"vs_main", "fs_main"}},
      {ShaderProgram::Image,
       {"vs_main", "vs_filtered_main", "vs_glyph_main", "fs_rgba", "fs_rgba_rectangular", "fs_rgba_filtered",
        "fs_alpha_mask", "fs_alpha_mask_rectangular", "fs_glyph_rgba", "fs_glyph_alpha_mask"}},
      {ShaderProgram::Rect,
       {"vs_main", "vs_decoration", "vs_solid", "fs_main", "fs_decoration", "fs_solid",
        "fs_rectangular_solid"}},
  };
  for (const auto& w : wants) {
    std::set<std::string> names;
    for (const auto& e : shader_program_entries(w.program)) {
      names.insert(e.name);
      // A SPIR-V header is five words, so a longer module has instructions too. The check is fatal
      // because the first word is read next.
      ASSERT_GT(e.spirv.size(), 5u) << e.name;
      EXPECT_EQ(e.spirv[0], 0x07230203u) << e.name;  // SPIR-V magic
      // GLSL ES wants the version directive at the very start, so finding it somewhere in the text
      // is not enough.
      EXPECT_EQ(std::string(e.gles_source).rfind("#version 300 es", 0), 0u) << e.name;
      EXPECT_EQ(e.vertex, e.name.rfind("vs_", 0) == 0) << e.name;
      // The output-target switch survives as an overridable constant.
      if (!e.vertex) {
        // The switch concerns colour output, so only fragment entries are checked; GLSL has it as
        // a macro that can be defined before compiling.
        EXPECT_NE(std::string(e.gles_source).find("SPIRV_CROSS_CONSTANT_ID_0"), std::string::npos);
      }
    }
    EXPECT_EQ(names, w.entries);
  }
  EXPECT_STREQ(shader_program_label(ShaderProgram::Rect), "daxo rounded rect shader");
  EXPECT_FALSE(shader_module_descriptor(ShaderProgram::Image, false).output_target_is_srgb);
}

}  // namespace
}  // namespace daxo::renderer
