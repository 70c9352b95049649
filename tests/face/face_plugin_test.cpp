// End to end through plugMain: a plug-in library made of the unchanged
// framework and a look whose descriptor asks for the face (face_test_look.cpp)
// finds and boxes the labelled faces of real photos, and its face crop
// follows the head while the picture moves. Frames run on the simulated
// clock at 30 per second; the look writes the face box it receives into the
// bottom row of an RGBA32F host framebuffer.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/hosted_plugin_test.h"
#include "face_boxes.h"
#include "gl_context.h"
#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace {

constexpr double kWallSeconds = 60.0;  // per picture; only reached when nothing is found
constexpr int kStableFrames = 15;      // half a second of frames that must all agree

struct Received {
  float face[4];
  float hasFace, hasPerson, unused, one;
  float head[4];
};

// A labelled face (x, y from the picture's top-left, w, h in pixels) in
// frame coordinates (y up) of a picture of width x height.
void labelToFrame(const float label[4], int width, int height, float out[4]) {
  fxtest::photoBoxToFrame(label[0], label[1], label[2], label[3], static_cast<float>(width),
                          static_cast<float>(height), out);
}

fxmedia::Image loadFixture(const char* name) {
  fxmedia::Image image;
  std::string error;
  EXPECT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/face/" + name, &image, &error))
      << error;
  return image;
}

// The part of a picture at (x, y) (top-left, pixels), w x h, opaque.
fxmedia::Image window(const fxmedia::Image& from, int x, int y, int w, int h) {
  fxmedia::Image out;
  out.resize(w, h);
  for (int row = 0; row < h; ++row)
    std::copy(from.pixel(x, y + row), from.pixel(x, y + row) + w * 4, out.pixel(0, row));
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  return out;
}

class FacePlugin : public e2e::HostedPluginTest {
 protected:
  FacePlugin() : HostedPluginTest(FX_FACE_LOOK_PATH, 100.0) {}
  void TearDown() override {
    instance.destroy();
    frame.release();
    HostedPluginTest::TearDown();
  }

  void open(int width, int height) {
    std::string error;
    ASSERT_TRUE(frame.create(width, height, true));
    ASSERT_TRUE(instance.create(plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &error))
        << error;
  }

  // The picture becomes the host's input (bottom row first; opaque, so
  // premultiplied colour is the colour).
  void show(fxmedia::Image picture) {
    fxmedia::flipRows(&picture);
    frame.upload(picture.rgba);
  }

  // One frame 1/30 s after the last, finished on the GPU; returns what the
  // look received.
  Received nextFrame() {
    clock += 1.0 / 30.0;
    fxhost::setSimulatedTime(clock);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    EXPECT_TRUE(instance.process(frame.inputTexture(), frame.width(), frame.height(), frame.width(),
                                 frame.height(), frame.framebuffer()));
    std::string diff;
    EXPECT_TRUE(fxhost::checkGlBaseline(frame.framebuffer(), &diff)) << diff;
    Received r;
    glReadPixels(0, 0, 3, 1, GL_RGBA, GL_FLOAT, &r);
    return r;
  }

  // Frames until the eased face box overlaps want with IoU >= 0.5 on
  // kStableFrames frames in a row. The analysis runs on its own thread at
  // its own pace, so frames go on, a few milliseconds apart, until then.
  // Returns the IoU of the last frame (0 when it never got there).
  float untilFaceOverlaps(const float want[4], Received* last) { return untilAnyFaceOverlaps(want, 1, last); }

  // As untilFaceOverlaps, for any of `count` labelled faces (4 values each),
  // stable for `stableFrames`. *firstFrame gets the frame (counted from 1)
  // that began the stable run.
  float untilAnyFaceOverlaps(const float* wants, int count, Received* last,
                             int stableFrames = kStableFrames, int* firstFrame = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    int stable = 0, frames = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kWallSeconds) {
      *last = nextFrame();
      ++frames;
      float overlap = 0.0f;
      for (int k = 0; k < count && last->hasFace > 0.5f; ++k)
        overlap = std::max(overlap, fxtest::iou(last->face, wants + 4 * k));
      stable = overlap >= 0.5f ? stable + 1 : 0;
      if (firstFrame && stable == 1) *firstFrame = frames;
      if (stable >= stableFrames) return overlap;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // room for the worker
    }
    return 0.0f;
  }

  fxhost::GlFrame frame;
  fxhost::Instance instance;
};

TEST_F(FacePlugin, DescriptorAsksForTheSubjectAndTheFace) {
  const fxhost::PluginIdentity id = plugin.info();
  EXPECT_EQ(id.code, "Tfb1");
  EXPECT_EQ(id.name, "Qor FX Face Box");
  // The look's own row, then the rows the subject stage brings.
  EXPECT_EQ(plugin.findParam("Line"), 0);
  EXPECT_EQ(plugin.findParam("Mix"), 1);
  EXPECT_EQ(plugin.findParam("Person"), 2);
  EXPECT_EQ(plugin.findParam("Edge Soft"), 3);
}

