// The look on real photos in the whole-frame case, in every ink and paper:
// every cell must carry a visible glyph. The renders are written as PNGs to
// <build>/renders/ for looking at.
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "ascii_test_support.h"
#include "media.h"
#include "program_paths.h"

namespace {

using fxtest::Pixels;

const char* const kInkNames[] = {"black", "green", "amber", "blue", "red", "white"};
const double kInkRgb[6][3] = {{0.114, 0.055, 0.110}, {0.10, 0.85, 0.30}, {1.0, 0.70, 0.15},
                              {0.15, 0.35, 0.95},    {0.85, 0.05, 0.08}, {0.95, 0.95, 0.95}};
const char* const kPaperNames[] = {"paper", "black", "transparent"};

class AsciiSamplesTest : public fxtest::AsciiLookTestBase {
 protected:
  void renderSample(const std::string& name) {
    fxmedia::Image image;
    std::string error;
    ASSERT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/samples/person/" + name, &image, &error))
        << error;
    fxtest::Picture src(image.width, image.height);
    src.rgba = image.rgba;
    const std::string dir = std::string(FX_BINARY_DIR) + "/renders";
    mkdir(dir.c_str(), 0755);
    params = fxtest::stillLookParams();
    for (int i = 0; i < fx::kEffectInfo.paramCount; ++i) params[i] = fx::kEffectInfo.params[i].defaultValue;

    const std::string stem = name.substr(0, name.rfind('.'));
    for (int paper = 0; paper < 3; ++paper)
      for (int ink = 0; ink < 6; ++ink) {
        params[fxtest::kInk] = static_cast<float>(ink);
        params[fxtest::kPaper] = static_cast<float>(paper);
        const Pixels px = render(src);
        expectAGlyphInEveryCell(px, ink, paper);

        fxmedia::Image out;
        out.resize(px.width, px.height);
        out.rgba = px.rgba;
        fxmedia::unpremultiply(&out);
        const std::string path =
            dir + "/ascii_" + stem + "_" + kInkNames[ink] + "_" + kPaperNames[paper] + ".png";
        EXPECT_TRUE(fxmedia::writePng(path, out, &error)) << error;
      }
  }

  // The darkening of the vertical stripes at column x.
  double stripeAt(int x, int height) const {
    const double period = std::max(2.0, height / 640.0);
    const double s = 0.5 + 0.5 * std::cos(6.2831853 * (x + 0.5) / period);
    return 1.0 - params[fxtest::kScanlines] * 0.22 * s;
  }

  // A cell shows a glyph when some pixel in it is at least half way from the
  // paper to the ink (or, on transparent paper, at least half covered).
  void expectAGlyphInEveryCell(const Pixels& px, int ink, int paper) {
    const double cols = 24.0 + 136.0 * params[fxtest::kColumns] * params[fxtest::kColumns];
    const double cw = std::min(px.width, px.height) / cols, ch = 1.1 * cw;
    double inkRgb[3] = {kInkRgb[ink][0], kInkRgb[ink][1], kInkRgb[ink][2]};
    if (paper == 1 && ink == 0) inkRgb[0] = inkRgb[1] = inkRgb[2] = 0.92;
    int bare = 0, cells = 0;
    for (int j = 0; (j + 1) * ch <= px.height; ++j)
      for (int i = 0; (i + 1) * cw <= px.width; ++i) {
        ++cells;
        bool glyph = false;
        const int y0 = static_cast<int>(std::ceil(j * ch)), x0 = static_cast<int>(std::ceil(i * cw));
        // The paper is what the cell's top-left pixel shows (no glyph reaches
        // it), darkened by the stripes like everything else.
        const uint8_t* paperPx = px.at(x0, y0);
        for (int y = y0; y < (j + 1) * ch && !glyph; ++y)
          for (int x = x0; x < (i + 1) * cw && !glyph; ++x) {
            const uint8_t* p = px.at(x, y);
            if (paper == 2) {
              glyph = p[3] >= 128;
              continue;
            }
            const double stripe = stripeAt(x, px.height) / stripeAt(x0, px.height);
            double d = 0.0, reach = 0.0;
            for (int c = 0; c < 3; ++c) {
              const double paperHere = paperPx[c] * stripe;
              d += std::fabs(p[c] - paperHere);
              reach += std::fabs(255.0 * inkRgb[c] * stripeAt(x, px.height) - paperHere);
            }
            glyph = d >= 0.5 * reach;
          }
        bare += !glyph;
      }
    EXPECT_EQ(bare, 0) << bare << " of " << cells << " cells without a glyph, ink "
                       << kInkNames[ink] << " paper " << kPaperNames[paper];
  }
};

TEST_F(AsciiSamplesTest, AstronautPortrait) { renderSample("skimage_astronaut.png"); }
TEST_F(AsciiSamplesTest, PeopleAtThePool) { renderSample("kpa_pool.jpg"); }

}  // namespace
