/*
 * Follows people from one detector run to the next and blends a finer mask of each into the
 * frame's mask. Live tracks fill the first count_ slots of a fixed array, so an index holds only
 * until the next remove, while an id can be looked up again with find. A new track first waits for
 * a look, whose verdict lookDone stores; once confirmed it takes turns with the others through
 * cropDue and cropDone. The caller fills the storage cropMask returns, and mergeInto then draws it
 * around the track's hip.
 */
#include "subject/person_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fx {
namespace {

// Each side is held at 0, so a rectangle inverted both ways does not get a positive area from two
// negative sides.
float area(const float r[4]) { return std::max(r[2] - r[0], 0.0f) * std::max(r[3] - r[1], 0.0f); }

bool holds(const float r[4], float x, float y) { return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3]; }

// The body's radius in frame heights: the distance from the hip to the
// detector's second keypoint.
float bodyRadius(const PoseDetection& d, float aspect) {
  // Coordinates run 0..1 both ways, so x is scaled by width over height to be measured in frame
  // heights like y: at 16:9, 0.09 of the width is 0.16 heights.
  const float dx = (d.keypoints[1][0] - d.keypoints[0][0]) * aspect;
  const float dy = d.keypoints[1][1] - d.keypoints[0][1];
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Shared area over the area of the union, 0 for rectangles that merely touch. Two 0.4 squares
// offset by 0.2 in x share 0.08 of 0.24, giving 0.33.
float rectOverlap(const float a[4], const float b[4]) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (w <= 0.0f || h <= 0.0f) return 0.0f;
  const float both = w * h;
  const float either = area(a) + area(b) - both;
  return either > 0.0f ? both / either : 0.0f;
}

// Every slot gets its mask storage here, so starting a track later allocates nothing.
PersonTracks::PersonTracks() : tracks_(kMaxTracks) {
  for (PersonTrack& t : tracks_) t.mask.resize(static_cast<size_t>(kCropPixels) * kCropPixels);
}

void PersonTracks::update(const PoseDetection* people, int32_t count, double time, float aspect) {
  // A track takes one detection per update. Detections choose in the order given, and one whose
  // track is already taken tries the others or starts its own.
  std::fill(joined_, joined_ + kMaxTracks, false);
  for (int32_t p = 0; p < count; ++p) {
    const PoseDetection& d = people[p];
    int32_t best = -1;
    float bestOverlap = 0.0f;
    for (int32_t i = 0; i < count_; ++i) {
      if (joined_[i]) continue;
      const PersonTrack& t = tracks_[static_cast<size_t>(i)];
      float o = rectOverlap(t.body, d.body);
      if (o < kJoinOverlap && !holds(t.body, d.keypoints[0][0], d.keypoints[0][1])) continue;
      // A track accepted because the hip lies in its box competes with the lowest passing overlap,
      // so a truly overlapping track wins. Among equals the lower index stays.
      o = std::max(o, kJoinOverlap);
      if (o > bestOverlap) {
        bestOverlap = o;
        best = i;
      }
    }
    if (best < 0) {
      // With all slots full a new person is dropped, but later detections may still join existing
      // tracks.
      if (count_ == kMaxTracks) continue;
      best = count_++;
      PersonTrack& t = tracks_[static_cast<size_t>(best)];
      t.id = nextId_;
      nextId_ = nextId_ == INT32_MAX ? 1 : nextId_ + 1;
      std::copy(d.body, d.body + 4, t.body);
      std::copy(d.keypoints[0], d.keypoints[0] + 2, t.hip);
      t.radius = bodyRadius(d, aspect);
      // The slot may still hold a removed track's state. Clearing hasMask keeps its old mask from
      // being drawn, and the negative look makes lookDue pick the track at once.
      t.hasMask = false;
      t.look = -1.0f;
      t.lookBody = false;
      t.lookedAt = 0.0;
    } else {
      PersonTrack& t = tracks_[static_cast<size_t>(best)];
      for (int32_t j = 0; j < 4; ++j) t.body[j] += (d.body[j] - t.body[j]) * kFollow;
      for (int32_t j = 0; j < 2; ++j) t.hip[j] += (d.keypoints[0][j] - t.hip[j]) * kFollow;
      t.radius += (bodyRadius(d, aspect) - t.radius) * kFollow;
    }
    PersonTrack& t = tracks_[static_cast<size_t>(best)];
    t.score = d.score;
    t.seen = time;
    joined_[best] = true;
  }
  for (int32_t i = 0; i < count_; ++i) {
    PersonTrack& t = tracks_[static_cast<size_t>(i)];
    // Counts updates missed in a row, not time; expire weighs both.
    t.misses = joined_[i] ? 0 : t.misses + 1;
  }
}

