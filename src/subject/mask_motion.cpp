#include "subject/mask_motion.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

// Sum of |newer[i] - older[i - s]| over the profile, older taken as 0 beyond
// its ends (what moves in from an edge was not in the older mask), plus what
// the shift pushes out of the frame (it was in the older mask). Profiles are
// sums of mask values, never negative.
double mismatch(const float* newer, const float* older, int32_t n, int32_t s) {
  const int32_t shift = std::abs(s);
  // Where the two overlap: newer[a + i] against older[b + i].
  const int32_t a = s > 0 ? s : 0;
  const int32_t b = s > 0 ? 0 : shift;
  const int32_t overlap = n - shift;
  float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  int32_t i = 0;
  for (; i + 8 <= overlap; i += 8)
    for (int32_t l = 0; l < 8; ++l) lanes[l] += std::fabs(newer[a + i + l] - older[b + i + l]);
  double sum = 0.0;
  for (; i < overlap; ++i) sum += std::fabs(newer[a + i] - older[b + i]);
  for (float lane : lanes) sum += lane;
  // Newer beyond the overlap (moved in) and older beyond it (moved out).
  const int32_t newerOut = s > 0 ? 0 : overlap;
  const int32_t olderOut = s > 0 ? overlap : 0;
  for (int32_t k = 0; k < shift; ++k) sum += newer[newerOut + k] + older[olderOut + k];
  return sum;
}

}  // namespace

bool bestShift(const float* newer, const float* older, int32_t n, int32_t maxShift,
               float maxMismatch, float* shift) {
  *shift = 0.0f;
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) total += std::fabs(newer[i]) + std::fabs(older[i]);
  if (n <= 0 || !(total > 0.0) || !std::isfinite(total)) return false;  // empty, or not numbers
  maxShift = std::min(std::max(maxShift, 1), n - 1);
  int32_t best = 0;
  double bestCost = mismatch(newer, older, n, 0);
  for (int32_t s = -maxShift; s <= maxShift; ++s) {
    if (s == 0) continue;
    const double cost = mismatch(newer, older, n, s);
    // Ties go to the smaller shift: a mask that stays put is not pushed.
    if (cost < bestCost || (cost == bestCost && std::abs(s) < std::abs(best))) {
      bestCost = cost;
      best = s;
    }
  }
  if (bestCost > maxMismatch * total) return false;
  float fraction = 0.0f;
  if (best > -maxShift && best < maxShift) {
    // A parabola through the best cost and its neighbours places the shift
    // between whole elements.
    const double before = mismatch(newer, older, n, best - 1);
    const double after = mismatch(newer, older, n, best + 1);
    const double curve = before - 2.0 * bestCost + after;
    if (curve > 0.0)
      fraction = static_cast<float>(std::min(std::max(0.5 * (before - after) / curve, -0.5), 0.5));
  }
  *shift = static_cast<float>(best) + fraction;
  return true;
}

void MaskMotion::reset() {
  next_ = 0;
  count_ = 0;
}

int32_t MaskMotion::update(const float* mask, int32_t w, int32_t h, double time,
                           MovingPart parts[SubjectState::kMaxMovingParts]) {
  if (w <= 0 || h <= 0) return 0;
  if (count_ > 0) {
    const Entry& last = entries_[(next_ + kHistory - 1) % kHistory];
    if (time < last.time || last.width != w || last.height != h) reset();
  }

  Entry& e = entries_[next_];
  const int32_t bands = (w + kBand - 1) / kBand;
  e.columns.assign(static_cast<size_t>(w), 0.0f);
  e.bands.assign(static_cast<size_t>(bands) * static_cast<size_t>(h), 0.0f);
  double mass = 0.0;
  for (int32_t y = 0; y < h; ++y) {
    const float* row = mask + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t b = 0; b < bands; ++b) {
      float bandSum = 0.0f;
      for (int32_t x = b * kBand; x < std::min((b + 1) * kBand, w); ++x) {
        e.columns[static_cast<size_t>(x)] += row[x];
        bandSum += row[x];
      }
      e.bands[static_cast<size_t>(b) * static_cast<size_t>(h) + static_cast<size_t>(y)] = bandSum;
      mass += bandSum;
    }
  }
  e.width = w;
  e.height = h;
  e.time = time;
  next_ = (next_ + 1) % kHistory;
  count_ = std::min(count_ + 1, kHistory);
  if (!(mass > 0.0)) return 0;

  // The parts: runs of occupied columns, apart by kGap empty ones or more.
  // Specks (less than kMinCover) are no part: they neither move nor take
  // columns from the parts beside them. More parts than the record holds are
  // taken as one, from the first part's first column to the last one's last.
  const float cover = static_cast<float>(w) * static_cast<float>(h) * kMinCover;
  int32_t runs[SubjectState::kMaxMovingParts][2];
  int32_t runCount = 0;
  bool tooMany = false;
  int32_t first = -1, last = -1;  // of all parts
  int32_t start = -1, end = -1;   // the run being read
  double runMass = 0.0;
  auto closeRun = [&] {
    if (start < 0 || runMass < cover) return;
    if (first < 0) first = start;
    last = end;
    if (runCount < SubjectState::kMaxMovingParts) {
      runs[runCount][0] = start;
      runs[runCount][1] = end;
      ++runCount;
    } else {
      tooMany = true;
    }
  };
  for (int32_t x = 0; x < w; ++x) {
    const float column = e.columns[static_cast<size_t>(x)];
    if (!(column >= kOccupied)) continue;
    if (start < 0 || x - end >= kGap) {
      closeRun();
      start = x;
      runMass = 0.0;
    }
    end = x + 1;
    runMass += column;
  }
  closeRun();
  if (runCount == 0) return 0;
  if (tooMany) {
    runs[0][0] = first;
    runs[0][1] = last;
    runCount = 1;
  }

  int32_t moving = 0;
  for (int32_t r = 0; r < runCount; ++r) {
    // A margin of half a gap each side holds the part's faint edges.
    const int32_t x0 = std::max(runs[r][0] - kGap / 2, 0);
    const int32_t x1 = std::min(runs[r][1] + kGap / 2, w);
    // The columns the part owns: up to halfway to its neighbours.
    const int32_t lo = r == 0 ? 0 : (runs[r - 1][1] + runs[r][0]) / 2;
    const int32_t hi = r == runCount - 1 ? w : (runs[r][1] + runs[r + 1][0]) / 2;
    double v[2];
    if (!partMotion(x0, x1, lo, hi, v)) continue;
    if (v[0] == 0.0 && v[1] == 0.0) continue;
    MovingPart& p = parts[moving++];
    p.x0 = static_cast<float>(x0) / static_cast<float>(w);
    p.x1 = static_cast<float>(x1) / static_cast<float>(w);
    p.velocity[0] = static_cast<float>(v[0] / w);
    // Rows run top first; the motion's y runs up.
    p.velocity[1] = static_cast<float>(-v[1] / h);
  }
  return moving;
}

