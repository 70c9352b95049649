// qorfx-host: drives any FFGL 2 plug-in headlessly, as a host does.
//   qorfx-host info PLUGIN         identity and every parameter as a host reads them
//                                  (type, default, range, group, options and their values)
//   qorfx-host render PLUGIN IN.ppm OUT.pam [--frames N] [--second IN2.ppm] [--set NAME=VALUE]...
//       renders a binary PPM photo through the plug-in at the photo's size,
//       sending the host's time with each frame (frame k at k/30 s; the last
//       of N frames, default 30, is kept), and writes what the plug-in drew,
//       premultiplied RGBA, top row first, as a PAM file. A mixer gets two
//       inputs: IN2.ppm (of the same size) as the second, or the photo again.
//       Needs only the C++ library, so the Linux and the Windows builds can be
//       compared pixel for pixel.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "host.h"

namespace {

// Returns nullptr for a number it has no name for, so a caller has to test the result before
// printing it; info() then shows the bare number, for example "type 7".
const char* typeName(uint32_t type) {
  switch (type) {
    case 0: return "boolean";
    case 1: return "event";
    case 2: return "red";
    case 3: return "green";
    case 4: return "blue";
    case 5: return "x";
    case 6: return "y";
    case 10: return "standard";
    case 11: return "option";
    case 12: return "buffer";
    case 13: return "integer";
    case 14: return "file";
    case 100: return "text";
    case 200: return "hue";
    case 201: return "saturation";
    case 202: return "brightness";
    case 203: return "alpha";
    default: return nullptr;
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: qorfx-host info PLUGIN\n"
               "       qorfx-host render PLUGIN IN.ppm OUT.pam [--frames N] [--second IN2.ppm]"
               " [--set NAME=VALUE]...\n");
  return 2;
}

// Needs no OpenGL context, since it reads only what the plug-in reports about itself. Returns the
// process exit code: 0, or 1 when the plug-in cannot be loaded.
int info(const char* path) {
  fxhost::Plugin plugin;
  std::string error;
  if (!plugin.load(path, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
    return 1;
  }
  const fxhost::PluginIdentity id = plugin.info();
  std::printf("name:        %s\n", id.name.c_str());
  std::printf("code:        %s\n", id.code.c_str());
  std::printf("FFGL API:    %u.%u\n", id.apiMajor, id.apiMinor);
  std::printf("version:     %u.%u\n", id.versionMajor, id.versionMinor);
  std::printf("type:        %s\n", id.type == 0 ? "effect" : id.type == 1 ? "source" : "mixer");
  std::printf("description: %s\n", id.description.c_str());
  std::printf("about:       %s\n", id.about.c_str());
  const auto params = plugin.params();
  std::printf("parameters:  %zu\n", params.size());
  for (const fxhost::ParamInfo& p : params) {
    char type[32];
    if (const char* name = typeName(p.type))
      std::snprintf(type, sizeof type, "%s", name);
    else
      std::snprintf(type, sizeof type, "type %u", p.type);
    std::printf("  %2u  %-10s %-10s", p.index, p.name.c_str(), type);
    // Types 14 (file) and 100 (text) hold a string, so their default is printed from defaultText
    // and no numeric range is shown.
    if (p.type == 14 || p.type == 100)
      std::printf(" default \"%s\"", p.defaultText.c_str());
    else
      std::printf(" default %-5g range %g..%g", p.defaultValue, p.rangeMin, p.rangeMax);
    std::printf(" group %-7s%s", p.group.c_str(), p.visible ? "" : " hidden");
    // optionValues is read with the index of options, so the two lists have to run in step.
    if (!p.options.empty()) {
      std::printf(" options");
      for (size_t j = 0; j < p.options.size(); ++j)
        std::printf("%s%s = %g", j ? " | " : " ", p.options[j].c_str(), p.optionValues[j]);
    }
    std::printf("\n");
  }
  for (const std::string& line : plugin.lines()) std::printf("log: %s\n", line.c_str());
  return 0;
}

// Binary PPM (P6, maxval 255) -> RGBA bytes (alpha 255), top row first.
bool readPpm(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  file >> magic >> *w >> *h >> maxValue;
  // The extraction above stops right after the digits of maxval. This drops the single whitespace
  // byte that ends the header; without it each sample would be read one byte early.
  file.get();
  // Checked before anything is allocated, so a header can ask for at most 8192 x 8192 x 3 =
  // 201,326,592 bytes. A header with a comment line also ends here, because '#' does not parse as
  // a number.
  if (!file || magic != "P6" || maxValue != 255 || *w <= 0 || *h <= 0 || *w > 8192 || *h > 8192)
    return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(*w) * *h * 3);
  // A file with too few pixels is refused, while bytes after the last pixel are ignored. On this
  // path *w and *h are already set but *rgba is untouched.
  if (!file.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
    return false;
  rgba->resize(static_cast<size_t>(*w) * *h * 4);
  for (size_t i = 0, n = static_cast<size_t>(*w) * *h; i < n; ++i) {
    (*rgba)[4 * i + 0] = rgb[3 * i + 0];
    (*rgba)[4 * i + 1] = rgb[3 * i + 1];
    (*rgba)[4 * i + 2] = rgb[3 * i + 2];
    (*rgba)[4 * i + 3] = 255;
  }
  return true;
}

// Swaps rows in place from the outside in. With h = 5 it swaps rows 0 and 4, then 1 and 3, and row
// 2 stays. Applying it twice restores the picture, so render() uses it both on the way in and on
// the way out.
void flipRows(std::vector<uint8_t>* rgba, int w, int h) {
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h / 2; ++y)
    std::swap_ranges(rgba->begin() + static_cast<std::ptrdiff_t>(y * row),
                     rgba->begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     rgba->begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * row));
}

