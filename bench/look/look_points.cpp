// Measures on rendered pixels how the ASCII look's controls show at common
// output sizes: the stripes of "Scanlines", what "Edge Soft" changes, the
// columns drawn against the "Columns" display, the contrast of every ink on
// every paper, and whether every cell shows its glyph at the most columns.
//
//   look_points [WIDTHxHEIGHT ...]   (default: 640x360 up to 3840x2160)
//
// The look is drawn through its pass on the headless context with hand-made
// frames, as the GL tests do; flicker is off so that pictures are exact.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colour_difference.h"
#include "fx/effect.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace {

enum { kColumns = 0, kContrast, kInvert, kInk, kPaper, kFlicker, kScanlines };

struct Look {
  std::unique_ptr<fx::Effect> effect;
  fx::Texture input, mask, full;
  fx::RenderTarget target;
  fx::SubjectState subject;
  std::vector<float> params;
  bool person = false;
  float edgeSoft = 0.0f;

  bool init() {
    effect.reset(fx::kEffectInfo.create());
    const uint8_t one = 255;
    if (!effect->initGL() || !full.create(1, 1, GL_R8, true, false, &one)) return false;
    reset();
    return true;
  }
  void reset() {
    params.clear();
    for (int i = 0; i < fx::kEffectInfo.paramCount; ++i)
      params.push_back(fx::kEffectInfo.params[i].defaultValue);
    params[kFlicker] = 0.0f;
    params[kScanlines] = 0.0f;
    person = false;
    edgeSoft = 0.0f;
    subject = fx::SubjectState();
  }
  // A mask of the given width and height (values top row first).
  void setMask(int w, int h, const std::vector<uint8_t>& topFirst) {
    std::vector<uint8_t> bottomFirst(topFirst.size());
    for (int y = 0; y < h; ++y)
      std::copy_n(&topFirst[static_cast<size_t>(y) * w], w, &bottomFirst[static_cast<size_t>(h - 1 - y) * w]);
    mask.create(w, h, GL_R8, true, false, bottomFirst.data());
    person = true;
  }
  // Renders a uniform grey picture (or `picture`, RGBA top first) at w x h;
  // returns RGBA8, top row first.
  std::vector<uint8_t> render(int w, int h, uint8_t grey, const std::vector<uint8_t>* picture = nullptr) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 255);
    if (picture)
      px = *picture;
    else
      for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = grey;
    if (input.width != w || input.height != h) input.create(w, h, GL_RGBA8, true, false);
    glBindTexture(GL_TEXTURE_2D, input.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                    px.data());  // rows flipped: uniform pictures only
    glBindTexture(GL_TEXTURE_2D, 0);
    target.ensure(w, h, GL_RGBA8, false, false);
    fx::FrameInfo frame;
    frame.width = w;
    frame.height = h;
    frame.inputTexture = input.id;
    frame.maskTexture = person ? mask.id : full.id;
    frame.person = person;
    frame.subject = &subject;
    frame.targetFramebuffer = target.framebuffer;
    std::vector<float> all = params;
    all.insert(all.end(), {1.0f, 0.0f, edgeSoft});
    frame.params = all.data();
    frame.edgeSoft = edgeSoft;
    effect->render(frame);
    fx::resetGlState();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4), top(out.size());
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::copy_n(&out[(h - 1 - y) * row], row, &top[y * row]);
    return top;
  }
};

double paperRed(int y, int h) {
  const double v = 1.0 - (y + 0.5) / h;
  double t = std::clamp((2.0 * std::fabs(v - 0.5) - 0.2) / 0.8, 0.0, 1.0);
  return 255.0 * (0.905 - 0.035 * t * t * (3.0 - 2.0 * t));
}

double deltaE(const uint8_t* a, const uint8_t* b) {
  const double ra[3] = {a[0] / 255.0, a[1] / 255.0, a[2] / 255.0};
  const double rb[3] = {b[0] / 255.0, b[1] / 255.0, b[2] / 255.0};
  return fxtest::deltaE76(ra, rb);
}

// The grey whose cells show glyph k (1..9) with Contrast at 1:1 in the
// whole-frame range 0.05..0.95.
uint8_t greyForGlyph(int k) {
  const double d = (k - 0.5) / (0.95 * 8.99);
  return static_cast<uint8_t>(std::lround(255.0 * (0.05 + 0.9 * (1.0 - d))));
}
constexpr float kUnitContrast = 0.3f / 1.3f;  // mix(0.7, 2.0, c) == 1

