/*
 * Wraps a look's GLSL body into a complete fragment shader and draws it as one fullscreen pass.
 * initGL builds the triangle, the program and then the look's own resources. On each frame, render
 * lets the look do its preparatory work, selects the target, feeds the frame and subject values to
 * the shader and draws. Parameters travel as one fixed array of 32 floats, whose size is written
 * both in the GLSL prelude and in the uniform upload and must agree.
 */
#include "fx/pass_effect.h"

#include <GL/glew.h>

#include <algorithm>

#include "gl/shader_sources.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace fx {

// Calls fxFinite, so the shader library has to come before it. In autoLevel the 0.08 floor
// prevents a division by zero on a flat image: with r.x = 0.2 and r.z = 0.7, l = 0.45 gives 0.5.
// In scanV a height of 1080 gives floor(2.19) = 2 pixels per stripe and 2160 gives 3; at full
// amount with period 2, even columns are scaled by 0.78 and odd ones stay at 1.
const char* const kLookPrelude = R"(
// Colours are premultiplied in and out; uv runs from 0 to 1 with y up over
// the output, and uMax is the used part of the host's input texture.
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uRes;
uniform float uTime;
uniform float uMix;
uniform float uP[32];
uniform vec4 uBox;
uniform vec3 uHead;
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;
uniform float uBeat;
uniform float uFrame;
uniform vec3 uPLum;
uniform vec3 uFLum;
// Where l lies between the low (r.x) and high (r.z) percentile.
float autoLevel(float l, vec3 r) { return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0); }
vec4 srcPM(vec2 uv) { return fxFinite(texture(uIn, clamp(uv, 0.0, 1.0) * uMax)); }
vec3 srcRGB(vec2 uv) {
  vec4 c = srcPM(uv);
  return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}
float srcA(vec2 uv) { return srcPM(uv).a; }
// The mask covers the whole frame, so it takes uv as it is.
float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }
// Vertical stripes darkening by up to 22 % at full amount. The period is a
// whole number of pixels (about one per 640 rows, at least 2) and the stripe
// is taken at the pixel's index, so every output size shows the same regular
// stripes instead of a beat between the period and the pixel grid.
float scanV(vec2 px, float amount) {
  float per = max(2.0, floor(uRes.y / 640.0 + 0.5));
  float s = 0.5 + 0.5 * cos(6.2831853 * mod(floor(px.x), per) / per);
  return 1.0 - amount * 0.22 * s;
}
)";

// Only the look's result is clamped, so at uMix 0 float input above 1 passes through unchanged.
const char* const kLookMain = R"(
void main() {
  vec4 o = effect(vUV);
  vec4 s = srcPM(vUV);
  fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));
}
)";

std::string buildLookSource(const char* body) {
  // GLSL wants the version line first and functions declared before use, which fixes the order:
  // library, prelude, body, and then the main that calls effect().
  std::string source = "#version 410 core\n";
  source += kShaderLibrary;
  source += kLookPrelude;
  source += body;
  source += kLookMain;
  return source;
}

