// The stage-distance fixtures (tests/fixtures/stage, made by
// tools/stagefixtures/make_fixtures.sh) hang together: every picture and clip
// frame with people has a reference mask and a person label map on the grid
// of the reduced frame the plug-in makes of it, the labels mark exactly the
// mask's person pixels and number the persons from 1 without a gap, and every
// file is credited.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "media.h"
#include "program_paths.h"
#include "subject/subject.h"

namespace {

const std::string kDir = std::string(FX_SOURCE_DIR) + "/tests/fixtures/stage/";

bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

std::vector<std::string> media() {
  std::vector<std::string> files;
  if (DIR* d = opendir(kDir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      const std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : "";
      if (ext == ".jpg" || ext == ".avi") files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Checks one reference pair against the picture's size; returns its persons.
int checkReference(const std::string& stem, int width, int height) {
  SCOPED_TRACE(stem);
  std::string error;
  e2e::Mask mask, people;
  EXPECT_TRUE(e2e::loadPgmFile(kDir + stem + ".ref_mask.pgm", &mask, &error)) << error;
  EXPECT_TRUE(e2e::loadPgmFile(kDir + stem + ".ref_people.pgm", &people, &error)) << error;
  int32_t rw = 0, rh = 0;
  fx::Subject::reducedFrameSize(width, height, &rw, &rh);
  EXPECT_EQ(mask.width, rw);
  EXPECT_EQ(mask.height, rh);
  EXPECT_EQ(people.width, rw);
  EXPECT_EQ(people.height, rh);
  if (mask.values.size() != people.values.size()) return 0;
  std::vector<int> count;
  size_t mismatched = 0;
  for (size_t i = 0; i < mask.values.size(); ++i) {
    const int k = static_cast<int>(std::lround(people.values[i] * 255.0f));
    if (k >= static_cast<int>(count.size())) count.resize(k + 1, 0);
    ++count[k];
    mismatched += (k > 0) != (mask.values[i] >= 0.5f);
  }
  EXPECT_EQ(mismatched, 0u) << "pixels where the labels and the mask disagree on a person";
  EXPECT_GE(count.size(), 2u) << "no person labelled";
  for (size_t k = 1; k < count.size(); ++k) EXPECT_GT(count[k], 0) << "person " << k << " has no pixel";
  return static_cast<int>(count.size()) - 1;
}

TEST(StageFixturesTest, EveryPictureHasItsReferenceOnThePluginsGridAndIsCredited) {
  std::ifstream in(kDir + "CREDITS.md");
  std::stringstream credits;
  credits << in.rdbuf();
  const std::vector<std::string> files = media();
  ASSERT_GE(files.size(), 10u);
  int withPeople = 0, empty = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_NE(credits.str().find("`" + file + "`"), std::string::npos) << "not in CREDITS.md";
    const std::string name = file.substr(0, file.size() - 4);
    fxmedia::MediaReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(kDir + file, &error)) << error;
    if (reader.isStill()) {
      if (exists(kDir + name + ".ref_mask.pgm")) {
        checkReference(name, reader.width(), reader.height());
        ++withPeople;
      } else {
        EXPECT_FALSE(exists(kDir + name + ".ref_people.pgm"));
        ++empty;
      }
      continue;
    }
    // A clip: a reference for every frame, none past its end.
    fxmedia::Image frame;
    int frames = 0;
    while (reader.read(&frame, &error) == fxmedia::MediaReader::Read::Frame) {
      char stem[256];
      std::snprintf(stem, sizeof stem, "%s.f%03d", name.c_str(), frames++);
      checkReference(stem, frame.width, frame.height);
    }
    EXPECT_GT(frames, 0);
    char past[256];
    std::snprintf(past, sizeof past, "%s.f%03d.ref_mask.pgm", name.c_str(), frames);
    EXPECT_FALSE(exists(kDir + past));
    ++withPeople;
  }
  EXPECT_GE(withPeople, 5);
  EXPECT_GE(empty, 3);
}

}  // namespace
