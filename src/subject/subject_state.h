// Person modes and the record of measurements a look reads.
#pragma once

#include <cstdint>

namespace fx {

// The rounded value of the "Person" parameter; any other value acts as AiPerson.
enum class PersonMode : int32_t { Auto = 0, AiPerson = 1, InputAlpha = 2, WholeFrame = 3 };

// A part of the mask that moves: the columns it spans in the analysed frame
// (x0 to x1, frame widths) and its motion (frame widths and heights per
// second, y up).
struct MovingPart {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float velocity[2] = {0.0f, 0.0f};
};

// Positions are frame texture coordinates, 0..1, y up; radii in frame heights.
struct SubjectState {
  bool hasPerson = false;
  float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0, x1, y1
  float head[3] = {0.5f, 0.8f, 0.06f};      // centre x, y, radius
  bool hasFace = false;
  float face[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float faceScore = 0.0f;
  float coverage = 0.0f;
  float maskChange = 0.0f;
  bool inputHasAlpha = false;
  float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10th, 50th, 90th percentile
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
  // The parts of the mask that move (people apart from each other across
  // the frame); parts that stand still, or whose motion the worker cannot
  // tell, are not listed.
  static constexpr int32_t kMaxMovingParts = 4;
  int32_t movingParts = 0;
  MovingPart moving[kMaxMovingParts];
  double time = 0.0;  // the stage's time of the frame measured
};

}  // namespace fx
