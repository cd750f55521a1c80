#version 450
// The rect program: solid fills, rounded fills with borders, and blurred box
// shadows, one instance per primitive drawn as a four-vertex strip.
#extension GL_GOOGLE_include_directive : require
#define DAXO_TRANSFORM_SET 0
#include "common.glsl"

// Coverage with antialiasing mode m: above 1.5 pixel area (radii ignored),
// above 0.5 smoothed edges, otherwise hard edges; corners always fade.
float daxo_rect_coverage(vec2 p, vec4 r, vec4 rad, float m) {
  if (daxo_outside_bounds(p)) return 0.0;
  if (m > 1.5) {
    float cx = clamp(min(p.x + 0.5, r.z) - max(p.x - 0.5, r.x), 0.0, 1.0);
    float cy = clamp(min(p.y + 0.5, r.w) - max(p.y - 0.5, r.y), 0.0, 1.0);
    return cx * cy;
  }
  if (daxo_outside_rect(p, r)) return 0.0;
  float edge = m > 0.5 ? smoothstep(0.0, 1.0, daxo_side_distance(p, r)) : 1.0;
  float corner = daxo_corner_coverage(p, r, rad);
  return corner < 0.0 ? edge : min(edge, corner);
}

float daxo_clip_coverage(vec2 p, vec4 clip_rect, vec4 clip_radius) {
  return daxo_rect_coverage(p, clip_rect, clip_radius, 1.0) *
         daxo_rect_coverage(p, u.viewport_clip_rect, u.viewport_clip_radius, 1.0);
}

#if defined(DAXO_VS_MAIN) || defined(DAXO_VS_DECORATION) || defined(DAXO_VS_SOLID)
layout(location = 0) in vec4 rect_ndc;
layout(location = 1) in vec4 rect;
layout(location = 2) in vec4 radius;
layout(location = 3) in vec4 fill;
layout(location = 4) in vec4 border;
layout(location = 5) in vec4 border_width_and_padding;
layout(location = 6) in vec4 border_side_mask;
layout(location = 7) in vec4 shadow_color;
layout(location = 8) in vec4 shadow_sigma_spread;
layout(location = 9) in vec4 shadow_side_mask;
layout(location = 10) in vec4 clip_rect;
layout(location = 11) in vec4 clip_radius;

layout(location = 0) flat out vec4 v_rect;
layout(location = 1) flat out vec4 v_fill;
layout(location = 2) flat out vec4 v_width_mode;  // x border width, y mode
layout(location = 3) flat out vec4 v_clip_rect;
layout(location = 4) flat out vec4 v_clip_radius;
#ifndef DAXO_VS_SOLID
layout(location = 5) flat out vec4 v_radius;
layout(location = 6) flat out vec4 v_border;
layout(location = 7) flat out vec4 v_border_side_mask;
#endif
#ifdef DAXO_VS_MAIN
layout(location = 8) flat out vec4 v_shadow_color;
layout(location = 9) flat out vec4 v_shadow_sigma_spread;
layout(location = 10) flat out vec4 v_shadow_side_mask;
#endif

void main() {
  int i = gl_VertexIndex % 4;
  vec2 corner = vec2((i == 0 || i == 2) ? rect_ndc.x : rect_ndc.z, i < 2 ? rect_ndc.y : rect_ndc.w);
  gl_Position = vec4(corner + u.translation_ndc, 0.0, 1.0);
  vec4 moved = rect + u.geometry_translation_pixels.xyxy;
#ifdef DAXO_VS_SOLID
  float width = border_width_and_padding.x;
  float inset = (width > 0.0 && border.a > 0.0) ? width : 0.0;
  v_rect = moved + vec4(inset, inset, -inset, -inset);
#else
  v_rect = moved;
  v_radius = radius;
  v_border = border;
  v_border_side_mask = border_side_mask;
#endif
  v_fill = fill;
  v_width_mode = vec4(border_width_and_padding.xy, 0.0, 0.0);
  v_clip_rect = clip_rect + u.clip_translation_pixels.xyxy;
  v_clip_radius = clip_radius;
#ifdef DAXO_VS_MAIN
  v_shadow_color = shadow_color;
  v_shadow_sigma_spread = shadow_sigma_spread;
  v_shadow_side_mask = shadow_side_mask;
#endif
}
#endif

