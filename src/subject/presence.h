// Whether anybody is in view. The segmentation nets find "people" in empty
// landscapes and rooms with high confidence, so their masks count only while
// the pose detector or the face detector says someone is there. Entering
// takes one strong detection (or a close-up's face while the detector sees a
// hint of a body, or two in a row); leaving takes a
// stretch with no evidence at all, so a performer who turns away or whom a
// detector misses for a moment stays drawn. On leaving, the mask eases out.
// Someone the whole frame shows small enters when a second look, the pose
// detector on a crop around them, confirms them (person_tracks).
#pragma once

namespace fx {

// What one analysis found.
struct PresenceEvidence {
  bool detectorRan = false;
  // The best probability of the detector's run among the people who count on
  // the detector's word alone (those close to the camera; the others count
  // once a second look on their crop confirms them).
  float detectorBest = 0.0f;
  // A second look confirmed someone, or the detector found again someone a
  // second look had confirmed.
  bool confirmed = false;
  // The detector's highest probability anywhere in the frame (any anchor,
  // however weak), when it ran.
  float detectorAny = 0.0f;
  bool faceFound = false;
  float faceHeight = 0.0f;  // the face's height in frame heights
};

class Presence {
 public:
  // A detection at least this probable counts as a person; at least kSure
  // enters at once, weaker ones need kRunsToEnter runs in a row. A
  // confirmation enters at once and counts as a likely detection. The pose
  // detector gives whole bodies in blurred video 0.45 and empty scenes
  // (sea, landscapes, rock, a coffee cup) at most about 0.25.
  static constexpr float kLikely = 0.4f;
  static constexpr float kSure = 0.8f;
  static constexpr int kRunsToEnter = 2;
  // A face enters on its own only when it is at least this high (in frame
  // heights): a close-up the pose detector misses. Smaller faces (a
  // portrait on the wall, a poster) only hold someone already present.
  static constexpr float kCloseUpFace = 0.12f;
  // ...and only while the pose detector sees at least a hint of a body
  // somewhere: its best anchor at kFaceSupport or more in a run at most
  // kFaceSupportSeconds old. People close to the camera give 0.59 to 0.96
  // (faces filling the frame included), the blurred cyclists of a video
  // 0.03 to 0.33 from frame to frame; an animal's face close to the camera,
  // which the face detector takes for a face (0.52 to 0.57), 0.02 to 0.08.
  static constexpr float kFaceSupport = 0.15f;
  static constexpr double kFaceSupportSeconds = 1.0;
  // How long a person stays present without any evidence.
  static constexpr double kHoldSeconds = 1.5;
  // How long the mask takes to ease in after entering and out after leaving.
  static constexpr double kFadeInSeconds = 0.2;
  static constexpr double kFadeSeconds = 0.4;

  // Takes one analysis at `time` (seconds, never decreasing within a run; a
  // time before the last starts afresh) and returns whether someone is
  // present.
  bool update(double time, const PresenceEvidence& evidence);

  bool present() const { return present_; }

  // Weight of the mask at `time`: rising from 0 to 1 over kFadeInSeconds
  // after entering, then 1 while present, falling to 0 over kFadeSeconds
  // after leaving; 0 before anyone entered.
  float maskWeight(double time) const;

  // Whether the face detector is the only recent evidence: the face search
  // must go on for the person to stay (a close-up the pose detector misses).
  bool restsOnFace(double time) const;

  void reset();

 private:
  bool present_ = false;
  bool started_ = false;
  double lastTime_ = 0.0;
  double lastEvidence_ = 0.0;
  double lastDetection_ = -1e30;
  double lastSupport_ = -1e30;  // the detector's last run that supports a face
  double entered_ = 0.0;  // when the present people entered
  double left_ = -1e30;   // when the last person left
  int likelyRuns_ = 0;
};

}  // namespace fx
