// The ASCII look's controls on rendered pixels: which glyph each brightness
// gets (through the performer's brightness percentiles, "Contrast" and
// "Invert"), the contrast of every ink on every paper, "Edge Soft", and
// glyphs that stay visible in the smallest cells the controls allow.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ascii_test_support.h"
#include "colour_difference.h"
#include "looks/ascii/glyph_atlas.h"

namespace {

using fxtest::Picture;
using fxtest::Pixels;

constexpr const char* kGlyphs = " .:-=+*#%@";
constexpr float kUnitContrast = 0.3f / 1.3f;  // "Contrast" at which the levels pass unscaled

double paperRed(int y, int h) {
  const double v = 1.0 - (y + 0.5) / h;
  const double t = std::clamp((2.0 * std::fabs(v - 0.5) - 0.2) / 0.8, 0.0, 1.0);
  return 255.0 * (0.905 - 0.035 * t * t * (3.0 - 2.0 * t));
}

// Where the ink lies in a cell: the ink fraction in 4 x 3 bands (rows x
// columns) of the part of the glyph cell that is shown.
using Signature = std::array<double, 12>;

// The signature of atlas glyph k, read from the table (the rows shown are
// the middle 96 % of the cell).
Signature atlasSignature(int k) {
  Signature s{};
  std::array<int, 12> count{};
  for (int y = 0; y < fx::kGlyphAtlasHeight; ++y) {
    const double gy = (y + 0.5) / fx::kGlyphAtlasHeight;
    const double shown = (gy - 0.5) / 0.96 + 0.5;
    if (shown <= 0.0 || shown >= 1.0) continue;
    for (int x = 0; x < fx::kGlyphCellWidth; ++x) {
      const int band = std::min(3, static_cast<int>(shown * 4)) * 3 + x * 3 / fx::kGlyphCellWidth;
      s[band] += fx::kGlyphAtlas[y * fx::kGlyphAtlasWidth + k * fx::kGlyphCellWidth + x] / 255.0;
      ++count[band];
    }
  }
  for (int i = 0; i < 12; ++i) s[i] /= count[i];
  return s;
}

// The glyph drawn in the cell whose top-left pixel is (x0, y0), cw x ch
// pixels, Black ink on the light paper: the atlas glyph of the nearest
// signature.
char glyphInCell(const Pixels& px, int x0, int y0, int cw, int ch) {
  Signature s{};
  std::array<int, 12> count{};
  for (int y = y0; y < y0 + ch; ++y)
    for (int x = x0; x < x0 + cw; ++x) {
      const double paper = paperRed(y, px.height);
      const double ink = std::clamp((paper - px.at(x, y)[0]) / (paper - 0.114 * 255), 0.0, 1.0);
      const int band = (y - y0) * 4 / ch * 3 + (x - x0) * 3 / cw;
      s[band] += ink;
      ++count[band];
    }
  for (int i = 0; i < 12; ++i) s[i] /= count[i];
  int best = 0;
  double bestDistance = 1e9;
  for (int k = 0; k < fx::kGlyphCount; ++k) {
    const Signature a = atlasSignature(k);
    double d = 0;
    for (int i = 0; i < 12; ++i) d += std::fabs(a[i] - s[i]);
    if (d < bestDistance) bestDistance = d, best = k;
  }
  return kGlyphs[best];
}

class AsciiControlsTest : public fxtest::AsciiLookTestBase {
 protected:
  // 1152 x 1152 at "Columns" 0: 24 cells of 48 x 52.8 pixels across, a
  // glyph cell drawn at about the atlas's own size. Cell column i shows
  // greys[i % greys.size()]; returns the glyph of each cell of the top row.
  std::string glyphsOfColumns(const std::vector<uint8_t>& greys) {
    const int size = 1152, cells = 24;
    params[fxtest::kColumns] = 0.0f;
    Picture src(size, size);
    for (int i = 0; i < cells; ++i) src.fillGrey(i * 48, (i + 1) * 48, greys[i % greys.size()]);
    const Pixels px = render(src);
    std::string out;
    for (int i = 0; i < static_cast<int>(greys.size()); ++i) out += glyphInCell(px, i * 48, 0, 48, 52);
    return out;
  }
};

// In the whole frame the brightness range 0.05 .. 0.95 is cut into the nine
// glyphs, darkest densest: each grey below sits in the middle of its glyph's
// range (with "Contrast" passing the levels unscaled).
TEST_F(AsciiControlsTest, EachBrightnessGetsItsGlyph) {
  params[fxtest::kContrast] = kUnitContrast;
  EXPECT_EQ(glyphsOfColumns({255, 229, 202, 175, 148, 121, 94, 68, 41, 14, 0}), "..:-=+*#%@@");
  params[fxtest::kInvert] = 1.0f;
  EXPECT_EQ(glyphsOfColumns({255, 185, 70, 0}), "@#-.");
}

// On the performer the levels follow the performer's 10th and 90th
// brightness percentiles: one mid grey gets a different glyph for each range.
TEST_F(AsciiControlsTest, LevelsFollowThePerformersBrightness) {
  params[fxtest::kContrast] = kUnitContrast;
  setPersonMask(4, 4);  // the performer everywhere
  struct Case {
    float low, high;
    char glyph;
  };
  const Case cases[] = {
      {0.5f, 0.9f, '@'}, {0.3f, 0.9f, '*'}, {0.0f, 1.0f, '+'}, {0.2f, 0.6f, '-'}, {0.1f, 0.5f, '.'}};
  std::string want, got;
  for (const Case& c : cases) {
    subject.personLuma[0] = c.low;
    subject.personLuma[1] = 0.5f * (c.low + c.high);
    subject.personLuma[2] = c.high;
    want += c.glyph;
    got += glyphsOfColumns({128})[0];
  }
  EXPECT_EQ(got, want);
}

// "Contrast" spreads the levels around the middle: a light and a dark grey a
// quarter of the range from either end move apart as it grows.
TEST_F(AsciiControlsTest, ContrastSpreadsTheGlyphs) {
  struct Case {
    float contrast;
    const char* glyphs;  // for the greys 185 and 70
  };
  const Case cases[] = {{0.0f, "-*"}, {0.5f, ":%"}, {1.0f, ".@"}};
  for (const Case& c : cases) {
    params[fxtest::kContrast] = c.contrast;
    EXPECT_EQ(glyphsOfColumns({185, 70}), c.glyphs) << "contrast " << c.contrast;
  }
}

// Every ink shows on every paper. On the two opaque papers the full-ink
// pixels differ from the bare paper by a CIE76 colour difference of at least
// 40 everywhere in the frame (also on the darker top and bottom of the light
// paper): well past "clearly different colours", so the thin strokes of
// small glyphs still read; before the White-ink rule White on the light
// paper measured about 5. On "Transparent" the look has no paper of its own:
// the strokes go over whatever the host puts below, so what must hold is that
// they cover it fully in the chosen ink and the bare paper not at all.
TEST_F(AsciiControlsTest, EveryInkShowsOnEveryPaper) {
  const int w = 480, h = 480;
  Picture black(w, h);
  black.fillGrey(0, w, 0);  // "@" everywhere
  params[fxtest::kColumns] = 0.0f;
  const char* inks[] = {"Black", "Green", "Amber", "Blue", "Red", "White"};
  const char* papers[] = {"Paper", "Black", "Transparent"};
  for (int paper = 0; paper < 3; ++paper)
    for (int ink = 0; ink < 6; ++ink) {
      SCOPED_TRACE(std::string(inks[ink]) + " on " + papers[paper]);
      params[fxtest::kInk] = static_cast<float>(ink);
      params[fxtest::kPaper] = static_cast<float>(paper);
      const Pixels px = render(black);
      for (int y : {11, h / 2 + 11, h - 11}) {  // middles of the top, a middle and the bottom cell row
        const uint8_t* bare = px.at(0, y);      // the left edge of a cell carries no stroke
        double most = 0, strongestAlpha = 0;
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = px.at(x, y);
          const double a[3] = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
          const double b[3] = {bare[0] / 255.0, bare[1] / 255.0, bare[2] / 255.0};
          most = std::max(most, fxtest::deltaE76(a, b));
          strongestAlpha = std::max(strongestAlpha, p[3] / 255.0);
        }
        if (paper < 2) {
          EXPECT_GE(most, 40.0) << "row " << y;
        } else {
          EXPECT_EQ(bare[3], 0) << "row " << y;
          EXPECT_GE(strongestAlpha, 0.99) << "row " << y;
        }
      }
    }
}

