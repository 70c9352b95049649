#include "subject/subject.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gl/shader_sources.h"
#include "host/log.h"

namespace fx {

// The passes read level 0 of textures without mipmaps: textureLod, so that
// no derivative is needed inside the loops.
// Reduced frame or face crop: each output pixel averages 16 samples over its
// footprint in the frame (samples outside repeat the frame's edge). The input
// is premultiplied; the network gets straight colour and the average alpha.
const char* const kSubjectDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;   // used part of the input texture
uniform vec4 uRoi;   // x0, y0, w, h of the region drawn, frame coordinates (y up)
uniform vec2 uStep;  // footprint of one output pixel, frame coordinates
void main() {
  vec2 p = uRoi.xy + vUV * uRoi.zw;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      vec2 q = clamp(p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, 0.0, 1.0);
      sum += fxFinite(textureLod(uIn, q * uMax, 0.0));
    }
  }
  sum /= 16.0;
  vec3 colour = sum.a > 0.002 ? sum.rgb / sum.a : vec3(0.0);
  fragColor = vec4(clamp(colour, 0.0, 1.0), sum.a);
}
)";

// Joint bilateral upsampling: each of the 4 x 4 nearest network-mask texels
// is weighted by its distance and by how close the input's colour under it
// is to the colour here, so the mask edge snaps to edges in the picture.
// "Edge Soft" widens the final step.
const char* const kSubjectRefineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;  // the network's mask, texel centres sampled exactly
uniform sampler2D uIn;    // the guide picture
uniform vec2 uMax;        // used part of the input texture
uniform vec2 uMaskSize;   // network mask size in texels
uniform float uSoft;
// The parts of the mask that moved since its frame: x0, x1 (the columns they
// span in the mask) and how far they moved.
uniform vec4 uParts[4];
uniform int uPartCount;
// The mask at vUV for a mask moved by shift, edges taken from the picture g
// is part of: read where the performer was, the guide where they are.
float refined(vec2 shift, vec3 g) {
  vec2 mp = (vUV - shift) * uMaskSize - 0.5;
  vec2 base = floor(mp);
  float acc = 0.0;
  float wsum = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      vec2 cell = base + vec2(float(i), float(j));
      vec2 cu = (cell + 0.5) / uMaskSize;
      float m = textureLod(uMask, cu, 0.0).r;
      vec3 gc = fxFinite(textureLod(uIn, clamp(cu + shift, 0.0, 1.0) * uMax, 0.0)).rgb;
      vec2 d = cell - mp;
      float ws = exp(-dot(d, d) * 0.78);
      vec3 dg = g - gc;
      float wr = exp(-dot(dg, dg) * 40.0);
      float w = ws * (wr + 0.02);
      acc += m * w;
      wsum += w;
    }
  }
  return acc / max(wsum, 1e-5);
}
void main() {
  vec2 shift = vec2(0.0);
  bool moved = false;  // a moving part is here now
  bool was = false;    // a moving part was here in the mask's frame
  for (int k = 0; k < 4; ++k) {
    if (k >= uPartCount) break;
    vec4 p = uParts[k];
    if (!moved && vUV.x >= p.x + p.z && vUV.x < p.y + p.z) {
      shift = p.zw;
      moved = true;
    }
    if (vUV.x >= p.x && vUV.x < p.y) was = true;
  }
  vec3 g = fxFinite(textureLod(uIn, vUV * uMax, 0.0)).rgb;
  // A moving part comes where it is now; whoever stands where no moving
  // part was stays (a part that comes up to them does not wipe them out);
  // where a part was and none is now, nobody is.
  float m = moved ? refined(shift, g) : 0.0;
  if (!was) m = max(m, refined(vec2(0.0), g));
  float s = 0.03 + 0.45 * uSoft;
  fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

// The input's own alpha is the mask.
const char* const kSubjectAlphaBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;  // used part of the input texture
void main() {
  fragColor = vec4(fxFinite(texture(uIn, vUV * uMax)).a);
}
)";

