/*
 * Copies the plug-in's identity into the info and extended blocks while a registration is
 * constructed, then publishes the object through one file-local pointer that registered() hands
 * out.
 */
#include "ffgl/plugin_info.h"

#include <cstring>

namespace {
// Initialised to a constant, so it is already null before static constructors in other source
// files run and can overwrite it.
const CFFGLPluginInfo* gRegistered = nullptr;
}

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const char* code, const char* name,
                                 uint32_t apiMajor, uint32_t apiMinor, uint32_t versionMajor,
                                 uint32_t versionMinor, uint32_t pluginType,
                                 const char* description, const char* about)
    : factory_(factory) {
  // Zeroing first supplies the padding, and a null code or name leaves its field all zero.
  std::memset(&info_, 0, sizeof info_);
  info_.apiMajorVersion = apiMajor;
  info_.apiMinorVersion = apiMinor;
  // The code fills all four bytes; the name is NUL-padded when shorter than
  // 16 characters and simply cut (unterminated) when longer.
  if (code) std::memcpy(info_.uniqueId, code, strnlen(code, sizeof info_.uniqueId));
  if (name) std::memcpy(info_.pluginName, name, strnlen(name, sizeof info_.pluginName));
  info_.pluginType = pluginType;

  std::memset(&extended_, 0, sizeof extended_);
  extended_.pluginMajorVersion = versionMajor;
  extended_.pluginMinorVersion = versionMinor;
  extended_.description = description;
  extended_.about = about;
  extended_.extendedDataSize = 0;
  extended_.extendedData = nullptr;
  // The last object constructed wins, and it must stay alive while registered() is in use.
  gRegistered = this;
}

const CFFGLPluginInfo* CFFGLPluginInfo::registered() { return gRegistered; }