// Needs i below count_. The former last track now answers to index i, so indices kept across this
// call must be looked up again by id.
void PersonTracks::remove(int32_t i) {
  // The last track moves into the gap; its storage swaps, nothing is freed.
  std::swap(tracks_[static_cast<size_t>(i)], tracks_[static_cast<size_t>(count_ - 1)]);
  --count_;
  if (turn_ > i) --turn_;
  if (turn_ >= count_) turn_ = 0;
}

void PersonTracks::expire(double time, double holdSeconds) {
  // Runs from the end because remove fills the gap with the last track, which has already been
  // checked.
  for (int32_t i = count_ - 1; i >= 0; --i) {
    const PersonTrack& t = tracks_[static_cast<size_t>(i)];
    const double since = time - t.seen;
    // A clock that went back ends the track at once. Otherwise it must be both unseen for long and
    // missed several times, so a long pause between detector runs alone ends nobody.
    if (since < 0.0 || (since > holdSeconds && t.misses >= kMissesToEnd)) remove(i);
  }
}

bool PersonTracks::closeUp(int32_t i) const {
  return 2.5f * tracks_[static_cast<size_t>(i)].radius > kCloseUp;
}

bool PersonTracks::confirmed(int32_t i) const {
  const PersonTrack& t = tracks_[static_cast<size_t>(i)];
  return t.look >= kConfirm && t.lookBody;
}

// The lowest index due comes first. A confirmed track is not looked at again, and -1 means no look
// is due.
int32_t PersonTracks::lookDue(double time) const {
  for (int32_t i = 0; i < count_; ++i) {
    const PersonTrack& t = tracks_[static_cast<size_t>(i)];
    if (closeUp(i) || confirmed(i)) continue;
    // A track that failed its look is looked at again only once the
    // detector has found it since and the look is old enough.
    if (t.look < 0.0f || (t.seen > t.lookedAt && time - t.lookedAt >= kRelookSeconds)) return i;
  }
  return -1;
}

void PersonTracks::lookDone(int32_t i, float score, bool bodySeen, double time) {
  PersonTrack& t = tracks_[static_cast<size_t>(i)];
  t.look = score;
  t.lookBody = bodySeen;
  t.lookedAt = time;
  // A failed look hides any mask already stored. Calling cropMask afterwards would show it again.
  if (!confirmed(i)) t.hasMask = false;
}

bool PersonTracks::showsBody(const float* mask) {
  int64_t covered = 0;
  int32_t top = -1, bottom = -1;
  for (int32_t r = 0; r < kCropPixels; ++r) {
    const float* row = mask + static_cast<size_t>(r) * kCropPixels;
    int32_t inRow = 0;
    for (int32_t c = 0; c < kCropPixels; ++c) inRow += row[c] >= 0.5f ? 1 : 0;
    covered += inRow;
    // A row counts towards the reach with a few person pixels, not one stray.
    if (inRow >= 3) {
      if (top < 0) top = r;
      bottom = r;
    }
  }
  const float pixels = static_cast<float>(kCropPixels);
  const float cover = static_cast<float>(covered) / (pixels * pixels);
  // Reach spans the first to the last counted row, gaps included: rows 10 and 59 alone give 50
  // rows.
  const float reach = top < 0 ? 0.0f : static_cast<float>(bottom - top + 1) / pixels;
  return cover >= kBodyCover || reach >= kBodyReach;
}

int32_t PersonTracks::cropDue() const {
  for (int32_t k = 0; k < count_; ++k) {
    // Starts at the track whose turn it is and wraps: with 3 tracks and turn_ at 2 the order is 2,
    // 0, 1. The turn moves on only in cropDone, so asking again returns the same track.
    const int32_t i = (turn_ + k) % count_;
    if (!closeUp(i) && confirmed(i)) return i;
  }
  return -1;
}

