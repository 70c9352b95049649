// The media library: pixel helpers, reading stills and clips, PNG and MP4
// writing, atomic output and clean failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media.h"
#include "program_paths.h"

namespace {

using fxmedia::Image;
using fxmedia::MediaReader;
using fxmedia::MediaWriter;

// A fresh, empty directory per test.
class MediaDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "fxmedia-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer that
    // ends in a null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A fatal failure in SetUp skips the test body, so no test goes on to build paths from an
    // empty dir.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name.data();
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Names come in whatever order readdir gives them, so tests that expect more than one entry sort
  // the list before comparing. Hidden files are listed too; a directory that cannot be opened
  // gives an empty list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  void writeBytes(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the caller opens it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  std::string dir;
};

// True for directories as well as files, since only the success of stat counts.
bool exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

// Each channel depends on position in its own way, so swapped rows, columns or channels show up.
// At 5 x 3 nothing wraps: red reaches 160 and alpha runs from 255 down to 255 - 120 - 2 = 133.
// From x = 7 on red wraps (280 becomes 24), which larger pictures here do not mind.
Image pattern(int w, int h) {
  Image im;
  im.resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = im.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = static_cast<uint8_t>((x + y) * 17);
      p[3] = static_cast<uint8_t>(255 - x * 30 - y);
    }
  return im;
}

Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image im;
  im.resize(w, h);
  for (size_t i = 0; i < im.rgba.size(); i += 4) {
    im.rgba[i] = r;
    im.rgba[i + 1] = g;
    im.rgba[i + 2] = b;
    im.rgba[i + 3] = a;
  }
  return im;
}

// Mean of one channel over the picture.
double mean(const Image& im, int channel) {
  double sum = 0;
  // Starting at the channel's own offset and stepping by four stays on that channel. The divisor
  // is the number of pixels, so the picture must not be empty.
  for (size_t i = channel; i < im.rgba.size(); i += 4) sum += im.rgba[i];
  return sum / (static_cast<double>(im.width) * im.height);
}