bool writePam(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
  std::ofstream file(path, std::ios::binary);
  file << "P7\nWIDTH " << w << "\nHEIGHT " << h
       << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  file.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  // A stream that failed to open or to take the header stays failed, so this one test covers those
  // cases too.
  return static_cast<bool>(file);
}

// "NAME=VALUE": a number, or for option rows an option name.
bool applySetting(const fxhost::Plugin& plugin, fxhost::Instance& instance,
                  const std::string& setting) {
  // Splits at the first '=', so a value may contain more of them: "Name=a=b" sets "Name" to "a=b".
  const size_t eq = setting.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
  const int index = plugin.findParam(name);
  if (index < 0) return false;
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  // A number counts only if strtof used up the whole value. "0.5" is sent as a number; "2x" stops
  // at the 'x' and an empty value stops where it began, so both are tried as option names. An
  // option whose own name reads as a number is therefore set by number.
  if (end && *end == '\0' && end != value.c_str())
    return instance.setParam(static_cast<uint32_t>(index), number);
  return instance.setOption(name, value);
}

// Reads the pictures first, then loads the plug-in, and only then makes the context, so bad
// arguments or files fail early. Expects argc of at least 5, which main() checks. Returns 0, 1 for
// a failure, or 2 for bad arguments or a setting that was refused.
int render(int argc, char** argv) {
  const std::string pluginPath = argv[2], inputPath = argv[3], outputPath = argv[4];
  int frames = 30;
  std::string secondPath;
  std::vector<std::string> sets;
  for (int i = 5; i < argc; ++i) {
    // A flag given last, without its value, fails the i + 1 test and drops through to the usage
    // text.
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--second") == 0 && i + 1 < argc) {
      secondPath = argv[++i];
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      sets.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }
  // atoi gives 0 for text that is not a number, so "--frames abc" is caught here as well.
  if (frames < 1) return usage();
  int w = 0, h = 0;
  std::vector<uint8_t> input;
  if (!readPpm(inputPath, &w, &h, &input)) {
    std::fprintf(stderr, "cannot read %s (binary PPM, maxval 255)\n", inputPath.c_str());
    return 1;
  }
  flipRows(&input, w, h);  // GL wants the bottom row first
  // Copied after the flip, so a mixer run without --second gets the same photo with the rows
  // already in GL order.
  std::vector<uint8_t> second = input;
  if (!secondPath.empty()) {
    int w2 = 0, h2 = 0;
    // The second picture must match the first because one width and height serve the whole
    // GlFrame.
    if (!readPpm(secondPath, &w2, &h2, &second) || w2 != w || h2 != h) {
      std::fprintf(stderr, "cannot read %s (binary PPM, maxval 255, %d x %d)\n",
                   secondPath.c_str(), w, h);
      return 1;
    }
    flipRows(&second, w, h);
  }

  // Comes before the load, so that loading and starting already happen at host time 0.
  fxhost::setSimulatedTime(0.0);
  fxhost::Plugin plugin;
  std::string error;
  if (!plugin.load(pluginPath, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", pluginPath.c_str(), error.c_str());
    return 1;
  }
  // A mixer (type 2) takes two inputs.
  const int inputCount = plugin.info().type == 2 ? 2 : 1;
  fxhost::GlContext context;
  if (!context.create(&error)) {
    std::fprintf(stderr, "no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  int result = 0;
  {
    // This inner scope ends before context.destroy(), so the frame and the instance are gone while
    // the context still exists.
    fxhost::GlFrame frame;
    fxhost::Instance instance;
    if (!frame.create(w, h, false, inputCount) ||
        !instance.create(plugin, static_cast<uint32_t>(w), static_cast<uint32_t>(h), &error)) {
      std::fprintf(stderr, "the plug-in would not start: %s\n", error.c_str());
      result = 1;
    }
    // Settings go in before the first frame, in command-line order, so a repeated name ends with
    // its last value. After one is refused the rest are skipped.
    for (const std::string& s : sets) {
      if (result == 0 && !applySetting(plugin, instance, s)) {
        std::fprintf(stderr, "cannot set %s\n", s.c_str());
        result = 2;
      }
    }
    if (result == 0) {
      // The pictures are uploaded once and stay the same for the whole run; from frame to frame
      // this loop changes only the time.
      frame.upload(input, 0);
      if (inputCount == 2) frame.upload(second, 1);
    }
    for (int k = 0; result == 0 && k < frames; ++k) {
      // The step is 1/30 s whatever --frames says: the default run ends with k = 29, at about
      // 0.967 s.
      fxhost::setSimulatedTime(k / 30.0);
      if (!instance.process(frame.inputs(), frame.framebuffer())) {
        std::fprintf(stderr, "the plug-in failed on frame %d\n", k);
        result = 1;
      }
    }
    if (result == 0) {
      std::vector<uint8_t> output = frame.readBack();
      flipRows(&output, w, h);
      if (!writePam(outputPath, output, w, h)) {
        std::fprintf(stderr, "cannot write %s\n", outputPath.c_str());
        result = 1;
      }
    }
    // Reached on failure too. An instance that was not created is skipped by valid(), and whatever
    // exists is released with the context still there.
    if (instance.valid()) instance.destroy();
    frame.release();
  }
  // Printed after the instance is destroyed, so lines logged during shutdown are included.
  for (const std::string& line : plugin.lines()) std::fprintf(stderr, "plug-in: %s\n", line.c_str());
  context.destroy();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "render") == 0) return render(argc, argv);
  return usage();
}
