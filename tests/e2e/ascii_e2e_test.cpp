// The shipping plug-in (QorFxAscii) end to end: a real photo of a person
// goes through plugMain in the headless host with "Person" on "AI Person",
// the network finds the performer on the analysis worker, and the picture
// the host receives is checked cell by cell: bare paper off the performer,
// glyphs on it, and each of the ten parameters, set by its index as a host
// sets it, changing the picture the way its name says.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "hosted_plugin_test.h"
#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

enum Param : uint32_t {
  kColumns = 0,
  kContrast,
  kInvert,
  kInk,
  kPaper,
  kFlicker,
  kScanlines,
  kMix,
  kPerson,
  kEdgeSoft
};

// Output pixels, RGBA8, top row first.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Cells of the grid at "Columns" 0.35 (the default) whose area, widened by
// one cell on every side, the reference mask puts clearly on or off the
// performer.
struct Cell {
  int x0, y0, x1, y1;  // pixels, top-left inclusive, bottom-right exclusive
  bool on;
};

class AsciiEndToEndTest : public e2e::HostedPluginTest {
 protected:
  static constexpr int kScale = 2;  // the 384 x 216 photo shown at 768 x 432

  AsciiEndToEndTest() : HostedPluginTest(FX_PLUGIN_PATH, 80.0) {}
  void SetUp() override {
    HostedPluginTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    e2e::Picture photo;
    ASSERT_TRUE(e2e::loadPicture("bar55.png", &photo, &error)) << error;
    ASSERT_TRUE(e2e::loadPgm("bar55.ref_mask.pgm", &reference, &error)) << error;
    width = photo.width * kScale;
    height = photo.height * kScale;
    input.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
          input[(static_cast<size_t>(y) * width + x) * 4 + c] =
              photo.rgba[(static_cast<size_t>(y / kScale) * photo.width + x / kScale) * 4 + c];
    ASSERT_TRUE(frame.create(width, height));
    frame.upload(input);
    ASSERT_TRUE(instance.create(plugin, width, height, &error)) << error;
    ASSERT_TRUE(instance.setParam(kPerson, 1.0f));  // "AI Person"
    ASSERT_TRUE(instance.setParam(kFlicker, 0.0f));
    ASSERT_TRUE(instance.setParam(kScanlines, 0.0f));
    findCells();
  }
  void TearDown() override {
    if (instance.valid()) instance.destroy();
    frame.release();
    HostedPluginTest::TearDown();
  }

  // One host frame 1/30 s after the last, read back.
  Shot shot() {
    clock += 1.0 / 30.0;
    fxhost::setSimulatedTime(clock);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    EXPECT_TRUE(instance.process(frame.inputTexture(), width, height, width, height, frame.framebuffer()));
    const std::vector<uint8_t> bottomFirst = frame.readBack();
    Shot s;
    s.width = width;
    s.height = height;
    s.rgba.resize(bottomFirst.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) std::copy_n(&bottomFirst[(height - 1 - y) * row], row, &s.rgba[y * row]);
    return s;
  }

  // Frames until the analysis has found the performer (glyphs appear on the
  // paper), by a wall-clock deadline; then a second of frames so that the
  // worker's smoothing and the eased levels settle.
  bool waitForPerformer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (inkedCells(shot(), true) > 0) {
        for (int i = 0; i < 30; ++i) {
          shot();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void findCells() {
    const double cw = height / 40.66, ch = 1.1 * cw;
    for (int j = 0; (j + 1) * ch <= height; ++j)
      for (int i = 0; (i + 1) * cw <= width; ++i) {
        double lo = 1.0, hi = 0.0;
        for (double y = (j - 1) * ch; y < (j + 2) * ch; y += 1.0)
          for (double x = (i - 1) * cw; x < (i + 2) * cw; x += 1.0) {
            const int mx = std::clamp(static_cast<int>(x / width * reference.width), 0, reference.width - 1);
            const int my =
                std::clamp(static_cast<int>(y / height * reference.height), 0, reference.height - 1);
            lo = std::min<double>(lo, reference.at(mx, my));
            hi = std::max<double>(hi, reference.at(mx, my));
          }
        const Cell cell{static_cast<int>(std::ceil(i * cw)), static_cast<int>(std::ceil(j * ch)),
                        static_cast<int>((i + 1) * cw), static_cast<int>((j + 1) * ch), lo > 0.95};
        grid.push_back(cell);
        if (hi < 0.05 || lo > 0.95) cells.push_back(cell);
        bool inside = true;  // the mask is on over four cells around
        for (double y = (j - 4) * ch; inside && y < (j + 5) * ch; y += 1.0)
          for (double x = (i - 4) * cw; inside && x < (i + 5) * cw; x += 1.0) {
            const int mx = std::clamp(static_cast<int>(x / width * reference.width), 0, reference.width - 1);
            const int my =
                std::clamp(static_cast<int>(y / height * reference.height), 0, reference.height - 1);
            inside = reference.at(mx, my) > 0.95f;
          }
        if (inside) deep.push_back(cell);
      }
  }

  // Ink of a cell: how far its pixels are from the cell's lightest pixel
  // (bare paper shows 0 on every paper), summed over the red, green and blue.
  static double ink(const Shot& s, const Cell& c) {
    int light = 0;
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x)
        light = std::max(light, s.at(x, y)[0] + s.at(x, y)[1] + s.at(x, y)[2]);
    double sum = 0;
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) sum += light - (s.at(x, y)[0] + s.at(x, y)[1] + s.at(x, y)[2]);
    return sum / ((c.x1 - c.x0) * (c.y1 - c.y0) * 3.0 * 255.0);
  }

