// How well "AI Person" finds performers at stage distance: every picture (and
// clip) of tests/fixtures/stage goes through plugMain in the headless host,
// one host frame every 1/30 s of host time, with the mask look (built from the
// same subject stage as the shipping plug-in), which shows the mask and record
// a look receives. Per picture it prints, after 1 s of host time: the share of
// the ASCII look's cells drawn (cells as tests/e2e/cell_grid.h defines them:
// "Columns" at its default), the share of each person's cells drawn, the cell
// IoU against the reference mask (tests/fixtures/stage/CREDITS.md says how
// those were made) and the record's hasPerson. Clips play forth and back at
// their own frame rate for at least 3 s, are measured on every host frame from
// the first second on and summarised (mean and lowest). A clip's mask trails
// its picture (the analysis of a frame lands a few host frames later), so for
// clips the IoU is also taken against the frames shown 1 to kMaxLag host
// frames earlier: the best of them, and at which delay, is what the
// segmentation finds apart from the lag.
//
// usage: stage_eval [--seconds S] [--no-pace] [--plugin LIB] [--dir DIR] [--overlays DIR] [--slide PX]
//                   [NAME...]
//   --seconds S  run each picture for S seconds of host time (default 1, clips at least 3) and list
//                when the drawing and hasPerson appear and disappear; the figures are those at 1 s and
//                at the end
//   --no-pace    send frames as fast as they are drawn instead of one per 1/30 s of real time (the
//                analysis worker then sees fewer frames per host second than a live host gives it)
//   --plugin LIB another plug-in with the mask look's output (default: the build's FxMaskLook)
//   --dir DIR    the fixtures' folder (default: the source tree's tests/fixtures/stage)
//   --overlays DIR  writes DIR/NAME.png (DIR is made if its parent exists) per picture at 1 s (for a
//                clip, the frame shown then): the picture with its cells tinted, green
//                drawn and in the reference, red drawn and not in it, blue in it and not drawn
//   --slide PX   stills move: each becomes a clip of the picture shifted right by PX pixels more every
//                host frame, up to a quarter of its width and back (mid grey where it came from), its
//                reference moved likewise: how far the drawing trails a performer who walks
//   NAME...      only these pictures (file names without extension)
// Run: MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1 build/bench/subject/stage_eval
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "cell_grid.h"
#include "e2e_support.h"
#include "gl_context.h"
#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFrameStep = 1.0 / 30.0;
constexpr double kStartSeconds = 10.0;  // host time of the first frame
constexpr double kSettleSeconds = 1.0;  // the figures are taken from here on
constexpr double kClipSeconds = 3.0;    // clips run at least this long (their frames from 1 s on count)
constexpr int kMaxLag = 5;              // host frames back for a clip's lag-aligned IoU

bool fileExists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The reference of one picture or clip frame: its cells and person labels.
struct Reference {
  bool present = false;
  std::vector<bool> cells;
  std::vector<int> labels;  // per cell, 0 nobody
  int persons = 0;
  std::vector<int> personCells;      // per person (index k - 1): cells
  std::vector<double> personHeight;  // per person: height of its labelled rows / the frame's
};

void makeReference(const e2e::CellGrid& grid, const e2e::Mask& mask, const e2e::Mask& people, Reference* out) {
  out->present = true;
  out->cells = e2e::drawnCells(grid, mask);
  out->labels = e2e::cellLabels(grid, people);
  for (float v : people.values) out->persons = std::max(out->persons, static_cast<int>(std::lround(v * 255.0f)));
  out->personCells.assign(out->persons, 0);
  for (int k : out->labels)
    if (k > 0) ++out->personCells[k - 1];
  for (int k = 1; k <= out->persons; ++k) {
    int top = people.height, bottom = -1;
    for (int y = 0; y < people.height; ++y)
      for (int x = 0; x < people.width; ++x)
        if (std::lround(people.at(x, y) * 255.0f) == k) top = std::min(top, y), bottom = std::max(bottom, y);
    out->personHeight.push_back(bottom < top ? 0.0 : static_cast<double>(bottom - top + 1) / people.height);
  }
}

