// "AI Person" at stage distance through plugMain, on the photos of
// tests/fixtures/stage: whole bodies and groups drawn whole, nothing drawn
// where nobody is, and the drawing easing out when the people leave and in
// when they come back. Cells are the ASCII look's at its default size
// (cell_grid.h); the figures are taken a second after the record first says
// someone is there (bench/subject/stage_eval measures at a second from the
// start).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cell_grid.h"
#include "e2e_support.h"
#include "hosted_plugin_test.h"
#include "program_paths.h"

namespace {

// Real seconds per host frame: frames come at most as fast as a live host
// sends them (30 a second), so the analysis worker sees what it would see on
// stage; the sanitizer builds run the networks several times slower, and
// their host slows down with them.
#ifdef FX_SANITIZER_BUILD
constexpr double kRealSecondsPerFrame = 6.0 / 30.0;
#else
constexpr double kRealSecondsPerFrame = 1.0 / 30.0;
#endif

std::string stagePath(const std::string& name) {
  return std::string(FX_SOURCE_DIR) + "/tests/fixtures/stage/" + name;
}

double share(const std::vector<bool>& cells) {
  return cells.empty() ? 0.0
                       : static_cast<double>(std::count(cells.begin(), cells.end(), true)) / cells.size();
}

class StageTest : public e2e::HostedPluginTest {
 protected:
  StageTest() : HostedPluginTest(FX_MASK_LOOK_PATH, 20.0) {}
  void TearDown() override {
    session.close();
    HostedPluginTest::TearDown();
  }

  // One host frame 1/30 s after the last, paced in real time.
  bool frame() {
    const auto due = last_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(kRealSecondsPerFrame));
    std::this_thread::sleep_until(due);
    last_ = std::max(due, std::chrono::steady_clock::now() - std::chrono::milliseconds(100));
    clock += 1.0 / 30.0;
    return session.process(clock);
  }

  // Host frames for the given host time; returns the last record.
  e2e::Received run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 30.0 + 0.5); ++i) EXPECT_TRUE(frame());
    return session.received();
  }

  // Host frames until the record says someone is there (at most 10 s), then
  // a second more: what a user sees a second after the person is found. A
  // driver whose first read-backs take long (zink) only delays the start, or
  // stalls the analyses while the drawing eases in: then frames go on until
  // the drawing holds still for a third of a second (at most 3 s more).
  e2e::Received runUntilFound() {
    for (int i = 0; i < 300 && !session.received().hasPerson; ++i) EXPECT_TRUE(frame());
    e2e::Received r = run(1.0);
    for (int still = 0, i = 0; still < 10 && i < 90; ++i) {
      EXPECT_TRUE(frame());
      const e2e::Received next = session.received();
      still = next.mask.values == r.mask.values ? still + 1 : 0;
      r = next;
    }
    return r;
  }

  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();

  e2e::Session session;
};

struct PhotoCase {
  const char* name;
  double minIou;           // cell IoU of the whole picture against the reference
  std::vector<int> whole;  // people (reference labels) of whom at least 80 % of the cells are drawn
};

// Whole bodies at mid distance in portrait and 4:3 frames, groups, people
// cut by the frame's edge and close-ups: each listed person drawn whole, the
// whole picture near the reference.
TEST_F(StageTest, PeopleAreDrawnWhole) {
  const PhotoCase cases[] = {
      {"wayne", 0.8, {1}},              // a man whole at 68 % of the height, one behind a table
      {"pool", 0.65, {1, 2}},           // a man bending over a table, one standing whole behind him
      {"cold_water", 0.85, {1, 2, 3}},  // people wading, 16:9
      {"grand_canyon", 0.9, {1, 2}},    // two people waist up
      {"qt_logo", 0.85, {1, 3}},        // three men close together
      {"anne_helene", 0.75, {1}},       // sitting whole, cut by the left edge
      {"jesper", 0.95, {1}},            // a face filling the frame
      {"pool_turned", 0.65, {1}},       // a man leaning over a table, the photo turned a quarter
  };
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    e2e::Picture picture;
    ASSERT_TRUE(e2e::loadPictureFile(stagePath(std::string(c.name) + ".jpg"), &picture, &error)) << error;
    e2e::Mask reference, people;
    ASSERT_TRUE(e2e::loadPgmFile(stagePath(std::string(c.name) + ".ref_mask.pgm"), &reference, &error)) << error;
    ASSERT_TRUE(e2e::loadPgmFile(stagePath(std::string(c.name) + ".ref_people.pgm"), &people, &error)) << error;
    ASSERT_TRUE(session.open(plugin, picture, "AI Person", &error)) << error;
    const e2e::Received r = runUntilFound();
    const e2e::CellGrid grid = e2e::cellGrid(picture.width, picture.height);
    const std::vector<bool> drawn = e2e::drawnCells(grid, r.mask);
    const std::vector<bool> wanted = e2e::drawnCells(grid, reference);
    const std::vector<int> labels = e2e::cellLabels(grid, people);
    EXPECT_TRUE(r.hasPerson);
    EXPECT_GE(e2e::cellIou(drawn, wanted), c.minIou);
    for (int k : c.whole) {
      int cells = 0, hit = 0;
      for (size_t i = 0; i < labels.size(); ++i) {
        cells += labels[i] == k;
        hit += labels[i] == k && drawn[i];
      }
      ASSERT_GT(cells, 0) << "person " << k;
      EXPECT_GE(static_cast<double>(hit) / cells, 0.8) << "person " << k;
    }
    session.close();
  }
}

