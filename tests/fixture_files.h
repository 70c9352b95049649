// Raw float32 fixture files (little-endian NHWC, as the reference runtime
// wrote them), shared by the tests and benchmarks that feed the network.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace fxtest {

// The path of a file in the network fixtures folder.
inline std::string nnFixture(const std::string& name) {
  return std::string(FX_SOURCE_DIR) + "/tests/fixtures/nn/" + name;
}

// The floats of a raw float32 file; empty if the file cannot be read whole.
inline std::vector<float> readFloats(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::vector<float> values(file ? static_cast<size_t>(file.tellg()) / sizeof(float) : 0);
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float))))
    values.clear();
  return values;
}

}  // namespace fxtest
