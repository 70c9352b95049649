/*
 * Holds the GLSL text shared by the passes: a vertex shader that makes a fullscreen triangle, and
 * a library of hash, noise, colour and stripe helpers. The library carries no version line,
 * because it is pasted in behind one when a fragment source is assembled.
 */
#include "gl/shader_sources.h"

namespace fx {

// Vertex 1 gives (1 << 1) & 2 = 2 and 1 & 2 = 0, so p = (2,0) lands at (3,-1); vertex 2 lands at
// (-1,3). One oversized triangle avoids the diagonal seam that two would have.
const char* const kFullscreenVertexShader = R"(#version 410 core
// One triangle over the viewport without vertex data: vertices 0, 1, 2 get
// p = (0,0), (2,0), (0,2); the part inside the viewport has vUV from (0,0) at
// the bottom-left corner to (1,1) at the top-right corner (y up).
out vec2 vUV;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUV = p;
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// fxNoise blends the hashes of four cell corners with a weight whose slope is 0 at the cell
// borders, so neighbouring cells join smoothly; f = 0.25 gives 0.15625. With period 4 and duty
// 0.5, fxStripe returns 1 at coord 1 and 0 at coord 3.
const char* const kShaderLibrary = R"(
float fxHash12(vec2 p) {
  vec3 q = fract(p.xyx * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}
vec2 fxHash22(vec2 p) {
  vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yzx + 33.33);
  return fract((q.xx + q.yz) * q.zy);
}
float fxHash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float fxNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = mix(fxHash12(i), fxHash12(i + vec2(1.0, 0.0)), u.x);
  float b = mix(fxHash12(i + vec2(0.0, 1.0)), fxHash12(i + vec2(1.0, 1.0)), u.x);
  return mix(a, b, u.y);
}
// Luma of un-premultiplied colour.
float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
// Premultiplied in, straight colour out; black where (nearly) transparent.
vec3 fxUnpremul(vec4 c) { return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }
// Non-finite components (NaN, infinities) become 0, so that one bad texel of
// a float input cannot spread through filters and blends. The exponent bits
// are tested: a compiler may assume isnan and isinf false and fold them away.
vec4 fxFinite(vec4 c) {
  bvec4 bad = equal(floatBitsToUint(c) & uvec4(0x7F800000u), uvec4(0x7F800000u));
  return mix(c, vec4(0.0), bad);
}
// 1 where fract(coord / period) <= duty, else 0.
float fxStripe(float coord, float period, float duty) { return step(fract(coord / period), duty); }
)";

// Adds neither prelude nor main, so body must declare its own inputs, output and uniforms and
// define main().
std::string buildFragmentSource(const char* body) {
  std::string source = "#version 410 core\n";
  source += kShaderLibrary;
  source += body;
  return source;
}

}  // namespace fx
