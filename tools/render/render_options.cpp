/*
 * Turns the command line into checked options, resolves each setting against the plug-in's
 * parameter list and works out the output size. The work comes in that order: parseArgs runs
 * before a plug-in is loaded, so it stores --set texts unread, and resolveSetting interprets them
 * once the rows are known. outputSize needs the input's dimensions and so comes after the reader
 * has opened the file. Functions that can fail return false with a message for the user, and no
 * state is kept between calls.
 */
#include "render_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fxrender {
namespace {

// Always returns false, so a caller can report and leave in one statement. A null error just drops
// the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Compares byte by byte. The casts to unsigned char matter because std::tolower is undefined for
// negative values other than EOF, which a plain char can hold.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The whole text as a finite number.
bool parseNumber(const std::string& text, double* value) {
  // Without this check empty text would pass as 0: strtod converts nothing and leaves end at the
  // start, which is also the end of the text.
  if (text.empty()) return false;
  // strtod sets errno on a range error but never clears it, so an older error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The end test refuses trailing characters, as in "12abc". isfinite refuses "inf" and "nan",
  // which strtod accepts; a NaN would slip through callers' tests of the form v < low || v > high.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Accepts any spelling of a whole number, so "30", "30.0" and "3e1" all give 30. The range is
// checked before the cast, so the cast cannot overflow, and *value is untouched on failure.
bool parseCount(const std::string& text, int low, int high, int* value) {
  double v = 0;
  if (!parseNumber(text, &v) || v != std::floor(v) || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

std::string joinQuoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out;
}

// Exact match first, then ignoring case; -1 when neither.
template <typename Name>
int findName(const std::string& wanted, const std::vector<Name>& names,
             const std::string& (*nameOf)(const Name&)) {
  // Two full passes, so an exact match later in the list beats an earlier one that differs in
  // case: with "ink", "Ink" and wanted "Ink" the result is 1, not 0. Among equal names the first
  // wins.
  for (size_t i = 0; i < names.size(); ++i)
    if (nameOf(names[i]) == wanted) return static_cast<int>(i);
  for (size_t i = 0; i < names.size(); ++i)
    if (sameIgnoringCase(nameOf(names[i]), wanted)) return static_cast<int>(i);
  return -1;
}

const std::string& rowName(const ParamRow& row) { return row.name; }
const std::string& itself(const std::string& s) { return s; }

}  // namespace

// The limits and defaults quoted here are plain text; keep them in step with the checks in
// parseArgs.
const char* usageText() {
  return "usage: qorfx-render [options] INPUT OUTPUT\n"
         "Applies the Qor FX ASCII plug-in to a still (PNG, JPEG) or a video and writes\n"
         "a PNG (RGBA, straight alpha) or an MP4 (H.264, alpha composited over black).\n"
         "\n"
         "  --set NAME=VALUE  set a parameter, by name; VALUE is a number (0..1, or an\n"
         "                    option's index) or an option name, e.g. --set Ink=Green\n"
         "                    --set Columns=0.6 --set Person=\"Input Alpha\" (repeatable)\n"
         "  --frames N        renders of a still, the last is kept (default 30); a still\n"
         "                    written as MP4 keeps all N\n"
         "  --size WxH        output size (W or H 0 keeps the input's aspect)\n"
         "  --max-width N     scale down to at most N pixels wide, aspect kept\n"
         "  --lead-in S       before a video's first frame written, its opening S\n"
         "                    seconds (a shorter clip whole) play forth and back to\n"
         "                    the plug-in for at least S seconds, as a looping clip\n"
         "                    would have run on stage: the person search has found\n"
         "                    the performer by then (0 to 10, default 0; at most\n"
         "                    512 MB of the opening is kept, a larger one plays\n"
         "                    shorter)\n"
         "  --realtime        the real clock, frames paced at the stream's rate as a\n"
         "                    live host would (default: a simulated clock, one step\n"
         "                    of 1/fps per frame, as fast as the machine goes;\n"
         "                    stills at 30 fps)\n"
         "  --plugin PATH     the plug-in library (default: the one built with this tool)\n"
         "  --quiet           no progress output\n"
         "  --help            this text\n";
}

bool parseArgs(int argc, const char* const* argv, Options* o, std::string* error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Fetches an option's value from either form, "--frames=5" or "--frames 5". The second form
    // advances the loop's own i, so the value is not parsed again as an argument; call it at most
    // once per option.
    auto value = [&](std::string* out) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos && arg.rfind("--", 0) == 0) {
        *out = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string key = arg.substr(0, arg.find('='));
    std::string v;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--realtime") {
      o->realtime = true;
    } else if (arg == "--quiet" || arg == "-q") {
      o->quiet = true;
    } else if (arg == "--set") {
      // --set NAME=VALUE: the value holds its own '=' sign.
      if (i + 1 >= argc) return fail(error, "--set needs NAME=VALUE");
      o->sets.push_back(argv[++i]);
    } else if (key == "--set") {
      // Skips the 6 characters of "--set=", so "--set=Ink=Green" stores "Ink=Green".
      o->sets.push_back(arg.substr(6));
    } else if (key == "--plugin") {
      if (!value(&o->plugin) || o->plugin.empty()) return fail(error, "--plugin needs a path");
    } else if (key == "--frames") {
      if (!value(&v) || !parseCount(v, 1, 100000, &o->frames))
        return fail(error, "--frames needs a whole number from 1 to 100000");
    } else if (key == "--size") {
      size_t x = std::string::npos;
      if (value(&v)) x = v.find_first_of("xX");
      // Splitting at the first x comes before any number parsing, so "0x360" means width 0 and
      // height 360, not a hexadecimal number. The npos test must stay first: it guards the substr
      // calls.
      if (x == std::string::npos || !parseCount(v.substr(0, x), 0, 16384, &o->width) ||
          !parseCount(v.substr(x + 1), 0, 16384, &o->height) || (o->width == 0 && o->height == 0))
        return fail(error, "--size needs WIDTHxHEIGHT, e.g. 640x360 or 960x0, at most 16384");
    } else if (key == "--lead-in") {
      double seconds = -1.0;
      if (!value(&v) || !parseNumber(v, &seconds) || !(seconds >= 0.0 && seconds <= 10.0))
        return fail(error, "--lead-in needs seconds from 0 to 10");
      o->leadIn = seconds;
    } else if (key == "--max-width") {
      if (!value(&v) || !parseCount(v, 1, 16384, &o->maxWidth))
        return fail(error, "--max-width needs a whole number from 1 to 16384");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail(error, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // Help needs no file names, so this precedes the count check. Bad options have already failed in
  // the loop, even beside --help.
  if (o->help) return true;
  if (positional.size() != 2)
    return fail(error, positional.size() < 2 ? "needs an INPUT and an OUTPUT file"
                                             : "too many files: needs one INPUT and one OUTPUT");
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

bool resolveSetting(const std::string& setting, const std::vector<ParamRow>& rows, int* index,
                    float* value, std::string* error) {
  // Splits at the first '=', so a value may contain further ones but a parameter name cannot.
  size_t eq = setting.find('=');
  if (eq == std::string::npos)
    return fail(error, "--set " + setting + ": needs NAME=VALUE");
  const std::string name = trim(setting.substr(0, eq)), text = trim(setting.substr(eq + 1));
  int r = findName(name, rows, rowName);
  if (r < 0) {
    std::vector<std::string> names;
    for (const ParamRow& row : rows) names.push_back(row.name);
    return fail(error, "unknown parameter \"" + name + "\"; the parameters are: " +
                           joinQuoted(names));
  }
  // r is the position in rows; the caller gets row.index, the plug-in's own number for the
  // parameter.
  const ParamRow& row = rows[r];
  *index = row.index;
  double number = 0;
  // Numbers are tried before names, so numeric text for an option row is always an index. With
  // three options 0, 1 and 2 pass, while 1.5 and 3 are refused.
  if (parseNumber(text, &number)) {
    if (row.isOption) {
      const double last = row.options.empty() ? 0.0 : static_cast<double>(row.options.size() - 1);
      if (number < 0 || number > last || number != std::floor(number))
        return fail(error, "\"" + row.name + "\" takes an option index from 0 to " +
                               std::to_string(static_cast<int>(last)) + " or an option name: " +
                               joinQuoted(row.options));
    } else if (number < 0 || number > 1) {
      return fail(error, "\"" + row.name + "\" takes a value from 0 to 1");
    }
    *value = static_cast<float>(number);
    return true;
  }
  if (!row.isOption)
    return fail(error, "\"" + row.name + "\" takes a number from 0 to 1, not \"" + text + "\"");
  int option = findName(text, row.options, itself);
  if (option < 0)
    return fail(error, "unknown option \"" + text + "\" for \"" + row.name +
                           "\"; the options are: " + joinQuoted(row.options));
  *value = static_cast<float>(option);
  return true;
}

// For a 1920x1080 input, --size 960x0 gives 960x540, and --max-width 640 then reduces that to
// 640x360. When just one side is given, the input's sides must be nonzero, as one of them is the
// divisor.
void outputSize(const Options& options, int inputWidth, int inputHeight, int* width,
                int* height) {
  int w = options.width, h = options.height;
  if (w == 0 && h == 0) {
    w = inputWidth;
    h = inputHeight;
  } else if (w == 0) {
    w = static_cast<int>(std::lround(static_cast<double>(h) * inputWidth / inputHeight));
  } else if (h == 0) {
    h = static_cast<int>(std::lround(static_cast<double>(w) * inputHeight / inputWidth));
  }
  if (options.maxWidth > 0 && w > options.maxWidth) {
    // The height must be computed before w is overwritten, since it needs the old ratio. Rounding
    // may give 0 for a very flat picture, hence the minimum of 1 below.
    h = static_cast<int>(std::lround(static_cast<double>(options.maxWidth) * h / w));
    w = options.maxWidth;
  }
  *width = w < 1 ? 1 : w;
  *height = h < 1 ? 1 : h;
}

}  // namespace fxrender