namespace {

constexpr size_t kFaceCropBytes = SubjectWorker::kFaceCropBytes;
// The refined mask's longer side at most (the mask is sampled, not read).
constexpr int32_t kMaskSide = 1280;
// Polls of a read-back fence that only look; later ones wait up to
// kOldFenceWaitNs (1 ms, a sixteenth of a 60 fps frame).
constexpr uint32_t kPatientPolls = 3;
constexpr GLuint64 kOldFenceWaitNs = 1000000;

bool buildPass(Program& program, const char* body, const char* passName) {
  const std::string fragment = buildFragmentSource(body);
  return program.build(kFullscreenVertexShader, fragment.c_str(), passName);
}

void setInt(Program& program, const char* name, GLint value) {
  const GLint loc = program.location(name);
  if (loc >= 0) glUniform1i(loc, value);
}
void setFloat(Program& program, const char* name, float value) {
  const GLint loc = program.location(name);
  if (loc >= 0) glUniform1f(loc, value);
}
void setVec2(Program& program, const char* name, float x, float y) {
  const GLint loc = program.location(name);
  if (loc >= 0) glUniform2f(loc, x, y);
}
void setVec4(Program& program, const char* name, const float v[4]) {
  const GLint loc = program.location(name);
  if (loc >= 0) glUniform4f(loc, v[0], v[1], v[2], v[3]);
}

PersonMode knownMode(PersonMode mode) {
  switch (mode) {
    case PersonMode::Auto:
    case PersonMode::AiPerson:
    case PersonMode::InputAlpha:
    case PersonMode::WholeFrame:
      return mode;
  }
  return PersonMode::AiPerson;
}

}  // namespace

Subject::~Subject() { worker_.stopWorker(); }

void Subject::refinedMaskSize(int32_t width, int32_t height, int32_t* maskWidth,
                              int32_t* maskHeight) {
  int32_t mw = 0;
  if (height <= width)
    mw = std::min(width, kMaskSide);
  else
    mw = std::min<int64_t>(width, static_cast<int64_t>(width) * kMaskSide / std::max(height, 1));
  mw = std::max(mw, 1);
  *maskWidth = mw;
  // A frame far taller than wide rounds its width up to one pixel; the height
  // stays within the limit all the same (a host's viewport of 3 x 2^31 would
  // otherwise ask for a texture no driver has).
  const int64_t mh = static_cast<int64_t>(height) * mw / std::max(width, 1);
  *maskHeight = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(mh, 1), kMaskSide));
}

void Subject::reducedFrameSize(int32_t width, int32_t height, int32_t* reducedW,
                               int32_t* reducedH) {
  *reducedW = 256;
  const float ratio = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
  *reducedH = ratio >= 1.3f ? 144 : 256;
}

bool Subject::initGL() {
  ready = false;
  if (!fullscreen.create()) return false;
  if (!buildPass(downProgram, kSubjectDownBody, "subject-down")) return false;
  if (!buildPass(refineProgram, kSubjectRefineBody, "subject-refine")) return false;
  if (!buildPass(alphaProgram, kSubjectAlphaBody, "subject-alpha")) return false;
  const uint8_t white = 255;
  if (!fullMask.create(1, 1, GL_R8, true, false, &white)) return false;
  const uint8_t black = 0;
  if (!emptyMask.create(1, 1, GL_R8, true, false, &black)) return false;
  if (!networkMask.create(256, 144, GL_R8, true, false)) return false;
  if (!inputSampler.create(true)) return false;
  for (ReadbackSlot& slot : slots) {
    if (slot.buffer == 0) glGenBuffers(1, &slot.buffer);
    if (slot.buffer == 0) return false;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, kReadbackBytes, nullptr, GL_STREAM_READ);
    if (slot.fence != nullptr) glDeleteSync(static_cast<GLsync>(slot.fence));
    slot.fence = nullptr;
    slot.ready = false;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  warmUp();
  lastSubmitTime = -1.0;
  ready = true;
  return true;
}

