// qorfx-render run as a program, the way the demo and users run it: renders
// of a still and a clip, and clean failures (exit code, message, no output).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media.h"
#include "program_paths.h"

extern char** environ;

namespace {

using fxmedia::Image;
using fxmedia::MediaReader;

const std::string kTool = std::string(FX_BINARY_DIR) + "/tools/render/qorfx-render";
const std::string kSheetTool = std::string(FX_BINARY_DIR) + "/tools/render/qorfx-sheet";

struct Result {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs a tool with the arguments; output captured through a file.
Result runTool(const std::string& tool, const std::vector<std::string>& args,
               const std::string& logFile) {
  std::vector<std::string> all = {tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Result result;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(logFile);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qorfx-render-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name.data();
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  Result run(const std::vector<std::string>& args) const {
    return runTool(kTool, args, path("log.txt"));
  }

  // Names in out/: the outputs and anything left behind.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path("out").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A 64 x 48 picture: a bright figure on a dark ground, half transparent at the left.
  std::string makeStill() const {
    Image im;
    im.resize(64, 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = im.pixel(x, y);
        const bool figure = (x - 32) * (x - 32) + (y - 24) * (y - 24) < 15 * 15;
        p[0] = figure ? 230 : 30;
        p[1] = static_cast<uint8_t>(figure ? 200 : y * 5);  // tells top from bottom
        p[2] = static_cast<uint8_t>(x * 4);
        p[3] = x < 8 ? 128 : 255;
      }
    std::string error;
    EXPECT_TRUE(fxmedia::writePng(path("still.png"), im, &error)) << error;
    return path("still.png");
  }

  // A clip of `frames` frames at 10 fps, 32 x 24, a square moving right.
  std::string makeClip(int frames) const {
    fxmedia::MediaWriter writer;
    std::string error;
    EXPECT_TRUE(writer.open(path("clip.mp4"), 32, 24, 10.0, &error)) << error;
    Image im;
    for (int i = 0; i < frames; ++i) {
      im.resize(32, 24);
      for (int y = 8; y < 16; ++y)
        for (int x = 4 * i; x < 4 * i + 8 && x < 32; ++x) {
          uint8_t* p = im.pixel(x, y);
          p[0] = p[1] = p[2] = 220;
        }
      for (size_t k = 3; k < im.rgba.size(); k += 4) im.rgba[k] = 255;
      EXPECT_TRUE(writer.write(im, &error)) << error;
    }
    EXPECT_TRUE(writer.finish(&error)) << error;
    return path("clip.mp4");
  }

  std::string dir;
};

struct Counted {
  int width = 0, height = 0, frames = 0;
  double fps = 0;
  bool still = false;
};

Counted count(const std::string& file) {
  Counted c;
  MediaReader reader;
  std::string error;
  if (!reader.open(file, &error)) {
    ADD_FAILURE() << error;
    return c;
  }
  c.width = reader.width();
  c.height = reader.height();
  c.fps = reader.frameRate();
  c.still = reader.isStill();
  Image im;
  while (reader.read(&im, &error) == MediaReader::Read::Frame) ++c.frames;
  return c;
}

TEST_F(RenderTool, RendersAStillAndAClipToPngAndMp4) {
  const std::string still = makeStill(), clip = makeClip(5);
  const std::vector<std::string> whole = {"--set", "Person=Whole Frame"};
  struct Case {
    std::vector<std::string> args;
    const char* output;
    Counted expect;
  };
  const Case cases[] = {
      // A still renders --frames times; PNG keeps the last render.
      {{"--frames", "3", "--set", "Ink=Green", still}, "a.png", {64, 48, 1, 30.0, true}},
      // Written as MP4, a still keeps every render, at 30 fps.
      {{"--frames", "4", "--set", "Paper=Transparent", still}, "b.mp4", {64, 48, 4, 30.0, false}},
      // A clip keeps its frame count and rate.
      {{"--set", "Columns=0.6", clip}, "c.mp4", {32, 24, 5, 10.0, false}},
      // --size, with the aspect kept for a 0 side; a clip into a PNG keeps its last frame.
      {{"--size", "48x0", clip}, "d.png", {48, 36, 1, 30.0, true}},
      {{"--size", "40x30", "--realtime", "--frames", "3", still}, "e.png", {40, 30, 1, 30.0, true}},
      // A lead-in plays the clip to the plug-in first; only the clip's own frames are written.
      {{"--lead-in", "1", clip}, "f.mp4", {32, 24, 5, 10.0, false}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::vector<std::string> args = whole;
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path("out/") + c.output);
    Result r = run(args);
    ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.output;
    // Not a terminal: one summary line, no bar.
    EXPECT_NE(r.output.find("frames in"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
    Counted got = count(path("out/") + c.output);
    EXPECT_EQ(got.width, c.expect.width) << c.output;
    EXPECT_EQ(got.height, c.expect.height) << c.output;
    EXPECT_EQ(got.frames, c.expect.frames) << c.output;
    EXPECT_NEAR(got.fps, c.expect.fps, 1e-6) << c.output;
    EXPECT_EQ(got.still, c.expect.still) << c.output;
    expected.push_back(c.output);
  }
  EXPECT_EQ(outputs(), expected);  // and no temporary files
}

// With "Mix" at 0 the plug-in copies its input: what comes out must be the
// picture that went in, upright, with its colours and straight alpha, and a
// clip's frames in their order.
TEST_F(RenderTool, MixZeroGivesBackTheInput) {
  const std::string still = makeStill();
  Result r = run({"--frames", "2", "--set", "Mix=0", still, path("out/copy.png")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Image in, out;
  std::string error;
  ASSERT_TRUE(fxmedia::readImage(still, &in, &error)) << error;
  ASSERT_TRUE(fxmedia::readImage(path("out/copy.png"), &out, &error)) << error;
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  int worst = 0;
  for (size_t i = 0; i < in.rgba.size(); ++i) {
    // Alpha 128 colours pass through premultiplied 8-bit storage: +-1.
    const int tolerance = in.rgba[i - i % 4 + 3] == 255 ? 0 : 1;
    const int diff = std::abs(in.rgba[i] - out.rgba[i]);
    worst = std::max(worst, diff - tolerance);
  }
  EXPECT_LE(worst, 0);

  // A clip's frames in their order, and the same with a lead-in (longer than
  // the clip: it plays forth and back first, unwritten, and the frames
  // written still begin with the first).
  const std::string clip = makeClip(4);
  for (const char* leadIn : {"0", "1"}) {
    SCOPED_TRACE(std::string("lead-in ") + leadIn);
    r = run({"--set", "Mix=0", "--lead-in", leadIn, clip, path("out/copy.mp4")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    MediaReader reader;
    ASSERT_TRUE(reader.open(path("out/copy.mp4"), &error)) << error;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(reader.read(&out, &error), MediaReader::Read::Frame) << error;
      // The bright square of frame i sits at x = 4i .. 4i + 7, rows 8 .. 15.
      EXPECT_GT(out.pixel(4 * i + 4, 12)[1], 180) << "frame " << i;
      EXPECT_LT(out.pixel(4 * i + 4, 4)[1], 40) << "frame " << i;
      EXPECT_LT(out.pixel((4 * i + 20) % 32, 12)[1], 40) << "frame " << i;
    }
    EXPECT_EQ(reader.read(&out, &error), MediaReader::Read::End);
  }
}

// Frames follow the time the render tool sends the plug-in (function 20),
// 1/30 s per render of a still, whatever the machine's speed. The look's flicker is renewed 8 times a second, so
// the 1st to 4th renders (0 to 0.1 s) look alike and the 5th (0.133 s)
// differs; run twice, a render gives the same bytes.
TEST_F(RenderTool, FramesFollowTheSimulatedClock) {
  const std::string still = makeStill();
  auto render = [&](int frames, const std::string& name) {
    const std::string out = path("out/" + name);
    Result r = run({"--frames", std::to_string(frames), "--size", "192x144", "--set", "Flicker=1",
                    "--set", "Columns=0", "--set", "Person=Whole Frame", still, out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string first = render(1, "f1.png"), fourth = render(4, "f4.png"),
                    fifth = render(5, "f5.png"), fifthAgain = render(5, "f5b.png");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == fourth);
  EXPECT_FALSE(first == fifth);
  EXPECT_TRUE(fifth == fifthAgain);
}

TEST_F(RenderTool, BadInputsFailCleanly) {
  const std::string still = makeStill();
  std::ofstream(path("notes.png")) << "not a picture at all\n";
  struct Case {
    std::vector<std::string> args;  // the output is added when given
    const char* output;
    int exitCode;
    std::vector<std::string> inMessage;
  };
  const Case cases[] = {
      {{path("missing.png")}, "a.png", 1, {"missing.png", "No such file"}},
      {{path("notes.png")}, "a.png", 1, {"notes.png"}},
      {{path("out")}, "a.png", 1, {"is a directory"}},
      {{"--set", "Colour=Green", still}, "a.png", 2, {"unknown parameter \"Colour\"", "\"Ink\""}},
      {{"--set", "Ink=Purple", still}, "a.png", 2, {"unknown option \"Purple\"", "\"Amber\""}},
      {{"--set", "Columns=3", still}, "a.png", 2, {"from 0 to 1"}},
      {{still}, "missing-dir/a.png", 1, {"missing-dir/a.png", "No such file"}},
      {{still}, "a.gif", 1, {"unsupported output format"}},
      {{"--plugin", path("no-such-plugin.so"), still}, "a.png", 1, {"cannot load the plug-in"}},
      {{"--frames", "0", still}, "a.png", 2, {"--frames", "usage:"}},
      {{still}, nullptr, 2, {"needs an INPUT and an OUTPUT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.output) args.push_back(path("out/") + c.output);
    Result r = run(args);
    const std::string label = c.output ? c.output : "(none)";
    EXPECT_EQ(r.exitCode, c.exitCode) << label << ": " << r.output;
    for (const std::string& part : c.inMessage)
      EXPECT_NE(r.output.find(part), std::string::npos) << "wanted \"" << part << "\" in: " << r.output;
    EXPECT_EQ(r.output.find("frames in"), std::string::npos) << r.output;
    EXPECT_TRUE(outputs().empty()) << label << " left a file";
  }
}

TEST_F(RenderTool, AnExistingOutputSurvivesAFailedRender) {
  std::ofstream(path("out/keep.png")) << "earlier result";
  Result r = run({path("missing.png"), path("out/keep.png")});
  EXPECT_EQ(r.exitCode, 1);
  r = run({"--set", "Ink=Nope", makeStill(), path("out/keep.png")});
  EXPECT_EQ(r.exitCode, 2);
  std::ifstream in(path("out/keep.png"));
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "earlier result");
  EXPECT_EQ(outputs(), std::vector<std::string>{"keep.png"});
}

// The contact sheet: a grid of cells as tall as asked, each picture fitted
// in; a file it cannot read fails the sheet without leaving one.
TEST_F(RenderTool, ContactSheetLaysOutRowsOfPictures) {
  const std::string still = makeStill(), clip = makeClip(3);
  Result r = runTool(kSheetTool,
                     {path("out/sheet.png"), "--height", "32", "--row", still, clip, "--row", clip},
                     path("log.txt"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Counted sheet = count(path("out/sheet.png"));
  // Cells 43 wide (64 x 48 and 32 x 24 both fit as 43 x 32), gaps of 10,
  // 22 rows of caption above each row of pictures.
  EXPECT_EQ(sheet.width, 10 + 2 * (43 + 10));
  EXPECT_EQ(sheet.height, 10 + 2 * (22 + 32 + 10));

  r = runTool(kSheetTool, {path("out/bad.png"), "--row", still, path("missing.png")},
              path("log.txt"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("missing.png"), std::string::npos) << r.output;
  EXPECT_EQ(outputs(), std::vector<std::string>{"sheet.png"});
}

// Stopped with Ctrl-C (SIGINT) or SIGTERM part-way, a render removes its
// unfinished output and says so.
TEST_F(RenderTool, InterruptedRenderLeavesNothing) {
  const std::string still = makeStill();
  for (int sig : {SIGINT, SIGTERM}) {
    std::vector<std::string> all = {kTool, "--frames", "100000", still, path("out/long.mp4")};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, path("log.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait (at most a minute) until the temporary output exists: frames are being written.
    bool writing = false;
    for (int i = 0; i < 600 && !writing; ++i) {
      writing = !outputs().empty();
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(writing);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 130) << "signal " << sig;
    std::ifstream in(path("log.txt"));
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("interrupted"), std::string::npos) << log;
    EXPECT_TRUE(outputs().empty()) << "signal " << sig;
  }
}

}  // namespace
