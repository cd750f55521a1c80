/*
 * Builds the descriptors from which the three shader programs are turned into GPU modules. Each
 * entry point joins a name and a stage flag to three generated forms of the same shader: SPIR-V
 * words, ES source and reflection data, all taken from the included headers.
 * shader_module_descriptor is the way in: it combines the label and the entry list chosen by the
 * same program value and adds the sRGB flag. No state is kept, so each call builds a fresh list.
 */
#include "quorrel_renderer/gpu/shaders.hpp"

#include <cstdint>

#include "image_fs_alpha_mask.es.h"
#include "image_fs_alpha_mask.reflect.h"
#include "image_fs_alpha_mask.spv.h"
#include "image_fs_alpha_mask_rectangular.es.h"
#include "image_fs_alpha_mask_rectangular.reflect.h"
#include "image_fs_alpha_mask_rectangular.spv.h"
#include "image_fs_glyph_alpha_mask.es.h"
#include "image_fs_glyph_alpha_mask.reflect.h"
#include "image_fs_glyph_alpha_mask.spv.h"
#include "image_fs_glyph_rgba.es.h"
#include "image_fs_glyph_rgba.reflect.h"
#include "image_fs_glyph_rgba.spv.h"
#include "image_fs_rgba.es.h"
#include "image_fs_rgba.reflect.h"
#include "image_fs_rgba.spv.h"
#include "image_fs_rgba_filtered.es.h"
#include "image_fs_rgba_filtered.reflect.h"
#include "image_fs_rgba_filtered.spv.h"
#include "image_fs_rgba_rectangular.es.h"
#include "image_fs_rgba_rectangular.reflect.h"
#include "image_fs_rgba_rectangular.spv.h"
#include "image_vs_filtered_main.es.h"
#include "image_vs_filtered_main.reflect.h"
#include "image_vs_filtered_main.spv.h"
#include "image_vs_glyph_main.es.h"
#include "image_vs_glyph_main.reflect.h"
#include "image_vs_glyph_main.spv.h"
#include "image_vs_main.es.h"
#include "image_vs_main.reflect.h"
#include "image_vs_main.spv.h"
#include "rect_fs_decoration.es.h"
#include "rect_fs_decoration.reflect.h"
#include "rect_fs_decoration.spv.h"
#include "rect_fs_main.es.h"
#include "rect_fs_main.reflect.h"
#include "rect_fs_main.spv.h"
#include "rect_fs_rectangular_solid.es.h"
#include "rect_fs_rectangular_solid.reflect.h"
#include "rect_fs_rectangular_solid.spv.h"
#include "rect_fs_solid.es.h"
#include "rect_fs_solid.reflect.h"
#include "rect_fs_solid.spv.h"
#include "rect_vs_decoration.es.h"
#include "rect_vs_decoration.reflect.h"
#include "rect_vs_decoration.spv.h"
#include "rect_vs_main.es.h"
#include "rect_vs_main.reflect.h"
#include "rect_vs_main.spv.h"
#include "rect_vs_solid.es.h"
#include "rect_vs_solid.reflect.h"
#include "rect_vs_solid.spv.h"
#include "square_fs_main.es.h"
#include "square_fs_main.reflect.h"
#include "square_fs_main.spv.h"
#include "square_vs_main.es.h"
#include "square_vs_main.reflect.h"
#include "square_vs_main.spv.h"