void PersonTracks::cropDone(int32_t i) {
  if (count_ > 0) turn_ = (i + 1) % count_;
}

int32_t PersonTracks::find(int32_t id) const {
  for (int32_t i = 0; i < count_; ++i)
    if (tracks_[static_cast<size_t>(i)].id == id) return i;
  return -1;
}

void PersonTracks::cropRect(int32_t i, float rect[4]) const {
  const float* b = tracks_[static_cast<size_t>(i)].body;
  // Adds a tenth of the box on each side, cut at the frame: x from 0.2 to 0.6 becomes 0.16 to
  // 0.64.
  const float growX = (b[2] - b[0]) * 0.1f, growY = (b[3] - b[1]) * 0.1f;
  rect[0] = std::max(b[0] - growX, 0.0f);
  rect[1] = std::max(b[1] - growY, 0.0f);
  rect[2] = std::min(b[2] + growX, 1.0f);
  rect[3] = std::min(b[3] + growY, 1.0f);
}

float* PersonTracks::cropMask(int32_t i, const float rect[4]) {
  PersonTrack& t = tracks_[static_cast<size_t>(i)];
  // The rectangle is kept with the mask because the body box moves on with later updates. The mask
  // counts as present from here, so it must be filled before the next mergeInto.
  std::copy(rect, rect + 4, t.crop);
  t.hasMask = true;
  return t.mask.data();
}

void PersonTracks::mergeInto(float* mask, int32_t w, int32_t h, float aspect) const {
  const float n = static_cast<float>(kCropPixels);
  for (int32_t i = 0; i < count_; ++i) {
    const PersonTrack& t = tracks_[static_cast<size_t>(i)];
    if (!t.hasMask) continue;
    const float cw = t.crop[2] - t.crop[0], ch = t.crop[3] - t.crop[1];
    if (!(cw > 0.0f) || !(ch > 0.0f) || !(t.radius > 0.0f)) continue;
    // The weight is 1 up to kReach radii from the hip and falls evenly to 0 at kReachEnd, which
    // keeps out whatever else the crop shows farther away.
    const float reach = kReach * t.radius, fade = 1.0f / ((kReachEnd - kReach) * t.radius);
    // Frame pixels whose centres fall inside the crop.
    const int32_t col0 = std::max(0, static_cast<int32_t>(std::ceil(t.crop[0] * w - 0.5f)));
    // The end is exclusive: a crop from 0.16 to 0.64 of 100 columns covers 16 to 63, centres 16.5
    // to 63.5.
    const int32_t col1 = std::min(w, static_cast<int32_t>(std::ceil(t.crop[2] * w - 0.5f)));
    const int32_t row0 = std::max(0, static_cast<int32_t>(std::ceil((1.0f - t.crop[3]) * h - 0.5f)));
    const int32_t row1 = std::min(h, static_cast<int32_t>(std::ceil((1.0f - t.crop[1]) * h - 0.5f)));
    for (int32_t r = row0; r < row1; ++r) {
      const float y = 1.0f - (static_cast<float>(r) + 0.5f) / static_cast<float>(h);
      // Mask values sit at pixel centres, hence the half; the clamp repeats the edge value in the
      // outer half pixel.
      const float v = std::min(std::max((t.crop[3] - y) / ch * n - 0.5f, 0.0f), n - 1.0f);
      const int32_t v0 = static_cast<int32_t>(v), v1 = std::min(v0 + 1, kCropPixels - 1);
      const float tv = v - static_cast<float>(v0);
      const float dy = y - t.hip[1];
      const float* m0 = t.mask.data() + static_cast<size_t>(v0) * kCropPixels;
      const float* m1 = t.mask.data() + static_cast<size_t>(v1) * kCropPixels;
      float* dst = mask + static_cast<size_t>(r) * w;
      for (int32_t c = col0; c < col1; ++c) {
        const float x = (static_cast<float>(c) + 0.5f) / static_cast<float>(w);
        const float dx = (x - t.hip[0]) * aspect;
        const float weight = std::min(std::max(1.0f - (std::sqrt(dx * dx + dy * dy) - reach) * fade, 0.0f), 1.0f);
        if (weight <= 0.0f) continue;
        const float u = std::min(std::max((x - t.crop[0]) / cw * n - 0.5f, 0.0f), n - 1.0f);
        const int32_t u0 = static_cast<int32_t>(u), u1 = std::min(u0 + 1, kCropPixels - 1);
        const float tu = u - static_cast<float>(u0);
        const float top = m0[u0] + (m0[u1] - m0[u0]) * tu;
        const float bottom = m1[u0] + (m1[u1] - m1[u0]) * tu;
        // Taking the larger value means a crop can add to the frame's mask but never erase from
        // it, and the order of tracks does not matter.
        dst[c] = std::max(dst[c], (top + (bottom - top) * tv) * weight);
      }
    }
  }
}

