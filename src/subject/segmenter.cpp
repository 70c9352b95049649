/*
 * Callers write a frame into the buffer prepare returns, then call run, which works on whichever
 * net the last successful prepare selected.
 */
#include "subject/segmenter.h"

#include <stdexcept>

#include "nn/model.h"
#include "nn/net.h"

namespace fx {

struct Segmenter::Nets {
  Net wide;    // kSegWideModel, 256 x 144
  Net square;  // kSegSquareModel, 256 x 256
  Net* current = nullptr;
};

Segmenter::Segmenter(NetScratch* scratch) : scratch_(scratch) {}
Segmenter::~Segmenter() = default;

float* Segmenter::prepare(int32_t w, int32_t h) {
  if (!nets_) nets_ = std::make_unique<Nets>();
  const bool wide = (h == 144);
  Net& net = wide ? nets_->wide : nets_->square;
  if (!net.isLoaded()) net.load(wide ? kSegWideModel : kSegSquareModel, scratch_);
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The choice looks at h alone, so width is checked here: 512 x 144 picks the wide net but needs
  // 221184 input floats.
  if (!net.isLoaded() || net.inputSize() < pixels * 3 || net.outputSize(0) < pixels)
    throw std::length_error("segmentation net cannot hold the frame");
  // Set after the check, so a throw keeps the earlier choice.
  nets_->current = &net;
  return net.input();
}

const float* Segmenter::run() {
  // Null until a prepare succeeds.
  Net& net = *nets_->current;
  net.run();
  return net.output(0);
}

}  // namespace fx