namespace daxo::renderer {

namespace {

// Taking the array by reference lets the compiler deduce its length, which a plain pointer would
// lose. N counts 32-bit words, not bytes, so an array of 100 words spans 400 bytes. The span does
// not own the data, so the array must outlive it.
template <std::size_t N>
std::span<const std::uint32_t> words(const std::uint32_t (&a)[N]) {
  return {a, N};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new program is added without a label.
const char* shader_program_label(ShaderProgram program) {
  switch (program) {
    case ShaderProgram::Square:
      return "daxo square shader";
    case ShaderProgram::Image:
      return "daxo image shader";
    case ShaderProgram::Rect:
      return "daxo rounded rect shader";
  }
  // Reached only by a value outside the three enumerators. It still yields a valid string, whereas
  // shader_program_entries returns an empty list for the same value.
  return "daxo square shader";
}

// Entry names are unique only within one program: vs_main appears in all three and fs_main in two,
// so a lookup needs the program as well as the name. The flag after the name is true for vertex
// stages and false for fragment stages. The three data fields of a row must come from the same
// shader, because mixing them could pair code with the wrong bindings.
std::vector<gpu::ShaderEntry> shader_program_entries(ShaderProgram program) {
  switch (program) {
    case ShaderProgram::Square:
      return {
          {"vs_main", true, words(daxo_spv_square_vs_main), daxo_es_square_vs_main,
           daxo_reflect_square_vs_main},
          {"fs_main", false, words(daxo_spv_square_fs_main), daxo_es_square_fs_main,
           daxo_reflect_square_fs_main},
      };
    // Three vertex and seven fragment entries share this module, so image and glyph pipelines can
    // pick different pairs from it. A pair has to agree on the values passed between the stages.
    case ShaderProgram::Image:
      return {
          {"vs_main", true, words(daxo_spv_image_vs_main), daxo_es_image_vs_main, daxo_reflect_image_vs_main},
          {"vs_filtered_main", true, words(daxo_spv_image_vs_filtered_main), daxo_es_image_vs_filtered_main,
           daxo_reflect_image_vs_filtered_main},
          {"vs_glyph_main", true, words(daxo_spv_image_vs_glyph_main), daxo_es_image_vs_glyph_main,
           daxo_reflect_image_vs_glyph_main},
          {"fs_rgba", false, words(daxo_spv_image_fs_rgba), daxo_es_image_fs_rgba,
           daxo_reflect_image_fs_rgba},
          {"fs_rgba_rectangular", false, words(daxo_spv_image_fs_rgba_rectangular),
           daxo_es_image_fs_rgba_rectangular, daxo_reflect_image_fs_rgba_rectangular},
          {"fs_rgba_filtered", false, words(daxo_spv_image_fs_rgba_filtered), daxo_es_image_fs_rgba_filtered,
           daxo_reflect_image_fs_rgba_filtered},
          {"fs_alpha_mask", false, words(daxo_spv_image_fs_alpha_mask), daxo_es_image_fs_alpha_mask,
           daxo_reflect_image_fs_alpha_mask},
          {"fs_alpha_mask_rectangular", false, words(daxo_spv_image_fs_alpha_mask_rectangular),
           daxo_es_image_fs_alpha_mask_rectangular, daxo_reflect_image_fs_alpha_mask_rectangular},
          {"fs_glyph_rgba", false, words(daxo_spv_image_fs_glyph_rgba), daxo_es_image_fs_glyph_rgba,
           daxo_reflect_image_fs_glyph_rgba},
          {"fs_glyph_alpha_mask", false, words(daxo_spv_image_fs_glyph_alpha_mask),
           daxo_es_image_fs_glyph_alpha_mask, daxo_reflect_image_fs_glyph_alpha_mask},
      };
    // Three vertex entries serve four fragment entries here, so the stages do not pair off one to
    // one by name: fs_rectangular_solid has no vertex entry named after it.
    case ShaderProgram::Rect:
      return {
          {"vs_main", true, words(daxo_spv_rect_vs_main), daxo_es_rect_vs_main, daxo_reflect_rect_vs_main},
          {"vs_decoration", true, words(daxo_spv_rect_vs_decoration), daxo_es_rect_vs_decoration,
           daxo_reflect_rect_vs_decoration},
          {"vs_solid", true, words(daxo_spv_rect_vs_solid), daxo_es_rect_vs_solid,
           daxo_reflect_rect_vs_solid},
          {"fs_main", false, words(daxo_spv_rect_fs_main), daxo_es_rect_fs_main, daxo_reflect_rect_fs_main},
          {"fs_decoration", false, words(daxo_spv_rect_fs_decoration), daxo_es_rect_fs_decoration,
           daxo_reflect_rect_fs_decoration},
          {"fs_solid", false, words(daxo_spv_rect_fs_solid), daxo_es_rect_fs_solid,
           daxo_reflect_rect_fs_solid},
          {"fs_rectangular_solid", false, words(daxo_spv_rect_fs_rectangular_solid),
           daxo_es_rect_fs_rectangular_solid, daxo_reflect_rect_fs_rectangular_solid},
      };
  }
  return {};
}

// The flag does not affect which entries are listed; it is only passed on with them. It should
// describe the format the pipelines write, which can be sRGB even when the surface's own format is
// not.
gpu::ShaderModuleDescriptor shader_module_descriptor(ShaderProgram program, bool output_target_is_srgb) {
  gpu::ShaderModuleDescriptor d;
  d.label = shader_program_label(program);
  d.entries = shader_program_entries(program);
  d.output_target_is_srgb = output_target_is_srgb;
  return d;
}

}  // namespace daxo::renderer
