// Owners of 2D textures and of framebuffers with one colour texture. Created
// and released on the GL thread; destructors free nothing in GL.
#pragma once

#include <cstdint>

namespace fx {

class Texture {
 public:
  // Deletes any texture held, then makes a width x height level-0 storage of
  // internalFormat (sizes below 1 become 1), filled from pixels when given.
  // Rows in memory are tightly packed. pixelFormat / pixelType 0 take the
  // usual pair for the internal format. True when GL reported no error.
  bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat,
              const void* pixels = nullptr, uint32_t pixelFormat = 0, uint32_t pixelType = 0);
  void release();

  uint32_t id = 0;  // GL texture name, 0 = none
  int32_t width = 0;
  int32_t height = 0;
  uint32_t internalFormat = 0;
};

class RenderTarget {
 public:
  // A new texture without pixels and a framebuffer around it, cleared to
  // transparent black. Logs and releases everything when the framebuffer is
  // incomplete. The framebuffer bound before the call stays bound.
  bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);

  // Keeps the target when it already has this size and format (filter and
  // wrap alone never rebuild it), else creates it anew. No GL call when kept.
  bool ensure(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);

  // Binds the target's framebuffer, or fallbackFramebuffer when there is none.
  void bind(uint32_t fallbackFramebuffer) const;

  void release();

  uint32_t framebuffer = 0;  // GL framebuffer name, 0 = none
  Texture texture;           // colour attachment 0
};

}  // namespace fx
