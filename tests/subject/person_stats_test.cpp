#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subject/person_stats.h"

namespace {

// A small frame: mask and colour, rows top first.
struct Frame {
  int w, h;
  std::vector<float> mask;
  std::vector<float> rgb;
  Frame(int width, int height, float grey = 0.0f)
      : w(width), h(height), mask(width * height, 0.0f), rgb(width * height * 3, grey) {}
  void fill(int x0, int y0, int x1, int y1, float v = 1.0f) {  // inclusive rectangle
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) mask[y * w + x] = v;
  }
  void paint(int x0, int y0, int x1, int y1, float value) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        for (int c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = value;
  }
  fx::SubjectState measure() const {
    fx::PersonStats work;
    fx::SubjectState s;
    fx::measurePerson(mask.data(), rgb.data(), w, h, work, &s);
    return s;
  }
};

void expectBox(const fx::SubjectState& s, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(s.box[0], x0);
  EXPECT_FLOAT_EQ(s.box[1], y0);
  EXPECT_FLOAT_EQ(s.box[2], x1);
  EXPECT_FLOAT_EQ(s.box[3], y1);
}

TEST(PersonStats, EmptyMaskGivesNoPersonAndTheStartingBoxAndHead) {
  Frame f(32, 18, 0.3f);
  f.fill(3, 3, 3, 3, 0.4999f);  // just under the person threshold
  const fx::SubjectState s = f.measure();
  const fx::SubjectState empty;
  EXPECT_FALSE(s.hasPerson);
  expectBox(s, empty.box[0], empty.box[1], empty.box[2], empty.box[3]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s.head[i], empty.head[i]);
    EXPECT_FLOAT_EQ(s.personLuma[i], s.frameLuma[i]);
  }
  EXPECT_EQ(s.coverage, 0.0f);
}

