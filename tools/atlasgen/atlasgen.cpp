// Makes the ASCII look's glyph atlas: ten 48 x 64 cells of " .:-=+*#%@" side
// by side, one coverage byte per pixel, top row first, written as a C++ table.
//
//   atlasgen [--font FONT.ttf] OUTPUT.cpp
//
// The dots and bars (".", ":", "-", "=") are drawn analytically as filled
// discs and bars; "+*#%@" come from a bold monospaced font through FreeType.
// Each font glyph is stretched so that its pixels of coverage 128 or more span
// exactly the cell's columns and rows below, and emboldened or thinned so that
// its mean coverage matches the wanted ink amount. Everything is deterministic:
// rerunning with the same font and FreeType reproduces the file byte for byte.
//
// Besides the full-size atlas (level 0) it writes two sets of smaller levels
// 1 to 4 (halving each time; 48 and 64 are multiples of 16, so a texel of
// every level lies inside one glyph cell): the mean coverage of the level-0
// pixels under each texel (area filtering, for cells a few times smaller than
// the glyphs) and their highest coverage (so that a glyph drawn only a few
// pixels wide keeps its strokes at full ink instead of fading away).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCellW = 48;
constexpr int kCellH = 64;
constexpr int kCells = 10;
constexpr int kAtlasW = kCellW * kCells;
constexpr int kLevels = 5;  // level 0 and four halvings
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// Extents (inclusive, pixels of coverage >= 128, counted from the cell's
// top-left corner) and mean coverage of each cell.
struct CellSpec {
  char glyph;
  int col0, col1, row0, row1;
  double mean;
};
const CellSpec kCellSpecs[kCells] = {
    {' ', -1, -1, -1, -1, 0.0},   {'.', 18, 29, 44, 54, 0.038}, {':', 18, 29, 21, 54, 0.069},
    {'-', 14, 33, 31, 37, 0.044}, {'=', 10, 36, 24, 45, 0.120}, {'+', 9, 38, 19, 48, 0.125},
    {'*', 7, 39, 16, 48, 0.147},  {'#', 7, 40, 9, 54, 0.236},   {'%', 5, 42, 9, 54, 0.255},
    {'@', 7, 39, 1, 57, 0.309},
};

using Cell = std::vector<unsigned char>;  // kCellW x kCellH, top row first

struct Extents {
  int col0 = kCellW, col1 = -1, row0 = kCellH, row1 = -1;
  bool operator==(const Extents& o) const {
    return col0 == o.col0 && col1 == o.col1 && row0 == o.row0 && row1 == o.row1;
  }
};

Extents measureExtents(const Cell& cell) {
  Extents e;
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x)
      if (cell[y * kCellW + x] >= 128) {
        if (x < e.col0) e.col0 = x;
        if (x > e.col1) e.col1 = x;
        if (y < e.row0) e.row0 = y;
        if (y > e.row1) e.row1 = y;
      }
  return e;
}

double meanCoverage(const Cell& cell) {
  long sum = 0;
  for (unsigned char v : cell) sum += v;
  return static_cast<double>(sum) / (255.0 * kCellW * kCellH);
}

// ---- analytic shapes: coverage from 16 x 16 samples per pixel -------------

constexpr int kSub = 16;

template <typename Inside>
void paint(Cell& cell, Inside inside) {
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx)
          if (inside(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub)) ++hits;
      const int value = cell[y * kCellW + x] + (hits * 255 + kSub * kSub / 2) / (kSub * kSub);
      cell[y * kCellW + x] = static_cast<unsigned char>(value > 255 ? 255 : value);
    }
}

// A filled ellipse inscribed in the pixel box [col0, col1+1] x [row0, row1+1],
// pulled in by inset pixels on every side (a negative inset pushes it out; up
// to half a pixel keeps the outer pixels below half coverage).
void paintDisc(Cell& cell, int col0, int col1, int row0, int row1, double inset) {
  const double cx = (col0 + col1 + 1) * 0.5, cy = (row0 + row1 + 1) * 0.5;
  const double rx = (col1 + 1 - col0) * 0.5 - inset, ry = (row1 + 1 - row0) * 0.5 - inset;
  paint(cell, [&](double x, double y) {
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1.0;
  });
}

// Discs reach 0.4 pixel past their box, so their ink matches round dots of
// the wanted size; bars stop 0.12 pixel short of theirs for a soft edge.
constexpr double kDiscInset = -0.4;
constexpr double kBarInset = 0.12;

// A filled bar over the pixel box, pulled in by inset pixels on every side.
void paintBar(Cell& cell, int col0, int col1, int row0, int row1, double inset) {
  paint(cell, [&](double x, double y) {
    return x >= col0 + inset && x <= col1 + 1 - inset && y >= row0 + inset && y <= row1 + 1 - inset;
  });
}

