// qorfx-render: applies the plug-in to a still or a video through the
// headless host and writes a PNG or an MP4. See usageText() for the options.
//
// Pictures travel like this: decoded RGBA (straight alpha, top row first) ->
// premultiplied, scaled to the output size, bottom row first -> the input
// texture -> the plug-in draws into the host framebuffer (premultiplied) ->
// read back, top row first, un-premultiplied -> PNG with alpha, or MP4 over
// black.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "media.h"
#include "render_options.h"

#ifndef QORFX_DEFAULT_PLUGIN
#define QORFX_DEFAULT_PLUGIN "QorFxAscii.so"
#endif

namespace {

using fxmedia::Image;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

std::atomic<bool> gInterrupted{false};

void onSignal(int) { gInterrupted = true; }

int failWith(const std::string& message, int code = kExitFailure) {
  std::fprintf(stderr, "qorfx-render: %s\n", message.c_str());
  return code;
}

// Frames per second and a bar on a terminal; one line at the end otherwise.
class Progress {
 public:
  Progress(int64_t total, bool quiet) : total_(total), quiet_(quiet), tty_(isatty(2) == 1) {}

  void update(int64_t done) {
    if (quiet_ || !tty_) return;
    const double now = seconds();
    if (done < total_ && now - lastDraw_ < 0.1) return;
    lastDraw_ = now;
    const int64_t total = std::max(total_, done);
    const int width = 30;
    const int filled = total > 0 ? static_cast<int>(width * done / total) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '-');
    std::fprintf(stderr, "\r[%s] %lld/%lld frames  %.1f fps ", bar.c_str(),
                 static_cast<long long>(done), static_cast<long long>(total), fps(done, now));
    drawn_ = true;
  }

  void finish(int64_t done, const std::string& output) {
    if (quiet_) return;
    update(done);
    const double now = seconds();
    if (drawn_) std::fputc('\n', stderr);
    std::fprintf(stderr, "qorfx-render: %lld frames in %.1f s (%.1f fps) -> %s\n",
                 static_cast<long long>(done), now, fps(done, now), output.c_str());
  }

  void endLine() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  static double fps(int64_t done, double elapsed) { return elapsed > 0 ? done / elapsed : 0.0; }

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int64_t total_;
  bool quiet_, tty_;
  bool drawn_ = false;
  double lastDraw_ = -1.0;
};

std::vector<fxrender::ParamRow> rowsOf(const fxhost::Plugin& plugin) {
  std::vector<fxrender::ParamRow> rows;
  for (const fxhost::ParamInfo& p : plugin.params()) {
    fxrender::ParamRow row;
    row.index = static_cast<int>(p.index);
    row.name = p.name;
    row.isOption = p.type == 11;
    row.isSlider = !row.isOption;
    row.options = p.options;
    rows.push_back(row);
  }
  return rows;
}

// Everything with a GL lifetime, torn down in order while the context is
// current: the instance, the frame, then the context.
struct GlSession {
  fxhost::GlContext context;
  fxhost::Instance instance;
  fxhost::GlFrame frame;

  ~GlSession() {
    if (context.valid()) {
      context.makeCurrent();
      if (instance.valid()) instance.destroy();
      frame.release();
    }
    context.destroy();
  }
};

// Sets the host time sent with the next frame (function 20, as hosts send
// it): `seconds`, or with --realtime the real clock, with frames paced at the
// stream's rate the way a live host would hand them over (the analysis
// worker then keeps up as it would in a host).
void setClock(bool realtime, double seconds,
              std::chrono::steady_clock::time_point start) {
  if (!realtime) {
    fxhost::setSimulatedTime(seconds);
    return;
  }
  fxhost::useRealClock();
  std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(seconds)));
}

// Decoded picture -> what the host hands the plug-in: premultiplied, at the
// output size, bottom row first.
bool prepareInput(const Image& decoded, int width, int height, Image* premultiplied, Image* ready,
                  std::string* error) {
  *premultiplied = decoded;
  fxmedia::premultiply(premultiplied);
  if (decoded.width != width || decoded.height != height) {
    if (!fxmedia::scaleImage(*premultiplied, width, height, ready, error)) return false;
  } else {
    std::swap(*ready, *premultiplied);
  }
  fxmedia::flipRows(ready);
  return true;
}

void printPluginLines(fxhost::Plugin& plugin, bool quiet) {
  for (const std::string& line : plugin.lines())
    if (!quiet) std::fprintf(stderr, "plug-in: %s\n", line.c_str());
  plugin.clearLines();
}