namespace {

// Samples rect (x0, y0, x1, y1, frame coordinates, y up) of a w x h frame
// (RGBA bytes, bottom row first) bilinearly at the centres of a kCropPixels
// square's pixels; put(row, column, rgb) takes each pixel, rows top first,
// values 0..255.
template <class Put>
void sampleCrop(const uint8_t* frame, int32_t w, int32_t h, const float rect[4], Put put) {
  const float n = static_cast<float>(kCropPixels);
  for (int32_t i = 0; i < kCropPixels; ++i) {
    // Frame row, top first, in pixels.
    const float y = rect[3] - (static_cast<float>(i) + 0.5f) / n * (rect[3] - rect[1]);
    // Clamping repeats the frame's edge where the rectangle extends past it. With h = 4, y = 0.5
    // gives 1.5, an even mix of rows 1 and 2.
    const float fy = std::min(std::max((1.0f - y) * h - 0.5f, 0.0f), static_cast<float>(h - 1));
    const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(y0 + 1, h - 1);
    const float ty = fy - static_cast<float>(y0);
    // y0 counts from the top but the bytes start at the bottom, so row 0 is read from the last
    // stored row.
    const uint8_t* r0 = frame + static_cast<size_t>(h - 1 - y0) * w * 4;
    const uint8_t* r1 = frame + static_cast<size_t>(h - 1 - y1) * w * 4;
    for (int32_t j = 0; j < kCropPixels; ++j) {
      const float x = rect[0] + (static_cast<float>(j) + 0.5f) / n * (rect[2] - rect[0]);
      const float fx = std::min(std::max(x * w - 0.5f, 0.0f), static_cast<float>(w - 1));
      const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(x0 + 1, w - 1);
      const float tx = fx - static_cast<float>(x0);
      float rgb[3];
      for (int32_t k = 0; k < 3; ++k) {
        const float top = r0[x0 * 4 + k] + (r0[x1 * 4 + k] - r0[x0 * 4 + k]) * tx;
        const float bottom = r1[x0 * 4 + k] + (r1[x1 * 4 + k] - r1[x0 * 4 + k]) * tx;
        rgb[k] = top + (bottom - top) * ty;
      }
      put(i, j, rgb);
    }
  }
}

}  // namespace

void cropForSegmenter(const uint8_t* frame, int32_t w, int32_t h, const float rect[4], float* rgb) {
  const float scale = 1.0f / 255.0f;
  sampleCrop(frame, w, h, rect, [&](int32_t i, int32_t j, const float v[3]) {
    float* dst = rgb + (static_cast<size_t>(i) * kCropPixels + static_cast<size_t>(j)) * 3;
    for (int32_t k = 0; k < 3; ++k) dst[k] = v[k] * scale;
  });
}

void cropBytes(const uint8_t* frame, int32_t w, int32_t h, const float rect[4], uint8_t* rgba) {
  sampleCrop(frame, w, h, rect, [&](int32_t i, int32_t j, const float v[3]) {
    const size_t row = static_cast<size_t>(kCropPixels - 1 - i);  // bottom row first
    uint8_t* dst = rgba + (row * kCropPixels + static_cast<size_t>(j)) * 4;
    // Adding a half rounds to nearest; the largest value, 255.5, still truncates to 255.
    for (int32_t k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>(v[k] + 0.5f);
    dst[3] = 255;
  });
}

}  // namespace fx