// ---- font glyphs -----------------------------------------------------------

struct FontGlyph {
  FT_Library library = nullptr;
  FT_Outline source{};  // unscaled outline, font units
};

// Renders the outline emboldened by strength (font units, negative thins) and
// mapped so its exact bounding box becomes [x0, x1] x [y0, y1] (cell pixels,
// y down).
Cell renderGlyph(const FontGlyph& g, double strength, double x0, double x1, double y0, double y1) {
  FT_Outline outline{};
  FT_Outline_New(g.library, static_cast<FT_UInt>(g.source.n_points),
                 static_cast<FT_Int>(g.source.n_contours), &outline);
  FT_Outline_Copy(&g.source, &outline);
  const FT_Pos s = static_cast<FT_Pos>(std::lround(strength));
  if (s != 0) FT_Outline_EmboldenXY(&outline, s, s);
  FT_BBox box;
  FT_Outline_Get_BBox(&outline, &box);
  const double sx = (x1 - x0) / static_cast<double>(box.xMax - box.xMin);
  const double sy = (y1 - y0) / static_cast<double>(box.yMax - box.yMin);
  for (int i = 0; i < outline.n_points; ++i) {
    FT_Vector& p = outline.points[i];
    const double px = x0 + (p.x - box.xMin) * sx;         // pixels from the left
    const double py = kCellH - y1 + (p.y - box.yMin) * sy;  // pixels from the bottom
    p.x = static_cast<FT_Pos>(std::lround(px * 64.0));     // 26.6 fixed point
    p.y = static_cast<FT_Pos>(std::lround(py * 64.0));
  }
  Cell cell(kCellW * kCellH, 0);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.rows = kCellH;
  bitmap.width = kCellW;
  bitmap.pitch = kCellW;  // positive: the first row in memory is the top row
  bitmap.buffer = cell.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Get_Bitmap(g.library, &outline, &bitmap);
  FT_Outline_Done(g.library, &outline);
  return cell;
}

// Moves the mapped box edge by edge in 1/64-pixel steps until the rendered
// extents are the wanted ones. Returns false when it does not settle.
bool fitExtents(const FontGlyph& g, double strength, const CellSpec& spec, Cell* out) {
  double x0 = spec.col0, x1 = spec.col1 + 1, y0 = spec.row0, y1 = spec.row1 + 1;
  const double step = 1.0 / 64.0;
  for (int iteration = 0; iteration < 2000; ++iteration) {
    *out = renderGlyph(g, strength, x0, x1, y0, y1);
    const Extents e = measureExtents(*out);
    if (e == Extents{spec.col0, spec.col1, spec.row0, spec.row1}) return true;
    x0 += e.col0 > spec.col0 ? -step : e.col0 < spec.col0 ? step : 0.0;
    x1 += e.col1 < spec.col1 ? step : e.col1 > spec.col1 ? -step : 0.0;
    y0 += e.row0 > spec.row0 ? -step : e.row0 < spec.row0 ? step : 0.0;
    y1 += e.row1 < spec.row1 ? step : e.row1 > spec.row1 ? -step : 0.0;
  }
  return false;
}

// Finds the emboldening whose fitted glyph has the wanted mean coverage
// (bisection; ink grows with the strength).
bool fitFontGlyph(const FontGlyph& g, const CellSpec& spec, Cell* out) {
  double lo = -120.0, hi = 160.0;  // font units (2048 per em for DejaVu)
  Cell cell;
  bool any = false;
  for (int iteration = 0; iteration < 24; ++iteration) {
    const double mid = 0.5 * (lo + hi);
    if (!fitExtents(g, mid, spec, &cell)) {
      hi = mid;  // extreme strengths can make the shape unfittable; back off
      continue;
    }
    *out = cell;
    any = true;
    if (meanCoverage(cell) < spec.mean) lo = mid;
    else hi = mid;
  }
  return any;
}

bool loadGlyph(FT_Library library, FT_Face face, char c, FontGlyph* g) {
  if (FT_Load_Char(face, static_cast<FT_ULong>(c),
                   FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  g->library = library;
  g->source = face->glyph->outline;  // valid until the next load
  return true;
}

// Level `level` of the atlas from level 0: the mean (rounded to nearest) or
// the highest value of each 2^level x 2^level block, rows top first.
std::vector<unsigned char> reduceLevel(const std::vector<unsigned char>& atlas, int level, bool peak) {
  const int n = 1 << level, w = kAtlasW >> level, h = kCellH >> level;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0, most = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
          const int v = atlas[static_cast<size_t>(y * n + sy) * kAtlasW + x * n + sx];
          sum += v;
          if (v > most) most = v;
        }
      out[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>(peak ? most : (sum + n * n / 2) / (n * n));
    }
  return out;
}

void writeBytes(FILE* f, const std::vector<unsigned char>& bytes, int rowLength) {
  for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(rowLength)) {
    std::fprintf(f, "   ");
    for (size_t j = i; j < i + static_cast<size_t>(rowLength) && j < bytes.size(); ++j)
      std::fprintf(f, " %d,", bytes[j]);
    std::fprintf(f, "\n");
  }
}

