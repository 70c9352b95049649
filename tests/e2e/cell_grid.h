// The ASCII look's character cells over a frame, and which of them a mask
// draws: the look draws a glyph in a cell when the person mask at the cell's
// centre is at least 0.5 (every cell on the performer shows at least "."), on
// a grid that starts at the top-left corner with cells 1.1 times taller than
// wide, "Columns" 0.35 (the default) giving 40.66 cells across the shorter
// side. Cells whose centre lies inside the frame count.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "e2e_support.h"

namespace e2e {

struct CellGrid {
  int columns = 0;                // cells across the frame
  int rows = 0;                   // cells down the frame
  std::vector<float> centreU;     // per column: centre, 0..1 from the left
  std::vector<float> centreV;     // per row: centre, 0..1 from the top
  int count() const { return columns * rows; }
};

inline CellGrid cellGrid(int width, int height, double cellsAcrossShorterSide = 40.66) {
  const double cw = std::min(width, height) / cellsAcrossShorterSide, ch = 1.1 * cw;
  CellGrid g;
  for (int i = 0; (i + 0.5) * cw < width; ++i) g.centreU.push_back(static_cast<float>((i + 0.5) * cw / width));
  for (int j = 0; (j + 0.5) * ch < height; ++j) g.centreV.push_back(static_cast<float>((j + 0.5) * ch / height));
  g.columns = static_cast<int>(g.centreU.size());
  g.rows = static_cast<int>(g.centreV.size());
  return g;
}

// The mask's value at (u, v) (0..1 from the top-left), bilinear between its
// pixel centres, as a GL texture sample.
inline float sampleAt(const Mask& m, float u, float v) {
  const float sx = std::clamp(u * m.width - 0.5f, 0.0f, m.width - 1.0f);
  const float sy = std::clamp(v * m.height - 0.5f, 0.0f, m.height - 1.0f);
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const int x1 = std::min(x0 + 1, m.width - 1), y1 = std::min(y0 + 1, m.height - 1);
  const float fx = sx - x0, fy = sy - y0;
  const float top = m.at(x0, y0) * (1 - fx) + m.at(x1, y0) * fx;
  const float bottom = m.at(x0, y1) * (1 - fx) + m.at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Per cell (row by row, top first): whether the mask draws it.
inline std::vector<bool> drawnCells(const CellGrid& g, const Mask& m) {
  std::vector<bool> on(static_cast<size_t>(g.count()));
  for (int j = 0; j < g.rows; ++j)
    for (int i = 0; i < g.columns; ++i)
      on[static_cast<size_t>(j) * g.columns + i] = sampleAt(m, g.centreU[i], g.centreV[j]) >= 0.5f;
  return on;
}

// Per cell: the label of a label map (values k / 255) at the cell's centre,
// nearest pixel.
inline std::vector<int> cellLabels(const CellGrid& g, const Mask& labels) {
  std::vector<int> out(static_cast<size_t>(g.count()));
  for (int j = 0; j < g.rows; ++j)
    for (int i = 0; i < g.columns; ++i) {
      const int x = std::min(static_cast<int>(g.centreU[i] * labels.width), labels.width - 1);
      const int y = std::min(static_cast<int>(g.centreV[j] * labels.height), labels.height - 1);
      out[static_cast<size_t>(j) * g.columns + i] = static_cast<int>(std::lround(labels.at(x, y) * 255.0f));
    }
  return out;
}

// Intersection over union of two cell sets (1 when both are empty).
inline double cellIou(const std::vector<bool>& a, const std::vector<bool>& b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    both += a[i] && b[i];
    either += a[i] || b[i];
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

}  // namespace e2e
