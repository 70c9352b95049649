// The host's GL state around one plug-in call, and the plug-in's own sampler
// objects.
//
// A host may call in with state that would make the passes draw nothing or
// fail: a scissor rectangle, a partial colour mask, face culling, depth or
// stencil tests, rasterizer discard, a line or point polygon mode, a pixel
// buffer bound for packing or unpacking, a read framebuffer of its own.
// HostGlState reads the few settings the plug-in changes beyond its baseline
// (resetGlState), sets what the passes rely on, and afterwards returns the
// context to the baseline with those settings put back as the host had them.
// Eight reads per call (four enables, the polygon mode, the read and draw
// framebuffers, the viewport); no allocation. The clear colour is not read:
// the plug-in and its looks clear with glClearBuffer, which leaves it alone.
// The pixel-store settings are handled where a transfer happens
// (PixelStoreScope), so a frame without an upload or a read-back does not
// read them.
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
  // rasterizer discard, filled polygons, no pixel pack or unpack buffer, no
  // sampler object on units 0-7.
  void enter();
  // resetGlState, then the host's culling, depth, stencil and rasterizer
  // discard enables, polygon mode, draw and read framebuffers and viewport as
  // enter() found them.
  void leave() const;

  // The framebuffer bound for drawing when enter() ran.
  uint32_t drawFramebuffer() const { return drawFramebuffer_; }

 private:
  bool cullFace_ = false;
  bool depthTest_ = false;
  bool stencilTest_ = false;
  bool rasterizerDiscard_ = false;
  int32_t polygonMode_ = 0x1B02;  // GL_FILL
  uint32_t readFramebuffer_ = 0;
  uint32_t drawFramebuffer_ = 0;
  int32_t viewport_[4] = {0, 0, 0, 0};
};

// The pixel-store settings of one direction (packing for read-backs,
// unpacking for uploads) held at what the plug-in's transfers assume, for the
// length of one or a few transfers: rows tightly packed (alignment 1), no
// row length, skipped pixels, rows or images, no image height, no byte
// swapping, most significant bit first. A host that leaves, say, an unpack
// row length of 1920 after uploading a video frame would otherwise make an
// upload of a small picture read far past its end, and a pack row length
// would make a read-back overrun its buffer. begin() reads the eight
// settings and changes only those that differ; end() puts those back.
class PixelStoreScope {
 public:
  enum class Direction { Pack, Unpack };
  void begin(Direction direction);
  void end() const;

  static constexpr int kSettings = 8;

 private:
  Direction direction_ = Direction::Unpack;
  int32_t host_[kSettings] = {};
  uint32_t changed_ = 0;  // bit i: setting i was changed by begin()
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