int run(const fxrender::Options& options) {
  // The input first: a bad file is the commonest mistake.
  fxmedia::MediaReader reader;
  std::string error;
  if (!reader.open(options.input, &error)) return failWith(error);
  fxmedia::OutputKind kind;
  if (!fxmedia::outputKindForPath(options.output, &kind, &error)) return failWith(error);

  fxhost::Plugin plugin;
  const std::string pluginPath = options.plugin.empty() ? QORFX_DEFAULT_PLUGIN : options.plugin;
  if (!plugin.load(pluginPath, &error))
    return failWith("cannot load the plug-in " + pluginPath + ": " + error);
  const std::vector<fxrender::ParamRow> rows = rowsOf(plugin);
  std::vector<std::pair<int, float>> settings;
  for (const std::string& s : options.sets) {
    int index = 0;
    float value = 0;
    if (!fxrender::resolveSetting(s, rows, &index, &value, &error))
      return failWith(error, kExitUsage);
    settings.emplace_back(index, value);
  }

  const bool still = reader.isStill();
  const double fps = still ? 30.0 : reader.frameRate();
  int width = 0, height = 0;
  fxrender::outputSize(options, reader.width(), reader.height(), &width, &height);
  if (kind == fxmedia::OutputKind::Mp4) {
    // yuv420p needs even sizes: render at that size rather than resample the glyphs later.
    width = std::max(2, width & ~1);
    height = std::max(2, height & ~1);
  }

  fxmedia::MediaWriter writer;
  if (!writer.open(options.output, width, height, fps, &error)) return failWith(error);

  GlSession gl;
  if (!gl.context.create(&error)) return failWith("no OpenGL context: " + error);
  if (!gl.instance.create(plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                          &error)) {
    printPluginLines(plugin, false);
    return failWith("the plug-in would not start: " + error);
  }
  for (const auto& [index, value] : settings)
    if (!gl.instance.setParam(static_cast<uint32_t>(index), value))
      return failWith("the plug-in refused the value of parameter " + std::to_string(index));
  if (!gl.frame.create(width, height)) return failWith("cannot make the GL frame");

  // One frame through the plug-in at the host time of the `handed`-th frame.
  int64_t handed = 0;
  const auto start = std::chrono::steady_clock::now();
  auto processFrame = [&](const Image& frame) {
    gl.frame.upload(frame.rgba);
    setClock(options.realtime, static_cast<double>(handed) / fps, start);
    ++handed;
    return gl.instance.process(gl.frame.inputTexture(), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height), gl.frame.framebuffer());
  };

  Image decoded, premultiplied, input, output;
  // The next frame of the input into `input`, ready for the plug-in.
  auto readFrame = [&] {
    const fxmedia::MediaReader::Read r = reader.read(&decoded, &error);
    if (r == fxmedia::MediaReader::Read::Frame &&
        !prepareInput(decoded, width, height, &premultiplied, &input, &error))
      return fxmedia::MediaReader::Read::Error;
    return r;
  };
  // The lead-in: the video's opening frames, forth and back, unwritten, a
  // whole number of rounds so the frames written start from the first one as
  // the lead-in's last frame leads into it. They are kept for the pass that is
  // written: at most kOpeningBytes of them (a large video's opening plays
  // shorter, forth and back more often).
  constexpr size_t kOpeningBytes = size_t{512} << 20;
  std::vector<Image> opening;
  if (!still && options.leadIn > 0.0) {
    const int64_t wanted = std::max<int64_t>(1, std::llround(options.leadIn * fps));
    const int64_t kept = std::min<int64_t>(
        wanted, std::max<size_t>(1, kOpeningBytes / (static_cast<size_t>(width) * height * 4)));
    while (static_cast<int64_t>(opening.size()) < kept) {
      const fxmedia::MediaReader::Read r = readFrame();
      if (r == fxmedia::MediaReader::Read::End) break;
      if (r == fxmedia::MediaReader::Read::Error) return failWith(error);
      opening.push_back(input);
    }
    const int64_t n = static_cast<int64_t>(opening.size());
    const int64_t round = n > 1 ? 2 * (n - 1) : 1;
    const int64_t frames = (wanted + round - 1) / round * round;
    for (int64_t i = 0; i < frames && n > 0; ++i) {
      if (gInterrupted) return failWith("interrupted; nothing written", kExitInterrupted);
      const int64_t k = i % round;
      if (!processFrame(opening[static_cast<size_t>(k < n ? k : round - k)])) {
        printPluginLines(plugin, false);
        return failWith("the plug-in failed on lead-in frame " + std::to_string(i));
      }
      printPluginLines(plugin, options.quiet);
    }
  }

  const int64_t total = still ? options.frames : reader.frameCountHint();
  Progress progress(total, options.quiet);
  int64_t done = 0;
  size_t replayed = 0;  // frames of the opening written again
  for (;;) {
    if (gInterrupted) {
      progress.endLine();
      return failWith("interrupted; nothing written", kExitInterrupted);
    }
    if (still && done >= options.frames) break;
    if (replayed < opening.size()) {
      std::swap(input, opening[replayed++]);
    } else if (!still || done == 0) {
      const fxmedia::MediaReader::Read r = readFrame();
      if (r == fxmedia::MediaReader::Read::End) break;
      if (r == fxmedia::MediaReader::Read::Error) {
        progress.endLine();
        return failWith(error);
      }
    }
    if (!processFrame(input)) {
      progress.endLine();
      printPluginLines(plugin, false);
      return failWith("the plug-in failed on frame " + std::to_string(done));
    }
    printPluginLines(plugin, options.quiet);
    ++done;
    // A still written as PNG keeps only its last render.
    const bool keep = !(still && kind == fxmedia::OutputKind::Png) || done == options.frames;
    if (keep) {
      output.width = width;
      output.height = height;
      output.rgba = gl.frame.readBack();
      fxmedia::flipRows(&output);
      fxmedia::unpremultiply(&output);
      if (!writer.write(output, &error)) {
        progress.endLine();
        return failWith(error);
      }
    }
    progress.update(done);
  }
  if (!writer.finish(&error)) {
    progress.endLine();
    return failWith(error);
  }
  progress.finish(done, options.output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fxrender::Options options;
  std::string error;
  if (!fxrender::parseArgs(argc, argv, &options, &error)) {
    std::fprintf(stderr, "qorfx-render: %s\n%s", error.c_str(), fxrender::usageText());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(fxrender::usageText(), stdout);
    return 0;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  try {
    return run(options);
  } catch (const std::exception& e) {
    return failWith(std::string("unexpected error: ") + e.what());
  } catch (...) {
    return failWith("unexpected error");
  }
}