// Some drivers (llvmpipe among them) compile a program for the state it is
// drawn with only at its first draw; for the refine pass that costs a few
// hundred milliseconds on a software rasteriser, a stall just when the first
// result arrives. One draw of each pass into a 3 x 3 target, with textures
// of the formats and filtering the frames use (an RGBA8 input, the R8 network
// mask, R8 and RGBA8 targets), moves that cost here. The input is sampled
// through the stage's own sampler object, here and in the frames, so that
// what the driver compiles does not depend on the host texture's filtering
// and wrapping. Everything made for it is released again; the framebuffer
// binding and viewport are put back.
void Subject::warmUp() {
  GLint drawFramebuffer = 0, readFramebuffer = 0, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);

  // Sizes that are not powers of two, like the frames': some drivers compile
  // separate code for power-of-two textures.
  uint8_t opaque[3 * 3 * 4] = {};
  for (int i = 3; i < 3 * 3 * 4; i += 4) opaque[i] = 255;
  Texture input;
  RenderTarget maskScratch, colourScratch;
  if (input.create(3, 3, GL_RGBA8, true, false, opaque) &&
      maskScratch.create(3, 3, GL_R8, true, false) &&
      colourScratch.create(3, 3, GL_RGBA8, true, false)) {
    glDisable(GL_BLEND);
    glViewport(0, 0, 3, 3);
    const float wholeFrame[4] = {0.0f, 0.0f, 1.0f, 1.0f};

    colourScratch.bind(0);
    // The driver's preferred way to read an RGBA8 framebuffer: B, G, R, A
    // bytes on many; anything but plain 8-bit RGBA or BGRA is not used.
    GLint readFormat = GL_RGBA, readType = GL_UNSIGNED_BYTE;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    readBgra = readFormat == GL_BGRA &&
               (readType == GL_UNSIGNED_BYTE || readType == GL_UNSIGNED_INT_8_8_8_8_REV);
    glUseProgram(downProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.id);
    inputSampler.bind(0);
    setInt(downProgram, "uIn", 0);
    setVec2(downProgram, "uMax", 1.0f, 1.0f);
    setVec4(downProgram, "uRoi", wholeFrame);
    setVec2(downProgram, "uStep", 1.0f, 1.0f);
    fullscreen.draw();

    maskScratch.bind(0);
    glUseProgram(alphaProgram.id);
    setInt(alphaProgram, "uIn", 0);
    setVec2(alphaProgram, "uMax", 1.0f, 1.0f);
    fullscreen.draw();

    glUseProgram(refineProgram.id);
    Sampler::unbind(0);
    glBindTexture(GL_TEXTURE_2D, networkMask.id);
    setInt(refineProgram, "uMask", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, input.id);
    inputSampler.bind(1);
    setInt(refineProgram, "uIn", 1);
    setVec2(refineProgram, "uMax", 1.0f, 1.0f);
    setVec2(refineProgram, "uMaskSize", static_cast<float>(networkMask.width),
            static_cast<float>(networkMask.height));
    setFloat(refineProgram, "uSoft", 0.25f);
    setInt(refineProgram, "uPartCount", 0);
    fullscreen.draw();

    Sampler::unbind(1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
  }
  input.release();
  maskScratch.release();
  colourScratch.release();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void Subject::releaseGL() {
  worker_.stopWorker();
  // A result published before the release (the worker finishes the frame
  // it is analysing) belongs to the old session: never take it after a new
  // initGL.
  consumedSerial = worker_.publishedResults();
  for (ReadbackSlot& slot : slots) {
    if (slot.fence != nullptr) glDeleteSync(static_cast<GLsync>(slot.fence));
    slot.fence = nullptr;
    slot.ready = false;
    if (slot.buffer != 0) glDeleteBuffers(1, &slot.buffer);
    slot.buffer = 0;
  }
  reducedTarget.release();
  faceTarget.release();
  personTarget.release();
  maskTarget.release();
  networkMask.release();
  fullMask.release();
  emptyMask.release();
  downProgram.release();
  refineProgram.release();
  alphaProgram.release();
  fullscreen.release();
  inputSampler.release();
  ready = false;
  haveResult = false;
}

uint32_t Subject::maskTexture() const {
  if (maskTarget.texture.id != 0) return maskTarget.texture.id;
  return wholeFrame || emptyMask.id == 0 ? fullMask.id : emptyMask.id;
}

bool Subject::submissionDue(double time, double lastSubmit, double frameStep) {
  constexpr double kInterval = 1.0 / 30.0;
  if (lastSubmit < 0.0 || time < lastSubmit) return true;
  // Half a host frame of slack: the frame that lands nearest to the 1/30 s
  // mark is taken, whether rounding or jitter put it just before or just
  // after. Capped so that at most about 36 frames a second are sent (hosts
  // at 50 and 120 fps keep an even cadence: every other / every fourth frame).
  const double slack = std::min(std::max(frameStep * 0.5, 0.001), kInterval - 1.0 / 36.0);
  return time - lastSubmit >= kInterval - slack;
}

void Subject::process(uint32_t inputTexture, float maxU, float maxV, int32_t width,
                      int32_t height, PersonMode mode, float edgeSoft, bool wantsFace,
                      double time, double deltaTime, uint32_t targetFramebuffer) {
  if (!ready) return;
  mode = knownMode(mode);
  int32_t maskWidth = 1, maskHeight = 1;
  refinedMaskSize(width, height, &maskWidth, &maskHeight);
  wholeFrame = mode == PersonMode::WholeFrame;
  if (mode == PersonMode::WholeFrame) {
    maskTarget.release();
    state_.hasPerson = false;
    return;
  }

  if (!worker_.running()) {
    // Tried again on every frame; said once until a start succeeds.
    try {
      worker_.start();
      startFailureLogged = false;
    } catch (...) {
      if (!startFailureLogged) log("cannot start analysis thread");
      startFailureLogged = true;
    }
  }
  reducedFrameSize(width, height, &reducedWidth, &reducedHeight);
  worker_.idleWithAspect(static_cast<float>(width) / static_cast<float>(std::max(height, 1)));
  pollReadbacks();

  // A new reduced frame goes out even while the worker analyses the last
  // one: by the time its read-back has finished the worker is usually free
  // again, so a worker that keeps up gets a frame every host frame (up to
  // 30 a second). Read-backs reach the worker only when it is idle.
  ReadbackSlot* freeSlot = nullptr;
  for (ReadbackSlot& slot : slots) {
    if (slot.fence == nullptr && !slot.ready) {
      freeSlot = &slot;
      break;
    }
  }
  const bool due = submissionDue(time, lastSubmitTime, deltaTime);
  if (freeSlot != nullptr && mode != PersonMode::InputAlpha && due) {
    // The face crop goes out for a look that wants the face of a person
    // found, and whenever the worker searches for a face to decide whether
    // anybody is there.
    const bool withFaceCrop =
        haveResult && ((wantsFace && state_.hasPerson) || worker_.wantsFaceSearch());
    submitFrame(*freeSlot, inputTexture, maxU, maxV, withFaceCrop, time, targetFramebuffer);
  }

  takeResult();
  if (haveResult) ease(deltaTime);
  float parts[SubjectState::kMaxMovingParts][4];
  const int32_t partCount = maskShifts(target, time, parts);
  drawMask(inputTexture, maxU, maxV, maskWidth, maskHeight, mode, edgeSoft, parts, partCount,
           targetFramebuffer);
}

// Finished read-backs wait in their slots until the worker is idle; then
// the newest one is handed over and older ones still waiting are let go (the
// newer picture supersedes them). A read-back that cannot be mapped is lost
// and its slot is free again.
void Subject::pollReadbacks() {
  ReadbackSlot* newest = nullptr;
  bool waited = false;
  for (ReadbackSlot& slot : slots) {
    if (slot.fence != nullptr) {
      // A fence still unsignalled after a few frames is waited for, briefly:
      // a driver that runs frames behind would otherwise keep every slot in
      // flight and starve the analysis. One such wait per frame, far below
      // a frame's time.
      const bool old = ++slot.polls > kPatientPolls && !waited;
      waited = waited || old;
      const GLenum status =
          glClientWaitSync(static_cast<GLsync>(slot.fence), old ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                           old ? kOldFenceWaitNs : 0);
      if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) continue;
      glDeleteSync(static_cast<GLsync>(slot.fence));
      slot.fence = nullptr;
      slot.ready = true;
    }
    if (!slot.ready) continue;
    if (newest == nullptr || slot.sequence > newest->sequence) {
      if (newest != nullptr) newest->ready = false;
      newest = &slot;
    } else {
      slot.ready = false;
    }
  }
  if (newest == nullptr || !worker_.idle()) return;
  newest->ready = false;
  const size_t size = static_cast<size_t>(newest->width) * newest->height * 4 +
                      (newest->hasFaceCrop ? kFaceCropBytes : 0) +
                      (newest->hasPersonCrop ? SubjectWorker::kPersonCropBytes : 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, newest->buffer);
  const void* bytes =
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
  if (bytes != nullptr) {
    if (!faults_.map)
      worker_.handOff(static_cast<const uint8_t*>(bytes), size, newest->width, newest->height,
                      newest->hasFaceCrop, newest->faceRoi, newest->faceKind, newest->bgra,
                      newest->time, newest->hasPersonCrop ? &newest->personCrop : nullptr);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void Subject::submitFrame(ReadbackSlot& slot, uint32_t inputTexture, float maxU, float maxV,
                          bool wantsCrop, double time, uint32_t targetFramebuffer) {
  const int32_t crop = SubjectWorker::kFaceCropSize;
  // Without a crop target the frame still goes out, without a crop: the
  // person's mask matters more than the face.
  const bool withFaceCrop =
      wantsCrop && !faults_.faceTarget && faceTarget.ensure(crop, crop, GL_RGBA8, true, false);
  if (faults_.reducedTarget ||
      !reducedTarget.ensure(reducedWidth, reducedHeight, GL_RGBA8, true, false))
    return;
  // The person crop comes from the full picture: someone far away is only a
  // few pixels of the reduced frame. Without its target the frame goes
  // without it (the worker cuts one from the reduced frame). Every target is
  // made before the input is bound: making one binds its texture.
  const int32_t personSize = SubjectWorker::kPersonCropSize;
  SubjectWorker::PersonCrop personCrop;
  const bool withPersonCrop =
      worker_.nextPersonCrop(&personCrop) && !faults_.personTarget &&
      personTarget.ensure(personSize, personSize, GL_RGBA8, true, false);

  lastSubmitTime = time;
  glDisable(GL_BLEND);
  glUseProgram(downProgram.id);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, inputTexture);
  inputSampler.bind(0);
  setInt(downProgram, "uIn", 0);
  setVec2(downProgram, "uMax", maxU, maxV);
  reducedTarget.bind(targetFramebuffer);
  glViewport(0, 0, reducedWidth, reducedHeight);
  const float wholeFrame[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  setVec4(downProgram, "uRoi", wholeFrame);
  setVec2(downProgram, "uStep", 1.0f / reducedWidth, 1.0f / reducedHeight);
  fullscreen.draw();

  float roi[4];
  int32_t faceKind = 0;
  worker_.nextFaceCrop(roi, &faceKind);
  if (withFaceCrop) {
    faceTarget.bind(targetFramebuffer);
    glViewport(0, 0, crop, crop);
    setVec4(downProgram, "uRoi", roi);
    setVec2(downProgram, "uStep", roi[2] / crop, roi[3] / crop);
    fullscreen.draw();
  }

  if (withPersonCrop) {
    personTarget.bind(targetFramebuffer);
    glViewport(0, 0, personSize, personSize);
    setVec4(downProgram, "uRoi", personCrop.rect);
    setVec2(downProgram, "uStep", personCrop.rect[2] / personSize, personCrop.rect[3] / personSize);
    fullscreen.draw();
  }

  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  PixelStoreScope store;
  store.begin(PixelStoreScope::Direction::Pack);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, reducedTarget.framebuffer);
  const GLenum readFormat = readBgra ? GL_BGRA : GL_RGBA;
  glReadPixels(0, 0, reducedWidth, reducedHeight, readFormat, GL_UNSIGNED_BYTE, nullptr);
  uintptr_t offset = static_cast<uintptr_t>(reducedWidth) * reducedHeight * 4;
  if (withFaceCrop) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.framebuffer);
    glReadPixels(0, 0, crop, crop, readFormat, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    offset += kFaceCropBytes;
  }
  if (withPersonCrop) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, personTarget.framebuffer);
    glReadPixels(0, 0, personSize, personSize, readFormat, GL_UNSIGNED_BYTE,
                 reinterpret_cast<void*>(offset));
  }
  slot.bgra = readBgra;
  store.end();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  Sampler::unbind(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);

  slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // A driver that queues work signals the fence only once the commands
  // before it have been sent; a host that renders offscreen or never swaps
  // would otherwise leave it unsignalled for good.
  glFlush();
  slot.polls = 0;
  slot.ready = false;
  slot.sequence = ++submitSequence;
  slot.width = reducedWidth;
  slot.height = reducedHeight;
  slot.hasFaceCrop = withFaceCrop;
  std::copy(roi, roi + 4, slot.faceRoi);
  slot.faceKind = faceKind;
  slot.hasPersonCrop = withPersonCrop;
  slot.personCrop = personCrop;
  slot.time = std::max(time, 0.0);
}

