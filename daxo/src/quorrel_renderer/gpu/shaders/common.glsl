// Shared by the three programs: the output-target switch, sRGB encoding, the
// transform uniform and the rounded-rectangle coverage helpers. Positions are
// framebuffer pixels, origin top-left, y down, centres at half-integers.

// True when the render target encodes to sRGB itself; false makes the
// programs encode their output.
layout(constant_id = 0) const bool DAXO_OUTPUT_TARGET_IS_SRGB = true;

layout(set = DAXO_TRANSFORM_SET, binding = 0, std140) uniform MeshTransform {
  vec2 translation_ndc;
  vec2 geometry_translation_pixels;
  vec2 clip_translation_pixels;
  vec2 padding_unused;
  vec4 viewport_clip_rect;
  vec4 viewport_clip_radius;
  vec4 viewport_bounds;
} u;

vec3 daxo_srgb_encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 lo = c * 12.92;
  vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, lessThanEqual(c, vec3(0.0031308)));
}

vec4 daxo_output_straight_color(vec4 c) {
  if (DAXO_OUTPUT_TARGET_IS_SRGB) return c;
  return vec4(daxo_srgb_encode(c.rgb), c.a);
}

vec4 daxo_output_premultiplied_color(vec4 c) {
  if (DAXO_OUTPUT_TARGET_IS_SRGB) return c;
  float a = clamp(c.a, 0.0, 1.0);
  if (a <= 0.0) return vec4(0.0);
  return vec4(daxo_srgb_encode(c.rgb / a) * a, a);
}


bool daxo_outside_bounds(vec2 p) {
  vec4 b = u.viewport_bounds;
  return p.x < b.x || p.y < b.y || p.x > b.z || p.y > b.w;
}

bool daxo_outside_rect(vec2 p, vec4 r) { return p.x < r.x || p.y < r.y || p.x > r.z || p.y > r.w; }

float daxo_side_distance(vec2 p, vec4 r) { return min(min(p.x - r.x, r.z - p.x), min(p.y - r.y, r.w - p.y)); }

// Coverage of the selected corner, or -1 when no corner is selected or its
// radius is 0 or less. First match wins: top-left, top-right, bottom-right,
// bottom-left.
float daxo_corner_coverage(vec2 p, vec4 r, vec4 rad) {
  vec2 centre;
  float radius;
  if (p.x < r.x + rad.x && p.y < r.y + rad.x) {
    centre = vec2(r.x + rad.x, r.y + rad.x);
    radius = rad.x;
  } else if (p.x > r.z - rad.y && p.y < r.y + rad.y) {
    centre = vec2(r.z - rad.y, r.y + rad.y);
    radius = rad.y;
  } else if (p.x > r.z - rad.z && p.y > r.w - rad.z) {
    centre = vec2(r.z - rad.z, r.w - rad.z);
    radius = rad.z;
  } else if (p.x < r.x + rad.w && p.y > r.w - rad.w) {
    centre = vec2(r.x + rad.w, r.w - rad.w);
    radius = rad.w;
  } else {
    return -1.0;
  }
  if (radius <= 0.0) return -1.0;
  return 1.0 - smoothstep(radius - 1.0, radius, distance(p, centre));
}
