#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ascii_test_support.h"

namespace {

using fxtest::Picture;
using fxtest::Pixels;

// The light paper at row y (top first) of an h-high frame, 0..255.
double paperChannel(int c, int y, int h) {
  const double base[3] = {0.905, 0.900, 0.895};
  const double v = 1.0 - (y + 0.5) / h;  // uv.y
  double t = (2.0 * std::fabs(v - 0.5) - 0.2) / 0.8;
  t = std::clamp(t, 0.0, 1.0);
  return 255.0 * (base[c] - 0.035 * t * t * (3.0 - 2.0 * t));
}

bool isInk(const uint8_t* p) { return p[0] < 128; }  // dark ink on light paper

struct Grid {
  double cw, ch;
};
Grid gridFor(float columns, int w, int h) {
  const double cols = 24.0 + (160.0 - 24.0) * columns * columns;
  const double cw = std::min(w, h) / cols;
  return {cw, 1.1 * cw};
}

// Ink pixels inside the cell (column i, row j), counting only whole cells.
int inkInCell(const Pixels& px, const Grid& g, int i, int j) {
  int n = 0;
  for (int y = static_cast<int>(std::ceil(j * g.ch)); y < (j + 1) * g.ch; ++y)
    for (int x = static_cast<int>(std::ceil(i * g.cw)); x < (i + 1) * g.cw; ++x) n += isInk(px.at(x, y));
  return n;
}

using AsciiLookTest = fxtest::AsciiLookTestBase;

TEST_F(AsciiLookTest, ColumnsSetTheCellCountAcrossTheShorterSide) {
  struct Case {
    float columns;
    int w, h;
    int dots;  // dots in the top row of cells (a white picture shows ".")
  };
  const Case cases[] = {
      {0.0f, 480, 240, 48},   // 24 across the height, twice that across the width
      {0.0f, 240, 480, 24},
      {0.35f, 480, 480, 41},  // 40.66 cells: the last one cut at the edge
      {1.0f, 960, 960, 160},
  };
  for (const Case& c : cases) {
    params[fxtest::kColumns] = c.columns;
    Picture white(c.w, c.h);
    const Pixels px = render(white);
    const Grid g = gridFor(c.columns, c.w, c.h);
    int most = 0;
    for (int y = 0; y < g.ch; ++y) {
      int runs = 0;
      for (int x = 0; x < c.w; ++x) runs += isInk(px.at(x, y)) && (x == 0 || !isInk(px.at(x - 1, y)));
      most = std::max(most, runs);
    }
    EXPECT_EQ(most, c.dots) << "columns " << c.columns << " on " << c.w << "x" << c.h;
  }
}

TEST_F(AsciiLookTest, GridStartsAtTheTopLeftCorner) {
  // 24 cells of 10 x 11 pixels; 247 rows leave a partial cell at the bottom,
  // which would move every dot by 6 pixels if the grid started there.
  params[fxtest::kColumns] = 0.0f;
  Picture white(240, 247);
  const Pixels px = render(white);
  int top = -1, left = -1;
  for (int y = 0; y < px.height && top < 0; ++y)
    for (int x = 0; x < px.width; ++x)
      if (isInk(px.at(x, y))) {
        top = y;
        break;
      }
  for (int x = 0; x < px.width && left < 0; ++x)
    for (int y = 0; y < px.height; ++y)
      if (isInk(px.at(x, y))) {
        left = x;
        break;
      }
  // The dot of "." covers columns 18-29 and rows 44-54 of its 48 x 64 cell.
  EXPECT_NEAR(top, 11.0 * ((44.0 / 64 - 0.5) / 0.96 + 0.5), 1.0);
  EXPECT_NEAR(left, 10.0 * 18.0 / 48, 1.0);
}

TEST_F(AsciiLookTest, DarkerPartsGetDenserGlyphsUnlessInverted) {
  const int w = 480, h = 240;
  Picture ramp(w, h);
  for (int x = 0; x < w; ++x) ramp.fillGrey(x, x + 1, static_cast<uint8_t>(255 * x / (w - 1)));
  struct Case {
    float invert;
    bool leftDenser;
  };
  for (const Case& c : {Case{0.0f, true}, Case{1.0f, false}}) {
    params[fxtest::kInvert] = c.invert;
    const Pixels px = render(ramp);
    const Grid g = gridFor(params[fxtest::kColumns], w, h);
    // Ink per column of cells, over the whole cells of the frame.
    std::vector<int> ink;
    for (int i = 0; (i + 1) * g.cw <= w; ++i) {
      int n = 0;
      for (int j = 0; (j + 1) * g.ch <= h; ++j) n += inkInCell(px, g, i, j);
      ink.push_back(n);
    }
    const size_t third = ink.size() / 3;
    long left = 0, middle = 0, right = 0;
    for (size_t i = 0; i < third; ++i) {
      left += ink[i];
      middle += ink[third + i];
      right += ink[ink.size() - 1 - i];
    }
    if (c.leftDenser) {
      EXPECT_GT(left, middle * 3 / 2);
      EXPECT_GT(middle, right * 3 / 2);
    } else {
      EXPECT_GT(right, middle * 3 / 2);
      EXPECT_GT(middle, left * 3 / 2);
    }
  }
}

TEST_F(AsciiLookTest, EveryCellOfTheWholeFrameShowsAGlyph) {
  const int w = 240, h = 240;
  Picture src(w, h);
  src.fillGrey(0, 80, 255);  // white, mid grey and black thirds
  src.fillGrey(80, 160, 128);
  src.fillGrey(160, 240, 0);
  params[fxtest::kColumns] = 0.0f;  // 10-pixel cells: every glyph has whole pixels
  struct Case {
    float contrast, invert;
  };
  const Case cases[] = {{0.35f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
  for (const Case& c : cases) {
    params[fxtest::kContrast] = c.contrast;
    params[fxtest::kInvert] = c.invert;
    const Pixels px = render(src);
    const Grid g = gridFor(params[fxtest::kColumns], w, h);
    for (int j = 0; (j + 1) * g.ch <= h; ++j)
      for (int i = 0; (i + 1) * g.cw <= w; ++i)
        ASSERT_GT(inkInCell(px, g, i, j), 0)
            << "cell " << i << "," << j << " contrast " << c.contrast << " invert " << c.invert;
  }
}

TEST_F(AsciiLookTest, CellsCentredOffThePersonAreBarePaper) {
  // 24 cells of 10 px across; the person ends at x = 123, inside the cell
  // 120-130 whose centre (125) is off it.
  const int w = 240, h = 240, personEnd = 123;
  Picture src(w, h);
  src.fillGrey(0, w, 90);
  setPersonMask(w, personEnd);
  params[fxtest::kColumns] = 0.0f;
  subject.personLuma[0] = 0.05f;
  subject.personLuma[2] = 0.95f;
  struct Case {
    float paper;
    const char* name;
  };
  for (const Case& c : {Case{0, "Paper"}, Case{1, "Black"}, Case{2, "Transparent"}}) {
    params[fxtest::kPaper] = c.paper;
    const Pixels px = render(src);
    const Grid g = gridFor(params[fxtest::kColumns], w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 120; x < w; ++x) {
        const uint8_t* p = px.at(x, y);
        for (int ch = 0; ch < 4; ++ch) {
          double want = 0.0;
          if (c.paper == 0) want = ch < 3 ? paperChannel(ch, y, h) : 255.0;
          if (c.paper == 1) want = ch < 3 ? 0.02 * 255 : 255.0;
          ASSERT_NEAR(p[ch], want, 1.0) << c.name << " at " << x << "," << y << " channel " << ch;
        }
      }
    // The cells centred on the person all carry glyphs.
    for (int j = 0; (j + 1) * g.ch <= h; ++j)
      for (int i = 0; i < 12; ++i) {
        int strokes = 0;
        for (int y = static_cast<int>(std::ceil(j * g.ch)); y < (j + 1) * g.ch; ++y)
          for (int x = i * 10; x < i * 10 + 10; ++x) {
            const uint8_t* p = px.at(x, y);
            const uint8_t* bare = px.at(w - 1, y);
            strokes += std::abs(p[0] - bare[0]) + std::abs(p[3] - bare[3]) > 40;
          }
        ASSERT_GT(strokes, 0) << c.name << " cell " << i << "," << j;
      }
  }
}

TEST_F(AsciiLookTest, TransparentSourceGivesTransparentOutputInEveryPaper) {
  const int w = 120, h = 60;
  Picture src(w, h);
  src.fillGrey(0, 60, 40);
  src.fillGrey(60, w, 200, 0);  // fully transparent right half
  struct Case {
    float paper;
    bool withPerson;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    params[fxtest::kPaper] = c.paper;
    person = false;
    if (c.withPerson) setPersonMask(w, w);
    const Pixels px = render(src);
    for (int y = 0; y < h; ++y)
      for (int x = 61; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(px.at(x, y)[ch], 0) << "paper " << c.paper << " at " << x << "," << y;
  }
}

TEST_F(AsciiLookTest, InkAndPaperColours) {
  const int w = 480, h = 480;
  Picture black(w, h);
  black.fillGrey(0, w, 0);  // the densest glyph everywhere
  params[fxtest::kColumns] = 0.0f;  // cells of 20 x 22 pixels: strokes with full-ink pixels
  struct Case {
    float ink, paper;
    double inkRgb[3];
    double paperRgb[3];
  };
  const int y = 5 * 22 + 11;  // through the middle of the sixth row of cells
  const double light[3] = {paperChannel(0, y, h) / 255, paperChannel(1, y, h) / 255,
                           paperChannel(2, y, h) / 255};
  const Case cases[] = {
      {0, 0, {0.114, 0.055, 0.110}, {light[0], light[1], light[2]}},
      {0, 1, {0.92, 0.92, 0.92}, {0.02, 0.02, 0.02}},  // Black on Black turns light grey
      {1, 1, {0.10, 0.85, 0.30}, {0.02, 0.02, 0.02}},
      {2, 0, {1.0, 0.70, 0.15}, {light[0], light[1], light[2]}},
      {3, 0, {0.15, 0.35, 0.95}, {light[0], light[1], light[2]}},
      {4, 1, {0.85, 0.05, 0.08}, {0.02, 0.02, 0.02}},
      {5, 1, {0.95, 0.95, 0.95}, {0.02, 0.02, 0.02}},
      {5, 0, {0.10, 0.10, 0.10}, {light[0], light[1], light[2]}},  // White on the light paper turns dark grey
  };
  for (const Case& c : cases) {
    params[fxtest::kInk] = c.ink;
    params[fxtest::kPaper] = c.paper;
    const Pixels px = render(black);
    // Along the row: the pixel farthest from the paper is full ink.
    double best = -1;
    const uint8_t* inkPx = nullptr;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = px.at(x, y);
      double dist = 0;
      for (int ch = 0; ch < 3; ++ch) dist += std::fabs(p[ch] - 255 * c.paperRgb[ch]);
      if (dist > best) best = dist, inkPx = p;
    }
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(inkPx[ch], 255 * c.inkRgb[ch], 1.5) << "ink " << c.ink << " paper " << c.paper;
    // The left edge of a cell carries no stroke.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(px.at(0, y)[ch], 255 * c.paperRgb[ch], 1.5)
          << "ink " << c.ink << " paper " << c.paper;
  }
}

TEST_F(AsciiLookTest, FlickerChangesGlyphsAtMostEightTimesASecond) {
  const int w = 240, h = 120;
  Picture ramp(w, h);
  for (int x = 0; x < w; ++x) ramp.fillGrey(x, x + 1, static_cast<uint8_t>(255 * x / (w - 1)));
  struct Case {
    float flicker;
    double t1, t2;
    bool same;
  };
  const Case cases[] = {
      {0.0f, 0.0, 1.3, true},    // no flicker: still picture for a still input
      {1.0f, 0.0, 1.3, false},
      {1.0f, 1.01, 1.12, true},  // the same eighth of a second
      {1.0f, 1.12, 1.13, false}, // across 9/8 s
  };
  for (const Case& c : cases) {
    params[fxtest::kFlicker] = c.flicker;
    const Pixels a = render(ramp, c.t1);
    const Pixels b = render(ramp, c.t2);
    EXPECT_EQ(a.rgba == b.rgba, c.same) << "flicker " << c.flicker << " at " << c.t1 << ", " << c.t2;
  }
}

TEST_F(AsciiLookTest, ScanlineStripesAreRegularAtEveryHeight) {
  // Bare paper everywhere (the person is nowhere), stripes along x. The
  // period is a whole number of pixels, max(2, round(H / 640)), and each
  // pixel takes the stripe at its index: the row repeats exactly with that
  // period and its darkest pixel is 22 % x "Scanlines" below the paper.
  const int w = 24;
  struct Case {
    float amount;
    int h;
    int period;
  };
  const Case cases[] = {{1.0f, 360, 2},  {1.0f, 720, 2},  {1.0f, 1080, 2}, {0.5f, 1080, 2},
                        {1.0f, 1440, 2}, {1.0f, 2160, 3}, {1.0f, 2560, 4}, {0.0f, 1080, 2},
                        {0.0f, 2160, 3}};
  for (const Case& c : cases) {
    params[fxtest::kScanlines] = c.amount;
    setPersonMask(4, 0);
    Picture src(w, c.h);
    src.fillGrey(0, w, 128);
    const Pixels px = render(src);
    const int y = c.h / 2;
    const double paper = paperChannel(0, y, c.h);
    int darkest = 255, lightest = 0;
    for (int x = 0; x < w; ++x) {
      const double s = 0.5 + 0.5 * std::cos(6.2831853 * (x % c.period) / c.period);
      EXPECT_NEAR(px.at(x, y)[0], paper * (1.0 - c.amount * 0.22 * s), 1.0)
          << "amount " << c.amount << " height " << c.h << " x " << x;
      if (x + c.period < w) {
        EXPECT_EQ(px.at(x, y)[0], px.at(x + c.period, y)[0]) << "height " << c.h;
      }
      darkest = std::min<int>(darkest, px.at(x, y)[0]);
      lightest = std::max<int>(lightest, px.at(x, y)[0]);
    }
    // Visible stripes: at least three quarters of the full 22 % between the
    // lightest and the darkest pixel of every period (none at amount 0).
    EXPECT_NEAR(darkest, paper * (1.0 - 0.22 * c.amount), 1.0) << "height " << c.h;
    EXPECT_GE(lightest - darkest, std::floor(0.75 * 0.22 * c.amount * paper)) << "height " << c.h;
  }
}

}  // namespace