// The newest result: its mask is uploaded under the worker's lock (the
// storage is the worker's); the first result since initGL replaces the
// published record, later ones are eased toward.
void Subject::takeResult() {
  SubjectState result;
  const bool taken = worker_.takeResult(
      &consumedSerial,
      [&](const uint8_t* mask, int32_t w, int32_t h, const SubjectState& latest) {
        if (networkMask.width != w || networkMask.height != h)
          networkMask.create(w, h, GL_R8, true, false);
        glBindTexture(GL_TEXTURE_2D, networkMask.id);
        PixelStoreScope store;
        store.begin(PixelStoreScope::Direction::Unpack);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, mask);
        store.end();
        glBindTexture(GL_TEXTURE_2D, 0);
        result = latest;
      });
  if (!taken) return;
  state_.hasPerson = result.hasPerson;
  if (haveResult) {
    state_.hasFace = result.hasFace;
    state_.faceScore = result.faceScore;
    state_.coverage = result.coverage;
    state_.maskChange = result.maskChange;
    state_.inputHasAlpha = result.inputHasAlpha;
  } else {
    state_ = result;
  }
  target = result;
  haveResult = true;
}

static_assert(SubjectState::kMaxMovingParts == 4, "the refine pass takes four moving parts");

int32_t Subject::maskShifts(const SubjectState& result, double time, float parts[][4]) {
  const double age = std::min(std::max(time - result.time, 0.0), kMaxMaskLead);
  const int32_t count = std::min(std::max(result.movingParts, 0), SubjectState::kMaxMovingParts);
  for (int32_t k = 0; k < count; ++k) {
    const MovingPart& part = result.moving[k];
    parts[k][0] = part.x0;
    parts[k][1] = part.x1;
    for (int i = 0; i < 2; ++i) {
      const float s = static_cast<float>(part.velocity[i] * age);
      parts[k][2 + i] =
          std::isfinite(s) ? std::min(std::max(s, -kMaxMaskShift), kMaxMaskShift) : 0.0f;
    }
  }
  return count;
}