  int inkedCells(const Shot& s, bool on) const {
    int n = 0;
    for (const Cell& c : cells) n += c.on == on && ink(s, c) > 0.01;
    return n;
  }

  std::vector<double> inkOn(const Shot& s) const {
    std::vector<double> v;
    for (const Cell& c : cells)
      if (c.on) v.push_back(ink(s, c));
    return v;
  }

  // Every pixel of the off-performer cells equals rgba within 1.
  ::testing::AssertionResult offCellsAre(const Shot& s, const double rgba[4]) const {
    for (const Cell& c : cells) {
      if (c.on) continue;
      for (int y = c.y0; y < c.y1; ++y)
        for (int x = c.x0; x < c.x1; ++x)
          for (int ch = 0; ch < 4; ++ch)
            if (std::fabs(s.at(x, y)[ch] - 255.0 * rgba[ch]) > 1.5)
              return ::testing::AssertionFailure()
                     << "pixel " << x << "," << y << " channel " << ch << " is " << int(s.at(x, y)[ch]);
    }
    return ::testing::AssertionSuccess();
  }

  fxhost::GlFrame frame;
  fxhost::Instance instance;
  e2e::Mask reference;
  std::vector<uint8_t> input;  // premultiplied, bottom row first
  std::vector<Cell> cells;     // clearly on or off the performer
  std::vector<Cell> grid;      // every whole cell
  std::vector<Cell> deep;      // four cells or more inside the performer
  int width = 0, height = 0;
};

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size(), mb /= b.size();
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i)
    ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
  return ab / std::sqrt(aa * bb);
}

double spread(const std::vector<double>& v) {
  double m = 0, s = 0;
  for (double x : v) m += x;
  m /= v.size();
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / v.size());
}