// "Edge Soft" fades the ink of the cells along the performer's outline. At 0
// the outline is hard: the picture is bit for bit the one of a mask cut at
// one half, so only whether a cell centre is on the performer matters. Cells
// off the performer stay bare paper at any softness, cells deep inside keep
// their full ink.
TEST_F(AsciiControlsTest, EdgeSoftFadesTheOutline) {
  const int w = 480, h = 240;  // Columns 0: 24 cells of 10 px down, 48 across
  params[fxtest::kColumns] = 0.0f;
  Picture src(w, h);
  src.fillGrey(0, w, 20);
  subject.personLuma[0] = 0.05f;
  subject.personLuma[2] = 0.95f;
  // A soft ramp across the middle (the refined mask with a soft edge), and
  // the same mask cut at one half.
  std::vector<uint8_t> ramp(96), cut(96);
  for (int x = 0; x < 96; ++x) {
    ramp[x] = static_cast<uint8_t>(std::clamp(255.0 * (56 - x) / 16.0, 0.0, 255.0));
    cut[x] = ramp[x] >= 128 ? 255 : 0;
  }
  auto renderWith = [&](const std::vector<uint8_t>& m, float edgeSoft) {
    EXPECT_TRUE(mask.create(96, 1, GL_R8, true, false, m.data()));
    person = true;
    params[fx::kEffectInfo.paramCount + 2] = edgeSoft;
    return render(src);
  };
  const Pixels hardRamp = renderWith(ramp, 0.0f);
  const Pixels hardCut = renderWith(cut, 0.0f);
  EXPECT_TRUE(hardRamp.rgba == hardCut.rgba) << "Edge Soft 0 draws the outline the mask's half cuts";

  // Ink per column of cells (10 px each), and the column of the outline.
  auto inkPerColumn = [&](const Pixels& px) {
    std::vector<double> ink(w / 10, 0.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double darker = paperRed(y, h) - px.at(x, y)[0];
        if (darker > 4) ink[x / 10] += darker;  // more than the rounding of bare paper
      }
    return ink;
  };
  const std::vector<double> hard = inkPerColumn(hardCut);
  int outline = 0;  // last column of cells on the performer
  while (outline + 1 < w / 10 && hard[outline + 1] > 0) ++outline;
  ASSERT_GT(outline, 10);
  ASSERT_LT(outline, w / 10 - 10);
  for (float edgeSoft : {0.5f, 1.0f}) {
    const std::vector<double> soft = inkPerColumn(renderWith(ramp, edgeSoft));
    EXPECT_LT(soft[outline], 0.6 * hard[outline]) << "Edge Soft " << edgeSoft;
    EXPECT_NEAR(soft[2], hard[2], 1e-9) << "Edge Soft " << edgeSoft;  // deep inside
    for (int i = outline + 1; i < w / 10; ++i) EXPECT_EQ(soft[i], 0.0) << "column " << i;
  }
  // The softer, the wider the fade: two cells in, 1 fades more than 0.5.
  const std::vector<double> half = inkPerColumn(renderWith(ramp, 0.5f));
  const std::vector<double> full = inkPerColumn(renderWith(ramp, 1.0f));
  EXPECT_LT(full[outline - 2], half[outline - 2]);
}