// Which region counts as the person, and its box in y-up frame coordinates.
TEST(PersonStats, BestRegionAndItsBox) {
  struct Case {
    std::string name;
    void (*draw)(Frame&);
    float box[4];
  };
  const Case cases[] = {
      {"equal regions: the one reached first in scan order wins",
       [](Frame& f) {
         f.fill(30, 2, 32, 4);  // top right, found first
         f.fill(1, 10, 3, 12);  // lower left, same size
       },
       {30 / 40.f, 1 - 5 / 20.f, 33 / 40.f, 1 - 2 / 20.f}},
      {"a larger region found later replaces the first",
       [](Frame& f) {
         f.fill(30, 2, 32, 4);
         f.fill(1, 10, 4, 12);
       },
       {1 / 40.f, 1 - 13 / 20.f, 5 / 40.f, 1 - 10 / 20.f}},
      {"diagonal neighbours do not join",
       [](Frame& f) {
         f.fill(10, 5, 11, 6);
         f.fill(12, 7, 13, 8);  // touches the first block only at a corner
       },
       {10 / 40.f, 1 - 7 / 20.f, 12 / 40.f, 1 - 5 / 20.f}},
      {"a U shape is one region although the scan meets its arms apart",
       [](Frame& f) {
         f.fill(5, 3, 5, 10);   // left arm
         f.fill(9, 3, 9, 10);   // right arm
         f.fill(5, 11, 9, 11);  // bottom joins them
         f.fill(20, 0, 24, 3);  // a block of 20 pixels, fewer than the U's 21
       },
       {5 / 40.f, 1 - 12 / 20.f, 10 / 40.f, 1 - 3 / 20.f}},
      {"a region touching every edge",
       [](Frame& f) { f.fill(0, 0, 39, 19); },
       {0.f, 0.f, 1.f, 1.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(40, 20);
    c.draw(f);
    const fx::SubjectState s = f.measure();
    EXPECT_TRUE(s.hasPerson);
    expectBox(s, c.box[0], c.box[1], c.box[2], c.box[3]);
  }
}

// 80 x 20 = 1600 pixels: a person needs more than 1600 / 400 = 4 pixels in
// one region; the person's own luma needs more than 4 person pixels in all.
TEST(PersonStats, PersonNeedsMoreThanOneFourHundredthOfTheFrame) {
  struct Case {
    int regionPixels;
    int extraSinglePixels;  // isolated person pixels outside the region
    bool hasPerson;
    bool ownLuma;
  };
  const Case cases[] = {{4, 0, false, false}, {5, 0, true, true}, {4, 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.regionPixels << " + " << c.extraSinglePixels);
    Frame f(80, 20, 0.0f);
    f.fill(10, 10, 10 + c.regionPixels - 1, 10);
    f.paint(10, 10, 10 + c.regionPixels - 1, 10, 1.0f);
    for (int i = 0; i < c.extraSinglePixels; ++i) {
      f.fill(50 + 2 * i, 2, 50 + 2 * i, 2);
      f.paint(50 + 2 * i, 2, 50 + 2 * i, 2, 1.0f);
    }
    const fx::SubjectState s = f.measure();
    EXPECT_EQ(s.hasPerson, c.hasPerson);
    const float personMedian = c.ownLuma ? 63.5f / 64 : 0.5f / 64;  // white person, black frame
    EXPECT_FLOAT_EQ(s.personLuma[1], personMedian);
    EXPECT_FLOAT_EQ(s.frameLuma[1], 0.5f / 64);
    EXPECT_FLOAT_EQ(s.coverage, (c.regionPixels + c.extraSinglePixels) / 1600.f);
  }
}

TEST(PersonStats, FullFramePersonInAWideFrame) {
  Frame f(256, 144, 0.5f);
  f.fill(0, 0, 255, 143);
  const fx::SubjectState s = f.measure();
  ASSERT_TRUE(s.hasPerson);
  expectBox(s, 0.f, 0.f, 1.f, 1.f);
  // 144 rows: 16 head rows, widest 256, r = min(12.96, 128), drop 1.1 r.
  EXPECT_FLOAT_EQ(s.head[0], 0.5f);
  EXPECT_NEAR(s.head[1], 1.0f - (14.256f + 0.5f) / 144.0f, 1e-6f);
  EXPECT_NEAR(s.head[2], 0.09f, 1e-6f);
  EXPECT_FLOAT_EQ(s.coverage, 1.0f);
}

TEST(PersonStats, HeadOfAOnePixelHighRegionUsesTheSmallestRadius) {
  Frame f(40, 20);
  f.fill(4, 7, 13, 7);  // ten pixels in row 7
  const fx::SubjectState s = f.measure();
  ASSERT_TRUE(s.hasPerson);
  EXPECT_FLOAT_EQ(s.head[0], (8.5f + 0.5f) / 40.0f);
  EXPECT_FLOAT_EQ(s.head[1], 1.0f - (7.0f + 0.5f + 1.6500001f) / 20.0f);
  EXPECT_FLOAT_EQ(s.head[2], 1.5f / 20.0f);
}

// A standing figure in a square frame: the head is found on the top rows of
// the region only; another region's pixels in those rows do not count.
TEST(PersonStats, HeadFollowsTheTopRowsOfTheBestRegionOnly) {
  Frame f(256, 256);
  f.fill(100, 20, 109, 39);  // head, 10 wide
  f.fill(75, 40, 134, 139);  // body, 60 wide
  f.fill(80, 22, 82, 24);    // a separate blob beside the head, inside the box
  const fx::SubjectState s = f.measure();
  ASSERT_TRUE(s.hasPerson);
  expectBox(s, 75 / 256.f, 1 - 140 / 256.f, 135 / 256.f, 1 - 20 / 256.f);
  // 120 rows, k 0.08: 11 head rows; r = min(10.8, 5) = 5, drop 5.5.
  EXPECT_FLOAT_EQ(s.head[0], (104.5f + 0.5f) / 256.0f);
  EXPECT_NEAR(s.head[1], 1.0f - (5.5f + 20.0f + 0.5f) / 256.0f, 1e-6f);
  EXPECT_FLOAT_EQ(s.head[2], 5.0f / 256.0f);
}

TEST(PersonStats, LumaPercentilesOfUniformFrames) {
  struct Case {
    const char* name;
    float value;
    float percentile;
  };
  const Case cases[] = {{"grey 128", 128.0f / 255.0f, 32.5f / 64},
                        {"black", 0.0f, 0.5f / 64},
                        {"white", 1.0f, 63.5f / 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(256, 144, c.value);
    const fx::SubjectState s = f.measure();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(s.frameLuma[i], c.percentile);
      EXPECT_FLOAT_EQ(s.personLuma[i], c.percentile);
    }
  }
}

TEST(PersonStats, PersonAndFrameLumaUseTheirOwnPixels) {
  Frame f(64, 64, 0.0f);
  f.fill(0, 0, 63, 31);             // the top half is the person
  f.paint(0, 0, 63, 31, 0.75f);     // person bright (bin 48)
  f.paint(0, 0, 63, 3, 0.25f);      // with its top eighth darker (bin 16)
  const fx::SubjectState s = f.measure();
  EXPECT_FLOAT_EQ(s.personLuma[0], 16.5f / 64);
  EXPECT_FLOAT_EQ(s.personLuma[1], 48.5f / 64);
  EXPECT_FLOAT_EQ(s.personLuma[2], 48.5f / 64);
  EXPECT_FLOAT_EQ(s.frameLuma[0], 0.5f / 64);
  EXPECT_FLOAT_EQ(s.frameLuma[1], 0.5f / 64);  // half the frame is black
  EXPECT_FLOAT_EQ(s.frameLuma[2], 48.5f / 64);
}

TEST(PersonStats, PercentileTargetIsTakenInSinglePrecision) {
  struct Case {
    int bins[3];
    int total;
    float p;
    float expected;
  };
  // 10 * 0.9f is exactly 9 in single precision (8.99999... in double).
  const Case cases[] = {{{8, 1, 1}, 10, 0.9f, 1.5f / 64},
                        {{8, 1, 1}, 10, 0.5f, 0.5f / 64},
                        {{0, 0, 1}, 1, 0.1f, 2.5f / 64},  // target is at least 1
                        {{2, 0, 2}, 4, 0.5f, 0.5f / 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " at " << c.p);
    int32_t hist[64] = {};
    for (int b = 0; b < 3; ++b) hist[b] = c.bins[b];
    EXPECT_FLOAT_EQ(fx::histogramPercentile(hist, c.total, c.p), c.expected);
  }
}

TEST(PersonStats, StorageIsReusedAndResetBetweenFrames) {
  fx::PersonStats work;
  Frame big(64, 64);
  big.fill(0, 0, 63, 63);
  fx::SubjectState s;
  fx::measurePerson(big.mask.data(), big.rgb.data(), big.w, big.h, work, &s);
  const int32_t* labels = work.labels.data();
  Frame small(32, 32);
  small.fill(20, 20, 25, 25);
  fx::measurePerson(small.mask.data(), small.rgb.data(), small.w, small.h, work, &s);
  EXPECT_EQ(work.labels.data(), labels);  // no new storage for a smaller frame
  ASSERT_TRUE(s.hasPerson);
  expectBox(s, 20 / 32.f, 1 - 26 / 32.f, 26 / 32.f, 1 - 20 / 32.f);
  EXPECT_FLOAT_EQ(s.coverage, 36 / 1024.f);
}

}  // namespace
