// The people the pose detector found, followed from analysis to analysis,
// and the crops around them that the square segmentation net sees. A person
// small in the frame (a whole body at stage distance) fills a crop, where
// the net finds them whole; the crops' masks are merged into the frame's.
#pragma once

#include <cstdint>
#include <vector>

#include "subject/pose_detect.h"

namespace fx {

constexpr int32_t kMaxTracks = 4;
constexpr int32_t kCropPixels = 256;  // a crop is segmented at the square net's size

// One followed person. Rectangles are x0, y0, x1, y1 in frame coordinates
// (0..1, y up).
struct PersonTrack {
  int32_t id = 0;                 // names the track while it lives (crops in flight carry it)
  float body[4] = {0, 0, 0, 0};  // the body square, eased from detection to detection
  float hip[2] = {0, 0};          // the hip midpoint, eased likewise
  float radius = 0.0f;            // the body's radius around the hip, in frame heights
  float score = 0.0f;            // probability of its last detection
  double seen = 0.0;             // time of its last detection
  int32_t misses = 0;            // detector runs since then that did not find them
  // The second look: the detector's best probability on this person's crop
  // (-1 before the first look) and when it ran. On the whole frame the
  // detector now and then takes an animal for a person; on a crop around
  // it, where it fills the detector's input, it tells them apart.
  float look = -1.0f;
  double lookedAt = 0.0;
  // Whether the segmentation of the look's crop showed a body there (see
  // PersonTracks::showsBody); a look counts only with it.
  bool lookBody = false;
  // The crop's last segmentation: the rectangle it was taken from and one
  // person probability per crop pixel (kCropPixels squared, rows top first).
  bool hasMask = false;
  float crop[4] = {0, 0, 0, 0};
  std::vector<float> mask;
};

class PersonTracks {
 public:
  // Sets aside the crop masks of every track: updates allocate nothing.
  PersonTracks();

  // Joins one detector run's people (best first) to the tracks: a person
  // joins the unmatched track whose body square overlaps theirs most (at
  // least kJoinOverlap) or holds their hip point; its square moves most of
  // the way to the new one (crops stay steady through the detector's
  // jitter, and follow a person who walks). A person who joins no track
  // starts one while fewer than kMaxTracks run.
  // aspect: the frame's width over height.
  void update(const PoseDetection* people, int32_t count, double time, float aspect);

  // Ends the tracks not detected for more than holdSeconds and by at least
  // kMissesToEnd detector runs, and all of them when time went backwards (a
  // new run). Frames that come seldom (a slow machine) do not end a track
  // the detector had no chance to find again.
  void expire(double time, double holdSeconds);
  static constexpr int32_t kMissesToEnd = 2;

  int32_t count() const { return count_; }
  const PersonTrack& track(int32_t i) const { return tracks_[static_cast<size_t>(i)]; }

  // Whether track i is someone close to the camera: a body square more than
  // kCloseUp frame heights across, most of it outside the frame. The whole
  // frame shows them at a size the nets handle, and a crop clipped to the
  // frame would only stretch them: they get neither crops nor second looks.
  bool closeUp(int32_t i) const;
  // Whether a second look on track i's crop found a person.
  bool confirmed(int32_t i) const;

  // The track that is due for a second look: one never looked at, or one
  // whose look found nobody kRelookSeconds ago and that the detector still
  // finds; -1 when there is none.
  int32_t lookDue(double time) const;
  // Records the second look on track i's crop: the detector's best
  // probability, and whether the segmentation of the same crop (run when the
  // probability confirms, its mask stored through cropMask) shows a body.
  // A look that does not confirm drops that mask: nothing of it is merged.
  void lookDone(int32_t i, float score, bool bodySeen, double time);
  // Whether a crop mask (kCropPixels squared) shows a body: person pixels
  // (probability 0.5 or more) cover at least kBodyCover of the crop, or their
  // rows reach over at least kBodyReach of its height. A person fills a
  // good part of the square around them and spans most of its height, even
  // when thin, sitting or cut by the frame's edge (0.19 to 0.44 of the crop
  // and 0.76 to 0.84 of its height on the stage pictures); an armchair the
  // detector takes for a person (0.87 on its crop) covers 0.05 and reaches
  // 0.45.
  static bool showsBody(const float* mask);
  static constexpr float kBodyCover = 0.08f;
  static constexpr float kBodyReach = 0.6f;

  // The confirmed track whose crop is due for segmentation, in turn; -1 when
  // there is none.
  int32_t cropDue() const;
  // Track i's crop was segmented: the turn passes to the next track.
  void cropDone(int32_t i);
  // The track with this id; -1 when it has ended.
  int32_t find(int32_t id) const;

  // The crop of track i: its body square grown by a tenth each way, clipped
  // to the frame.
  void cropRect(int32_t i, float rect[4]) const;

  // Storage for track i's crop mask taken from rect; the mask counts from
  // this call on.
  float* cropMask(int32_t i, const float rect[4]);

  // Raises a w x h frame mask (rows top first) to every track's crop mask
  // where it is higher, sampled bilinearly. A crop counts only within its
  // person's reach (kReach radii around the hip, fading out by kReachEnd):
  // the corners of a crop around someone close to the camera hold other
  // things the net mistakes for people. aspect: the frame's width over height.
  void mergeInto(float* mask, int32_t w, int32_t h, float aspect) const;

  static constexpr float kJoinOverlap = 0.2f;
  static constexpr float kFollow = 0.7f;  // share of the way to a new detection's square
  static constexpr float kCloseUp = 1.6f;
  // A second look confirms from this probability on. On crops around the
  // people of the stage pictures the detector gives 0.94 to 0.98, and 0.78 to
  // 0.84 on a man lying sideways across the picture; a dog that faced the
  // camera at 0.7 to 0.8 in the whole frame falls to 0.1 or 0.2, and rock at
  // a canyon's edge and eels in an aquarium reach 0.5 to 0.64, depending on
  // how the crop was filtered.
  static constexpr float kConfirm = 0.7f;
  static constexpr double kRelookSeconds = 1.0;
  static constexpr float kReach = 1.1f;
  static constexpr float kReachEnd = 1.3f;

 private:
  void remove(int32_t i);

  std::vector<PersonTrack> tracks_;  // kMaxTracks, the first count_ in use
  int32_t count_ = 0;
  int32_t turn_ = 0;
  int32_t nextId_ = 1;
  bool joined_[kMaxTracks] = {};
};

// Samples rect (x0, y0, x1, y1, frame coordinates, y up) of a w x h frame
// (RGBA bytes, bottom row first) bilinearly into a kCropPixels square of RGB
// floats 0..1, rows top first: the segmentation net's input. The rectangle is
// stretched to the square.
void cropForSegmenter(const uint8_t* frame, int32_t w, int32_t h, const float rect[4], float* rgb);
// The same crop as RGBA bytes (opaque), bottom row first, as the GL thread
// takes it from the full picture: the second look's input when no such crop
// came with the frame.
void cropBytes(const uint8_t* frame, int32_t w, int32_t h, const float rect[4], uint8_t* rgba);

// Intersection over union of two rectangles (x0, y0, x1, y1).
float rectOverlap(const float a[4], const float b[4]);

}  // namespace fx