void MaskMotion::bandRows(const Entry& e, int32_t lo, int32_t hi, std::vector<float>& rows) {
  const int32_t h = e.height;
  rows.assign(static_cast<size_t>(h), 0.0f);
  const int32_t bands = (e.width + kBand - 1) / kBand;
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t middle = b * kBand + kBand / 2;
    if (middle < lo || middle >= hi) continue;
    const float* band = e.bands.data() + static_cast<size_t>(b) * static_cast<size_t>(h);
    for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] += band[y];
  }
}

bool MaskMotion::partMotion(int32_t x0, int32_t x1, int32_t lo, int32_t hi, double velocity[2]) {
  const Entry& e = entries_[(next_ + kHistory - 1) % kHistory];
  const int32_t w = e.width, h = e.height;
  const int32_t maxX = static_cast<int32_t>(std::ceil(kMaxShare * static_cast<float>(w)));
  const int32_t maxY = static_cast<int32_t>(std::ceil(kMaxShare * static_cast<float>(h)));
  part_.assign(static_cast<size_t>(w), 0.0f);
  std::copy(e.columns.begin() + x0, e.columns.begin() + x1, part_.begin() + x0);
  double partMass = 0.0;
  for (int32_t x = x0; x < x1; ++x) partMass += part_[static_cast<size_t>(x)];
  // The older masks are seen only within reach of the part and within the
  // columns it owns: another part does not count against this one's shift.
  const int32_t w0 = std::max(x0 - maxX, lo), w1 = std::min(x1 + maxX, hi);
  bandRows(e, lo, hi, partRows_);

  // Every older mask kMinSpan to kMaxSpan back is laid over this one; the
  // motion is the line through their shifts against their ages (through no
  // shift at no age), so a video whose frames fall unevenly on the host's
  // (two steps in three host frames, then three) moves evenly.
  double sx = 0.0, sy = 0.0, tt = 0.0, longest = 0.0;
  for (int32_t k = 1; k < count_; ++k) {
    const Entry& o = entries_[(next_ - 1 - k + 2 * kHistory) % kHistory];
    const double span = e.time - o.time;
    if (span > kMaxSpan) break;
    if (span < kMinSpan) continue;
    window_.assign(static_cast<size_t>(w), 0.0f);
    std::copy(o.columns.begin() + w0, o.columns.begin() + w1, window_.begin() + w0);
    double windowMass = 0.0;
    for (int32_t x = w0; x < w1; ++x) windowMass += window_[static_cast<size_t>(x)];
    // A part that grew or shrank by much is someone entering or leaving,
    // not moving.
    if (partMass > 1.5 * windowMass || windowMass > 1.5 * partMass) continue;
    float dx = 0.0f, dy = 0.0f;
    if (!bestShift(part_.data(), window_.data(), w, maxX, kMaxMismatch, &dx)) continue;
    bandRows(o, lo, hi, windowRows_);
    if (!bestShift(partRows_.data(), windowRows_.data(), h, maxY, kMaxMismatch, &dy)) continue;
    sx += dx * span;
    sy += dy * span;
    tt += span * span;
    longest = std::max(longest, span);
  }
  if (!(tt > 0.0)) return false;
  velocity[0] = sx / tt;
  velocity[1] = sy / tt;
  for (int i = 0; i < 2; ++i)
    if (!(std::fabs(velocity[i] * longest) >= kStill)) velocity[i] = 0.0;
  return true;
}

}  // namespace fx
