// qorfx-sheet: one PNG that shows pictures and videos side by side in a grid,
// each row an input and its renders, with column titles and row captions.
//
//   qorfx-sheet OUTPUT.png [--height H] [--title TEXT ...] --row FILE FILE ... [--row ...]
//
// A video shows its middle frame. Transparent parts show a checkerboard.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media.h"

namespace {

using fxmedia::Image;

// Builds a contact sheet in memory and writes it as a PNG. main sorts the arguments into titles
// and rows, then loads and scales the pictures before sizing the sheet, because the widest fitted
// picture sets the width shared by all columns. Only then does it fill the background, draw titles
// and captions through TextPainter, and paste the pictures centred in their cells. Usage errors
// exit with 2 and load, scale or write errors with 1, while a missing font only costs the labels.
const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Draws text in white with FreeType; does nothing when the font is missing.
class TextPainter {
 public:
  explicit TextPainter(int pixelHeight) {
    if (FT_Init_FreeType(&library_) != 0) return;
    // A null face_ is the "no font" state that ready(), width(), draw() and the destructor test
    // for.
    if (FT_New_Face(library_, kFontPath, 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    // A width of 0 tells FreeType to use the same value as the height.
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelHeight));
  }
  ~TextPainter() {
    // The face belongs to the library, so it has to be released first.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  // A copy would hold the same FreeType handles and release them a second time.
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  bool ready() const { return face_ != nullptr; }

  // Sums pen advances without rendering, so the result matches how far draw() moves its pen.
  // Advances are in 1/64 pixel, hence the shift by 6. Returns 0 without a font.
  int width(const std::string& text) {
    int w = 0;
    for (unsigned char c : text)
      if (face_ && FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) w += face_->glyph->advance.x >> 6;
    return w;
  }

  // Baseline-left at (x, baseline); clipped to [x, x + maxWidth).
  void draw(Image* im, const std::string& text, int x, int baseline, int maxWidth) {
    if (!face_) return;
    int penX = x;
    for (unsigned char c : text) {
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int px = penX + g->bitmap_left + static_cast<int>(col);
          const int py = baseline - g->bitmap_top + static_cast<int>(row);
          // Checks the label's own span as well as the image edges, so long text is cut off rather
          // than running into the next column.
          if (px < x || px >= x + maxWidth || px < 0 || py < 0 || px >= im->width ||
              py >= im->height)
            continue;
          const unsigned a = g->bitmap.buffer[row * g->bitmap.pitch + col];
          uint8_t* p = im->pixel(px, py);
          // Blends towards grey 235 by glyph coverage: 0 keeps the pixel, 255 gives 235. Alpha is
          // left alone, so the target must already be opaque.
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((p[k] * (255 - a) + 235 * a) / 255);
        }
      penX += g->advance.x >> 6;
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The middle frame of a video, or the picture of a still.
bool loadPicture(const std::string& path, Image* out, std::string* error) {
  fxmedia::MediaReader reader;
  if (!reader.open(path, error)) return false;
  // A hint of 0 or 1 gives 0, so reading stops after the first frame.
  const int64_t middle = reader.frameCountHint() / 2;
  Image frame;
  int64_t i = 0;
  for (;; ++i) {
    fxmedia::MediaReader::Read r = reader.read(&frame, error);
    if (r == fxmedia::MediaReader::Read::Error) return false;
    if (r == fxmedia::MediaReader::Read::End) break;
    *out = frame;
    if (i >= middle) break;
  }
  // Stopping at the middle skips the ++i, so a single-frame read leaves i at 0 and the width shows
  // that a picture arrived. If the stream ends before the middle, the last frame read is kept.
  return i > 0 || out->width > 0;
}

// Clips the rectangle to the image and makes the covered pixels opaque.
void fill(Image* im, int x0, int y0, int w, int h, uint8_t grey) {
  for (int y = std::max(0, y0); y < std::min(im->height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(im->width, x0 + w); ++x) {
      uint8_t* p = im->pixel(x, y);
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
}

// Straight-alpha picture over a checkerboard, at (x0, y0).
void paste(Image* sheet, const Image& pic, int x0, int y0) {
  // There is no clipping here: the caller must place the picture wholly inside the sheet.
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const uint8_t* s = pic.pixel(x, y);
      uint8_t* d = sheet->pixel(x0 + x, y0 + y);
      // Squares are 8 pixels wide and counted from the picture's own corner: (0,0) gives 150,
      // (8,0) gives 200, (8,8) gives 150 again.
      const unsigned checker = ((x / 8 + y / 8) & 1) ? 200 : 150;
      const unsigned a = s[3];
      // Adding 127 rounds to nearest: value 100 at alpha 128 over 150 gives 31977 / 255, stored as
      // 125.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * a + checker * (255 - a) + 127) / 255);
      d[3] = 255;
    }
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "qorfx-sheet: %s\nusage: qorfx-sheet OUTPUT.png [--height H] [--title TEXT ...] "
               "--row FILE FILE ... [--row FILE ...]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("needs an OUTPUT and rows");
  const std::string output = argv[1];
  int cellHeight = 180;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  // Where plain arguments go at the moment; null means one is a usage error.
  std::vector<std::string>* list = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--height" && i + 1 < argc) {
      cellHeight = std::atoi(argv[++i]);
      // atoi turns non-numeric text into 0, which this range check also rejects.
      if (cellHeight < 16 || cellHeight > 2000) return usage("--height needs 16 to 2000");
      list = nullptr;
    } else if (arg == "--title") {
      list = &titles;
    } else if (arg == "--row") {
      rows.emplace_back();
      // emplace_back may move the rows, so the pointer is taken afresh after each one.
      list = &rows.back();
    } else if (list) {
      list->push_back(arg);
    } else {
      return usage(("unexpected " + arg).c_str());
    }
  }
  if (rows.empty()) return usage("needs at least one --row");

  // Load and fit every picture into cells of cellHeight, as wide as the
  // widest picture needs.
  std::vector<std::vector<Image>> pictures(rows.size());
  // Starting from the title count gives surplus titles a column of their own.
  int cellWidth = 16, columns = static_cast<int>(titles.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    columns = std::max(columns, static_cast<int>(rows[r].size()));
    for (const std::string& file : rows[r]) {
      Image pic, fitted;
      std::string error;
      if (!loadPicture(file, &pic, &error)) {
        std::fprintf(stderr, "qorfx-sheet: %s\n", error.c_str());
        return 1;
      }
      int w = std::max(1, static_cast<int>(static_cast<double>(cellHeight) * pic.width / pic.height + 0.5));
      int h = cellHeight;
      // For example, 1920x640 at cell height 180 would be 540 wide; it is limited to 360, and the
      // height becomes 120.
      if (w > cellHeight * 2) {  // very wide pictures are fitted to two heights
        w = cellHeight * 2;
        h = std::max(1, static_cast<int>(static_cast<double>(w) * pic.height / pic.width + 0.5));
      }
      if (!fxmedia::scaleImage(pic, w, h, &fitted, &error)) {
        std::fprintf(stderr, "qorfx-sheet: %s: %s\n", file.c_str(), error.c_str());
        return 1;
      }
      cellWidth = std::max(cellWidth, w);
      pictures[r].push_back(std::move(fitted));
    }
  }

  const int gap = 10, titleHeight = titles.empty() ? 0 : 28, captionHeight = 22;
  TextPainter text(14);
  const int rowHeight = captionHeight + cellHeight + gap;
  Image sheet;
  // Two columns of 320 give 10 + 2 * 330 = 670 pixels, so there is a gap on both outer edges.
  sheet.resize(gap + columns * (cellWidth + gap),
               gap + titleHeight + static_cast<int>(rows.size()) * rowHeight);
  // Must come before any text, which blends with the pixels below it and relies on their alpha
  // being 255.
  fill(&sheet, 0, 0, sheet.width, sheet.height, 40);
  for (size_t c = 0; c < titles.size(); ++c) {
    const int x = gap + static_cast<int>(c) * (cellWidth + gap);
    const int tw = text.width(titles[c]);
    // Centres the title; one wider than its cell starts at the left edge and is cut at the cell
    // width.
    text.draw(&sheet, titles[c], x + std::max(0, (cellWidth - tw) / 2), gap + 18, cellWidth);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const int y = gap + titleHeight + static_cast<int>(r) * rowHeight;
    text.draw(&sheet, baseName(rows[r][0]), gap, y + 16, sheet.width - 2 * gap);
    for (size_t c = 0; c < pictures[r].size(); ++c) {
      const Image& pic = pictures[r][c];
      const int x = gap + static_cast<int>(c) * (cellWidth + gap);
      paste(&sheet, pic, x + (cellWidth - pic.width) / 2,
            y + captionHeight + (cellHeight - pic.height) / 2);
    }
  }
  std::string error;
  if (!fxmedia::writePng(output, sheet, &error)) {
    std::fprintf(stderr, "qorfx-sheet: %s\n", error.c_str());
    return 1;
  }
  // The sheet is already written, so this is only a warning and the exit code stays 0.
  if (!text.ready())
    std::fprintf(stderr, "qorfx-sheet: no labels (font %s missing)\n", kFontPath);
  return 0;
}
