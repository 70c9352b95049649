/*
 * Keeps parameter rows in a vector in order of first registration and finds them by a linear
 * search on the host index, so indices may have gaps. A row must be registered before its elements
 * or group are set, because the setters ignore an unknown index.
 */
#include "ffgl/plugin_manager.h"

#include "ffgl/ffgl_abi.h"

const CFFGLPluginManager::Param* CFFGLPluginManager::findParam(uint32_t index) const {
  for (const Param& p : params_)
    if (p.index == index) return &p;
  return nullptr;
}

CFFGLPluginManager::Param* CFFGLPluginManager::findMutable(uint32_t index) {
  return const_cast<Param*>(findParam(index));
}

void CFFGLPluginManager::registerParam(uint32_t index, const std::string& name, uint32_t type,
                                       float defaultValue) {
  Param* p = findMutable(index);
  // A known index keeps its place in the vector, but the whole row is reset, so its earlier group
  // and elements are lost.
  if (!p) {
    params_.emplace_back();
    p = &params_.back();
  }
  *p = Param{};
  p->index = index;
  p->name = name;
  p->type = type;
  p->defaultValue = defaultValue;
}

void CFFGLPluginManager::registerOptionParam(uint32_t index, const std::string& name,
                                             uint32_t elementCount, float defaultValue) {
  registerParam(index, name, fx::ffgl::kTypeOption, defaultValue);
  // Looked up again because registerParam returns no pointer; the row exists by now, so no null
  // check is needed.
  Param* p = findMutable(index);
  p->elements.resize(elementCount);
  for (uint32_t j = 0; j < elementCount; ++j) p->elements[j].value = static_cast<float>(j);
}

void CFFGLPluginManager::setParamElement(uint32_t index, uint32_t element, const std::string& name,
                                         float value) {
  Param* p = findMutable(index);
  // With three elements, 0 to 2 are accepted and 3 is ignored; a plain row has no elements, so it
  // ignores each call.
  if (!p || element >= p->elements.size()) return;
  p->elements[element].name = name;
  p->elements[element].value = value;
}

void CFFGLPluginManager::setParamGroup(uint32_t index, const std::string& group) {
  if (Param* p = findMutable(index)) p->group = group;
}
