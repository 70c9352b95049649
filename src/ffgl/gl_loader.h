// Loads the GL entry points beyond OpenGL 1.1 once per process, on the host's
// current context.
#pragma once

namespace fx {
namespace ffgl {

// Loads them with GLEW until a load succeeds; later calls only check that a
// context is current. A failed load (no context current, entry points
// missing) is tried again by the next call.
bool loadGlEntryPoints();

}  // namespace ffgl
}  // namespace fx
