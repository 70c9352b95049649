// Command line of qorfx-render, and naming parameters and options by their
// names: the parts of the tool that need neither GL nor the plug-in.
#pragma once

#include <string>
#include <vector>

namespace fxrender {

struct Options {
  std::string input;
  std::string output;
  std::string plugin;                // empty: the built plug-in
  std::vector<std::string> sets;     // "NAME=VALUE", in order
  int frames = 30;                   // renders of a still; the last one is kept
  int width = 0, height = 0;         // output size; 0 = from the input (aspect kept)
  int maxWidth = 0;                  // >0: narrower outputs, aspect kept (after --size)
  double leadIn = 0.0;               // seconds a video's opening plays, forth and back, unwritten
  bool realtime = false;
  bool quiet = false;
  bool help = false;
};

// Parses argv. False with a message for a usage error.
bool parseArgs(int argc, const char* const* argv, Options* options, std::string* error);
const char* usageText();

// A parameter as the plug-in lists it.
struct ParamRow {
  int index = 0;
  std::string name;
  bool isOption = false;
  bool isSlider = false;  // sliders, toggles and events take 0..1
  std::vector<std::string> options;
};

// Resolves "NAME=VALUE" against the rows: NAME is a parameter name, VALUE a
// number (0..1, or an option index) or an option name. Names match exactly or
// else ignoring case. An unknown name or option gives a message listing the
// valid ones.
bool resolveSetting(const std::string& setting, const std::vector<ParamRow>& rows, int* index,
                    float* value, std::string* error);

// Output size from --size, --max-width and the input's size: a 0 side keeps
// the aspect.
void outputSize(const Options& options, int inputWidth, int inputHeight, int* width, int* height);

}  // namespace fxrender
