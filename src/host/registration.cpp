// Registers the library's one effect with the FFGL layer during static
// initialisation, from the effect descriptor. Reading fx::kEffectInfo from
// another unit's static initialiser is safe because the descriptor is a
// constant aggregate of literals and addresses: it is constant-initialised,
// before any dynamic initialisation runs.
#include "ffgl/plugin_info.h"
#include "host/effect_info.h"
#include "host/fx_plugin.h"

namespace {

fx::ffgl::FFResult createFxPlugin(CFFGLPlugin** instance) {
  *instance = new FxPlugin();
  return fx::ffgl::kSuccess;
}

const CFFGLPluginInfo registration(createFxPlugin, fx::kEffectInfo.code, fx::kEffectInfo.name,
                                   2, 1,  // FFGL API 2.1
                                   1, 0,  // plug-in version 1.0
                                   fx::ffgl::kPluginTypeEffect, fx::kEffectInfo.description,
                                   "Qor FX, a real-time video effect");

}  // namespace
