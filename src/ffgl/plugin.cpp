/*
 * Supplies the defaults a plug-in class inherits: GL setup and release succeed with nothing to do,
 * while setting a parameter or drawing a frame fails until overridden.
 */
#include "ffgl/plugin.h"

#include "ffgl/ffgl_abi.h"

using fx::ffgl::kFail;
using fx::ffgl::kSuccess;

CFFGLPlugin::CFFGLPlugin(bool supportsTopLeftTextureOrientation)
    : supportsTopLeft_(supportsTopLeftTextureOrientation) {}

CFFGLPlugin::FFResult CFFGLPlugin::InitGL(const Viewport&) { return kSuccess; }
CFFGLPlugin::FFResult CFFGLPlugin::DeInitGL() { return kSuccess; }
const char* CFFGLPlugin::GetParameterDisplay(uint32_t) { return ""; }
CFFGLPlugin::FFResult CFFGLPlugin::SetFloatParameter(uint32_t, float) { return kFail; }
CFFGLPlugin::FFResult CFFGLPlugin::SetTextParameter(uint32_t, const char*) { return kFail; }
float CFFGLPlugin::GetFloatParameter(uint32_t) { return 0.0f; }
const char* CFFGLPlugin::GetTextParameter(uint32_t) { return ""; }
CFFGLPlugin::FFResult CFFGLPlugin::ProcessOpenGL(const GLFrame*) { return kFail; }
// An override that still wants bpm() and barPhase() to follow the host must call storeBeat itself.
void CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) { storeBeat(bpm, barPhase); }