// At "Columns" 1 every cell shows its glyph with at least half of the ink at
// its strongest pixel, for every glyph, down to the smallest cells (2.25
// pixels wide on a 640 x 360 output). The heights below have cells of 2.25,
// 4.5 and 6.75 pixels; larger outputs draw larger cells.
TEST_F(AsciiControlsTest, EveryCellShowsItsGlyphAtTheMostColumns) {
  params[fxtest::kColumns] = 1.0f;
  params[fxtest::kContrast] = kUnitContrast;
  const uint8_t greys[] = {229, 202, 175, 148, 121, 94, 68, 41, 14};  // "." to "@"
  for (int h : {360, 720, 1080}) {
    const int w = h;  // the shorter side sets the cells; a square keeps it small
    const double cw = h / 160.0, ch = 1.1 * cw;
    for (int k = 0; k < 9; ++k) {
      Picture src(w, h);
      src.fillGrey(0, w, greys[k]);
      const Pixels px = render(src);
      int weak = 0, cells = 0;
      for (int j = 0; (j + 1) * ch <= h; ++j)
        for (int i = 0; (i + 1) * cw <= w; ++i) {
          double peak = 0;
          for (int y = static_cast<int>(j * ch); y < std::ceil((j + 1) * ch); ++y)
            for (int x = static_cast<int>(i * cw); x < std::ceil((i + 1) * cw); ++x)
              peak = std::max(peak, (paperRed(y, h) - px.at(x, y)[0]) / (paperRed(y, h) - 0.114 * 255));
          weak += peak < 0.5;
          ++cells;
        }
      EXPECT_EQ(weak, 0) << "'" << kGlyphs[k + 1] << "' at " << h << " rows, of " << cells << " cells";
    }
  }
}

}  // namespace
