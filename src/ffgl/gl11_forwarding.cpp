#include "ffgl/gl11_forwarding.h"

#include <dlfcn.h>

#ifndef FX_GL11_LIBRARY
#error "FX_GL11_LIBRARY names the GL library whose 1.1 functions are forwarded to"
#endif

namespace fx {
namespace ffgl {
namespace {

// One pointer per forwarded function, looked up once from the library.
struct Gl11Table {
#define FX_GL11_POINTER(ret, name, params, args) ret(GLAPIENTRY* name) params = nullptr;
  FX_GL11_FUNCTIONS(FX_GL11_POINTER)
#undef FX_GL11_POINTER
};

Gl11Table resolve() {
  Gl11Table table;
  // The library stays open for the life of the process: the host has it
  // loaded anyway, and the pointers must outlive every call.
  void* library = dlopen(FX_GL11_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return table;
#define FX_GL11_LOOKUP(ret, name, params, args) \
  table.name = reinterpret_cast<ret(GLAPIENTRY*) params>(dlsym(library, #name));
  FX_GL11_FUNCTIONS(FX_GL11_LOOKUP)
#undef FX_GL11_LOOKUP
  return table;
}

// Thread-safe one-time lookup on the first call of any forwarded function.
const Gl11Table& table() {
  static const Gl11Table resolved = resolve();
  return resolved;
}

}  // namespace

Gl11Resolution gl11Resolution() {
  Gl11Resolution r;
  const Gl11Table& t = table();
#define FX_GL11_COUNT(ret, name, params, args) \
  ++r.total;                                   \
  if (t.name != nullptr) ++r.found;
  FX_GL11_FUNCTIONS(FX_GL11_COUNT)
#undef FX_GL11_COUNT
  return r;
}

}  // namespace ffgl
}  // namespace fx

// The definitions GLEW's header declares; a missing function does nothing
// and answers zero (both operands are void for the void functions).
extern "C" {
#define FX_GL11_FORWARD(ret, name, params, args)          \
  ret GLAPIENTRY name params {                            \
    const auto fn = fx::ffgl::table().name;               \
    return fn != nullptr ? fn args : static_cast<ret>(0); \
  }
FX_GL11_FUNCTIONS(FX_GL11_FORWARD)
#undef FX_GL11_FORWARD
}
