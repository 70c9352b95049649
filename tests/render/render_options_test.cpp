// qorfx-render's command line and the naming of parameters and options.
#include <gtest/gtest.h>

#include <vector>

#include "render_options.h"

namespace {

using fxrender::Options;
using fxrender::ParamRow;

// Builds the table of ten rows that both ResolveSetting tests look names up in. Order matters: a
// row's index is its position, so the indices the cases expect (Ink 3, Paper 4, Person 8, Edge
// Soft 9) shift if a row is inserted or moved.
std::vector<ParamRow> asciiRows() {
  std::vector<ParamRow> rows;
  auto add = [&](const char* name, std::vector<std::string> options) {
    ParamRow row;
    // Read before push_back, so the size is the position the new row will take: 0 for Columns, 9
    // for Edge Soft.
    row.index = static_cast<int>(rows.size());
    row.name = name;
    // Both flags are taken from options before it is moved into the row below; after the move its
    // contents can't be relied on. An empty list makes a slider, any other list an option.
    row.isOption = !options.empty();
    row.isSlider = options.empty();
    row.options = std::move(options);
    rows.push_back(row);
  };
  add("Columns", {});
  add("Contrast", {});
  add("Invert", {});
  add("Ink", {"Black", "Green", "Amber", "Blue", "Red", "White"});
  add("Paper", {"Paper", "Black", "Transparent"});
  add("Flicker", {});
  add("Scanlines", {});
  add("Mix", {});
  add("Person", {"Auto", "AI Person", "Input Alpha", "Whole Frame"});
  add("Edge Soft", {});
  return rows;
}

TEST(ResolveSetting, NamesNumbersAndOptionNames) {
  struct Case {
    const char* setting;
    int index;
    float value;
  };
  const Case cases[] = {
      {"Ink=Green", 3, 1},
      {"ink=green", 3, 1},  // case is forgiven
      {"Columns=0.6", 0, 0.6f},
      {"Person=Input Alpha", 8, 2},
      {"Person = Whole Frame", 8, 3},  // spaces around the parts
      {"Paper=2", 4, 2},               // an option by index
      {"Edge Soft=0", 9, 0},
      {"Mix=1", 7, 1},
      {"Paper=Black", 4, 1},           // "Black" is Paper's own option here, not Ink's
  };
  const std::vector<ParamRow> rows = asciiRows();
  for (const Case& c : cases) {
    // No case expects -1, so a call that returns true without writing its results still fails the
    // comparisons below.
    int index = -1;
    float value = -1;
    std::string error;
    ASSERT_TRUE(fxrender::resolveSetting(c.setting, rows, &index, &value, &error))
        << c.setting << ": " << error;
    EXPECT_EQ(index, c.index) << c.setting;
    EXPECT_FLOAT_EQ(value, c.value) << c.setting;
  }
}

TEST(ResolveSetting, MistakesNameWhatIsValid) {
  struct Case {
    const char* setting;
    std::vector<std::string> inMessage;
  };
  // Ink has six options, so 5 is its last index and 6 the first outside, while 1.5 lies in range
  // but is not whole. NaN needs its own case because it compares false with both bounds, so a test
  // for below 0 or above 1 would let it through.
  const Case cases[] = {
      {"Colour=Green", {"unknown parameter \"Colour\"", "\"Columns\"", "\"Ink\"", "\"Edge Soft\""}},
      {"Ink=Purple", {"unknown option \"Purple\" for \"Ink\"", "\"Black\"", "\"White\""}},
      {"Person=Nobody", {"\"Auto\"", "\"AI Person\"", "\"Input Alpha\"", "\"Whole Frame\""}},
      {"Ink=6", {"option index from 0 to 5"}},
      {"Ink=1.5", {"option index from 0 to 5"}},
      {"Columns=1.2", {"from 0 to 1"}},
      {"Columns=-0.1", {"from 0 to 1"}},
      {"Columns=wide", {"takes a number"}},
      {"Columns=nan", {"takes a number"}},
      {"Columns", {"NAME=VALUE"}},
  };
  const std::vector<ParamRow> rows = asciiRows();
  for (const Case& c : cases) {
    int index = -1;
    float value = -1;
    std::string error;
    EXPECT_FALSE(fxrender::resolveSetting(c.setting, rows, &index, &value, &error)) << c.setting;
    // Each fragment is searched for separately, so the wording and order around them may change
    // without breaking the test.
    for (const std::string& part : c.inMessage)
      EXPECT_NE(error.find(part), std::string::npos) << c.setting << ": " << error;
  }
}

TEST(ParseArgs, ReadsEveryOption) {
  // Mixes values given as the next argument with values after an equals sign, and puts the two
  // file names between options. "--set=Person=Whole Frame" may be split only at its first equals
  // sign, since the rest is itself a NAME=VALUE.
  const char* argv[] = {"qorfx-render", "--set",      "Ink=Green", "--set=Person=Whole Frame",
                        "in.jpg",       "--frames",   "5",         "--size=640x0",
                        "--realtime",   "--plugin",   "p.so",      "out.mp4", "--max-width", "960",
                        "--lead-in=1.5"};
  Options o;
  std::string error;
  // 15 counts the argv entries including the program name and must follow the list: a smaller
  // number would silently drop the last arguments.
  ASSERT_TRUE(fxrender::parseArgs(15, argv, &o, &error)) << error;
  EXPECT_EQ(o.input, "in.jpg");
  EXPECT_EQ(o.output, "out.mp4");
  EXPECT_EQ(o.sets, (std::vector<std::string>{"Ink=Green", "Person=Whole Frame"}));
  EXPECT_EQ(o.frames, 5);
  EXPECT_EQ(o.width, 640);
  // The parser keeps the zero as given; outputSize is what turns it into a height.
  EXPECT_EQ(o.height, 0);
  EXPECT_TRUE(o.realtime);
  EXPECT_EQ(o.plugin, "p.so");
  EXPECT_EQ(o.maxWidth, 960);
  EXPECT_EQ(o.leadIn, 1.5);
}

TEST(ParseArgs, RefusesBadCommandLines) {
  // One zero side is accepted in the test above, but 0x0 gives neither side and is refused.
  const std::vector<std::vector<const char*>> cases = {
      {"in.png"},
      {"in.png", "out.png", "extra.png"},
      {"--frames", "0", "in.png", "out.png"},
      {"--frames", "2.5", "in.png", "out.png"},
      {"--size", "640", "in.png", "out.png"},
      {"--size", "0x0", "in.png", "out.png"},
      {"--size", "99999x10", "in.png", "out.png"},
      {"--bogus", "in.png", "out.png"},
      {"in.png", "out.png", "--set"},
      {"--max-width", "0", "in.png", "out.png"},
      {"--lead-in", "-1", "in.png", "out.png"},
      {"--lead-in", "11", "in.png", "out.png"},
      {"--lead-in", "nan", "in.png", "out.png"},
  };
  for (const auto& args : cases) {
    std::vector<const char*> argv = {"qorfx-render"};
    argv.insert(argv.end(), args.begin(), args.end());
    Options o;
    std::string error;
    EXPECT_FALSE(fxrender::parseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error))
        << args[0];
    // The error string is new for each case, so a message left by an earlier one can't satisfy
    // this.
    EXPECT_FALSE(error.empty());
  }
}

TEST(OutputSize, KeepsTheAspectForAZeroSide) {
  struct Case {
    int w, h, inW, inH, outW, outH;
    int maxWidth = 0;
  };
  // A zero side follows from the other: 90 high from 160x120 gives 90 * 160 / 120 = 120 wide. In
  // the last case --size first gives 1000x500, then the limit of 500 halves both sides to 500x250.
  const Case cases[] = {
      {0, 0, 800, 533, 800, 533}, {960, 0, 800, 600, 960, 720}, {0, 90, 160, 120, 120, 90},
      {64, 48, 800, 533, 64, 48},
      {0, 0, 1920, 1080, 960, 540, 960},  // --max-width scales down, aspect kept
      {0, 0, 800, 600, 800, 600, 960},    // and never up
      {1000, 0, 100, 50, 500, 250, 500},  // after --size
  };
  for (const Case& c : cases) {
    Options o;
    o.width = c.w;
    o.height = c.h;
    o.maxWidth = c.maxWidth;
    int w = 0, h = 0;
    fxrender::outputSize(o, c.inW, c.inH, &w, &h);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
}

}  // namespace
