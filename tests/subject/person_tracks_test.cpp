// Person tracks on their own: joining detections, ending tracks, the crops'
// rectangles and turns, the crop's pixels and the merge of crop masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "posed_person.h"
#include "subject/person_tracks.h"

namespace {

fx::PoseDetection person(float x, float y, float r, float aspect = 1.0f, float score = 0.9f) {
  return fxtest::posedPerson(x, y, r, aspect, score);
}

TEST(PersonTracks, DetectionsJoinTheirTracksAndNewPeopleStartTracks) {
  fx::PersonTracks tracks;
  const fx::PoseDetection first[] = {person(0.3f, 0.4f, 0.2f), person(0.75f, 0.4f, 0.15f)};
  tracks.update(first, 2, 0.0, 1.0f);
  ASSERT_EQ(tracks.count(), 2);
  // The first person moved a little: the same track, most of the way there.
  const fx::PoseDetection moved[] = {person(0.34f, 0.4f, 0.2f)};
  tracks.update(moved, 1, 0.1, 1.0f);
  ASSERT_EQ(tracks.count(), 2);
  const fx::PersonTrack& t = tracks.track(0);
  EXPECT_NEAR(t.hip[0], 0.3f + 0.04f * fx::PersonTracks::kFollow, 1e-5f);
  EXPECT_NEAR(t.body[0], 0.05f + 0.04f * fx::PersonTracks::kFollow, 1e-5f);
  EXPECT_DOUBLE_EQ(t.seen, 0.1);
  EXPECT_DOUBLE_EQ(tracks.track(1).seen, 0.0);
  // Two people in one run never join the same track.
  const fx::PoseDetection pair[] = {person(0.3f, 0.4f, 0.2f), person(0.31f, 0.4f, 0.2f)};
  tracks.update(pair, 2, 0.2, 1.0f);
  EXPECT_EQ(tracks.count(), 3);
  // At most four tracks.
  const fx::PoseDetection crowd[] = {person(0.1f, 0.2f, 0.05f), person(0.5f, 0.9f, 0.05f),
                                     person(0.9f, 0.9f, 0.05f)};
  tracks.update(crowd, 3, 0.3, 1.0f);
  EXPECT_EQ(tracks.count(), fx::kMaxTracks);
}

TEST(PersonTracks, TracksEndAfterTheHoldAndOnANewRun) {
  fx::PersonTracks tracks;
  const fx::PoseDetection a[] = {person(0.3f, 0.4f, 0.2f)};
  const fx::PoseDetection b[] = {person(0.75f, 0.4f, 0.15f)};
  tracks.update(a, 1, 0.0, 1.0f);
  tracks.update(b, 1, 1.0, 1.0f);
  tracks.update(nullptr, 0, 1.2, 1.0f);  // the first missed twice, the second once
  tracks.expire(1.4, 1.5);
  EXPECT_EQ(tracks.count(), 2);
  tracks.expire(1.6, 1.5);
  ASSERT_EQ(tracks.count(), 1);
  EXPECT_NEAR(tracks.track(0).hip[0], 0.75f, 1e-6f);
  // Frames far apart: the hold alone does not end a track the detector
  // looked for only once since.
  tracks.expire(9.0, 1.5);
  EXPECT_EQ(tracks.count(), 1);
  tracks.update(nullptr, 0, 9.0, 1.0f);
  tracks.expire(9.0, 1.5);
  EXPECT_EQ(tracks.count(), 0);
  tracks.update(a, 1, 10.0, 1.0f);
  tracks.expire(0.5, 1.5);  // time went back
  EXPECT_EQ(tracks.count(), 0);
}

TEST(PersonTracks, CropsTakeTurnsAndSkipPeopleLargerThanTheFrame) {
  fx::PersonTracks tracks;
  EXPECT_EQ(tracks.cropDue(), -1);
  const fx::PoseDetection people[] = {person(0.3f, 0.4f, 0.2f), person(0.5f, -0.3f, 1.0f),
                                      person(0.8f, 0.4f, 0.3f)};
  tracks.update(people, 3, 0.0, 1.0f);
  ASSERT_EQ(tracks.count(), 3);
  EXPECT_EQ(tracks.cropDue(), -1);  // nobody confirmed yet
  tracks.lookDone(0, 0.9f, true, 0.0);
  tracks.lookDone(2, 0.9f, true, 0.0);
  std::vector<int32_t> turns;
  for (int i = 0; i < 4; ++i) {
    const int32_t due = tracks.cropDue();
    EXPECT_EQ(tracks.cropDue(), due);  // asking does not pass the turn
    turns.push_back(due);
    tracks.cropDone(due);
  }
  EXPECT_EQ(turns, (std::vector<int32_t>{0, 2, 0, 2}));  // the close-up (2.5 frame heights) gets none
  // Tracks keep their ids while others end; an ended id is not found.
  const int32_t last = tracks.track(2).id;
  EXPECT_EQ(tracks.find(last), 2);
  const int32_t first = tracks.track(0).id;
  EXPECT_NE(first, last);
  tracks.update(nullptr, 0, 4.0, 1.0f);
  tracks.update(nullptr, 0, 5.0, 1.0f);
  tracks.expire(5.0, 1.5);
  EXPECT_EQ(tracks.find(first), -1);

  float rect[4];
  tracks.cropRect(0, rect);  // body 0.05..0.55 x 0.15..0.65, grown by a tenth each way
  EXPECT_NEAR(rect[0], 0.0f, 1e-6f);
  EXPECT_NEAR(rect[1], 0.10f, 1e-6f);
  EXPECT_NEAR(rect[2], 0.60f, 1e-6f);
  EXPECT_NEAR(rect[3], 0.70f, 1e-6f);
}

// Second looks: each person neither confirmed nor close to the camera once,
// again a while later if the detector still finds someone the look turned
// down; only confirmed people get segmentation crops.
TEST(PersonTracks, SecondLooksConfirmOrTurnDownAndOnlyConfirmedPeopleGetCrops) {
  fx::PersonTracks tracks;
  EXPECT_EQ(tracks.lookDue(0.0), -1);
  const fx::PoseDetection people[] = {person(0.5f, -0.3f, 1.0f), person(0.3f, 0.4f, 0.2f, 1.0f, 0.3f),
                                      person(0.8f, 0.4f, 0.3f, 1.0f, 0.8f)};
  tracks.update(people, 3, 0.0, 1.0f);
  ASSERT_EQ(tracks.count(), 3);
  EXPECT_TRUE(tracks.closeUp(0));
  EXPECT_EQ(tracks.lookDue(0.0), 1);  // the close-up needs none
  tracks.lookDone(1, 0.1f, false, 0.05);     // turned down (a dog)
  EXPECT_FALSE(tracks.confirmed(1));
  EXPECT_EQ(tracks.lookDue(0.05), 2);
  tracks.lookDone(2, fx::PersonTracks::kConfirm, true, 0.05);
  EXPECT_TRUE(tracks.confirmed(2));
  EXPECT_EQ(tracks.lookDue(0.1), -1);
  EXPECT_EQ(tracks.cropDue(), 2);
  // Found again: the one turned down is looked at again once the wait is over.
  tracks.update(people, 3, 0.6, 1.0f);
  EXPECT_EQ(tracks.lookDue(0.6), -1);  // too soon
  EXPECT_EQ(tracks.lookDue(1.1), 1);
  tracks.lookDone(1, 0.1f, false, 1.1);
  EXPECT_EQ(tracks.lookDue(2.5), -1);  // not found since that look
  // Confirmed stays confirmed while the track lives.
  EXPECT_TRUE(tracks.confirmed(2));
}

// What a crop's segmentation must show for a second look to count: a body,
// by its share of the crop or by how far down the crop it reaches. Person
// rectangles in crop pixels (x0, y0, x1, y1, rows top first).
TEST(PersonTracks, ACropMaskShowsABodyByItsShareOrItsReach) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1;
    bool body;
  };
  const Case cases[] = {
      {"someone standing whole", 80, 30, 180, 230, true},  // 0.31 of the crop
      {"a thin figure", 118, 30, 136, 210, true},          // 0.05, reaching 0.7
      {"someone crouching", 60, 120, 200, 210, true},      // 0.19, reaching 0.35
      {"a chair", 100, 100, 160, 180, false},              // 0.07, reaching 0.31
      {"a stray column", 128, 0, 130, 256, false},         // two pixels a row
      {"nothing", 0, 0, 0, 0, false},
  };
  std::vector<float> mask(static_cast<size_t>(fx::kCropPixels) * fx::kCropPixels);
  for (const Case& c : cases) {
    std::fill(mask.begin(), mask.end(), 0.2f);
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) mask[static_cast<size_t>(y) * fx::kCropPixels + x] = 0.9f;
    EXPECT_EQ(fx::PersonTracks::showsBody(mask.data()), c.body) << c.name;
  }
}