void applyFrameUniforms(Program& program, const FrameInfo& frame, int32_t paramCount) {
  // A frame without a subject record reads the record's defaults.
  static const SubjectState kNoSubject;
  // Resolving the null case once here lets the uploads below read the subject without further
  // checks.
  const SubjectState& subject = frame.subject ? *frame.subject : kNoSubject;
  GLint loc = -1;

  // glUniform calls act on the program in use, so this must precede them.
  glUseProgram(program.id);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
  if ((loc = program.location("uIn")) >= 0) glUniform1i(loc, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, frame.maskTexture);
  if ((loc = program.location("uMask")) >= 0) glUniform1i(loc, 1);

  if ((loc = program.location("uMax")) >= 0) glUniform2f(loc, frame.maxU, frame.maxV);
  if ((loc = program.location("uRes")) >= 0)
    glUniform2f(loc, static_cast<float>(frame.width), static_cast<float>(frame.height));
  if ((loc = program.location("uTime")) >= 0) glUniform1f(loc, static_cast<float>(frame.time));
  if ((loc = program.location("uMix")) >= 0) glUniform1f(loc, frame.mix);

  // Zero-filled so that unused slots never carry stale values: with 5 parameters, slots 5 to 31
  // are 0. A null params pointer gives all zeros.
  float values[32] = {};
  const int32_t count = frame.params ? std::min<int32_t>(paramCount, 32) : 0;
  for (int32_t i = 0; i < count; ++i) values[i] = frame.params[i];
  // An array uniform may be known under its first element or its bare name, so both are tried.
  loc = program.location("uP[0]");
  if (loc < 0) loc = program.location("uP");
  if (loc >= 0) glUniform1fv(loc, 32, values);

  if ((loc = program.location("uBox")) >= 0) glUniform4fv(loc, 1, subject.box);
  if ((loc = program.location("uHead")) >= 0) glUniform3fv(loc, 1, subject.head);
  if ((loc = program.location("uFace")) >= 0) glUniform4fv(loc, 1, subject.face);
  if ((loc = program.location("uHasFace")) >= 0) glUniform1f(loc, subject.hasFace ? 1.0f : 0.0f);
  if ((loc = program.location("uHasPerson")) >= 0)
    glUniform1f(loc, subject.hasPerson ? 1.0f : 0.0f);
  if ((loc = program.location("uPerson")) >= 0) glUniform1f(loc, frame.person ? 1.0f : 0.0f);
  if ((loc = program.location("uBeat")) >= 0) glUniform1f(loc, frame.barPhase);
  // The wrap keeps the number small enough for a float to hold exactly; frame 100000 reads as 0
  // again.
  if ((loc = program.location("uFrame")) >= 0)
    glUniform1f(loc, static_cast<float>(frame.frameIndex % 100000));
  if ((loc = program.location("uPLum")) >= 0) glUniform3fv(loc, 1, subject.personLuma);
  if ((loc = program.location("uFLum")) >= 0) glUniform3fv(loc, 1, subject.frameLuma);
}

bool PassEffect::initGL() {
  // Each step returns at once on failure and leaves what was made before it in place, so releaseGL
  // is still needed after a false result.
  if (!fullscreen.create()) return false;
  const std::string source = buildLookSource(body);
  if (!program.build(kFullscreenVertexShader, source.c_str(), kEffectInfo.name)) return false;
  return createResources();
}

void PassEffect::releaseGL() {
  // Runs in the reverse order of initGL. The program and triangle skip names that are 0, so this
  // also works after a partial initGL.
  releaseResources();
  program.release();
  fullscreen.release();
}

void PassEffect::render(const FrameInfo& frame) {
  // Comes before the target is bound, so a look may draw into its own framebuffers here; the
  // framebuffer, viewport and blend settings it changes are set again below.
  beforeRender(frame);
  glBindFramebuffer(GL_FRAMEBUFFER, frame.targetFramebuffer);
  glViewport(frame.viewportX, frame.viewportY, frame.width, frame.height);
  // The shader already mixes the look with the source, so its output must replace the target's
  // pixels; blending would combine them a second time.
  glDisable(GL_BLEND);
  applyFrameUniforms(program, frame, kEffectInfo.paramCount);
  // The program is current by now, so the hook can set uniforms directly. Units 0 and 1 hold the
  // input and mask, so extra textures belong on higher units; resetGlState clears units up to 7.
  bindResources(frame, program);
  fullscreen.draw();
}

bool PassEffect::wantsSubject(const float* params) {
  (void)params;
  return true;
}

void PassEffect::resume() {}

// The default hooks do nothing and report success, so a look that is only a GLSL body needs no
// overrides.
bool PassEffect::createResources() { return true; }
void PassEffect::releaseResources() {}
void PassEffect::beforeRender(const FrameInfo& frame) { (void)frame; }
void PassEffect::bindResources(const FrameInfo& frame, Program& program) {
  (void)frame;
  (void)program;
}

}  // namespace fx
