/*
 * Reduces one frame's person mask and colours to the person fields of a SubjectState. A flood fill
 * labels the connected regions and picks the largest, and the box and head come from that region
 * alone. The head pass reads the labels the fill leaves in PersonStats, so the fill has to run
 * first. Coverage and the person histogram instead count mask pixels of every region, so they can
 * be above zero while hasPerson is false.
 */
#include "subject/person_stats.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

constexpr float kPersonThreshold = 0.5f;
// Must stay equal to the histogram array sizes in PersonStats and to the factor 64.0f that turns
// luma into a bin.
constexpr int kBins = 64;

// Bounds are inclusive pixel indices, row 0 at the top. An id and count of 0 mean no region was
// found, since labels start at 1.
struct Region {
  int32_t id = 0;
  int32_t count = 0;
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Labels the 4-connected regions of person pixels and returns the largest;
// of equal regions the first found in scan order wins. The fill keeps its own
// stack, so one region over the whole frame cannot exhaust the call stack.
Region largestRegion(const float* mask, int32_t w, int32_t h, PersonStats& work) {
  const int32_t n = w * h;
  work.labels.assign(static_cast<size_t>(n), 0);
  int32_t* labels = work.labels.data();
  Region best;
  int32_t nextId = 0;
  for (int32_t start = 0; start < n; ++start) {
    // The negated comparison also skips NaN mask values.
    if (labels[start] != 0 || !(mask[start] >= kPersonThreshold)) continue;
    Region region;
    region.id = ++nextId;
    region.minX = region.maxX = start % w;
    region.minY = region.maxY = start / w;
    // Pixels are labelled when pushed, not when popped, so none enters the stack twice and count
    // stays exact.
    labels[start] = region.id;
    work.stack.clear();
    work.stack.push_back(start);
    while (!work.stack.empty()) {
      const int32_t j = work.stack.back();
      work.stack.pop_back();
      const int32_t x = j % w;
      const int32_t y = j / w;
      ++region.count;
      region.minX = std::min(region.minX, x);
      region.maxX = std::max(region.maxX, x);
      region.minY = std::min(region.minY, y);
      region.maxY = std::max(region.maxY, y);
      auto visit = [&](int32_t k) {
        if (labels[k] == 0 && mask[k] >= kPersonThreshold) {
          labels[k] = region.id;
          work.stack.push_back(k);
        }
      };
      if (x > 0) visit(j - 1);
      if (x < w - 1) visit(j + 1);
      if (y > 0) visit(j - w);
      if (y < h - 1) visit(j + w);
    }
    if (region.count > best.count) best = region;
  }
  return best;
}

// The head sits on the top rows of the region: its x is their mean column,
// its radius follows the region's height and the widest of those rows.
void measureHead(const Region& region, int32_t w, int32_t h, const int32_t* labels,
                 float head[3]) {
  const int32_t regionRows = region.maxY - region.minY + 1;
  const double k = (h < w) ? 0.1 : 0.08;
  // A landscape region 100 rows high gives 0.1 * 100 + 2 = 12 rows; endY then stops the scan at
  // the region's bottom.
  const int32_t rows = std::max(2, static_cast<int32_t>(k * regionRows) + 2);
  const int32_t endY = std::min(region.maxY + 1, region.minY + rows);
  double sumX = 0.0;
  int64_t count = 0;
  int32_t widest = 0;
  for (int32_t y = region.minY; y < endY; ++y) {
    int32_t left = -1, right = -1;
    const int32_t* row = labels + static_cast<size_t>(y) * w;
    for (int32_t x = region.minX; x <= region.maxX; ++x) {
      // Another region may reach into these rows, so the label is compared rather than the mask.
      if (row[x] != region.id) continue;
      ++count;
      sumX += x;
      if (left < 0) left = x;
      right = x;
    }
    if (left >= 0) widest = std::max(widest, right - left + 1);
  }
  // count > 0: the region's top row holds at least one of its pixels.
  head[0] = static_cast<float>((sumX / static_cast<double>(count) + 0.5) / w);
  // With 100 region rows and a widest row of 20 pixels, r = min(9, 10) = 9. Radii of 1.5 pixels or
  // less become 1.5.
  const float r = std::min(0.09f * static_cast<float>(regionRows), 0.5f * static_cast<float>(widest));
  float radius = 1.5f;
  float drop = 1.1f * 1.5f;
  if (r > 1.5f) {
    radius = r;
    drop = 1.1f * r;
  }
  // The centre lies 1.1 radii below the region's top, but no deeper than the rows scanned.
  const float below = std::min(drop, static_cast<float>(rows));
  head[1] = 1.0f - (below + static_cast<float>(region.minY) + 0.5f) / static_cast<float>(h);
  head[2] = radius / static_cast<float>(h);
}

}  // namespace