// A look the detector passes but whose crop shows no body turns the person
// down, and the crop mask it made is not merged into the frame's.
TEST(PersonTracks, ALookWithoutABodyTurnsDownAndDropsItsMask) {
  fx::PersonTracks tracks;
  const fx::PoseDetection people[] = {person(0.5f, 0.5f, 0.2f, 1.0f, 0.9f)};
  tracks.update(people, 1, 0.0, 1.0f);
  ASSERT_EQ(tracks.lookDue(0.0), 0);
  float rect[4];
  tracks.cropRect(0, rect);
  float* mask = tracks.cropMask(0, rect);
  std::fill(mask, mask + static_cast<size_t>(fx::kCropPixels) * fx::kCropPixels, 1.0f);
  tracks.lookDone(0, 0.87f, false, 0.0);
  EXPECT_FALSE(tracks.confirmed(0));
  EXPECT_FALSE(tracks.track(0).hasMask);
  std::vector<float> frame(64 * 64, 0.0f);
  tracks.mergeInto(frame.data(), 64, 64, 1.0f);
  EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 0.0f);
  EXPECT_EQ(tracks.cropDue(), -1);
}

// The crop's pixels come from the right place of a frame stored bottom row
// first: top half red, bottom half blue, left quarter with full green.
TEST(PersonTracks, CropSamplesTheRectangleOfTheFrameRowsTopFirst) {
  const int w = 64, h = 32;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)  // y counts stored rows: 0 is the bottom
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = y >= h / 2 ? 255 : 0;
      p[2] = y < h / 2 ? 255 : 0;
      p[1] = x < w / 4 ? 255 : 0;
      p[3] = 255;
    }
  std::vector<float> rgb(static_cast<size_t>(fx::kCropPixels) * fx::kCropPixels * 3);
  const float topLeftQuarter[4] = {0.0f, 0.5f, 0.5f, 1.0f};
  fx::cropForSegmenter(frame.data(), w, h, topLeftQuarter, rgb.data());
  const int n = fx::kCropPixels;
  auto at = [&](int row, int col, int k) { return rgb[(static_cast<size_t>(row) * n + col) * 3 + k]; };
  EXPECT_FLOAT_EQ(at(0, 0, 0), 1.0f);          // top row: red
  EXPECT_FLOAT_EQ(at(n - 24, n / 2, 0), 1.0f);  // still the top half near the crop's bottom
  EXPECT_FLOAT_EQ(at(n / 2, n / 2, 2), 0.0f);
  EXPECT_FLOAT_EQ(at(n / 2, 8, 1), 1.0f);      // left half of the crop is the frame's left quarter
  EXPECT_FLOAT_EQ(at(n / 2, n - 8, 1), 0.0f);
  // The byte crop for a second look holds the same pixels, bottom row first.
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * n * 4);
  fx::cropBytes(frame.data(), w, h, topLeftQuarter, bytes.data());
  for (int row = 0; row < n; row += 5)
    for (int col = 0; col < n; col += 7)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(bytes[(static_cast<size_t>(n - 1 - row) * n + col) * 4 + k],
                  static_cast<uint8_t>(at(row, col, k) * 255.0f + 0.5f))
            << row << ", " << col;
}