// Box and head follow quickly (rate 14/s), brightness slowly (3/s).
void Subject::ease(double deltaTime) {
  const double dt = std::max(deltaTime, 0.0);
  const float a = static_cast<float>(1.0 - std::exp(-14.0 * dt));
  const float b = static_cast<float>(1.0 - std::exp(-3.0 * dt));
  auto towards = [](float* s, const float* t, int count, float rate) {
    for (int i = 0; i < count; ++i) s[i] += (t[i] - s[i]) * rate;
  };
  towards(state_.box, target.box, 4, a);
  towards(state_.head, target.head, 3, a);
  if (target.hasFace) {
    if (state_.face[2] > 0.0f)
      towards(state_.face, target.face, 4, a);
    else
      std::copy(target.face, target.face + 4, state_.face);
  }
  towards(state_.personLuma, target.personLuma, 3, b);
  towards(state_.frameLuma, target.frameLuma, 3, b);
}

void Subject::drawMask(uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth,
                       int32_t maskHeight, PersonMode mode, float edgeSoft,
                       const float parts[][4], int32_t partCount,
                       uint32_t targetFramebuffer) {
  if (faults_.maskTarget || !maskTarget.ensure(maskWidth, maskHeight, GL_R8, true, false)) {
    maskTarget.release();  // the look gets the black mask: nobody
    glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
    return;
  }
  maskTarget.bind(targetFramebuffer);
  glViewport(0, 0, maskWidth, maskHeight);
  glDisable(GL_BLEND);
  const bool alphaPass = mode == PersonMode::InputAlpha ||
                         (mode == PersonMode::Auto && haveResult && state_.inputHasAlpha);
  if (alphaPass) {
    glUseProgram(alphaProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    inputSampler.bind(0);
    setInt(alphaProgram, "uIn", 0);
    setVec2(alphaProgram, "uMax", maxU, maxV);
    fullscreen.draw();
    Sampler::unbind(0);
  } else if (!haveResult) {
    // No result yet: the person is nowhere.
    // glClearBuffer leaves the host's clear colour alone.
    const GLfloat nobody[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, nobody);
  } else {
    glUseProgram(refineProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, networkMask.id);
    setInt(refineProgram, "uMask", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    inputSampler.bind(1);
    setInt(refineProgram, "uIn", 1);
    setVec2(refineProgram, "uMax", maxU, maxV);
    setVec2(refineProgram, "uMaskSize", static_cast<float>(networkMask.width),
            static_cast<float>(networkMask.height));
    setFloat(refineProgram, "uSoft", edgeSoft);
    const GLint partsAt = refineProgram.location("uParts");
    if (partsAt >= 0 && partCount > 0) glUniform4fv(partsAt, partCount, &parts[0][0]);
    setInt(refineProgram, "uPartCount", partCount);
    fullscreen.draw();
  }
  Sampler::unbind(1);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
}

}  // namespace fx
