// CFFGLPluginManager: the parameter registry of one plug-in object. Each
// instance registers its rows in its constructor; the host's questions about
// names, types, defaults, options, groups and inputs are answered from the
// registry of one prototype instance (see plug_main.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CFFGLPluginManager {
 public:
  struct Element {
    std::string name;
    float value = 0.0f;
  };
  struct Param {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0;  // FFGL parameter type code
    float defaultValue = 0.0f;
    std::string group;
    std::vector<Element> elements;  // option rows only
    bool visible = true;
  };

  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  uint32_t paramCount() const { return static_cast<uint32_t>(params_.size()); }
  const std::vector<Param>& params() const { return params_; }
  // The registered row with this host index, or null.
  const Param* findParam(uint32_t index) const;
  uint32_t minInputs() const { return minInputs_; }
  uint32_t maxInputs() const { return maxInputs_; }

 protected:
  // A row of a plain type (standard, boolean, event...) with its default.
  // Registering an index twice replaces the row.
  void registerParam(uint32_t index, const std::string& name, uint32_t type, float defaultValue);
  // An option row with elementCount elements, named and valued afterwards
  // through setParamElement (until then element j is "" valued j).
  void registerOptionParam(uint32_t index, const std::string& name, uint32_t elementCount,
                           float defaultValue);
  void setParamElement(uint32_t index, uint32_t element, const std::string& name, float value);
  void setParamGroup(uint32_t index, const std::string& group);
  void setMinInputs(uint32_t n) { minInputs_ = n; }
  void setMaxInputs(uint32_t n) { maxInputs_ = n; }

 private:
  Param* findMutable(uint32_t index);
  std::vector<Param> params_;
  uint32_t minInputs_ = 1;
  uint32_t maxInputs_ = 1;
};
