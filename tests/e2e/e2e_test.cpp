// The subject stage end to end: real pictures go through plugMain in the
// headless host, the network runs on the analysis worker, and the mask look
// shows what a look receives. The person mask must agree with the reference
// runtime's mask for the same reduced frame, "Auto" must pick the input's
// alpha or the network by the input, and the published box and head must lie
// on the person.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e_support.h"
#include "hosted_plugin_test.h"
#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

constexpr int kMaxFrames = 3000;
constexpr double kMinIou = 0.95;

class EndToEndTest : public e2e::HostedPluginTest {
 protected:
  EndToEndTest() : HostedPluginTest(FX_MASK_LOOK_PATH, 50.0) {}
  void TearDown() override {
    session.close();
    HostedPluginTest::TearDown();
  }

  // Opens the session on a picture and runs it until the look's mask shows a
  // person.
  e2e::Received run(const e2e::Picture& picture, const char* mode) {
    std::string error;
    EXPECT_TRUE(session.open(plugin, picture, mode, &error)) << error;
    int frames = 0;
    e2e::Received r = e2e::runUntilPerson(session, &clock, kMaxFrames, &frames);
    EXPECT_LT(frames, kMaxFrames) << "no person in the mask after " << frames << " frames";
    return r;
  }

  e2e::Session session;
};

struct PersonCase {
  const char* picture;
  const char* mode;
};

// Names the case in test listings (the default would print the pointers).
void PrintTo(const PersonCase& c, std::ostream* os) { *os << c.picture << ", " << c.mode; }

class PersonMaskTest : public EndToEndTest,
                       public ::testing::WithParamInterface<PersonCase> {};

// The mask the look receives, brought to the reduced frame's grid, separates
// the same pixels as the reference runtime's mask; the published box is the
// box of the reference's largest region and the head lies on the person, in
// the top of the box.
TEST_P(PersonMaskTest, AgreesWithTheReferenceRuntime) {
  const PersonCase& c = GetParam();
  std::string error;
  e2e::Picture picture;
  ASSERT_TRUE(e2e::loadPicture(std::string(c.picture) + ".png", &picture, &error)) << error;
  e2e::Mask reference;
  ASSERT_TRUE(e2e::loadPgm(std::string(c.picture) + ".ref_mask.pgm", &reference, &error)) << error;

  const e2e::Received r = run(picture, c.mode);
  const e2e::Mask reduced = e2e::resample(r.mask, reference.width, reference.height);
  const double overlap = e2e::iou(reduced, reference);
  EXPECT_GE(overlap, kMinIou);
  EXPECT_TRUE(r.personFlag);
  EXPECT_FALSE(r.inputHasAlpha);

  ASSERT_TRUE(r.hasPerson);
  float box[4];
  ASSERT_TRUE(e2e::largestRegionBox(reference, box));
  const float tolerance = 3.0f / reference.height;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.box[i], box[i], tolerance) << "box value " << i;
  EXPECT_GT(r.head[0], r.box[0]);
  EXPECT_LT(r.head[0], r.box[2]);
  EXPECT_GT(r.head[1], r.box[1] + 0.6f * (r.box[3] - r.box[1]));
  EXPECT_LT(r.head[1], r.box[3]);
  EXPECT_GT(r.head[2], 0.0f);
  const int hx = static_cast<int>(r.head[0] * reference.width);
  const int hy = static_cast<int>((1.0f - r.head[1]) * reference.height);
  EXPECT_GE(reference.at(hx, hy), 0.5f) << "head centre off the person";
  EXPECT_GT(r.coverage, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PersonMaskTest,
    ::testing::Values(PersonCase{"bar55", "AI Person"}, PersonCase{"cold_water", "AI Person"},
                      PersonCase{"astronaut", "AI Person"}, PersonCase{"bar55", "Auto"},
                      PersonCase{"astronaut", "Auto"}),
    [](const ::testing::TestParamInfo<PersonCase>& info) {
      std::string name = std::string(info.param.picture) + "_" + info.param.mode;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// "Auto" with a transparent input: once the worker has seen the alpha, the
// mask is the input's alpha, not the network's guess.
TEST_F(EndToEndTest, AutoTakesTheAlphaOfATransparentInput) {
  std::string error;
  e2e::Picture picture;
  ASSERT_TRUE(e2e::loadPicture("tulips_rgba.png", &picture, &error)) << error;
  const e2e::Received r = run(picture, "Auto");
  EXPECT_TRUE(r.inputHasAlpha);
  ASSERT_EQ(r.mask.values.size(), picture.alpha.size());
  float worst = 0.0f;
  for (size_t i = 0; i < picture.alpha.size(); ++i)
    worst = std::max(worst, std::fabs(r.mask.values[i] - picture.alpha[i]));
  EXPECT_LE(worst, 1.5f / 255.0f);
}

}  // namespace