bool writeTable(const char* path, const std::vector<unsigned char>& atlas, const char* fontName) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f,
               "// Generated by tools/atlasgen from %s; do not edit. Rerun: "
               "scripts/gen-atlas.sh\n",
               fontName);
  std::fprintf(f,
               "// Glyph atlas of the ASCII look: cells of \" .:-=+*#%%@\", %d x %d each, side by "
               "side;\n// %d x %d coverage bytes, top row first.\n",
               kCellW, kCellH, kAtlasW, kCellH);
  std::fprintf(f, "#include \"looks/ascii/glyph_atlas.h\"\n\nnamespace fx {\n\n");
  std::fprintf(f, "const unsigned char kGlyphAtlas[kGlyphAtlasWidth * kGlyphAtlasHeight] = {\n");
  for (int y = 0; y < kCellH; ++y) {
    std::fprintf(f, "    // row %d\n", y);
    for (int x = 0; x < kAtlasW; x += 24) {
      std::fprintf(f, "   ");
      for (int i = 0; i < 24; ++i) std::fprintf(f, " %d,", atlas[y * kAtlasW + x + i]);
      std::fprintf(f, "\n");
    }
  }
  std::fprintf(f, "};\n");
  const char* const names[2] = {"kGlyphAtlasMean", "kGlyphAtlasPeak"};
  for (int set = 0; set < 2; ++set) {
    std::fprintf(f, "\nconst unsigned char %s[kGlyphAtlasLevelBytes] = {\n", names[set]);
    for (int level = 1; level < kLevels; ++level) {
      std::fprintf(f, "    // level %d: %d x %d\n", level, kAtlasW >> level, kCellH >> level);
      writeBytes(f, reduceLevel(atlas, level, set == 1), std::min(24, kAtlasW >> level));
    }
    std::fprintf(f, "};\n");
  }
  std::fprintf(f, "\n}  // namespace fx\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fontPath = kDefaultFont;
  const char* outPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--font") == 0 && i + 1 < argc) fontPath = argv[++i];
    else outPath = argv[i];
  }
  if (!outPath) {
    std::fprintf(stderr, "usage: atlasgen [--font FONT.ttf] OUTPUT.cpp\n");
    return 2;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontPath, 0, &face) != 0) {
    std::fprintf(stderr, "atlasgen: cannot open font %s\n", fontPath);
    return 1;
  }

  std::vector<unsigned char> atlas(kAtlasW * kCellH, 0);
  bool ok = true;
  for (int k = 1; k < kCells; ++k) {
    const CellSpec& spec = kCellSpecs[k];
    Cell cell(kCellW * kCellH, 0);
    switch (spec.glyph) {
      case '.': paintDisc(cell, 18, 29, 44, 54, kDiscInset); break;
      case ':':
        paintDisc(cell, 18, 29, 21, 30, kDiscInset);
        paintDisc(cell, 18, 29, 45, 54, kDiscInset);
        break;
      case '-': paintBar(cell, 14, 33, 31, 37, kBarInset); break;
      case '=':
        paintBar(cell, 10, 36, 24, 30, kBarInset);
        paintBar(cell, 10, 36, 39, 45, kBarInset);
        break;
      default: {
        FontGlyph g;
        if (!loadGlyph(library, face, spec.glyph, &g) || !fitFontGlyph(g, spec, &cell)) {
          std::fprintf(stderr, "atlasgen: cannot fit '%c'\n", spec.glyph);
          ok = false;
        }
      }
    }
    const Extents e = measureExtents(cell);
    const double mean = meanCoverage(cell);
    std::fprintf(stderr, "'%c' columns %d-%d rows %d-%d mean %.4f (wanted %.3f)\n", spec.glyph,
                 e.col0, e.col1, e.row0, e.row1, mean, spec.mean);
    if (!(e == Extents{spec.col0, spec.col1, spec.row0, spec.row1}) ||
        std::fabs(mean - spec.mean) > 0.15 * spec.mean) {
      std::fprintf(stderr, "atlasgen: '%c' misses its extents or ink amount\n", spec.glyph);
      ok = false;
    }
    for (int y = 0; y < kCellH; ++y)
      std::memcpy(&atlas[y * kAtlasW + k * kCellW], &cell[y * kCellW], kCellW);
  }
  const char* slash = std::strrchr(fontPath, '/');
  const std::string fontName = slash ? slash + 1 : fontPath;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!ok) return 1;
  if (!writeTable(outPath, atlas, fontName.c_str())) {
    std::fprintf(stderr, "atlasgen: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}