TEST(PixelHelpers, PremultiplyAndBack) {
  struct Case {
    uint8_t straight[4];
    uint8_t premultiplied[4];
    uint8_t back[4];  // after un-premultiplying the premultiplied value
  };
  // The third row shows the rounding and its loss: 128 x 128 / 255 = 64.25 gives 64, and 64 x 255
  // / 128 = 127.5 goes back up to 128. The blue 1 becomes 0.502, stored as 1, and returns as 1.99,
  // stored as 2.
  const Case cases[] = {
      {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque: unchanged
      {{200, 100, 50, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},                  // transparent: black
      {{255, 128, 1, 128}, {128, 64, 1, 128}, {255, 128, 2, 128}},      // rounds to nearest
      {{255, 255, 255, 1}, {1, 1, 1, 1}, {255, 255, 255, 1}},
  };
  for (const Case& c : cases) {
    Image im = solid(1, 1, c.straight[0], c.straight[1], c.straight[2], c.straight[3]);
    fxmedia::premultiply(&im);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(im.rgba[i], c.premultiplied[i]) << "channel " << i;
    // Works on the result of the step above, not on the expected values, so a wrong premultiply
    // can fail both checks.
    fxmedia::unpremultiply(&im);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(im.rgba[i], c.back[i]) << "channel " << i;
  }
  // A premultiplied colour above its alpha (invalid) saturates instead of wrapping.
  Image bad = solid(1, 1, 200, 10, 0, 100);
  // 200 x 255 / 100 = 510 is capped at 255, while 10 x 255 / 100 = 25.5 is in range and rounds to
  // 26.
  fxmedia::unpremultiply(&bad);
  EXPECT_EQ(bad.rgba[0], 255);
  EXPECT_EQ(bad.rgba[1], 26);
}

TEST(PixelHelpers, FlipRowsReversesRowsOfOddAndEvenHeights) {
  // Height 1 has nothing to swap and 3 has a middle row that must stay where it is; 2 and 4 swap
  // every row.
  for (int h : {1, 2, 3, 4}) {
    Image im = pattern(3, h), flipped = im;
    fxmedia::flipRows(&flipped);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(flipped.pixel(x, y)[c], im.pixel(x, h - 1 - y)[c]) << "height " << h;
  }
}

TEST(PixelHelpers, ScaleKeepsAFlatColourAndRefusesEmptySizes) {
  // 10 x 6 to 4 x 3 shrinks by 2.5 across and 2 down, so the shape need not be kept. Blending
  // equal pixels must give the same colour, give or take one level of rounding.
  Image in = solid(10, 6, 30, 140, 220, 255), out;
  std::string error;
  ASSERT_TRUE(fxmedia::scaleImage(in, 4, 3, &out, &error)) << error;
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);
  EXPECT_NEAR(mean(out, 0), 30, 1);
  EXPECT_NEAR(mean(out, 1), 140, 1);
  EXPECT_NEAR(mean(out, 2), 220, 1);
  EXPECT_FALSE(fxmedia::scaleImage(in, 0, 3, &out, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(MediaDir, PngKeepsEveryPixelAndStraightAlpha) {
  const Image in = pattern(5, 3);  // odd sizes, alpha varying per pixel
  std::string error;
  ASSERT_TRUE(fxmedia::writePng(path("p.png"), in, &error)) << error;
  MediaReader reader;
  ASSERT_TRUE(reader.open(path("p.png"), &error)) << error;
  EXPECT_TRUE(reader.isStill());
  // A still has no rate of its own; the reader reports 30 for it.
  EXPECT_EQ(reader.frameRate(), 30.0);
  EXPECT_EQ(reader.width(), 5);
  EXPECT_EQ(reader.height(), 3);
  Image out;
  ASSERT_EQ(reader.read(&out, &error), MediaReader::Read::Frame) << error;
  EXPECT_EQ(out.rgba, in.rgba);  // top row first, same bytes
  // A still is a single frame: the second read reports the end instead of repeating the picture.
  EXPECT_EQ(reader.read(&out, &error), MediaReader::Read::End);
  EXPECT_EQ(files(), std::vector<std::string>{"p.png"});  // no temporary file left
}

TEST_F(MediaDir, StillNamesAreNotSequencePatterns) {
  // These names hold a percent sign or a printf-style number field. They must be opened literally,
  // not expanded into numbered names such as frame000.png.
  for (const char* name : {"100%.png", "frame%03d.png", "a%d.png"}) {
    std::string error;
    ASSERT_TRUE(fxmedia::writePng(path(name), pattern(4, 4), &error)) << error;
    Image im;
    EXPECT_TRUE(fxmedia::readImage(path(name), &im, &error)) << name << ": " << error;
    EXPECT_EQ(im.width, 4) << name;
  }
}

TEST(MediaReader, ReadsSampleStillsAsOpaqueOrAlphaPictures) {
  struct Case {
    const char* file;
    int width, height;
    bool hasTransparency;
  };
  const Case cases[] = {
      {"samples/person/mpl_grace_hopper.jpg", 512, 600, false},  // full-range YUV JPEG
      {"samples/person/skimage_astronaut.png", 512, 512, false},  // RGB PNG
      {"samples/alpha/wesaturate_tulips_rgba.png", 500, 500, true},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(FX_SOURCE_DIR) + "/" + c.file;
    MediaReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(file, &error)) << error;
    EXPECT_TRUE(reader.isStill()) << c.file;
    Image im;
    ASSERT_EQ(reader.read(&im, &error), MediaReader::Read::Frame) << error;
    EXPECT_EQ(im.width, c.width) << c.file;
    EXPECT_EQ(im.height, c.height) << c.file;
    // An opaque picture has a mean alpha of exactly 255, so falling below 254.5 takes real
    // transparency.
    EXPECT_EQ(mean(im, 3) < 254.5, c.hasTransparency) << c.file;
    // Real photos: neither black nor washed out.
    EXPECT_GT(mean(im, 1), 20) << c.file;
    EXPECT_LT(mean(im, 1), 235) << c.file;
  }
}

TEST(MediaReader, ReadsSampleClipsFrameByFrameAtTheirRate) {
  struct Case {
    const char* file;
    int width, height;
    double fps;
    int minFrames, maxFrames;
  };
  const Case cases[] = {
      {"samples/video/kpa_movie.avi", 160, 120, 15.0, 60, 72},  // MJPEG: a video, not a still
      {"samples/video/mecavideo_g1.avi", 400, 300, 25.0, 14, 18},
  };
  for (const Case& c : cases) {
    MediaReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(std::string(FX_SOURCE_DIR) + "/" + c.file, &error)) << error;
    EXPECT_FALSE(reader.isStill()) << c.file;
    EXPECT_NEAR(reader.frameRate(), c.fps, 0.01) << c.file;  // AVI stores whole microseconds
    EXPECT_GE(reader.frameCountHint(), c.minFrames) << c.file;
    Image im;
    int frames = 0;
    // Declared outside the loop because both End and Error stop it, and the check after it must
    // tell a finished clip from one that broke off.
    MediaReader::Read r;
    while ((r = reader.read(&im, &error)) == MediaReader::Read::Frame) {
      ASSERT_EQ(im.width, c.width);
      ASSERT_EQ(im.height, c.height);
      ++frames;
    }
    EXPECT_EQ(r, MediaReader::Read::End) << error;
    EXPECT_GE(frames, c.minFrames) << c.file;
    EXPECT_LE(frames, c.maxFrames) << c.file;
  }
}

TEST_F(MediaDir, Mp4KeepsFramesRateAndColours) {
  struct Case {
    int width, height;  // written
    int expectWidth, expectHeight;
    double fps;
  };
  const Case cases[] = {
      {32, 24, 32, 24, 12.0},
      {33, 25, 32, 24, 25.0},  // odd sizes go down to even ones
      {1, 1, 2, 2, 30.0},      // the smallest frame H.264 takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Every case writes the same name, so from the second case on finish also has to replace an
    // existing file.
    const std::string file = path("clip.mp4");
    MediaWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(file, c.width, c.height, c.fps, &error)) << error;
    const int kFrames = 7;
    for (int i = 0; i < kFrames; ++i) {
      // Frames have the size given to open, 33 x 25 for example, not the even size that is stored.
      // Red climbs 20, 50, ... 200, one step per frame.
      Image frame = solid(c.width, c.height, static_cast<uint8_t>(20 + i * 30), 128, 200);
      ASSERT_TRUE(writer.write(frame, &error)) << error;
    }
    ASSERT_TRUE(writer.finish(&error)) << error;
    EXPECT_EQ(files(), std::vector<std::string>{"clip.mp4"});

    MediaReader reader;
    ASSERT_TRUE(reader.open(file, &error)) << error;
    EXPECT_FALSE(reader.isStill());
    EXPECT_NEAR(reader.frameRate(), c.fps, 1e-6);
    Image im;
    int i = 0;
    while (reader.read(&im, &error) == MediaReader::Read::Frame) {
      EXPECT_EQ(im.width, c.expectWidth);
      EXPECT_EQ(im.height, c.expectHeight);
      // H.264 is lossy, hence the margin of 6. Neighbouring frames are 30 apart, so a lost,
      // repeated or swapped frame still fails.
      EXPECT_NEAR(mean(im, 0), 20 + i * 30, 6) << "frame " << i;
      EXPECT_NEAR(mean(im, 1), 128, 6) << "frame " << i;
      EXPECT_NEAR(mean(im, 2), 200, 6) << "frame " << i;
      EXPECT_EQ(mean(im, 3), 255);
      ++i;
    }
    // The loop also stops on a read error; the count catches a clip that ends early.
    EXPECT_EQ(i, kFrames);
  }
}

TEST_F(MediaDir, Mp4CompositesAlphaOverBlack) {
  MediaWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path("a.mp4"), 16, 16, 30, &error)) << error;
  ASSERT_TRUE(writer.write(solid(16, 16, 240, 240, 240, 64), &error)) << error;
  ASSERT_TRUE(writer.finish(&error)) << error;
  Image im;
  ASSERT_TRUE(fxmedia::readImage(path("a.mp4"), &im, &error)) << error;
  // 240 x 64 / 255 is about 60; alpha simply dropped would leave 240.
  EXPECT_NEAR(mean(im, 0), 240 * 64 / 255.0, 6);
}

