// Shader programs, the fullscreen triangle and the GL state helpers every
// drawing pass shares. All of it runs on the host's GL thread with its
// context current; destructors free memory only, never GL objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fx {

// Compiles one shader stage. Returns the shader name, or 0 after logging the
// driver's message under passName ("vs" for a vertex stage, "fs" otherwise).
uint32_t compileShader(uint32_t type, const char* source, const char* passName);

class Program {
 public:
  struct CachedUniform {
    std::string name;
    int32_t location;  // -1: the program has no active uniform of that name
  };

  // Releases any previous program, then compiles both stages (both are always
  // compiled so every broken stage is reported) and links. True on success.
  bool build(const char* vertexSource, const char* fragmentSource, const char* passName);

  // The uniform's location, -1 when absent. A name is asked of GL at most once
  // per build; later lookups scan the cache (absent names included).
  int32_t location(const char* name);

  // Deletes the program (if any) and forgets all cached locations.
  void release();

  uint32_t id = 0;  // GL program name, 0 = none
  std::vector<CachedUniform> uniforms;
};

// Linked programs kept as the driver's binaries (glGetProgramBinary) for the
// life of the process, so that a second instance of the effect, on the same
// context or another, loads its programs instead of compiling them again: a
// host that adds the effect while playing would otherwise stall for the
// compile. Keyed by the driver (renderer and version strings) and both
// sources; a binary the driver refuses is dropped and the program compiled.
// Process-wide like the log queue; the lock guards the list, which grows
// only while instances initialise (never per frame).
class ProgramBinaries {
 public:
  static ProgramBinaries& process();

  // Makes `program` from a stored binary; false when there is none for the
  // key or the driver refuses it (then `program` is left unlinked).
  bool load(uint32_t program, const std::string& key);
  // Stores the binary of a linked program, when the driver offers one.
  void store(uint32_t program, const std::string& key);
  // Programs made from stored binaries since the process began (for tests
  // and benchmarks).
  uint64_t loads() const;

 private:
  struct Entry {
    std::string key;
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t loads_ = 0;
};

// The attribute-less vertex array and the draw of one triangle covering the
// viewport (see kFullscreenVertexShader).
class FullscreenPass {
 public:
  bool create();  // keeps an existing vertex array; true when one exists
  void draw();    // with whatever program is in use
  void release();

  uint32_t vao = 0;  // GL vertex array name, 0 = none
};

// Puts the context back to the plug-in's baseline: no program, no vertex
// array, no buffers, units 0-7 without 2D textures and without sampler
// objects (unit 0 active), blending off with (ONE, ZERO) add, no scissor, full
// colour mask. Leaves the framebuffer binding and the viewport alone.
void resetGlState();

// Discards pending GL errors (at most 16 reads).
void drainGlErrors();

}  // namespace fx
