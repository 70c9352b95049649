// How the person mask moves from analysis to analysis. A mask is drawn two
// host frames and more after its frame was taken (read back on one frame,
// analysed on the next, drawn on the one after), so a performer who walks or
// rides is drawn where they were. The GL thread moves each moving part of the
// mask on by its motion times the mask's age.
//
// The mask's columns are split into parts where empty columns separate them
// (people apart from each other across the frame: a rider passing people who
// stand). A part's motion comes from the shifts that best lay its column sums
// over those of the masks a tenth to a fifth of a second older, against their
// ages, and likewise its row sums within those columns for up and down. Masks
// whose shape changed too much for a shift to explain (people moving apart
// within a part, someone entering) do not count, and small shifts (a
// performer standing still, the net's own jitter) give no motion: a part that
// stays put is never pushed.
#pragma once

#include <cstdint>
#include <vector>

#include "subject/subject_state.h"

namespace fx {

class MaskMotion {
 public:
  // Masks compared are kMinSpan to kMaxSpan seconds apart:
  // far enough for a walker to move a few mask pixels, and over several
  // host frames, so a video slower than the host (a frame shown twice) does
  // not read as stops and jumps.
  static constexpr double kMinSpan = 0.09;
  static constexpr double kMaxSpan = 0.2;
  // Shifts searched, as a share of the mask's width or height.
  static constexpr float kMaxShare = 0.15f;
  // Motion that moves the mask less than this many pixels over the longest
  // span compared counts as standing still.
  static constexpr float kStill = 1.0f;
  // The best shift must explain the change: what it leaves unmatched is at
  // most this share of the two masks' sum.
  static constexpr float kMaxMismatch = 0.3f;
  // Parts covering less than this share of the frame are specks: no part.
  static constexpr float kMinCover = 0.002f;
  // Masks kept: kMaxSpan at up to 36 analyses a second, and more.
  static constexpr int32_t kHistory = 12;

  // Columns holding less than this (mask values summed) are empty; at least
  // kGap empty columns in a row separate two parts.
  static constexpr float kOccupied = 0.5f;
  static constexpr int32_t kGap = 4;

  // Takes a mask (w x h values 0..1, rows top first) at `time` (seconds,
  // never decreasing within a run; an earlier time starts afresh), writes its
  // moving parts (left to right) and returns their count. More parts than
  // SubjectState::kMaxMovingParts are taken as one.
  int32_t update(const float* mask, int32_t w, int32_t h, double time,
                 MovingPart parts[SubjectState::kMaxMovingParts]);

  void reset();

 private:
  // Columns per band of row sums (what a part's up and down motion is read
  // from: the bands within the columns it owns).
  static constexpr int32_t kBand = 8;

  struct Entry {
    std::vector<float> columns;  // sums over each column
    std::vector<float> bands;    // sums over each row of each band of kBand columns, band by band, top first
    int32_t width = 0;
    int32_t height = 0;
    double time = 0.0;
  };
  // The motion of the newest mask's columns [x0, x1) in mask pixels per
  // second, the older masks seen within the columns [lo, hi) the part owns
  // (its rows: the bands whose middle lies there); false when it cannot tell.
  bool partMotion(int32_t x0, int32_t x1, int32_t lo, int32_t hi, double velocity[2]);
  // Sums the rows of the bands whose middle lies in [lo, hi) into rows.
  static void bandRows(const Entry& e, int32_t lo, int32_t hi, std::vector<float>& rows);

  Entry entries_[kHistory];
  std::vector<float> part_;   // the newest columns of one part, 0 elsewhere
  std::vector<float> window_; // an older mask's columns near the part, 0 elsewhere
  std::vector<float> partRows_;    // the newest rows of one part
  std::vector<float> windowRows_;  // an older mask's rows within the part's columns
  int32_t next_ = 0;   // the entry the next mask is written to
  int32_t count_ = 0;  // entries in use
};

// The shift s (in elements, subpixel) that best lays `older` over `newer`
// (newer[i] ~ older[i - s]), searched within +-maxShift; false when the best
// leaves more than maxMismatch of the profiles' sum unmatched.
bool bestShift(const float* newer, const float* older, int32_t n, int32_t maxShift,
               float maxMismatch, float* shift);

}  // namespace fx