TEST_F(MediaDir, AbandonedOrFailedOutputLeavesNothingAndKeepsTheOldFile) {
  // An unfinished writer (destroyed, or abandoned after frames) removes its
  // temporary file and leaves an existing target untouched.
  writeBytes("old.mp4", "previous");
  writeBytes("old.png", "previous");
  for (const char* name : {"old.mp4", "old.png", "new.mp4", "new.png"}) {
    SCOPED_TRACE(name);
    {
      // The inner block ends without finish, so the destructor has run before the directory is
      // listed below.
      MediaWriter writer;
      std::string error;
      ASSERT_TRUE(writer.open(path(name), 8, 8, 30, &error)) << error;
      ASSERT_TRUE(writer.write(solid(8, 8, 1, 2, 3), &error)) << error;
      // Three entries even when the target is an old file: frames go to a separate file in the
      // same directory, not into the target.
      EXPECT_EQ(files().size(), 3u);  // the two old files and a temporary one
    }
    std::vector<std::string> left = files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.mp4", "old.png"}));
  }
  std::ifstream in(path("old.mp4"));
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "previous");

  // Finishing with no frames fails and leaves nothing either.
  MediaWriter empty;
  std::string error;
  ASSERT_TRUE(empty.open(path("none.png"), 8, 8, 30, &error)) << error;
  // Nothing was written, so there is no picture to put under the final name.
  EXPECT_FALSE(empty.finish(&error));
  EXPECT_NE(error.find("no frames"), std::string::npos) << error;
  EXPECT_FALSE(exists(path("none.png")));

  // A frame of the wrong size is refused and ends the output.
  MediaWriter wrong;
  ASSERT_TRUE(wrong.open(path("wrong.mp4"), 8, 8, 30, &error)) << error;
  // 9 x 8 does not match the 8 x 8 given to open. The failure sticks, so finish fails too.
  EXPECT_FALSE(wrong.write(solid(9, 8, 1, 2, 3), &error));
  EXPECT_FALSE(wrong.finish(&error));
  EXPECT_FALSE(exists(path("wrong.mp4")));
  // Both writers are still alive here, so their temporary files must have gone when they failed,
  // not when they are destroyed.
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(MediaDir, UnwritableOutputsFailAtOpen) {
  // A regular file used as a parent folder, and below it a folder that already has the name of an
  // output.
  writeBytes("plain-file", "x");
  ASSERT_EQ(mkdir(path("a-directory.png").c_str(), 0755), 0);
  struct Case {
    std::string target;
    const char* expect;  // in the message
  };
  const Case cases[] = {
      {path("missing-dir/out.png"), "No such file or directory"},
      {path("plain-file/out.mp4"), "Not a directory"},
      {path("a-directory.png"), "is a directory"},
      {path("out.gif"), "unsupported output format"},
      {path("out"), "unsupported output format"},
  };
  for (const Case& c : cases) {
    MediaWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(c.target, 8, 8, 30, &error)) << c.target;
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.target << ": " << error;
    // After a failed open, write and finish must simply return false, so a caller that carries on
    // gets no output and no crash.
    EXPECT_FALSE(writer.write(solid(8, 8, 0, 0, 0), &error));
    EXPECT_FALSE(writer.finish(&error));
  }
  std::vector<std::string> left = files();
  std::sort(left.begin(), left.end());
  // Only the two entries made above remain: no missing folder was created and no empty output or
  // temporary file was left.
  EXPECT_EQ(left, (std::vector<std::string>{"a-directory.png", "plain-file"}));
}

