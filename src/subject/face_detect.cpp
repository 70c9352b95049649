#include "subject/face_detect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "nn/model.h"
#include "nn/net.h"

namespace fx {

FaceAnchors::FaceAnchors() {
  struct Grid {
    int32_t size;
    int32_t perCell;
  };
  const Grid grids[] = {{16, 2}, {8, 6}};
  int32_t i = 0;
  for (const Grid& g : grids) {
    for (int32_t row = 0; row < g.size; ++row) {
      for (int32_t col = 0; col < g.size; ++col) {
        for (int32_t k = 0; k < g.perCell; ++k) {
          xy[i][0] = (static_cast<float>(col) + 0.5f) / static_cast<float>(g.size);
          xy[i][1] = (static_cast<float>(row) + 0.5f) / static_cast<float>(g.size);
          ++i;
        }
      }
    }
  }
}

FaceDetection decodeBestFace(const float* regressors, const float* scores,
                             const FaceAnchors& anchors, const float roi[4]) {
  // One detection only: no suppression or merging of overlapping boxes.
  double best = 0.5;
  int32_t bestIndex = -1;
  for (int32_t i = 0; i < kFaceAnchorCount; ++i) {
    const double raw = std::min(std::max(static_cast<double>(scores[i]), -100.0), 100.0);
    const double s = 1.0 / (1.0 + std::exp(-raw));
    if (s > best) {
      best = s;
      bestIndex = i;
    }
  }
  FaceDetection face;
  if (bestIndex < 0) return face;

  const float* r = regressors + static_cast<size_t>(bestIndex) * kFaceRegressorStride;
  const float crop = static_cast<float>(kFaceCropPixels);
  const float cx = anchors.xy[bestIndex][0] + r[0] / crop;
  const float cy = anchors.xy[bestIndex][1] + r[1] / crop;
  const float bw = r[2] / crop;
  const float bh = r[3] / crop;
  // The detector's y points down, the frame's up.
  face.found = true;
  face.score = static_cast<float>(best);
  face.box[0] = roi[0] + (cx - bw / 2.0f) * roi[2];
  face.box[1] = roi[1] + (1.0f - (cy + bh / 2.0f)) * roi[3];
  face.box[2] = roi[0] + (cx + bw / 2.0f) * roi[2];
  face.box[3] = roi[1] + (1.0f - (cy - bh / 2.0f)) * roi[3];
  return face;
}

void faceCropToInput(const uint8_t* crop, float* input) {
  const float scale = 2.0f / 255.0f;
  const int32_t n = kFaceCropPixels;
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t* src = crop + static_cast<size_t>(n - 1 - r) * n * 4;
    float* dst = input + static_cast<size_t>(r) * n * 3;
    for (int32_t x = 0; x < n; ++x) {
      dst[0] = src[0] * scale - 1.0f;
      dst[1] = src[1] * scale - 1.0f;
      dst[2] = src[2] * scale - 1.0f;
      src += 4;
      dst += 3;
    }
  }
}

void placeNextFaceCrop(const SubjectState& result, float aspect, float roi[4]) {
  float centreX = result.head[0];
  float centreY = result.head[1];
  float half = result.head[2];
  if (result.hasFace) {
    centreX = (result.face[0] + result.face[2]) / 2.0f;
    centreY = (result.face[1] + result.face[3]) / 2.0f;
    half = (result.face[3] - result.face[1]) / 2.0f;
  }
  // Enough room around the face for the detector to see it whole even after
  // a move, but never smaller than a few crop pixels of the frame nor taller
  // than the frame.
  float size = 4.2f * half;
  if (!(size > 0.06f)) size = 0.06f;
  if (size >= 1.0f) size = 1.0f;
  const float a = aspect > 0.1f ? aspect : 0.1f;
  const float width = size / a;  // square in pixels
  roi[0] = centreX - width / 2.0f;
  roi[1] = centreY - size / 2.0f;
  roi[2] = width;
  roi[3] = size;
}

FaceCrop nextFaceSearch(FaceCrop missed) {
  switch (missed) {
    case FaceCrop::OnHead:
    case FaceCrop::OnFace:
      return FaceCrop::OnBox;
    case FaceCrop::OnBox:
      return FaceCrop::OnFrame;
    case FaceCrop::OnFrame:
      break;
  }
  return FaceCrop::OnHead;
}

void placeFaceCrop(FaceCrop kind, const SubjectState& result, float aspect, float roi[4]) {
  const float a = aspect > 0.1f ? aspect : 0.1f;
  float centreX = 0.5f, top = 1.0f, size = 1.0f;  // size: height in frame heights
  switch (kind) {
    case FaceCrop::OnHead:
    case FaceCrop::OnFace: {
      SubjectState placed = result;
      placed.hasFace = kind == FaceCrop::OnFace && result.hasFace;
      placeNextFaceCrop(placed, aspect, roi);
      return;
    }
    case FaceCrop::OnBox: {
      // The face of a person who fills the box is near its top: a square as
      // wide as the box (no higher than it), reaching a little above it.
      const float boxW = std::max(result.box[2] - result.box[0], 0.0f) * a;  // in frame heights
      const float boxH = std::max(result.box[3] - result.box[1], 0.0f);
      size = std::max(std::min(boxW, boxH), 0.06f);
      centreX = (result.box[0] + result.box[2]) / 2.0f;
      top = result.box[3] + 0.05f * size;
      break;
    }
    case FaceCrop::OnFrame:
      // The whole frame in a square: the longer side spans the crop.
      size = std::max(1.0f, a);
      centreX = 0.5f;
      top = 0.5f + size / 2.0f;
      break;
  }
  const float width = size / a;
  roi[0] = centreX - width / 2.0f;
  roi[1] = top - size;
  roi[2] = width;
  roi[3] = size;
}

struct FaceDetector::Impl {
  FaceAnchors anchors;
  Net net;
  NetScratch* scratch;
};

FaceDetector::FaceDetector(NetScratch* scratch) : impl_(std::make_unique<Impl>()) { impl_->scratch = scratch; }
FaceDetector::~FaceDetector() = default;

bool FaceDetector::loaded() const { return impl_->net.isLoaded(); }

FaceDetection FaceDetector::detect(const uint8_t* crop, const float roi[4]) {
  Net& net = impl_->net;
  if (!net.isLoaded()) net.load(kFaceModel, impl_->scratch);
  const size_t pixels = static_cast<size_t>(kFaceCropPixels) * kFaceCropPixels;
  if (!net.isLoaded() || net.inputSize() < pixels * 3 ||
      net.outputSize(0) < static_cast<size_t>(kFaceAnchorCount) * kFaceRegressorStride ||
      net.outputSize(1) < static_cast<size_t>(kFaceAnchorCount))
    throw std::length_error("face net cannot hold the crop");
  faceCropToInput(crop, net.input());
  net.run();
  return decodeBestFace(net.output(0), net.output(1), impl_->anchors, roi);
}

}  // namespace fx
