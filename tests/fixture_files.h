// Readers of the fixture files shared by the tests and benchmarks: raw
// float32 tensors (little-endian NHWC, as the reference runtime wrote them)
// and binary PPM photos.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "program_paths.h"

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

// Binary PPM (P6, maxval 255) -> RGB bytes, top row first.
inline bool readPpm(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  file >> magic >> *w >> *h >> maxValue;
  file.get();
  if (!file || magic != "P6" || maxValue != 255) return false;
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  file.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  return static_cast<bool>(file);
}

}  // namespace fxtest