// The labelled face of the main person (Wayne, at the front of
// kpa_wayne_turned.jpg), as the photo is stored and at half size between
// grey bars in a 16:9 frame, where the network sees 256 x 144 and the crop
// must be narrower than it is high to stay square in pixels.
TEST_F(FacePlugin, FindsAndBoxesTheLabelledFace) {
  const fxmedia::Image photo = loadFixture("kpa_wayne_turned.jpg");
  ASSERT_EQ(photo.width, 600);
  ASSERT_EQ(photo.height, 800);
  const float label[4] = {166, 265, 56, 56};  // x, y, w, h in pixels from the top-left

  fxmedia::Image half;
  std::string error;
  ASSERT_TRUE(fxmedia::scaleImage(photo, 300, 400, &half, &error)) << error;
  fxmedia::Image wide;
  wide.resize(712, 400);
  std::fill(wide.rgba.begin(), wide.rgba.end(), 128);
  for (int y = 0; y < 400; ++y) std::copy(half.pixel(0, y), half.pixel(0, y) + 300 * 4, wide.pixel(206, y));
  for (size_t i = 3; i < wide.rgba.size(); i += 4) wide.rgba[i] = 255;

  struct Case {
    const char* name;
    const fxmedia::Image* picture;
    float label[4];
  };
  const Case cases[] = {
      {"as stored", &photo, {label[0], label[1], label[2], label[3]}},
      {"half size in a 16:9 frame", &wide, {206 + label[0] / 2, label[1] / 2, label[2] / 2, label[3] / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fxmedia::Image& picture = *c.picture;
    instance.destroy();
    frame.release();
    open(picture.width, picture.height);
    show(picture);
    float want[4];
    labelToFrame(c.label, picture.width, picture.height, want);

    Received r;
    const float overlap = untilFaceOverlaps(want, &r);
    std::printf("%s: eased face %.3f %.3f %.3f %.3f, labelled %.3f %.3f %.3f %.3f, IoU %.3f\n", c.name,
                r.face[0], r.face[1], r.face[2], r.face[3], want[0], want[1], want[2], want[3], overlap);
    EXPECT_GE(overlap, 0.5f);
    EXPECT_EQ(r.hasPerson, 1.0f);

    // The box is drawn over the picture: its outline in green, the picture
    // inside it.
    const std::vector<float> pixels = frame.readBackFloat();
    auto at = [&](float u, float v) {
      const int x = static_cast<int>(u * picture.width), y = static_cast<int>(v * picture.height);
      return &pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
    };
    const float* edge = at(r.face[0], (r.face[1] + r.face[3]) / 2);
    EXPECT_EQ(edge[0], 0.0f);
    EXPECT_EQ(edge[1], 1.0f);
    EXPECT_EQ(edge[2], 0.0f);
    const float cu = (r.face[0] + r.face[2]) / 2, cv = (r.face[1] + r.face[3]) / 2;
    const float* centre = at(cu, cv);
    const uint8_t* source = picture.pixel(static_cast<int>(cu * picture.width),
                                          picture.height - 1 - static_cast<int>(cv * picture.height));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], source[k] / 255.0f, 0.01f) << "channel " << k;
  }
}

// Framings where the person fills the frame, the head touches the top, two
// people stand side by side or the face is a close-up, and framings with
// more room: the face is found and then stays found for 20 frames
// (IoU >= 0.5 with a face labelled by hand, tests/fixtures/face/CREDITS.md).
TEST_F(FacePlugin, FindsTheFaceInEveryFraming) {
  for (const fxtest::Framing& f : fxtest::labelledFramings()) {
    SCOPED_TRACE(f.name);
    fxmedia::Image photo;
    std::string error;
    ASSERT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/" + f.file, &photo, &error))
        << error;
    const fxmedia::Image picture = f.w > 0 ? window(photo, f.x, f.y, f.w, f.h) : window(photo, 0, 0, photo.width, photo.height);
    std::vector<float> wants;
    for (const auto& face : f.faces) {
      const float moved[4] = {face[0] - f.x, face[1] - f.y, face[2], face[3]};
      float want[4];
      labelToFrame(moved, picture.width, picture.height, want);
      wants.insert(wants.end(), want, want + 4);
    }
    instance.destroy();
    frame.release();
    open(picture.width, picture.height);
    show(picture);
    Received r;
    int first = 0;
    const float overlap =
        untilAnyFaceOverlaps(wants.data(), static_cast<int>(f.faces.size()), &r, 20, &first);
    std::printf("%-40s kept from host frame %3d on, IoU %.3f, face %.3f %.3f %.3f %.3f\n", f.name, first,
                overlap, r.face[0], r.face[1], r.face[2], r.face[3]);
    EXPECT_GE(overlap, 0.5f);
  }
}

// The picture moves under a fixed frame, further than the face crop is wide:
// the face is found again at each place only if the crop follows the head.
TEST_F(FacePlugin, CropFollowsTheHeadAsThePictureMoves) {
  const fxmedia::Image picture = loadFixture("kpa_wayne_turned.jpg");
  ASSERT_GT(picture.width, 0);
  const float label[4] = {166, 265, 56, 56};  // Wayne's face in the whole picture
  const int w = 300, h = 400;
  open(w, h);
  struct Place {
    int x, y;  // top-left of the frame in the picture
  };
  const Place clip[] = {{0, 200}, {40, 200}, {80, 180}, {120, 160}, {120, 230}, {60, 240}, {0, 200}};
  float minOverlap = 1.0f;
  for (const Place& p : clip) {
    SCOPED_TRACE(testing::Message() << "frame at " << p.x << ", " << p.y);
    show(window(picture, p.x, p.y, w, h));
    const float moved[4] = {label[0] - p.x, label[1] - p.y, label[2], label[3]};
    float want[4];
    labelToFrame(moved, w, h, want);
    Received r;
    const float overlap = untilFaceOverlaps(want, &r);
    EXPECT_GE(overlap, 0.5f);
    minOverlap = std::min(minOverlap, overlap);
  }
  std::printf("moving picture: lowest IoU at a place %.3f\n", minOverlap);
}

}  // namespace
