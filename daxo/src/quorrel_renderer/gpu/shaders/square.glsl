#version 450
// The mesh program: straight-colour triangles with a rounded clip.
#extension GL_GOOGLE_include_directive : require
#define DAXO_TRANSFORM_SET 0
#include "common.glsl"

// Mesh coverage: smoothed edges, rounded corners.
float daxo_mesh_coverage(vec2 p, vec4 r, vec4 rad) {
  if (daxo_outside_bounds(p)) return 0.0;
  if (daxo_outside_rect(p, r)) return 0.0;
  float edge = smoothstep(0.0, 1.0, daxo_side_distance(p, r));
  float corner = daxo_corner_coverage(p, r, rad);
  return corner < 0.0 ? edge : min(edge, corner);
}

#ifdef DAXO_VS_MAIN
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec4 clip_rect;
layout(location = 3) in vec4 clip_radius;
layout(location = 0) out vec4 v_color;
layout(location = 1) flat out vec4 v_clip_rect;
layout(location = 2) flat out vec4 v_clip_radius;
void main() {
  gl_Position = vec4(position + u.translation_ndc, 0.0, 1.0);
  v_color = color;
  v_clip_rect = clip_rect + u.clip_translation_pixels.xyxy;
  v_clip_radius = clip_radius;
}
#endif

#ifdef DAXO_FS_MAIN
layout(location = 0) in vec4 v_color;
layout(location = 1) flat in vec4 v_clip_rect;
layout(location = 2) flat in vec4 v_clip_radius;
layout(location = 0) out vec4 out_color;
void main() {
  vec2 p = gl_FragCoord.xy;
  float content = daxo_mesh_coverage(p, v_clip_rect, v_clip_radius);
  float viewport = daxo_mesh_coverage(p, u.viewport_clip_rect, u.viewport_clip_radius);
  float coverage = min(content, viewport);
  if (coverage <= 0.0) discard;
  out_color = daxo_output_straight_color(v_color * coverage);
}
#endif
