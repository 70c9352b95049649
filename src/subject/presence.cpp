/*
 * Turns the evidence of each analysis into a present or absent state with hysteresis. update()
 * sorts it into likely, which holds someone present, and sure, which lets them enter. maskWeight()
 * and restsOnFace() only read the times update() stored, so they need the same clock.
 */
#include "subject/presence.h"

#include <algorithm>

namespace fx {

void Presence::reset() { *this = Presence(); }

bool Presence::update(double time, const PresenceEvidence& evidence) {
  if (started_ && time < lastTime_) reset();
  started_ = true;
  lastTime_ = time;

  if (evidence.detectorRan && evidence.detectorAny >= kFaceSupport) lastSupport_ = time;
  const bool faceSupported = time - lastSupport_ <= kFaceSupportSeconds;
  bool likely = evidence.confirmed;
  bool sure = evidence.confirmed || (evidence.faceFound && evidence.faceHeight >= kCloseUpFace && faceSupported);
  if (likely) lastDetection_ = time;
  if (evidence.detectorRan) {
    if (evidence.detectorBest >= kLikely) {
      likely = true;
      ++likelyRuns_;
      lastDetection_ = time;
    } else {
      // A weak run breaks the streak; an analysis without a detector run leaves it as it was.
      likelyRuns_ = 0;
    }
    if (evidence.detectorBest >= kSure || likelyRuns_ >= kRunsToEnter) sure = true;
  }

  if (present_) {
    // Here a face of any height counts, without body support.
    if (likely || evidence.faceFound) lastEvidence_ = time;
    if (time - lastEvidence_ > kHoldSeconds) {
      present_ = false;
      left_ = time;
      likelyRuns_ = 0;
    }
  } else if (sure) {
    present_ = true;
    lastEvidence_ = time;
    // Coming back while still easing out eases in from where the mask is.
    const double out = time - left_;
    // Back 0.1 s after leaving, shown is 0.75, so entered_ lies 0.15 s back and maskWeight()
    // continues at 0.75 without a jump.
    const double shown = out >= 0.0 && out < kFadeSeconds ? 1.0 - out / kFadeSeconds : 0.0;
    entered_ = time - shown * kFadeInSeconds;
  }
  return present_;
}

float Presence::maskWeight(double time) const {
  if (present_) {
    const double in = time - entered_;
    return in >= kFadeInSeconds ? 1.0f : static_cast<float>(std::max(in, 0.0) / kFadeInSeconds);
  }
  const double since = time - left_;
  if (since < 0.0 || since >= kFadeSeconds) return 0.0f;
  return static_cast<float>(1.0 - since / kFadeSeconds);
}

bool Presence::restsOnFace(double time) const {
  return present_ && time - lastDetection_ > 0.5;
}

}  // namespace fx
