#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "looks/ascii/glyph_atlas.h"

namespace {

struct CellExpectation {
  char glyph;
  int col0, col1, row0, row1;  // pixels of coverage >= 128, inclusive; -1: none
  double mean;                 // mean coverage, 0..1
};

const CellExpectation kCells[fx::kGlyphCount] = {
    {' ', -1, -1, -1, -1, 0.0},   {'.', 18, 29, 44, 54, 0.038}, {':', 18, 29, 21, 54, 0.069},
    {'-', 14, 33, 31, 37, 0.044}, {'=', 10, 36, 24, 45, 0.120}, {'+', 9, 38, 19, 48, 0.125},
    {'*', 7, 39, 16, 48, 0.147},  {'#', 7, 40, 9, 54, 0.236},   {'%', 5, 42, 9, 54, 0.255},
    {'@', 7, 39, 1, 57, 0.309},
};

unsigned char texel(int cell, int x, int y) {
  return fx::kGlyphAtlas[y * fx::kGlyphAtlasWidth + cell * fx::kGlyphCellWidth + x];
}

TEST(GlyphAtlas, EveryCellHasItsExtentsAndInkAmount) {
  for (int k = 0; k < fx::kGlyphCount; ++k) {
    const CellExpectation& want = kCells[k];
    int col0 = -1, col1 = -1, row0 = -1, row1 = -1;
    long sum = 0;
    int partial = 0;
    for (int y = 0; y < fx::kGlyphAtlasHeight; ++y)
      for (int x = 0; x < fx::kGlyphCellWidth; ++x) {
        const unsigned char v = texel(k, x, y);
        sum += v;
        partial += v > 0 && v < 255;
        if (v >= 128) {
          if (col0 < 0 || x < col0) col0 = x;
          if (x > col1) col1 = x;
          if (row0 < 0) row0 = y;
          row1 = y;
        }
      }
    const double mean = sum / (255.0 * fx::kGlyphCellWidth * fx::kGlyphAtlasHeight);
    SCOPED_TRACE(std::string("glyph '") + want.glyph + "'");
    EXPECT_EQ(col0, want.col0);
    EXPECT_EQ(col1, want.col1);
    EXPECT_EQ(row0, want.row0);
    EXPECT_EQ(row1, want.row1);
    EXPECT_NEAR(mean, want.mean, 0.15 * want.mean);
    if (k > 0) {
      EXPECT_GT(partial, 0) << "edges are not anti-aliased";
    }
  }
}

TEST(GlyphAtlas, DotsAndBarsSitWhereTheyShould) {
  // The colon's two dots are apart; "=" has two bars with paper between them.
  struct Probe {
    int cell, x, y;
    bool ink;
  };
  const Probe probes[] = {
      {2, 23, 25, true},  {2, 23, 38, false}, {2, 23, 50, true},   // ":"
      {4, 23, 27, true},  {4, 23, 35, false}, {4, 23, 42, true},   // "="
      {1, 23, 49, true},  {1, 23, 30, false},                      // "." low in the cell
      {3, 23, 34, true},  {3, 23, 28, false}, {3, 23, 40, false},  // "-" in the middle
  };
  for (const Probe& p : probes)
    EXPECT_EQ(texel(p.cell, p.x, p.y) >= 128, p.ink)
        << "cell " << p.cell << " at " << p.x << "," << p.y;
}

// The smaller levels: each texel is the rounded mean, or the highest value,
// of the level-0 block under it, so a glyph keeps its ink amount in the mean
// levels and every stroke keeps full ink in the peak levels, and no texel
// mixes two glyph cells.
TEST(GlyphAtlas, SmallerLevelsAreTheBlocksOfTheFullOne) {
  for (int level = 1; level < fx::kGlyphAtlasLevels; ++level) {
    const int n = 1 << level, w = fx::glyphLevelWidth(level), h = fx::glyphLevelHeight(level);
    ASSERT_EQ(fx::kGlyphCellWidth % n, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0, most = 0;
        for (int sy = 0; sy < n; ++sy)
          for (int sx = 0; sx < n; ++sx) {
            const int v = fx::kGlyphAtlas[(y * n + sy) * fx::kGlyphAtlasWidth + x * n + sx];
            sum += v;
            most = std::max(most, v);
          }
        const int at = fx::glyphLevelOffset(level) + y * w + x;
        ASSERT_EQ(fx::kGlyphAtlasMean[at], (sum + n * n / 2) / (n * n))
            << "level " << level << " at " << x << "," << y;
        ASSERT_EQ(fx::kGlyphAtlasPeak[at], most) << "level " << level << " at " << x << "," << y;
      }
    // Every glyph but the blank keeps a full-ink texel at every level.
    const int cellW = fx::kGlyphCellWidth / n;
    for (int k = 1; k < fx::kGlyphCount; ++k) {
      int most = 0;
      for (int y = 0; y < h; ++y)
        for (int x = k * cellW; x < (k + 1) * cellW; ++x)
          most = std::max<int>(most, fx::kGlyphAtlasPeak[fx::glyphLevelOffset(level) + y * w + x]);
      EXPECT_EQ(most, 255) << "glyph " << k << " level " << level;
    }
  }
}

}  // namespace