#if defined(DAXO_FS_MAIN) || defined(DAXO_FS_DECORATION) || defined(DAXO_FS_SOLID) || \
    defined(DAXO_FS_RECTANGULAR_SOLID)
layout(location = 0) flat in vec4 v_rect;
layout(location = 1) flat in vec4 v_fill;
layout(location = 2) flat in vec4 v_width_mode;
layout(location = 3) flat in vec4 v_clip_rect;
layout(location = 4) flat in vec4 v_clip_radius;
#if defined(DAXO_FS_MAIN) || defined(DAXO_FS_DECORATION)
layout(location = 5) flat in vec4 v_radius;
layout(location = 6) flat in vec4 v_border;
layout(location = 7) flat in vec4 v_border_side_mask;
#endif
#ifdef DAXO_FS_MAIN
layout(location = 8) flat in vec4 v_shadow_color;
layout(location = 9) flat in vec4 v_shadow_sigma_spread;
layout(location = 10) flat in vec4 v_shadow_side_mask;
#endif
layout(location = 0) out vec4 out_color;

#ifdef DAXO_FS_MAIN
float daxo_erf(float x) {
  float s = sign(x);
  float a = abs(x);
  float v = 1.0 + (0.278393 + (0.230389 + 0.078108 * a * a) * a) * a;
  float v2 = v * v;
  return s - s / (v2 * v2);
}

float daxo_integral(float t, float k) { return 0.5 + 0.5 * daxo_erf(t * k); }

float daxo_box_shadow(vec2 p, vec2 lower, vec2 upper, float sigma) {
  float k = sqrt(0.5) / sigma;
  return (daxo_integral(p.x - upper.x, k) - daxo_integral(p.x - lower.x, k)) *
         (daxo_integral(p.y - upper.y, k) - daxo_integral(p.y - lower.y, k));
}

float daxo_gaussian(float y, float sigma) {
  const float pi = 3.141592653589793;
  return exp(-(y * y) / (2.0 * sigma * sigma)) / (sqrt(2.0 * pi) * sigma);
}

float daxo_rounded_box_shadow(vec2 p, vec2 lower, vec2 upper, float sigma, float c) {
  float k = sqrt(0.5) / sigma;
  vec2 centre = (lower + upper) * 0.5;
  vec2 half_size = (upper - lower) * 0.5;
  vec2 q = p - centre;
  float low = q.y - half_size.y;
  float high = q.y + half_size.y;
  float start = clamp(-3.0 * sigma, low, high);
  float end = clamp(3.0 * sigma, low, high);
  float step_size = (end - start) / 4.0;
  if (step_size <= 0.0) return 0.0;
  float sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    float y = start + step_size * (float(i) + 0.5);
    float yy = q.y - y;
    float delta = min(half_size.y - c - abs(yy), 0.0);
    float w = half_size.x - c + sqrt(max(0.0, c * c - delta * delta));
    float row = daxo_integral(q.x + w, k) - daxo_integral(q.x - w, k);
    sum += row * daxo_gaussian(y, sigma) * step_size;
  }
  return sum;
}
#endif

#if defined(DAXO_FS_MAIN) || defined(DAXO_FS_DECORATION)
// The fill and border path shared by the general and decoration entries.
vec4 daxo_fill_and_border(vec2 p, float clip) {
  float mode = v_width_mode.y;
  float width = v_width_mode.x;
  float outer = daxo_rect_coverage(p, v_rect, v_radius, mode);
  if (outer <= 0.0) discard;
  if (width <= 0.0 || v_border.a <= 0.0) {
    float alpha = v_fill.a * outer * clip;
    return daxo_output_premultiplied_color(vec4(v_fill.rgb * alpha, alpha));
  }
  vec4 inner_rect = v_rect + vec4(width, width, -width, -width);
  vec4 inner_radius = max(v_radius - vec4(width), vec4(0.0));
  float inner = 0.0;
  if (inner_rect.x < inner_rect.z && inner_rect.y < inner_rect.w) {
    inner = daxo_rect_coverage(p, inner_rect, inner_radius, mode);
  }
  float fill_alpha = v_fill.a * inner * clip;
  float activity = 0.0;
  vec4 m = v_border_side_mask;
  if (m.x > 0.5 && m.y > 0.5 && m.z > 0.5 && m.w > 0.5) {
    activity = 1.0;
  } else if ((m.x > 0.5 && p.y - v_rect.y <= width) || (m.y > 0.5 && v_rect.z - p.x <= width) ||
             (m.z > 0.5 && v_rect.w - p.y <= width) || (m.w > 0.5 && p.x - v_rect.x <= width)) {
    activity = 1.0;
  }
  float band = max(outer - inner, 0.0) * activity;
  float border_alpha = v_border.a * band * clip * (1.0 - fill_alpha);
  return daxo_output_premultiplied_color(
      vec4(v_fill.rgb * fill_alpha + v_border.rgb * border_alpha, fill_alpha + border_alpha));
}
#endif