// The reference masks of a picture or clip frame (none for an empty scene).
bool loadReferenceMasks(const std::string& stem, bool* present, e2e::Mask* mask, e2e::Mask* people,
                        std::string* error) {
  const std::string maskPath = stem + ".ref_mask.pgm", peoplePath = stem + ".ref_people.pgm";
  *present = fileExists(maskPath);
  if (!*present) return true;
  return e2e::loadPgmFile(maskPath, mask, error) && e2e::loadPgmFile(peoplePath, people, error);
}

// A mask moved dx of its pixels to the right (left when negative), nothing where it came from.
e2e::Mask shiftMask(const e2e::Mask& m, int dx) {
  e2e::Mask out = m;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const int from = x - dx;
      out.values[static_cast<size_t>(y) * m.width + x] = from >= 0 && from < m.width ? m.at(from, y) : 0.0f;
    }
  return out;
}

// A picture moved dx pixels to the right, mid grey where it came from.
e2e::Picture shiftPicture(const e2e::Picture& p, int dx) {
  e2e::Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int from = x - dx;
      uint8_t* d = &out.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      if (from >= 0 && from < p.width) {
        std::memcpy(d, &p.rgba[(static_cast<size_t>(y) * p.width + from) * 4], 4);
      } else {
        d[0] = d[1] = d[2] = 128;
        d[3] = 255;
      }
      if (!out.alpha.empty()) out.alpha[static_cast<size_t>(y) * p.width + x] = 1.0f;
    }
  return out;
}

// One picture (a still has one frame) with its reference per frame.
struct Fixture {
  std::string name;
  bool clip = false;
  double fps = 30.0;
  std::vector<e2e::Picture> frames;
  std::vector<Reference> references;  // per frame
};

bool loadFixture(const std::string& dir, const std::string& file, int slide, Fixture* out, std::string* error) {
  out->name = file.substr(0, file.rfind('.'));
  fxmedia::MediaReader reader;
  if (!reader.open(dir + "/" + file, error)) return false;
  out->clip = !reader.isStill();
  out->fps = reader.frameRate();
  fxmedia::Image image;
  for (;;) {
    const fxmedia::MediaReader::Read r = reader.read(&image, error);
    if (r == fxmedia::MediaReader::Read::Error) return false;
    if (r == fxmedia::MediaReader::Read::End) break;
    out->frames.emplace_back();
    e2e::toPicture(image, &out->frames.back());
    if (!out->clip) break;
  }
  if (out->frames.empty()) {
    *error = "no frame in " + file;
    return false;
  }
  const e2e::CellGrid grid = e2e::cellGrid(out->frames[0].width, out->frames[0].height);
  if (slide > 0 && !out->clip) {
    // A still that slides: frames moved 0, slide, 2 slide ... pixels right, up to a quarter of the
    // width, played forth and back one a host frame; the reference moves with it.
    bool present = false;
    e2e::Mask mask, people;
    if (!loadReferenceMasks(dir + "/" + out->name, &present, &mask, &people, error)) return false;
    const e2e::Picture still = out->frames[0];
    out->frames.clear();
    out->clip = true;
    out->fps = 1.0 / kFrameStep;
    for (int dx = 0; dx <= still.width / 4; dx += slide) {
      out->frames.push_back(shiftPicture(still, dx));
      out->references.emplace_back();
      if (present) {
        const int mdx = static_cast<int>(std::lround(static_cast<double>(dx) * mask.width / still.width));
        makeReference(grid, shiftMask(mask, mdx), shiftMask(people, mdx), &out->references.back());
      }
    }
    return true;
  }
  for (size_t i = 0; i < out->frames.size(); ++i) {
    char suffix[32] = "";
    if (out->clip) std::snprintf(suffix, sizeof suffix, ".f%03zu", i);
    out->references.emplace_back();
    bool present = false;
    e2e::Mask mask, people;
    if (!loadReferenceMasks(dir + "/" + out->name + suffix, &present, &mask, &people, error)) return false;
    if (present) makeReference(grid, mask, people, &out->references.back());
  }
  return true;
}

// The figures of one host frame.
struct Figures {
  double drawn = 0;                // share of all cells drawn
  double iou = -1;                 // cell IoU against the reference (-1: no reference)
  std::vector<double> personDrawn;  // per person: share of its cells drawn
  bool hasPerson = false;
};

