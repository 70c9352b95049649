// GLSL sources shared by every program.
#pragma once

#include <string>

namespace fx {

// The one vertex stage of every program: a triangle over the viewport from
// gl_VertexID alone, with vUV running from (0,0) bottom-left to (1,1) top-right.
extern const char* const kFullscreenVertexShader;

// Helper functions (prefix fx) available to every fragment source.
extern const char* const kShaderLibrary;

// "#version 410 core", the helper library, then body. The body declares its
// own vUV input, fragColor output, uniforms and main.
std::string buildFragmentSource(const char* body);

}  // namespace fx
