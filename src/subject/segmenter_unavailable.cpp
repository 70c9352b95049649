// Used only while the network engine is not part of the build: every frame
// is reported as background.
#include <stdexcept>
#include <vector>

#include "subject/segmenter.h"

namespace fx {

struct Segmenter::Nets {
  std::vector<float> input;
  std::vector<float> output;
};

Segmenter::Segmenter() = default;
Segmenter::~Segmenter() = default;

float* Segmenter::prepare(int32_t w, int32_t h) {
  if (!nets_) nets_ = std::make_unique<Nets>();
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  nets_->input.resize(pixels * 3);
  nets_->output.assign(pixels, 0.0f);
  return nets_->input.data();
}

const float* Segmenter::run() { return nets_->output.data(); }

}  // namespace fx
