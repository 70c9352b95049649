/*
 * Finds people in a frame by sampling it into the net's square input, running the net and merging
 * its raw candidates into detections. One letterbox ties the two ends together: it places the
 * frame in the input, and its inverse carries the results back, so both must come from the same
 * call. Decoding stays in input coordinates, y down, where both axes share one scale, and flips to
 * y up in the final mapping. The detector object keeps net, anchors and candidate lists between
 * calls, so two threads must not use one instance at once.
 */
#include "subject/pose_detect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "nn/model.h"
#include "nn/net.h"

namespace fx {

// The grids give 28 * 28 * 2 + 14 * 14 * 2 + 7 * 7 * 6 = 1568 + 392 + 294 = 2254 entries, exactly
// kPoseAnchorCount. Nothing checks i against the table's size, so a change to a grid must change
// that constant too. The loop order must match the order of the net's outputs, which are indexed
// by the same i.
PoseAnchors::PoseAnchors() {
  struct Grid {
    int32_t size;
    int32_t perCell;
  };
  // Strides 8, 16 and three layers of 32 with two anchors each, the last
  // three sharing one grid.
  const Grid grids[] = {{28, 2}, {14, 2}, {7, 6}};
  int32_t i = 0;
  for (const Grid& g : grids) {
    for (int32_t row = 0; row < g.size; ++row) {
      for (int32_t col = 0; col < g.size; ++col) {
        for (int32_t k = 0; k < g.perCell; ++k) {
          // The half step puts the anchor at the cell's centre: column 0 of the 28 grid gives 0.5
          // / 28, which is pixel 4 of 224.
          xy[i][0] = (static_cast<float>(col) + 0.5f) / static_cast<float>(g.size);
          xy[i][1] = (static_cast<float>(row) + 0.5f) / static_cast<float>(g.size);
          ++i;
        }
      }
    }
  }
}

PoseLetterbox poseLetterbox(float aspect) {
  PoseLetterbox lb;
  // The floor keeps the later divisions by width or height finite; zero, negative and NaN aspects
  // all end up here as 0.001.
  const float a = aspect > 1e-3f ? aspect : 1e-3f;
  if (a >= 1.0f) {
    // A 16:9 frame gets height 0.5625 and y0 0.21875, with equal borders above and below.
    lb.height = 1.0f / a;
    lb.y0 = (1.0f - lb.height) / 2.0f;
  } else {
    lb.width = a;
    lb.x0 = (1.0f - lb.width) / 2.0f;
  }
  return lb;
}

namespace {

// A decoded anchor in input coordinates (y down): box x0, y0, x1, y1, then the keypoints.
struct Raw {
  float box[4];
  float kp[kPoseKeypoints][2];
};

// Box centre and keypoints are offsets from the anchor, while width and height are plain sizes;
// all are in pixels, hence the division by n. Nothing is clipped, so results may lie outside 0..1.
Raw decodeAnchor(const float* regressors, const PoseAnchors& anchors, int32_t i) {
  const float* r = regressors + static_cast<size_t>(i) * kPoseRegressorStride;
  const float n = static_cast<float>(kPoseInputPixels);
  const float ax = anchors.xy[i][0], ay = anchors.xy[i][1];
  const float cx = ax + r[0] / n, cy = ay + r[1] / n, w = r[2] / n, h = r[3] / n;
  Raw d;
  d.box[0] = cx - w / 2.0f;
  d.box[1] = cy - h / 2.0f;
  d.box[2] = cx + w / 2.0f;
  d.box[3] = cy + h / 2.0f;
  for (int32_t k = 0; k < kPoseKeypoints; ++k) {
    d.kp[k][0] = ax + r[4 + 2 * k] / n;
    d.kp[k][1] = ay + r[5 + 2 * k] / n;
  }
  return d;
}

float overlap(const float a[4], const float b[4]) {
  const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  // Written as negated comparisons so that a NaN coordinate also counts as no overlap.
  if (!(iw > 0.0f) || !(ih > 0.0f)) return 0.0f;
  const float inter = iw * ih;
  const float areaA = (a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
  const float uni = areaA + areaB - inter;
  return uni > 0.0f ? inter / uni : 0.0f;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Input coordinates (y down) -> frame coordinates (y up).
void toFrame(const PoseLetterbox& lb, float x, float y, float* fx, float* fy) {
  *fx = (x - lb.x0) / lb.width;
  *fy = 1.0f - (y - lb.y0) / lb.height;
}

}  // namespace

int32_t decodePoses(const float* regressors, const float* scores, const PoseAnchors& anchors,
                    const PoseLetterbox& letterbox, float minScore, PoseScratch& s, PoseDetection* out,
                    int32_t maxOut, float* best) {
  int32_t count = 0;
  float top = 0.0f;
  for (int32_t i = 0; i < kPoseAnchorCount; ++i) {
    // The clamp keeps exp finite for extreme logits; a logit of 0 gives probability 0.5.
    const double raw = std::min(std::max(static_cast<double>(scores[i]), -100.0), 100.0);
    const float p = static_cast<float>(1.0 / (1.0 + std::exp(-raw)));
    top = std::max(top, p);
    if (p >= minScore) {
      // order and taken are indexed by candidate position, score by anchor. Sorting order
      // afterwards leaves taken valid because all its entries are still false.
      s.order[count] = i;
      s.score[i] = p;
      s.taken[count] = false;
      ++count;
    }
  }
  if (best) *best = top;
  // Best first; the lower anchor first among equals.
  std::sort(s.order, s.order + count, [&](int32_t a, int32_t b) { return s.score[a] != s.score[b] ? s.score[a] > s.score[b] : a < b; });

  int32_t found = 0;
  for (int32_t c = 0; c < count && found < maxOut; ++c) {
    if (s.taken[c]) continue;
    const int32_t lead = s.order[c];
    const Raw head = decodeAnchor(regressors, anchors, lead);
    Raw sum = {};
    float weight = 0.0f;
    // Starting at c is enough: each earlier candidate was taken, as a lead or as part of a group.
    for (int32_t k = c; k < count; ++k) {
      if (s.taken[k]) continue;
      const Raw d = k == c ? head : decodeAnchor(regressors, anchors, s.order[k]);
      // Boxes are compared with the lead's own box, not the running average, so a group cannot
      // creep along a chain of overlapping neighbours.
      if (k != c && !(overlap(head.box, d.box) > kPoseOverlap)) continue;
      s.taken[k] = true;
      const float w = s.score[s.order[k]];
      for (int32_t j = 0; j < 4; ++j) sum.box[j] += w * d.box[j];
      for (int32_t j = 0; j < kPoseKeypoints; ++j) {
        sum.kp[j][0] += w * d.kp[j][0];
        sum.kp[j][1] += w * d.kp[j][1];
      }
      weight += w;
    }
    Raw m;
    // The lead always joins its own group, so its weight is in the divisor. Scores 0.9 and 0.6
    // with edges at 0.40 and 0.45 give (0.36 + 0.27) / 1.5 = 0.42.
    for (int32_t j = 0; j < 4; ++j) m.box[j] = sum.box[j] / weight;
    for (int32_t j = 0; j < kPoseKeypoints; ++j) {
      m.kp[j][0] = sum.kp[j][0] / weight;
      m.kp[j][1] = sum.kp[j][1] / weight;
    }

    PoseDetection& p = out[found++];
    p.score = s.score[lead];
    // Box corners: y flips, so the input's bottom edge is the frame's lower y.
    toFrame(letterbox, m.box[0], m.box[3], &p.box[0], &p.box[1]);
    toFrame(letterbox, m.box[2], m.box[1], &p.box[2], &p.box[3]);
    for (int32_t j = 0; j < kPoseKeypoints; ++j) toFrame(letterbox, m.kp[j][0], m.kp[j][1], &p.keypoints[j][0], &p.keypoints[j][1]);
    // The body square, in input coordinates where both axes have the same
    // pixel size, then into the frame and clipped to it.
    const float dx = m.kp[1][0] - m.kp[0][0], dy = m.kp[1][1] - m.kp[0][1];
    // Keypoints 0.2 apart give half 0.25, a side of 0.5. In a 16:9 frame that becomes 0.5 of the
    // width but 0.5 / 0.5625 = 0.89 of the height, so the square must be built before the mapping.
    const float half = 1.25f * std::sqrt(dx * dx + dy * dy);
    float x0, y0, x1, y1;
    toFrame(letterbox, m.kp[0][0] - half, m.kp[0][1] + half, &x0, &y0);
    toFrame(letterbox, m.kp[0][0] + half, m.kp[0][1] - half, &x1, &y1);
    p.body[0] = clamp01(x0);
    p.body[1] = clamp01(y0);
    p.body[2] = clamp01(x1);
    p.body[3] = clamp01(y1);
  }
  return found;
}

PoseLetterbox frameToPoseInput(const uint8_t* frame, int32_t width, int32_t height, float* input,
                               float aspect) {
  const int32_t n = kPoseInputPixels;
  // Zero, negative, NaN and infinite aspects fall back to the pixel dimensions.
  if (!(aspect > 0.0f) || !std::isfinite(aspect))
    aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  const PoseLetterbox lb = poseLetterbox(aspect);
  // Filled before the size check, so an empty frame still leaves a defined input that is all
  // border.
  std::fill(input, input + static_cast<size_t>(n) * n * 3, -1.0f);
  if (width <= 0 || height <= 0) return lb;
  // Input pixels whose centres fall inside the frame.
  const float fn = static_cast<float>(n);
  // The ceil picks the first pixel whose centre is at or past the edge, and the end bounds are
  // exclusive. For 16:9 the rows run from 49 up to, but not including, 175.
  const int32_t col0 = std::max(0, static_cast<int32_t>(std::ceil(lb.x0 * fn - 0.5f)));
  const int32_t col1 = std::min(n, static_cast<int32_t>(std::ceil((lb.x0 + lb.width) * fn - 0.5f)));
  const int32_t row0 = std::max(0, static_cast<int32_t>(std::ceil(lb.y0 * fn - 0.5f)));
  const int32_t row1 = std::min(n, static_cast<int32_t>(std::ceil((lb.y0 + lb.height) * fn - 0.5f)));
  const float scale = 2.0f / 255.0f;
  for (int32_t row = row0; row < row1; ++row) {
    // Frame row coordinate (top row first), in frame pixels.
    const float fy = ((static_cast<float>(row) + 0.5f) / fn - lb.y0) / lb.height * static_cast<float>(height) - 0.5f;
    // Clamping repeats the edge pixels where a sample falls less than half a pixel outside the
    // frame, and keeps both row indices valid.
    const float cy = std::min(std::max(fy, 0.0f), static_cast<float>(height - 1));
    const int32_t y0 = static_cast<int32_t>(cy), y1 = std::min(y0 + 1, height - 1);
    const float ty = cy - static_cast<float>(y0);
    // Stored bottom row first.
    const uint8_t* r0 = frame + static_cast<size_t>(height - 1 - y0) * width * 4;
    const uint8_t* r1 = frame + static_cast<size_t>(height - 1 - y1) * width * 4;
    float* dst = input + (static_cast<size_t>(row) * n + col0) * 3;
    for (int32_t col = col0; col < col1; ++col, dst += 3) {
      const float fx = ((static_cast<float>(col) + 0.5f) / fn - lb.x0) / lb.width * static_cast<float>(width) - 0.5f;
      const float cx = std::min(std::max(fx, 0.0f), static_cast<float>(width - 1));
      const int32_t x0 = static_cast<int32_t>(cx), x1 = std::min(x0 + 1, width - 1);
      const float tx = cx - static_cast<float>(x0);
      for (int32_t k = 0; k < 3; ++k) {
        const float top = r0[x0 * 4 + k] + (r0[x1 * 4 + k] - r0[x0 * 4 + k]) * tx;
        const float bottom = r1[x0 * 4 + k] + (r1[x1 * 4 + k] - r1[x0 * 4 + k]) * tx;
        dst[k] = (top + (bottom - top) * ty) * scale - 1.0f;
      }
    }
  }
  return lb;
}

struct PoseDetector::Impl {
  PoseAnchors anchors;
  PoseScratch decode;
  Net net;
  // Borrowed: the detector never frees it, and it may be null.
  NetScratch* scratch;
};

PoseDetector::PoseDetector(NetScratch* scratch) : impl_(std::make_unique<Impl>()) { impl_->scratch = scratch; }
// Defined here because unique_ptr needs the complete Impl to destroy it.
PoseDetector::~PoseDetector() = default;

bool PoseDetector::loaded() const { return impl_->net.isLoaded(); }

int32_t PoseDetector::detect(const uint8_t* frame, int32_t width, int32_t height, PoseDetection* out,
                             int32_t maxOut, float* best, float aspect, float minScore) {
  Net& net = impl_->net;
  // A load that leaves the net unloaded is tried again on the next call.
  if (!net.isLoaded()) net.load(kPoseModel, impl_->scratch);
  const size_t pixels = static_cast<size_t>(kPoseInputPixels) * kPoseInputPixels;
  // These sizes are checked first because the sampling fills the whole input and the decoding
  // reads every anchor, neither with bounds of its own.
  if (!net.isLoaded() || net.inputSize() < pixels * 3 ||
      net.outputSize(0) < static_cast<size_t>(kPoseAnchorCount) * kPoseRegressorStride ||
      net.outputSize(1) < static_cast<size_t>(kPoseAnchorCount))
    throw std::length_error("pose net cannot hold the frame");
  const PoseLetterbox lb = frameToPoseInput(frame, width, height, net.input(), aspect);
  net.run();
  return decodePoses(net.output(0), net.output(1), impl_->anchors, lb, minScore, impl_->decode, out, maxOut,
                     best);
}

}  // namespace fx
