// Person detection on the whole frame with the pose detector: the frame
// letterboxed into the detector's 224 x 224 input, the detector's anchor
// table, and the decoding of its outputs into people (weighted non-maximum
// suppression) with a square that holds each body. The arithmetic is plain
// functions; PoseDetector holds the net of one worker thread.
#pragma once

#include <cstdint>
#include <memory>

namespace fx {

class NetScratch;

constexpr int32_t kPoseInputPixels = 224;  // the input is square, in pixels
constexpr int32_t kPoseAnchorCount = 2254;
constexpr int32_t kPoseRegressorStride = 12;  // box (4 values), then 4 keypoints (x, y)
constexpr int32_t kPoseKeypoints = 4;
constexpr int32_t kMaxPoses = 8;  // detections kept per frame, best first

// Anchor centres (x, y) in input coordinates (0..1, x right, y down): a
// 28 x 28 grid with 2 anchors per cell, a 14 x 14 grid with 2, then a 7 x 7
// grid with 6 (the detector's three 32-pixel layers of 2 merged); each grid
// in order of row, column, anchor.
struct PoseAnchors {
  PoseAnchors();
  float xy[kPoseAnchorCount][2];
};

// Where the frame sits in the square input: the frame keeps its shape and
// is centred, the rest is border. All in input coordinates (0..1).
struct PoseLetterbox {
  float x0 = 0.0f, y0 = 0.0f;          // top-left corner of the frame, y down
  float width = 1.0f, height = 1.0f;   // the frame's size
};

// The letterbox of a frame of the given width over height.
PoseLetterbox poseLetterbox(float aspect);

// One person. Frame coordinates: 0..1 across the frame, y up (as the
// subject stage's boxes).
struct PoseDetection {
  float score = 0.0f;                   // probability
  float box[4] = {0, 0, 0, 0};          // x0, y0, x1, y1: the detector's box (head and chest)
  float keypoints[kPoseKeypoints][2] = {};  // 0 the hip midpoint, 1 at the body's radius from it
  // x0, y0, x1, y1: the square (in pixels) of side 2.5 x |keypoint 1 -
  // keypoint 0| around keypoint 0 that holds the body, clipped to the frame.
  float body[4] = {0, 0, 0, 0};
};

// Suppression threshold (intersection over union of the detector's boxes)
// and the least probability of a person.
constexpr float kPoseOverlap = 0.3f;
constexpr float kPoseMinScore = 0.5f;

// Room for the decoding's candidate list; one per thread that decodes.
struct PoseScratch {
  int32_t order[kPoseAnchorCount];
  float score[kPoseAnchorCount];
  bool taken[kPoseAnchorCount];
};

// Decodes the detector's outputs: every anchor whose probability (sigmoid of
// its logit) is at least minScore is a candidate; from the best remaining
// candidate, the candidates whose boxes overlap it by more than kPoseOverlap
// (itself included) merge into one person, their boxes and keypoints
// averaged with their probabilities as weights, the person keeping the best
// probability. Writes at most maxOut people, best first, and returns their
// count; *best (when given) receives the highest probability of any anchor.
//   regressors: kPoseRegressorStride values per anchor, in input pixels from the anchor's centre
//   scores:     one logit per anchor
int32_t decodePoses(const float* regressors, const float* scores, const PoseAnchors& anchors,
                    const PoseLetterbox& letterbox, float minScore, PoseScratch& scratch, PoseDetection* out,
                    int32_t maxOut, float* best = nullptr);

// A frame (RGBA bytes, bottom row first, width x height) -> the detector's
// input (RGB, top row first, 224 x 224, each value 2 * byte / 255 - 1, the
// border -1), the frame letterboxed and sampled bilinearly at the input
// pixels' centres. Returns the letterbox. aspect: the width over height of
// the picture the bytes show (a reduced frame may be stretched: a 4:3 frame
// reduced to 256 x 144); 0 takes width / height.
PoseLetterbox frameToPoseInput(const uint8_t* frame, int32_t width, int32_t height, float* input,
                               float aspect = 0.0f);

// The detector of one worker thread: loads fx::kPoseModel on its first frame
// and keeps it until destroyed. Its run-time tensors go to the worker's shared
// scratch when one is given.
class PoseDetector {
 public:
  explicit PoseDetector(NetScratch* scratch = nullptr);
  ~PoseDetector();
  PoseDetector(const PoseDetector&) = delete;
  PoseDetector& operator=(const PoseDetector&) = delete;

  // Runs the detector on a whole frame (RGBA bytes, bottom row first) and
  // writes at most maxOut people, best first; returns their count, and the
  // highest probability of any anchor in *best when given. Throws
  // std::length_error when the net cannot hold the input (it failed to
  // load), std::bad_alloc when memory runs out.
  // aspect as for frameToPoseInput; minScore as for decodePoses.
  int32_t detect(const uint8_t* frame, int32_t width, int32_t height, PoseDetection* out, int32_t maxOut,
                 float* best = nullptr, float aspect = 0.0f, float minScore = kPoseMinScore);

  bool loaded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fx