float histogramPercentile(const int32_t* histogram, int32_t total, float p) {
  // A target of 0 would be met by an empty first bin, so at least one value is required: 5 values
  // at p = 0.1 give 0, raised to 1.
  const int32_t target =
      std::max(1, static_cast<int32_t>(static_cast<float>(total) * p));
  int32_t running = 0;
  for (int b = 0; b < kBins; ++b) {
    running += histogram[b];
    if (running >= target) return (static_cast<float>(b) + 0.5f) / kBins;
  }
  return (kBins - 0.5f) / kBins;  // only for a histogram holding fewer than target values
}

void measurePerson(const float* mask, const float* rgb, int32_t w, int32_t h, PersonStats& work,
                   SubjectState* out) {
  const int32_t n = w * h;
  const Region best = largestRegion(mask, w, h, work);

  // Integer division: a 256 x 256 frame needs more than 163 pixels, and one under 400 pixels needs
  // just one.
  out->hasPerson = best.count > n / 400;
  const SubjectState empty;
  if (out->hasPerson) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    out->box[0] = static_cast<float>(best.minX) / fw;
    // Rows count down while y goes up, so the bottom edge comes from maxY + 1. With h = 100, rows
    // 10 to 59 give y from 0.4 to 0.9.
    out->box[1] = 1.0f - static_cast<float>(best.maxY + 1) / fh;
    out->box[2] = static_cast<float>(best.maxX + 1) / fw;
    out->box[3] = 1.0f - static_cast<float>(best.minY) / fh;
    measureHead(best, w, h, work.labels.data(), out->head);
  } else {
    std::copy(empty.box, empty.box + 4, out->box);
    std::copy(empty.head, empty.head + 3, out->head);
  }

  std::fill(work.frameHistogram, work.frameHistogram + kBins, 0);
  std::fill(work.personHistogram, work.personHistogram + kBins, 0);
  int32_t personPixels = 0;
  for (int32_t j = 0; j < n; ++j) {
    const float* c = rgb + static_cast<size_t>(j) * 3;
    const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    // Luma 1.0 would land in bin 64, so the clamp puts it in bin 63.
    const int bin = std::clamp(static_cast<int>(luma * 64.0f), 0, kBins - 1);
    ++work.frameHistogram[bin];
    if (mask[j] >= kPersonThreshold) {
      ++work.personHistogram[bin];
      ++personPixels;
    }
  }
  out->coverage = n > 0 ? static_cast<float>(personPixels) / static_cast<float>(n) : 0.0f;
  const float percents[3] = {0.1f, 0.5f, 0.9f};
  for (int i = 0; i < 3; ++i) {
    out->frameLuma[i] = histogramPercentile(work.frameHistogram, n, percents[i]);
    // Too few person pixels give no useful percentile, so the frame's own brightness stands in.
    out->personLuma[i] = personPixels > n / 400
                             ? histogramPercentile(work.personHistogram, personPixels, percents[i])
                             : out->frameLuma[i];
  }
}

}  // namespace fx
