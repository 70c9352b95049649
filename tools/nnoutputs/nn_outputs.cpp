// nn-outputs: runs the embedded networks on the network fixtures' inputs
// (tests/fixtures/nn) with every operator variant the CPU has and writes each
// output as raw float32, so that two builds (Linux and Windows) can be compared
// bit for bit.
//   nn-outputs FIXTURE_DIR OUT_DIR
// Writes OUT_DIR/<variant>_<input name>.out<k>.f32; prints one line per file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nn/kernels.h"
#include "nn/net.h"

namespace {

// Ties a fixture to the network it feeds; main() checks that the two agree in size.
struct Input {
  const fx::ModelDesc* model;
  const char* file;
};

// Each name has to end in ".in.f32", because main() cuts that many characters off to build the
// output names. The shape in a name gives the number of floats: 1x144x256x3 is 110,592.
const Input kInputs[] = {
    {&fx::kSegWideModel, "seg_wide_1x144x256x3_bar55.in.f32"},
    {&fx::kSegWideModel, "seg_wide_1x144x256x3_cold_water.in.f32"},
    {&fx::kSegSquareModel, "seg_square_1x256x256x3_astronaut.in.f32"},
    {&fx::kSegSquareModel, "seg_square_1x256x256x3_dog.in.f32"},
    {&fx::kFaceModel, "face_1x128x128x3_qt_logo.in.f32"},
    {&fx::kFaceModel, "face_1x128x128x3_grace.in.f32"},
    {&fx::kPoseModel, "pose_1x224x224x3_pool.in.f32"},
    {&fx::kPoseModel, "pose_1x224x224x3_skagen.in.f32"},
};

// Opening at the end makes tellg() the file size. The count is rounded down to whole floats, so 10
// bytes would give 2 values. The bytes are taken in the machine's own order.
bool readFloats(const std::string& path, std::vector<float>* values) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  values->resize(static_cast<size_t>(file.tellg()) / sizeof(float));
  file.seekg(0);
  return static_cast<bool>(file.read(reinterpret_cast<char*>(values->data()),
                                     static_cast<std::streamsize>(values->size() * sizeof(float))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nn-outputs FIXTURE_DIR OUT_DIR\n");
    return 2;
  }
  const std::string fixtures = argv[1], out = argv[2];
  size_t variantCount = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&variantCount);
  for (const Input& in : kInputs) {
    std::vector<float> input;
    if (!readFloats(fixtures + "/" + in.file, &input)) {
      std::fprintf(stderr, "cannot read %s\n", in.file);
      return 1;
    }
    fx::Net net;
    // The size test also protects the memcpy below, which copies input.size() floats into the
    // network's own buffer.
    if (!net.load(*in.model) || net.inputSize() != input.size()) {
      std::fprintf(stderr, "cannot load the model for %s\n", in.file);
      return 1;
    }
    const int outputs = in.model->outputCount;
    for (size_t v = 0; v < variantCount; ++v) {
      // Only the operators change between variants; the model stays loaded.
      net.setKernels(*variants[v]);
      // Copied again for each variant, so a run does not depend on what the one before left in the
      // input buffer.
      std::memcpy(net.input(), input.data(), input.size() * sizeof(float));
      net.run();
      std::string stem(in.file);
      // "pose_1x224x224x3_pool.in.f32" becomes "pose_1x224x224x3_pool", and its first output then
      // ends in "_pose_1x224x224x3_pool.out0.f32".
      stem = stem.substr(0, stem.size() - std::strlen(".in.f32"));
      for (int k = 0; k < outputs; ++k) {
        const std::string path =
            out + "/" + variants[v]->name + "_" + stem + ".out" + std::to_string(k) + ".f32";
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(net.output(k)),
                   static_cast<std::streamsize>(net.outputSize(k) * sizeof(float)));
        if (!file) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          return 1;
        }
        std::printf("%s\n", path.c_str());
      }
    }
  }
  return 0;
}
