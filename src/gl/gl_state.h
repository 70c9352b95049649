// The host's GL state around one plug-in call, and the plug-in's own sampler
// objects.
//
// A host may call in with state that would make the passes draw nothing or
// fail: a scissor rectangle, a partial colour mask, face culling, depth or
// stencil tests, a pixel buffer bound for packing or unpacking. HostGlState
// reads the few settings the plug-in changes beyond its baseline
// (resetGlState), sets what the passes rely on, and afterwards returns the
// context to the baseline with those settings put back as the host had them.
// Eight reads per call (three enables, two alignments, the clear colour, the
// draw framebuffer and the viewport); no allocation.
//
// The framebuffer bound for drawing when the call arrives is where the
// plug-in's picture goes and what is bound again on leaving, whatever the
// host wrote into HostFBO: a host that draws to its window, or fills that
// field wrong, still gets the frame in the framebuffer it bound. The host's
// viewport is put back as it was on entry.
#pragma once

#include <cstdint>

namespace fx {

class HostGlState {
 public:
  // Reads what leave() puts back, then sets the state the passes rely on:
  // no scissor test, full colour mask, no culling, depth or stencil test, no
  // pixel pack or unpack buffer, pack and unpack alignment 4, no sampler
  // object on units 0-7.
  void enter();
  // resetGlState, then the host's culling, depth and stencil enables, pixel
  // alignments, clear colour, viewport and draw framebuffer (bound for
  // drawing and reading) as enter() found them.
  void leave() const;

  // The framebuffer bound for drawing when enter() ran.
  uint32_t drawFramebuffer() const { return drawFramebuffer_; }

 private:
  bool cullFace_ = false;
  bool depthTest_ = false;
  bool stencilTest_ = false;
  int32_t packAlignment_ = 4;
  int32_t unpackAlignment_ = 4;
  float clearColour_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t drawFramebuffer_ = 0;
  int32_t viewport_[4] = {0, 0, 0, 0};
};

// True when handle names an existing texture of target GL_TEXTURE_2D. Names
// never made or deleted are turned away by glIsTexture; a texture of another
// target by a trial bind on the active unit, whose error is read and whose
// binding is put back. Pending GL errors are discarded first.
bool isTexture2D(uint32_t handle);

// A sampler object: the filtering and wrapping a pass samples a texture with,
// whatever the texture's own parameters are. Owned like the other GL records:
// created and released on the GL thread, the destructor frees nothing.
class Sampler {
 public:
  // Linear or nearest filtering without mipmaps, clamp to edge.
  bool create(bool linear);
  void bind(uint32_t unit) const;  // unit number, 0 for GL_TEXTURE0
  static void unbind(uint32_t unit);
  void release();

  uint32_t id = 0;  // GL sampler name, 0 = none
};

}  // namespace fx
