// The person-segmentation nets of one analysis worker: the wide net for
// 256 x 144 frames and the square net for every other height, each loaded on
// first use and kept until the worker ends. The tensors that live only during
// a run go to the worker's shared scratch when one is given.
#pragma once

#include <cstdint>
#include <memory>

namespace fx {

class NetScratch;

class Segmenter {
 public:
  explicit Segmenter(NetScratch* scratch = nullptr);
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Chooses and (first time) loads the net for a w x h frame and returns its
  // input: w * h * 3 floats, NHWC, row 0 at the top. Throws std::length_error
  // when the chosen net cannot hold such a frame (a net that failed to load
  // holds nothing), std::bad_alloc when memory runs out.
  float* prepare(int32_t w, int32_t h);

  // Runs the prepared net; returns its first output, one person probability
  // per pixel of the prepared frame, rows top first.
  const float* run();

 private:
  struct Nets;
  std::unique_ptr<Nets> nets_;
  NetScratch* scratch_;
};

}  // namespace fx
