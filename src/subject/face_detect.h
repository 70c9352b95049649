// Face detection on the 128 x 128 crop around the performer's head: the
// detector's anchor table, the decoding of its best detection into frame
// coordinates, and where the next crop goes. The arithmetic is plain
// functions; FaceDetector holds the net of one worker thread.
#pragma once

#include <cstdint>
#include <memory>

#include "subject/subject_state.h"

namespace fx {

class NetScratch;

constexpr int32_t kFaceCropPixels = 128;  // the crop is square, in pixels
constexpr int32_t kFaceAnchorCount = 896;
constexpr int32_t kFaceRegressorStride = 16;  // regression values per anchor

// Anchor centres (x, y) in crop coordinates (0..1, x right, y down): a 16 x 16
// grid with 2 anchors per cell, then an 8 x 8 grid with 6 per cell; each grid
// in order of row, column, anchor.
struct FaceAnchors {
  FaceAnchors();
  float xy[kFaceAnchorCount][2];
};

// The best detection of one crop.
struct FaceDetection {
  bool found = false;
  float score = 0.0f;                        // probability, 0 when none
  float box[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // x0, y0, x1, y1 in frame coordinates (y up)
};

// Picks the anchor with the highest score (the lower index among equals); a
// face needs a probability above 0.5 (a logit above 0). Its box, given as an
// offset from the anchor and a size in crop pixels, becomes frame
// coordinates through roi (x0, y0, w, h of the crop in the frame, y up).
//   regressors: kFaceRegressorStride values per anchor (dx, dy, dw, dh first)
//   scores:     one logit per anchor
FaceDetection decodeBestFace(const float* regressors, const float* scores,
                             const FaceAnchors& anchors, const float roi[4]);

// Crop bytes (RGBA, bottom row first) -> detector input (RGB, top row first,
// each value 2 * byte / 255 - 1).
void faceCropToInput(const uint8_t* crop, float* input);

// Where the next crop goes for a frame that found a person: on the face when
// there is one (about four face half-heights high), else on the head (about
// four head radii high); square in pixels for a frame of the given width over
// height. The rectangle may extend past the frame.
void placeNextFaceCrop(const SubjectState& result, float aspect, float roi[4]);

// Where a face crop is placed. After a face is found the next crop follows
// it; otherwise the search goes from the head estimate to the top of the
// person's box (the head estimate misses faces when the person fills the
// frame or two people form one region) and then to the whole frame, and
// back to the head.
enum class FaceCrop : int32_t {
  OnHead = 0,   // about four head radii around the head estimate
  OnFace = 1,   // about four face half-heights around the last face
  OnBox = 2,    // a square as wide as the person's box (at most as high), at its top
  OnFrame = 3,  // a square holding the whole frame (the edges repeat beyond it)
};

// The crop to try after a crop of this kind found no face.
FaceCrop nextFaceSearch(FaceCrop missed);

// Places a crop of the given kind for a result with a person (OnFace needs
// a face in the result; without one it is placed on the head). Square in
// pixels for a frame of the given width over height.
void placeFaceCrop(FaceCrop kind, const SubjectState& result, float aspect, float roi[4]);

// The detector of one worker thread: loads fx::kFaceModel on its first crop
// and keeps it until destroyed. Its run-time tensors go to the worker's shared
// scratch when one is given.
class FaceDetector {
 public:
  explicit FaceDetector(NetScratch* scratch = nullptr);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // Runs the detector on a 128 x 128 crop (RGBA bytes, bottom row first)
  // taken from roi of the frame. Throws std::length_error when the net cannot
  // hold the crop (it failed to load), std::bad_alloc when memory runs out.
  FaceDetection detect(const uint8_t* crop, const float roi[4]);

  bool loaded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fx