struct Size {
  int w, h;
};

void measure(Look& look, Size s) {
  const int w = s.w, h = s.h;
  std::printf("## %d x %d\n", w, h);

  // 1. Scanlines 1 on bare paper (a person mask that is nowhere).
  look.reset();
  look.setMask(1, 1, {0});
  look.params[kScanlines] = 1.0f;
  std::vector<uint8_t> px = look.render(w, h, 128);
  const int y = h / 2;
  int lo = 255, hi = 0;
  for (int x = 0; x < w; ++x)
    lo = std::min<int>(lo, px[(static_cast<size_t>(y) * w + x) * 4]),
    hi = std::max<int>(hi, px[(static_cast<size_t>(y) * w + x) * 4]);
  int period = 0;
  for (int p = 1; p <= 8 && !period; ++p) {
    bool same = true;
    for (int x = 0; x + p < w && same; ++x)
      same = px[(static_cast<size_t>(y) * w + x) * 4] == px[(static_cast<size_t>(y) * w + x + p) * 4];
    if (same) period = p;
  }
  std::printf("scanlines 1: row values %d..%d (darkening %.1f %%), repeats every %d px%s\n", lo, hi,
              100.0 * (1.0 - lo / paperRed(y, h)), period, period == 0 ? " (no short period)" : "");

  // 2. Edge Soft: the left half of the frame is the performer; pixels that
  // differ between Edge Soft 0 and 1, and between Edge Soft 0 and no soft code
  // path (the hard outline, checked by the GL tests bit for bit).
  look.reset();
  std::vector<uint8_t> half(64 * 1);
  for (int x = 0; x < 64; ++x) half[x] = x < 32 ? 255 : 0;
  look.setMask(64, 1, half);
  look.subject.personLuma[0] = 0.05f;
  look.subject.personLuma[2] = 0.95f;
  look.edgeSoft = 0.0f;
  const std::vector<uint8_t> hard = look.render(w, h, 90);
  look.edgeSoft = 1.0f;
  const std::vector<uint8_t> soft = look.render(w, h, 90);
  size_t differ = 0;
  for (size_t i = 0; i < hard.size(); i += 4) differ += std::memcmp(&hard[i], &soft[i], 4) != 0;
  // Ink (darkening of the paper) in the last three columns of cells before
  // the outline, Edge Soft 1 against 0.
  const double cw = std::min(w, h) / (24.0 + 136.0 * 0.35 * 0.35);
  const int lastCell = static_cast<int>(std::floor((w / 2.0 - 0.5 * cw) / cw));  // centre on the performer
  std::printf("edge soft 0 -> 1: %zu of %d pixels differ; ink of the last cells before the outline:", differ,
              w * h);
  for (int c = lastCell - 2; c <= lastCell; ++c) {
    double inkHard = 0, inkSoft = 0;
    for (int yy = 0; yy < h; ++yy)
      for (int x = static_cast<int>(std::ceil(c * cw)); x < (c + 1) * cw; ++x) {
        const size_t i = (static_cast<size_t>(yy) * w + x) * 4;
        inkHard += std::max(0.0, paperRed(yy, h) - hard[i]);
        inkSoft += std::max(0.0, paperRed(yy, h) - soft[i]);
      }
    std::printf(" %.0f %%", 100.0 * inkSoft / std::max(inkHard, 1.0));
  }
  std::printf("\n");

  // 3. Columns: the cell pitch of a white frame ("." in every cell) as the
  // strongest frequency of the ink along x, in columns across the shorter
  // side, against the display text (24 + 136 x value^2).
  for (float c : {0.0f, 0.35f, 1.0f}) {
    look.reset();
    look.params[kColumns] = c;
    px = look.render(w, h, 255);
    std::vector<double> profile(w, 0.0);
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < w; ++x) profile[x] += 255 - px[(static_cast<size_t>(yy) * w + x) * 4];
    double bestF = 0, bestP = -1;
    for (double f = 10.0; f <= 400.0; f += 0.01) {  // cells across the width
      double re = 0, im = 0;
      for (int x = 0; x < w; ++x) {
        const double a = 6.283185307179586 * f * (x + 0.5) / w;
        re += profile[x] * std::cos(a);
        im += profile[x] * std::sin(a);
      }
      if (re * re + im * im > bestP) bestP = re * re + im * im, bestF = f;
    }
    std::printf("columns %.2f: display %.0f, drawn %.2f across the shorter side\n", c, 24.0 + 136.0 * c * c,
                bestF * std::min(w, h) / w);
  }

  // 4. Ink on paper: the densest glyph everywhere; the farthest pixel from the
  // bare paper at the frame's middle row, as CIE76 colour difference (the
  // transparent paper is checked by the GL tests: strokes opaque, paper clear).
  double worst = 1e9;
  std::string worstName;
  const char* inks[] = {"Black", "Green", "Amber", "Blue", "Red", "White"};
  for (int paper = 0; paper < 2; ++paper)
    for (int ink = 0; ink < 6; ++ink) {
      look.reset();
      look.params[kColumns] = 0.0f;  // glyphs large enough for full-ink pixels
      look.params[kInk] = static_cast<float>(ink);
      look.params[kPaper] = static_cast<float>(paper);
      px = look.render(w, h, 0);
      double best = 0;
      const double ch = 1.1 * std::min(w, h) / 24.0;
      for (int j : {0, 10, 20}) {  // through the middles of three rows of cells
        const int yy = static_cast<int>((j + 0.5) * ch);
        const uint8_t* bare = &px[(static_cast<size_t>(yy) * w) * 4];  // a cell's left edge: no stroke
        for (int x = 0; x < w; ++x)
          best = std::max(best, deltaE(&px[(static_cast<size_t>(yy) * w + x) * 4], bare));
      }
      if (best < worst)
        worst = best, worstName = std::string(inks[ink]) + (paper ? " on Black" : " on Paper");
    }
  std::printf("ink/paper: lowest colour difference %.1f (%s)\n", worst, worstName.c_str());

  // 5. Columns 1: every glyph in turn over the whole frame; cells whose
  // strongest pixel reaches less than half the ink (or none).
  int none = 0, weak = 0, cells = 0;
  std::printf("columns 1, mean ink per cell by glyph:");
  for (int k = 1; k <= 9; ++k) {
    look.reset();
    look.params[kColumns] = 1.0f;
    look.params[kContrast] = kUnitContrast;
    px = look.render(w, h, greyForGlyph(k));
    const double cw = std::min(w, h) / 160.0, ch = 1.1 * cw;
    double mass = 0;
    int counted = 0;
    for (int j = 0; (j + 1) * ch <= h; ++j)
      for (int i = 0; (i + 1) * cw <= w; ++i) {
        double peak = 0, sum = 0;
        int n = 0;
        for (int yy = static_cast<int>(std::floor(j * ch)); yy < std::ceil((j + 1) * ch) && yy < h; ++yy)
          for (int x = static_cast<int>(std::floor(i * cw)); x < std::ceil((i + 1) * cw) && x < w; ++x) {
            const double paper = paperRed(yy, h);
            const double f = (paper - px[(static_cast<size_t>(yy) * w + x) * 4]) / (paper - 0.114 * 255);
            peak = std::max(peak, f);
            sum += std::clamp(f, 0.0, 1.0);
            ++n;
          }
        ++cells;
        none += peak < 0.05;
        weak += peak < 0.5;
        mass += sum / n;
        ++counted;
      }
    std::printf(" %.3f", mass / counted);
  }
  std::printf("\ncolumns 1, all nine glyphs: %d cells, %d without a mark, %d below half ink\n\n", cells, none,
              weak);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Size> sizes;
  for (int i = 1; i < argc; ++i) {
    Size s{};
    if (std::sscanf(argv[i], "%dx%d", &s.w, &s.h) == 2 && s.w > 0 && s.h > 0) sizes.push_back(s);
  }
  if (sizes.empty()) sizes = {{640, 360}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  fxhost::GlContext context;
  std::string error;
  if (!context.create(&error)) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 1;
  }
  Look look;
  if (!look.init()) {
    std::fprintf(stderr, "look init failed\n");
    return 1;
  }
  std::printf("description: \"%s\"\n\n", fx::kEffectInfo.description);
  for (const Size& s : sizes) measure(look, s);
  look.effect->releaseGL();
  look.target.release();
  look.mask.release();
  look.full.release();
  look.input.release();
  return 0;
}