// A crop mask of ones raises the frame mask inside the crop, within reach of
// the hip only, and never lowers it.
TEST(PersonTracks, MergeRaisesTheMaskWithinThePersonsReach) {
  const float aspect = 16.0f / 9.0f;
  const int w = 256, h = 144;
  fx::PersonTracks tracks;
  const fx::PoseDetection p[] = {person(0.5f, 0.5f, 0.3f, aspect)};
  tracks.update(p, 1, 0.0, aspect);
  float rect[4];
  tracks.cropRect(0, rect);
  float* crop = tracks.cropMask(0, rect);
  std::fill(crop, crop + fx::kCropPixels * fx::kCropPixels, 1.0f);
  std::vector<float> mask(static_cast<size_t>(w) * h, 0.0f);
  mask[0] = 0.7f;  // outside the crop: kept
  tracks.mergeInto(mask.data(), w, h, aspect);
  auto at = [&](float x, float y) {  // frame coordinates, y up
    const int col = static_cast<int>(x * w), row = static_cast<int>((1.0f - y) * h);
    return mask[static_cast<size_t>(row) * w + col];
  };
  EXPECT_FLOAT_EQ(at(0.5f, 0.5f), 1.0f);                     // the hip
  EXPECT_FLOAT_EQ(at(0.5f, 0.5f + 0.3f * 1.0f), 1.0f);      // one radius up
  EXPECT_FLOAT_EQ(at(0.5f + 0.3f / aspect, 0.5f), 1.0f);    // one radius across, in frame heights
  EXPECT_EQ(at(0.5f + 0.37f / aspect, 0.5f + 0.37f), 0.0f); // a corner of the crop: beyond reach
  EXPECT_FLOAT_EQ(at(0.5f + 0.85f / aspect, 0.5f), 0.0f);   // outside the crop
  EXPECT_FLOAT_EQ(mask[0], 0.7f);
  const float edge = at(0.5f + 0.36f / aspect, 0.5f);        // 1.2 radii: half way out
  EXPECT_GT(edge, 0.2f);
  EXPECT_LT(edge, 0.8f);
}

}  // namespace
