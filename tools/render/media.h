// fxmedia: stills and video files in, PNG or MP4 out, through FFmpeg's
// libraries. Every picture here is RGBA8 with straight (not premultiplied)
// alpha, rows stored top row first, 4 bytes per pixel, no padding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fxmedia {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first

  void resize(int w, int h) {
    width = w;
    height = h;
    rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  }
  uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* pixel(int x, int y) const {
    return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// Straight alpha to premultiplied and back, in place, rounding to nearest.
// Un-premultiplying a pixel of alpha 0 gives (0, 0, 0, 0).
void premultiply(Image* image);
void unpremultiply(Image* image);

// Reverses the row order (top row first <-> bottom row first, as GL wants).
void flipRows(Image* image);

// Resamples to w x h (both > 0). Returns false with a message on failure.
bool scaleImage(const Image& in, int w, int h, Image* out, std::string* error);

// Reads a still (PNG, JPEG, anything FFmpeg's image demuxers take) or a video
// file frame by frame. Not copyable; one reader per file.
class MediaReader {
 public:
  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Opens the file and its first video stream. False with a message when the
  // file is missing, unreadable, not a picture or has no decodable video.
  bool open(const std::string& path, std::string* error);

  int width() const;
  int height() const;
  bool isStill() const;       // a single picture (image demuxer)
  double frameRate() const;   // frames per second of the stream; 30 for stills
  int64_t frameCountHint() const;  // from the container; 0 when unknown

  enum class Read { Frame, End, Error };
  // Decodes the next frame into *out (reusing its storage).
  Read read(Image* out, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the first frame of a file.
bool readImage(const std::string& path, Image* out, std::string* error);

enum class OutputKind { Png, Mp4 };
// The output kind from the file name's extension (.png, .mp4; any case).
bool outputKindForPath(const std::string& path, OutputKind* kind, std::string* error);

// Writes a PNG (RGBA, straight alpha) or an MP4 video atomically: everything
// goes to a temporary file next to the target, which is renamed onto the
// target by finish(). If anything fails, or the writer is destroyed before
// finish() succeeds, the temporary file is removed and the target is left
// as it was.
//
// PNG keeps the last frame written. MP4 encodes H.264 (libx264) when
// libavcodec has it, else MPEG-4 part 2, yuv420p; alpha is dropped by
// compositing over black, and odd sizes are resampled to the even size
// below (at least 2 x 2).
class MediaWriter {
 public:
  MediaWriter();
  ~MediaWriter();
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  // Creates the temporary file (so an unwritable place fails here, before
  // any work) and prepares the encoder for frames of width x height.
  bool open(const std::string& path, int width, int height, double fps, std::string* error);
  bool write(const Image& frame, std::string* error);
  bool finish(std::string* error);
  // Drops everything written so far and removes the temporary file.
  void abandon();

  OutputKind kind() const;
  const char* codecName() const;  // encoder in use ("png", "libx264", "mpeg4")

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes one picture as PNG, atomically.
bool writePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fxmedia
