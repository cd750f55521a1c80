#version 450
// The image and glyph program: textured quads (plain, colour-filtered, alpha
// mask, and phased glyph sampling) clipped by their own rounded rectangle,
// the enclosing clip and the viewport. The rectangular entries serve plain
// and alpha mask images whose own, clip and viewport radii are all zero:
// they read no radii, and since a zero radius gives full coverage they draw
// what fs_rgba and fs_alpha_mask draw.
#extension GL_GOOGLE_include_directive : require
#define DAXO_TRANSFORM_SET 1
#include "common.glsl"

layout(set = 0, binding = 0) uniform texture2D page_texture;
layout(set = 0, binding = 1) uniform sampler page_sampler;

// Image coverage: no edge smoothing, only positive-radius corners fade.
float daxo_image_coverage(vec2 p, vec4 r, vec4 rad) {
  if (daxo_outside_bounds(p)) return 0.0;
  if (daxo_outside_rect(p, r)) return 0.0;
  float corner = daxo_corner_coverage(p, r, rad);
  return corner < 0.0 ? 1.0 : corner;
}

#if defined(DAXO_VS_MAIN) || defined(DAXO_VS_FILTERED_MAIN) || defined(DAXO_VS_GLYPH_MAIN)
layout(location = 0) in vec2 position_0;
layout(location = 1) in vec2 position_1;
layout(location = 2) in vec2 position_2;
layout(location = 3) in vec2 position_3;
layout(location = 4) in vec2 uv_min;
layout(location = 5) in vec2 uv_max;
layout(location = 6) in vec4 tint;
layout(location = 7) in vec4 rect;
layout(location = 8) in vec4 radius;
#ifdef DAXO_VS_FILTERED_MAIN
layout(location = 9) in vec4 color_matrix_0;
layout(location = 10) in vec4 color_matrix_1;
layout(location = 11) in vec4 color_matrix_2;
layout(location = 12) in vec4 color_matrix_3;
layout(location = 13) in vec4 color_matrix_offset;
layout(location = 14) in vec4 clip_rect;
layout(location = 15) in vec4 clip_radius;
#else
layout(location = 9) in vec4 clip_rect;
layout(location = 10) in vec4 clip_radius;
#endif
#ifdef DAXO_VS_GLYPH_MAIN
layout(location = 11) in vec4 phase_offsets;
layout(location = 12) in vec4 phase_blend;
#endif

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec4 v_tint;
layout(location = 2) flat out vec4 v_rect;
layout(location = 3) flat out vec4 v_radius;
layout(location = 4) flat out vec4 v_clip_rect;
layout(location = 5) flat out vec4 v_clip_radius;
#ifdef DAXO_VS_FILTERED_MAIN
layout(location = 6) flat out vec4 v_matrix_0;
layout(location = 7) flat out vec4 v_matrix_1;
layout(location = 8) flat out vec4 v_matrix_2;
layout(location = 9) flat out vec4 v_matrix_3;
layout(location = 10) flat out vec4 v_matrix_offset;
#endif
#ifdef DAXO_VS_GLYPH_MAIN
layout(location = 6) flat out vec4 v_uv_bounds;
layout(location = 7) flat out vec4 v_phase_offsets;
layout(location = 8) flat out vec4 v_phase_blend;
#endif

void main() {
  // Six vertices per instance: triangles (0, 1, 2) and (2, 3, 0).
  int v = gl_VertexIndex % 6;
  int corner = (v == 0 || v == 5) ? 0 : (v == 1 ? 1 : (v <= 3 ? 2 : 3));
  vec2 position = corner == 0 ? position_0 : (corner == 1 ? position_1 : (corner == 2 ? position_2 : position_3));
  gl_Position = vec4(position + u.translation_ndc, 0.0, 1.0);
  // Corners bottom-left, bottom-right, top-right, top-left with v growing down.
  vec2 local = corner == 0 ? vec2(0.0, 1.0) : (corner == 1 ? vec2(1.0, 1.0) : (corner == 2 ? vec2(1.0, 0.0) : vec2(0.0, 0.0)));
#ifdef DAXO_VS_GLYPH_MAIN
  v_uv = local;
  v_uv_bounds = vec4(uv_min, uv_max);
  v_phase_offsets = phase_offsets;
  v_phase_blend = phase_blend;
#else
  v_uv = mix(uv_min, uv_max, local);
#endif
  v_tint = tint;
  v_rect = rect + u.geometry_translation_pixels.xyxy;
  v_radius = radius;
  v_clip_rect = clip_rect + u.clip_translation_pixels.xyxy;
  v_clip_radius = clip_radius;
#ifdef DAXO_VS_FILTERED_MAIN
  v_matrix_0 = color_matrix_0;
  v_matrix_1 = color_matrix_1;
  v_matrix_2 = color_matrix_2;
  v_matrix_3 = color_matrix_3;
  v_matrix_offset = color_matrix_offset;
#endif
}
#endif