TEST_F(AsciiEndToEndTest, ThePerformerInGlyphsAndEveryParameterDoesWhatItsNameSays) {
  int on = 0, off = 0;
  for (const Cell& c : cells) (c.on ? on : off) += 1;
  ASSERT_GT(on, 40);
  ASSERT_GT(off, 100);
  ASSERT_TRUE(waitForPerformer()) << "no glyphs on the performer before the deadline";

  // Defaults (flicker and stripes off): paper off the performer, glyphs on it.
  const Shot base = shot();
  EXPECT_GE(inkedCells(base, true), on * 95 / 100) << "of " << on << " cells on the performer";
  EXPECT_EQ(inkedCells(base, false), 0) << "of " << off << " cells off the performer";

  // 0 Columns: the cells' pitch, the strongest repeat of the ink along x,
  // is the shorter side divided by the columns drawn (24 + 136 x value^2).
  auto pitch = [&](const Shot& s) {
    std::vector<double> profile(width, 0.0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) profile[x] += 255 - s.at(x, y)[0];
    double mean = 0;
    for (double v : profile) mean += v / width;
    int best = 0;
    double bestR = -1e30;
    for (int lag = 3; lag < 40; ++lag) {
      double r = 0;
      for (int x = 0; x + lag < width; ++x) r += (profile[x] - mean) * (profile[x + lag] - mean);
      r /= width - lag;
      if (r > bestR) bestR = r, best = lag;
    }
    return best;
  };
  struct ColumnsCase {
    float value;
    double columns;
  };
  for (const ColumnsCase& c :
       {ColumnsCase{0.0f, 24.0}, ColumnsCase{0.35f, 40.66}, ColumnsCase{0.6f, 72.96}}) {
    ASSERT_TRUE(instance.setParam(kColumns, c.value));
    EXPECT_NEAR(pitch(shot()), height / c.columns, 1.0) << "Columns " << c.value;
  }
  ASSERT_TRUE(instance.setParam(kColumns, 0.35f));

  // 1 Contrast: the ink of the performer's cells spreads wider.
  ASSERT_TRUE(instance.setParam(kContrast, 1.0f));
  const Shot high = shot();
  ASSERT_TRUE(instance.setParam(kContrast, 0.0f));
  const Shot low = shot();
  ASSERT_TRUE(instance.setParam(kContrast, 0.35f));
  EXPECT_GT(spread(inkOn(high)), 1.2 * spread(inkOn(low)));

  // 2 Invert: dense and sparse swap.
  ASSERT_TRUE(instance.setParam(kInvert, 1.0f));
  const Shot inverted = shot();
  ASSERT_TRUE(instance.setParam(kInvert, 0.0f));
  EXPECT_LT(correlation(inkOn(base), inkOn(inverted)), -0.5);

  // 3 Ink and 4 Paper: Green ink on Black paper; Transparent paper.
  ASSERT_TRUE(instance.setParam(kInk, 1.0f));
  ASSERT_TRUE(instance.setParam(kPaper, 1.0f));
  const Shot green = shot();
  const double black[4] = {0.02, 0.02, 0.02, 1.0};
  EXPECT_TRUE(offCellsAre(green, black));
  int greenest = 0;
  for (const Cell& c : cells)
    for (int y = c.y0; c.on && y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) greenest = std::max<int>(greenest, green.at(x, y)[1]);
  EXPECT_NEAR(greenest, 0.85 * 255, 3);
  ASSERT_TRUE(instance.setParam(kPaper, 2.0f));
  const Shot clear = shot();
  const double none[4] = {0, 0, 0, 0};
  EXPECT_TRUE(offCellsAre(clear, none));
  EXPECT_GE(inkedCells(clear, true), on * 95 / 100);
  ASSERT_TRUE(instance.setParam(kInk, 0.0f));
  ASSERT_TRUE(instance.setParam(kPaper, 0.0f));

  // 5 Flicker: glyphs change from one eighth of a second to the next.
  auto changedCells = [&](const Shot& a, const Shot& b) {
    int n = 0;
    for (const Cell& c : cells) n += c.on && std::fabs(ink(a, c) - ink(b, c)) > 0.01;
    return n;
  };
  const Shot still1 = shot();
  for (int i = 0; i < 4; ++i) shot();
  const Shot still2 = shot();
  ASSERT_TRUE(instance.setParam(kFlicker, 1.0f));
  const Shot jitter1 = shot();
  for (int i = 0; i < 4; ++i) shot();
  const Shot jitter2 = shot();
  ASSERT_TRUE(instance.setParam(kFlicker, 0.0f));
  EXPECT_GT(changedCells(jitter1, jitter2), on / 5);
  EXPECT_GT(changedCells(jitter1, jitter2), 3 * changedCells(still1, still2) + 5);

  // 6 Scanlines: regular stripes on the bare paper, 2 pixels at 432 rows.
  ASSERT_TRUE(instance.setParam(kScanlines, 1.0f));
  const Shot striped = shot();
  ASSERT_TRUE(instance.setParam(kScanlines, 0.0f));
  int stripedCells = 0, offCells = 0;
  for (const Cell& c : cells) {
    if (c.on) continue;
    ++offCells;
    const int y = (c.y0 + c.y1) / 2;
    bool regular = true;
    for (int x = c.x0; x + 1 < c.x1; ++x) {
      const int even = striped.at(x - (x & 1), y)[0], odd = striped.at(x - (x & 1) + 1, y)[0];
      regular = regular && even < odd * 0.85;
    }
    stripedCells += regular;
  }
  EXPECT_EQ(stripedCells, offCells);

  // 7 Mix: 0 gives the input back; one half lies between input and look.
  ASSERT_TRUE(instance.setParam(kMix, 0.0f));
  const Shot copy = shot();
  ASSERT_TRUE(instance.setParam(kMix, 0.5f));
  const Shot halfway = shot();
  ASSERT_TRUE(instance.setParam(kMix, 1.0f));
  size_t differ = 0, between = 0, samples = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* in = &input[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
      for (int ch = 0; ch < 4; ++ch) differ += copy.at(x, y)[ch] != in[ch];
      const int a = in[0], b = base.at(x, y)[0], m = halfway.at(x, y)[0];
      if (std::abs(a - b) > 40) {
        ++samples;
        between += std::abs(m - (a + b) / 2) <= std::abs(a - b) / 4;
      }
    }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(between, samples * 8 / 10);

  // 8 Person: the whole frame draws glyphs off the performer too.
  ASSERT_TRUE(instance.setParam(kPerson, 3.0f));
  const Shot whole = shot();
  ASSERT_TRUE(instance.setParam(kPerson, 1.0f));
  EXPECT_GE(inkedCells(whole, false), off * 95 / 100);

  // 9 Edge Soft: the ink of the cells along the outline fades; the cells
  // deep inside keep theirs.
  ASSERT_TRUE(instance.setParam(kEdgeSoft, 0.0f));
  for (int i = 0; i < 10; ++i) shot();
  const Shot hard = shot();
  ASSERT_TRUE(instance.setParam(kEdgeSoft, 1.0f));
  for (int i = 0; i < 10; ++i) shot();
  const Shot soft = shot();
  double inkHard = 0, inkSoft = 0;
  for (const Cell& c : grid) inkHard += ink(hard, c), inkSoft += ink(soft, c);
  double deepHard = 0, deepSoft = 0;  // cells four or more cells inside
  for (const Cell& c : deep) deepHard += ink(hard, c), deepSoft += ink(soft, c);
  EXPECT_GT(deep.size(), 5u);
  EXPECT_NEAR(deepSoft, deepHard, 0.05 * deepHard);
  EXPECT_LT(inkSoft - deepSoft, 0.85 * (inkHard - deepHard));
}

}  // namespace