Figures measure(const e2e::CellGrid& grid, const e2e::Received& r, const Reference& ref) {
  Figures f;
  const std::vector<bool> drawn = e2e::drawnCells(grid, r.mask);
  f.drawn = static_cast<double>(std::count(drawn.begin(), drawn.end(), true)) / grid.count();
  f.hasPerson = r.hasPerson;
  if (!ref.present) return f;
  f.iou = e2e::cellIou(drawn, ref.cells);
  std::vector<int> hit(ref.persons, 0);
  for (size_t i = 0; i < drawn.size(); ++i)
    if (drawn[i] && ref.labels[i] > 0) ++hit[ref.labels[i] - 1];
  for (int k = 0; k < ref.persons; ++k)
    f.personDrawn.push_back(ref.personCells[k] == 0 ? 1.0 : static_cast<double>(hit[k]) / ref.personCells[k]);
  return f;
}

std::string personList(const std::vector<double>& shares, const Reference& ref) {
  std::string s;
  char buf[64];
  for (size_t k = 0; k < shares.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%s%zu:%3.0f%% (h %.2f)", k ? "  " : "", k + 1, 100.0 * shares[k],
                  ref.personHeight[k]);
    s += buf;
  }
  return s.empty() ? "-" : s;
}

void printRow(const char* name, const e2e::Picture& p, const char* when, const Figures& f, const Reference& ref) {
  char iou[16] = "   -";
  if (f.iou >= 0) std::snprintf(iou, sizeof iou, "%.2f", f.iou);
  std::printf("%-14s %4dx%-4d %-6s %5.1f%%  %5s  %-5s  %s\n", name, p.width, p.height, when, 100.0 * f.drawn, iou,
              f.hasPerson ? "yes" : "no", personList(f.personDrawn, ref).c_str());
}

// Times (host seconds from the first frame) at which a yes/no reading changed.
struct Changes {
  bool known = false, last = false;
  std::string text;
  void note(bool now, double t) {
    if (known && now == last) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%s %.2f s", text.empty() ? "" : ", ", now ? "on" : "off", t);
    text += buf;
    known = true;
    last = now;
  }
};

// The picture with its cells tinted by what was drawn against the reference.
bool writeOverlay(const std::string& path, const e2e::Picture& p, const e2e::CellGrid& grid,
                  const std::vector<bool>& drawn, const Reference& ref) {
  fxmedia::Image image;
  image.resize(p.width, p.height);
  const double cw = 1.0 / (grid.centreU[0] * 2.0), ch = 1.0 / (grid.centreV[0] * 2.0);  // cells per width, height
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* src = &p.rgba[(static_cast<size_t>(p.height - 1 - y) * p.width + x) * 4];
      uint8_t* dst = image.pixel(x, y);
      const int i = static_cast<int>((x + 0.5) / p.width * cw), j = static_cast<int>((y + 0.5) / p.height * ch);
      int tint[3] = {-1, -1, -1};
      if (i < grid.columns && j < grid.rows) {
        const size_t c = static_cast<size_t>(j) * grid.columns + i;
        const bool on = drawn[c], want = ref.present && ref.cells[c];
        if (on && want) tint[1] = 255;
        if (on && !want) tint[0] = 255;
        if (!on && want) tint[2] = 255;
      }
      const bool tinted = tint[0] >= 0 || tint[1] >= 0 || tint[2] >= 0;
      for (int k = 0; k < 3; ++k)
        dst[k] = static_cast<uint8_t>(tinted ? 0.5 * src[k] + 0.5 * std::max(tint[k], 0) : src[k]);
      dst[3] = 255;
    }
  std::string error;
  if (fxmedia::writePng(path, image, &error)) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  return false;
}

struct Options {
  double seconds = kSettleSeconds;
  bool pace = true;
  std::string plugin = FX_MASK_LOOK_PATH;
  std::string dir = std::string(FX_SOURCE_DIR) + "/tests/fixtures/stage";
  std::string overlays;
  int slide = 0;
  std::vector<std::string> only;
};