#if defined(DAXO_FS_RGBA) || defined(DAXO_FS_RGBA_FILTERED) || defined(DAXO_FS_ALPHA_MASK) || \
    defined(DAXO_FS_GLYPH_RGBA) || defined(DAXO_FS_GLYPH_ALPHA_MASK) || defined(DAXO_FS_RGBA_RECTANGULAR) || \
    defined(DAXO_FS_ALPHA_MASK_RECTANGULAR)
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec4 v_tint;
layout(location = 2) flat in vec4 v_rect;
layout(location = 3) flat in vec4 v_radius;
layout(location = 4) flat in vec4 v_clip_rect;
layout(location = 5) flat in vec4 v_clip_radius;
#ifdef DAXO_FS_RGBA_FILTERED
layout(location = 6) flat in vec4 v_matrix_0;
layout(location = 7) flat in vec4 v_matrix_1;
layout(location = 8) flat in vec4 v_matrix_2;
layout(location = 9) flat in vec4 v_matrix_3;
layout(location = 10) flat in vec4 v_matrix_offset;
#endif
#if defined(DAXO_FS_GLYPH_RGBA) || defined(DAXO_FS_GLYPH_ALPHA_MASK)
layout(location = 6) flat in vec4 v_uv_bounds;
layout(location = 7) flat in vec4 v_phase_offsets;
layout(location = 8) flat in vec4 v_phase_blend;

vec4 daxo_phased_sample() {
  vec2 uv = mix(v_uv_bounds.xy, v_uv_bounds.zw, v_uv);
  vec4 o = v_phase_offsets;
  if (o.x == 0.0 && o.y == 0.0 && o.z == 0.0 && o.w == 0.0) {
    return texture(sampler2D(page_texture, page_sampler), uv);
  }
  vec4 s00 = texture(sampler2D(page_texture, page_sampler), uv + vec2(o.x, o.y));
  vec4 s10 = texture(sampler2D(page_texture, page_sampler), uv + vec2(o.z, o.y));
  vec4 s01 = texture(sampler2D(page_texture, page_sampler), uv + vec2(o.x, o.w));
  vec4 s11 = texture(sampler2D(page_texture, page_sampler), uv + vec2(o.z, o.w));
  vec4 h = mix(s00, s10, v_phase_blend.x);
  vec4 v = mix(s01, s11, v_phase_blend.x);
  return mix(h, v, v_phase_blend.y);
}
#endif
layout(location = 0) out vec4 out_color;

void main() {
  vec2 p = gl_FragCoord.xy;
#if defined(DAXO_FS_RGBA_RECTANGULAR) || defined(DAXO_FS_ALPHA_MASK_RECTANGULAR)
  if (daxo_outside_bounds(p) || daxo_outside_rect(p, v_rect) || daxo_outside_rect(p, v_clip_rect) ||
      daxo_outside_rect(p, u.viewport_clip_rect))
    discard;
#ifdef DAXO_FS_RGBA_RECTANGULAR
  out_color = daxo_output_premultiplied_color(texture(sampler2D(page_texture, page_sampler), v_uv) * v_tint);
#else
  float mask = texture(sampler2D(page_texture, page_sampler), v_uv).a * v_tint.a;
  out_color = daxo_output_premultiplied_color(vec4(v_tint.rgb * mask, mask));
#endif
#else
  float coverage = daxo_image_coverage(p, v_rect, v_radius) * daxo_image_coverage(p, v_clip_rect, v_clip_radius) *
                   daxo_image_coverage(p, u.viewport_clip_rect, u.viewport_clip_radius);
  if (coverage <= 0.0) discard;
#if defined(DAXO_FS_RGBA)
  vec4 texel = texture(sampler2D(page_texture, page_sampler), v_uv);
  out_color = daxo_output_premultiplied_color(texel * v_tint * coverage);
#elif defined(DAXO_FS_RGBA_FILTERED)
  // The matrix works on straight colour in linear light, as the output
  // processing does: un-premultiply, apply rows and offset, clamp,
  // premultiply by the new alpha, then the (premultiplied) tint and coverage.
  // A fully transparent texel stays transparent under any offset.
  vec4 s = texture(sampler2D(page_texture, page_sampler), v_uv);
  vec4 c = s.a > 0.0 ? vec4(s.rgb / s.a, s.a) : vec4(0.0);
  vec4 f = clamp(vec4(dot(v_matrix_0, c) + v_matrix_offset.x, dot(v_matrix_1, c) + v_matrix_offset.y,
                      dot(v_matrix_2, c) + v_matrix_offset.z, dot(v_matrix_3, c) + v_matrix_offset.w),
                 0.0, 1.0);
  out_color = daxo_output_premultiplied_color(vec4(f.rgb * f.a, f.a) * v_tint * coverage);
#elif defined(DAXO_FS_ALPHA_MASK)
  float mask = texture(sampler2D(page_texture, page_sampler), v_uv).a * v_tint.a * coverage;
  out_color = daxo_output_premultiplied_color(vec4(v_tint.rgb * mask, mask));
#elif defined(DAXO_FS_GLYPH_RGBA)
  out_color = daxo_output_premultiplied_color(daxo_phased_sample() * v_tint * coverage);
#else
  // Alpha atlas pages are single-channel: the coverage is in red.
  float mask = daxo_phased_sample().r * v_tint.a * coverage;
  out_color = daxo_output_premultiplied_color(vec4(v_tint.rgb * mask, mask));
#endif
#endif
}
#endif
