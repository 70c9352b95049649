// Loads the GL entry points beyond OpenGL 1.1 once per process, on the host's
// current context.
#pragma once

namespace fx {
namespace ffgl {

// The first call loads them with GLEW; later calls give the first result.
// A failure stays a failure for the life of the library.
bool loadGlEntryPoints();

}  // namespace ffgl
}  // namespace fx