TEST_F(MediaDir, BadInputsFailWithAMessage) {
  std::string png;
  {
    std::string error;
    ASSERT_TRUE(fxmedia::writePng(path("good.png"), pattern(40, 30), &error)) << error;
    std::ifstream in(path("good.png"), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  writeBytes("empty.jpg", "");
  writeBytes("text.png", "this is not a picture\n");
  writeBytes("text.mp4", "neither is this a video, though it is long enough to probe\n");
  // The start of this file is a valid PNG and only the rest is cut off, so open has to notice
  // damage beyond the header.
  writeBytes("half.png", png.substr(0, png.size() / 2));
  // The first 8 bytes are just the PNG signature, with no chunk after it.
  writeBytes("header-only.png", png.substr(0, 8));
  ASSERT_EQ(mkdir(path("folder.png").c_str(), 0755), 0);
  const char* cases[] = {"missing.png", "empty.jpg",       "text.png",  "text.mp4",
                         "half.png",    "header-only.png", "folder.png"};
  for (const char* name : cases) {
    MediaReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path(name), &error)) << name;
    // The message must hold the full path, so that a user with several inputs can tell which one
    // failed.
    EXPECT_NE(error.find(path(name)), std::string::npos) << name << ": " << error;
    Image im;
    // Reading after a failed open gives Error, not End, so a read loop cannot mistake a bad file
    // for an empty clip.
    EXPECT_EQ(reader.read(&im, &error), MediaReader::Read::Error) << name;
  }
}

}  // namespace