// Empty scenes the segmentation alone draws large parts of (the rock face
// about 45 %), a dog facing the camera, whom the pose detector takes for a
// person on the whole frame (0.7 to 0.8) until its second look on the crop
// turns the dog down, and a room whose red armchair passes the look (0.87)
// but whose crop the segmentation sees as no body, a canyon's edge and an
// aquarium the detector half believes in (0.5 to 0.6), and a rabbit close to
// the camera whose face the face search takes for a close-up's: after a
// second nothing is drawn and the record says nobody.
TEST_F(StageTest, NothingIsDrawnWhereNobodyIs) {
  for (const char* name : {"skagen", "rocks_sea", "dog", "room", "canyon_edge", "aquarium", "rabbit"}) {
    SCOPED_TRACE(name);
    std::string error;
    e2e::Picture picture;
    ASSERT_TRUE(e2e::loadPictureFile(stagePath(std::string(name) + ".jpg"), &picture, &error)) << error;
    ASSERT_TRUE(session.open(plugin, picture, "AI Person", &error)) << error;
    const e2e::Received r = run(2.0);
    const e2e::CellGrid grid = e2e::cellGrid(picture.width, picture.height);
    EXPECT_LE(share(e2e::drawnCells(grid, r.mask)), 0.02);
    EXPECT_FALSE(r.hasPerson);
    session.close();
  }
}

// A close-up, then an empty rock face the segmentation alone draws about
// half of, then the close-up again (all 320 x 320). Nobody is dropped at
// once: for a second and more the decision holds (what the segmentation
// finds is drawn, as for a performer who turned away), then the drawing goes
// out over several frames, not at once. Coming back, the person is drawn
// again within half a second.
TEST_F(StageTest, LeavingEasesOutAndComingBackIsQuick) {
  std::string error;
  e2e::Picture person, empty;
  ASSERT_TRUE(e2e::loadPictureFile(stagePath("jesper.jpg"), &person, &error)) << error;
  ASSERT_TRUE(e2e::loadPictureFile(stagePath("rocks_sea.jpg"), &empty, &error)) << error;
  ASSERT_EQ(person.width, empty.width);
  ASSERT_EQ(person.height, empty.height);
  ASSERT_TRUE(session.open(plugin, person, "AI Person", &error)) << error;
  const e2e::CellGrid grid = e2e::cellGrid(person.width, person.height);
  const double full = share(e2e::drawnCells(grid, runUntilFound().mask));
  ASSERT_GT(full, 0.5);

  session.show(empty);
  std::vector<double> shares;
  for (int i = 0; i < 90; ++i) {  // 3 s
    ASSERT_TRUE(frame());
    shares.push_back(share(e2e::drawnCells(grid, session.received().mask)));
  }
  const double held = *std::max_element(shares.begin() + 20, shares.begin() + 40);
  EXPECT_GT(held, 0.1) << "dropped before the hold was over";
  int between = 0;
  for (size_t i = 41; i < shares.size(); ++i) {
    EXPECT_LE(shares[i], shares[i - 1] + 0.02) << "frame " << i;  // it only goes out
    between += shares[i] > 0.01 && shares[i] < 0.8 * held;
  }
  EXPECT_GE(between, 3) << "the drawing cut out at once";
  EXPECT_LE(shares.back(), 0.02);
  EXPECT_FALSE(session.received().hasPerson);

  session.show(person);
  int frames = 0;
  for (; frames < 60; ++frames) {
    ASSERT_TRUE(frame());
    if (share(e2e::drawnCells(grid, session.received().mask)) > 0.5 * full) break;
  }
  EXPECT_LE(frames, 15) << "not back within half a second";
}

}  // namespace