void main() {
  vec2 p = gl_FragCoord.xy;
#if defined(DAXO_FS_MAIN)
  float clip = daxo_clip_coverage(p, v_clip_rect, v_clip_radius);
  if (clip <= 0.0) discard;
  float sigma = v_shadow_sigma_spread.x;
  if (sigma > 0.0 && v_shadow_color.a > 0.0) {
    float spread = v_shadow_sigma_spread.y;
    vec2 lower = v_rect.xy - vec2(spread);
    vec2 upper = v_rect.zw + vec2(spread);
    vec4 m = v_shadow_side_mask;
    float activity = 0.0;
    if (m.x > 0.5 && m.y > 0.5 && m.z > 0.5 && m.w > 0.5) {
      activity = 1.0;
    } else if ((m.x > 0.5 && p.y <= lower.y) || (m.y > 0.5 && p.x >= upper.x) || (m.z > 0.5 && p.y >= upper.y) ||
               (m.w > 0.5 && p.x <= lower.x)) {
      activity = 1.0;
    }
    if (activity <= 0.0) discard;
    float corner = max(max(v_radius.x, v_radius.y), max(v_radius.z, v_radius.w));
    float mask = corner > 0.5 ? daxo_rounded_box_shadow(p, lower, upper, sigma, corner)
                              : daxo_box_shadow(p, lower, upper, sigma);
    float alpha = v_shadow_color.a * mask * activity * clip;
    if (alpha <= 0.0) discard;
    out_color = daxo_output_premultiplied_color(vec4(v_shadow_color.rgb * alpha, alpha));
    return;
  }
  out_color = daxo_fill_and_border(p, clip);
#elif defined(DAXO_FS_DECORATION)
  float clip = daxo_clip_coverage(p, v_clip_rect, v_clip_radius);
  if (clip <= 0.0) discard;
  out_color = daxo_fill_and_border(p, clip);
#elif defined(DAXO_FS_SOLID)
  float clip = daxo_clip_coverage(p, v_clip_rect, v_clip_radius);
  float coverage = daxo_rect_coverage(p, v_rect, vec4(0.0), v_width_mode.y);
  float alpha = v_fill.a * coverage * clip;
  if (alpha <= 0.0) discard;
  out_color = daxo_output_premultiplied_color(vec4(v_fill.rgb * alpha, alpha));
#else
  // Square clips only: no radii are read.
  if (daxo_outside_bounds(p)) discard;
  float clip = smoothstep(0.0, 1.0, daxo_side_distance(p, v_clip_rect)) *
               smoothstep(0.0, 1.0, daxo_side_distance(p, u.viewport_clip_rect));
  float mode = v_width_mode.y;
  float coverage;
  if (mode > 1.5) {
    float cx = clamp(min(p.x + 0.5, v_rect.z) - max(p.x - 0.5, v_rect.x), 0.0, 1.0);
    float cy = clamp(min(p.y + 0.5, v_rect.w) - max(p.y - 0.5, v_rect.y), 0.0, 1.0);
    coverage = cx * cy;
  } else if (mode > 0.5) {
    coverage = smoothstep(0.0, 1.0, daxo_side_distance(p, v_rect));
  } else {
    coverage = daxo_outside_rect(p, v_rect) ? 0.0 : 1.0;
  }
  float alpha = v_fill.a * coverage * clip;
  if (alpha <= 0.0) discard;
  out_color = daxo_output_premultiplied_color(vec4(v_fill.rgb * alpha, alpha));
#endif
}
#endif
