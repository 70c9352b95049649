// CFFGLPluginInfo: the one registration of a plug-in library, made by a
// static object during the library's initialisation. It holds the factory that
// makes instances and builds the info blocks the host reads (functions 0, 13).
#pragma once

#include <cstdint>

#include "ffgl/ffgl_abi.h"
#include "ffgl/ffgl_types.h"

class CFFGLPlugin;

// Stores a new instance in *instance and returns kSuccess; may throw.
using PluginFactory = fx::ffgl::FFResult (*)(CFFGLPlugin** instance);

class CFFGLPluginInfo {
 public:
  // code: 4 characters (copied without a terminator); name: copied up to 16
  // characters. description and about must outlive the library (literals).
  CFFGLPluginInfo(PluginFactory factory, const char* code, const char* name, uint32_t apiMajor,
                  uint32_t apiMinor, uint32_t versionMajor, uint32_t versionMinor,
                  uint32_t pluginType, const char* description, const char* about);

  PluginFactory factory() const { return factory_; }
  const fx::ffgl::PluginInfoBlock& infoBlock() const { return info_; }
  const fx::ffgl::PluginExtendedInfoBlock& extendedInfoBlock() const { return extended_; }

  // The library's registration, or null when none was made.
  static const CFFGLPluginInfo* registered();

 private:
  PluginFactory factory_;
  fx::ffgl::PluginInfoBlock info_;
  fx::ffgl::PluginExtendedInfoBlock extended_;
};