bool run(const fxhost::Plugin& plugin, const Fixture& fx, const Options& o) {
  const e2e::Picture& first = fx.frames[0];
  const e2e::CellGrid grid = e2e::cellGrid(first.width, first.height);
  e2e::Session session;
  std::string error;
  if (!session.open(plugin, first, "AI Person", &error)) {
    std::fprintf(stderr, "%s: %s\n", fx.name.c_str(), error.c_str());
    session.close();
    return false;
  }
  const double seconds = std::max(o.seconds, fx.clip ? kClipSeconds : kSettleSeconds);
  const int frames = static_cast<int>(std::lround(seconds / kFrameStep));
  const int settleFrame = static_cast<int>(std::lround(kSettleSeconds / kFrameStep));
  Changes drawnChanges, personChanges;
  Figures atSettle, last;
  // Clips: sums and lowest values over the frames from the first second on.
  int measured = 0, withPerson = 0, withReference = 0;
  double drawnSum = 0, iouSum = 0, iouMin = 1, drawnMax = 0;
  std::vector<double> personMin, personSum;
  double laggedSum[kMaxLag + 1] = {};  // IoU against the frame shown d host frames earlier
  std::vector<size_t> shownAt;         // the clip frame shown at each host frame
  size_t shown = 0;
  const Clock::time_point start = Clock::now();
  bool ok = true;
  for (int k = 0; k <= frames && ok; ++k) {
    const double t = k * kFrameStep;
    size_t index = 0;
    if (fx.clip) {
      // The clip plays at its own frame rate under the host's 30 frames a second, forth and back
      // (a jump back to the first frame would move every person at once).
      const size_t n = fx.frames.size();
      const size_t step = static_cast<size_t>(std::floor(t * fx.fps + 1e-6)) % std::max<size_t>(2 * n - 2, 1);
      index = step < n ? step : 2 * n - 2 - step;
      if (index != shown) session.show(fx.frames[index]);
      shown = index;
    }
    shownAt.push_back(index);
    if (o.pace) std::this_thread::sleep_until(start + std::chrono::duration<double>(t));
    ok = session.process(kStartSeconds + t);
    const e2e::Received r = session.received();
    const Reference& ref = fx.references[index];
    last = measure(grid, r, ref);
    drawnChanges.note(last.drawn > 0, t);
    personChanges.note(last.hasPerson, t);
    if (k == settleFrame) {
      atSettle = last;
      if (!o.overlays.empty())
        writeOverlay(o.overlays + "/" + fx.name + ".png", fx.frames[index], grid, e2e::drawnCells(grid, r.mask),
                     ref);
    }
    if (fx.clip && k >= settleFrame) {
      ++measured;
      withPerson += last.hasPerson;
      drawnSum += last.drawn;
      drawnMax = std::max(drawnMax, last.drawn);
      if (last.iou >= 0) {
        ++withReference;
        iouSum += last.iou;
        iouMin = std::min(iouMin, last.iou);
        if (personMin.size() < last.personDrawn.size()) {
          personMin.resize(last.personDrawn.size(), 1.0);
          personSum.resize(last.personDrawn.size(), 0.0);
        }
        for (size_t p = 0; p < last.personDrawn.size(); ++p) {
          personMin[p] = std::min(personMin[p], last.personDrawn[p]);
          personSum[p] += last.personDrawn[p];
        }
        const std::vector<bool> drawn = e2e::drawnCells(grid, r.mask);
        for (int d = 0; d <= kMaxLag; ++d) {
          const Reference& earlier = fx.references[shownAt[static_cast<size_t>(std::max(k - d, 0))]];
          if (earlier.present) laggedSum[d] += e2e::cellIou(drawn, earlier.cells);
        }
      }
    }
    if (!o.pace) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ok) std::fprintf(stderr, "%s: a frame failed\n", fx.name.c_str());
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!fx.clip) {
    printRow(fx.name.c_str(), first, "1 s", atSettle, fx.references[0]);
    if (frames > settleFrame) {
      char when[16];
      std::snprintf(when, sizeof when, "%.0f s", frames * kFrameStep);
      printRow("", first, when, last, fx.references[0]);
    }
  } else if (measured > 0) {
    // Means over the frames, lowest values in brackets; persons' heights at the first frame.
    char iou[64] = "   -";
    if (withReference > 0) {
      const int best = static_cast<int>(std::max_element(laggedSum, laggedSum + kMaxLag + 1) - laggedSum);
      std::snprintf(iou, sizeof iou, "%.2f (min %.2f; %.2f %d back)", iouSum / withReference, iouMin,
                    laggedSum[best] / withReference, best);
    }
    std::string persons;
    for (size_t p = 0; p < personMin.size(); ++p) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%zu:%3.0f%% (min %.0f%%, h %.2f)", p ? "  " : "", p + 1,
                    100.0 * personSum[p] / withReference, 100.0 * personMin[p],
                    p < fx.references[0].personHeight.size() ? fx.references[0].personHeight[p] : 0.0);
      persons += buf;
    }
    std::printf("%-14s %4dx%-4d clip   %5.1f%% (max %.1f%%)  IoU %s  hasPerson %d/%d frames  per person: %s\n",
                fx.name.c_str(), first.width, first.height, 100.0 * drawnSum / measured, 100.0 * drawnMax, iou,
                withPerson, measured, persons.empty() ? "-" : persons.c_str());
  }
  if (o.seconds > kSettleSeconds)
    std::printf("%-14s   drawn: %s; hasPerson: %s; %.1f s real time\n", "", drawnChanges.text.c_str(),
                personChanges.text.c_str(), wall);
  session.close();
  return ok;
}

std::vector<std::string> fixtureFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (endsWith(n, ".jpg") || endsWith(n, ".png") || endsWith(n, ".avi") || endsWith(n, ".mp4") ||
          endsWith(n, ".mkv"))
        files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int usage() {
  std::fprintf(stderr,
               "usage: stage_eval [--seconds S] [--no-pace] [--plugin LIB] [--dir DIR] [--overlays DIR] "
               "[--slide PX] [NAME...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
      if (!(o.seconds > 0)) return usage();
    } else if (a == "--no-pace") {
      o.pace = false;
    } else if (a == "--plugin" && i + 1 < argc) {
      o.plugin = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--overlays" && i + 1 < argc) {
      o.overlays = argv[++i];
    } else if (a == "--slide" && i + 1 < argc) {
      o.slide = std::atoi(argv[++i]);
      if (o.slide <= 0) return usage();
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      o.only.push_back(a);
    }
  }

  std::vector<Fixture> fixtures;
  for (const std::string& file : fixtureFiles(o.dir)) {
    const std::string name = file.substr(0, file.rfind('.'));
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), name) == o.only.end()) continue;
    Fixture fx;
    std::string error;
    if (!loadFixture(o.dir, file, o.slide, &fx, &error)) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
      return 1;
    }
    fixtures.push_back(std::move(fx));
  }
  if (fixtures.empty()) {
    std::fprintf(stderr, "no pictures in %s\n", o.dir.c_str());
    return 1;
  }

  if (!o.overlays.empty()) mkdir(o.overlays.c_str(), 0755);  // an existing folder is fine

  fxhost::GlContext context;
  fxhost::Plugin plugin;
  std::string error;
  if (!context.create(&error)) {
    std::fprintf(stderr, "GL context: %s\n", error.c_str());
    return 1;
  }
  fxhost::setSimulatedTime(kStartSeconds);
  if (!plugin.load(o.plugin, &error)) {
    std::fprintf(stderr, "%s: %s\n", o.plugin.c_str(), error.c_str());
    context.destroy();
    return 1;
  }
  std::printf("\"AI Person\", one host frame per 1/30 s of host time%s; cells: %s\n",
              o.pace ? " (paced in real time)" : " (not paced)",
              "40.66 across the shorter side, drawn where the mask at the centre is >= 0.5");
  std::printf("%-14s %-9s %-6s %6s  %5s  %-5s  %s\n", "picture", "frame", "at", "drawn", "IoU", "pers.",
              "per person: share of its cells drawn (its height / the frame's)");
  bool ok = true;
  for (const Fixture& fx : fixtures) ok = run(plugin, fx, o) && ok;
  plugin.unload();
  context.destroy();
  return ok ? 0 : 1;
}
