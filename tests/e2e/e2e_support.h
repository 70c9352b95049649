// Helpers of the end-to-end tests: pictures and reference masks from
// tests/fixtures/e2e, and one plug-in instance on one picture driven through
// plugMain with the mask look (mask_look.cpp), whose output is read back as
// the mask and the record the look received.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace e2e {

inline std::string fixturePath(const std::string& name) {
  return std::string(FX_SOURCE_DIR) + "/tests/fixtures/e2e/" + name;
}

// A picture as the host uploads it: premultiplied RGBA bytes, bottom row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  std::vector<float> alpha;  // straight alpha 0..1 per pixel, top row first
};

// The picture decoded from a file (straight alpha, top row first) as the host
// uploads it.
inline void toPicture(fxmedia::Image image, Picture* out) {
  out->width = image.width;
  out->height = image.height;
  out->alpha.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < out->alpha.size(); ++i) out->alpha[i] = image.rgba[i * 4 + 3] / 255.0f;
  fxmedia::premultiply(&image);
  fxmedia::flipRows(&image);
  out->rgba = std::move(image.rgba);
}

// A picture file at any path.
inline bool loadPictureFile(const std::string& path, Picture* out, std::string* error) {
  fxmedia::Image image;
  if (!fxmedia::readImage(path, &image, error)) return false;
  toPicture(std::move(image), out);
  return true;
}

inline bool loadPicture(const std::string& name, Picture* out, std::string* error) {
  return loadPictureFile(fixturePath(name), out, error);
}

// A mask of probabilities 0..1, rows top first.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<float> values;
  float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Reads an 8-bit binary PGM (comment lines allowed in the header) at any path.
inline bool loadPgmFile(const std::string& path, Mask* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  int fields[3] = {0, 0, 0};
  for (int& field : fields) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> field;
  }
  in.get();
  if (!in || magic != "P5" || fields[0] <= 0 || fields[1] <= 0 || fields[2] != 255) {
    *error = "not an 8-bit binary PGM: " + path;
    return false;
  }
  out->width = fields[0];
  out->height = fields[1];
  std::vector<uint8_t> bytes(static_cast<size_t>(out->width) * out->height);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    *error = "short PGM: " + path;
    return false;
  }
  out->values.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out->values[i] = bytes[i] / 255.0f;
  return true;
}

// Reads an 8-bit binary PGM of tests/fixtures/e2e.
inline bool loadPgm(const std::string& name, Mask* out, std::string* error) {
  return loadPgmFile(fixturePath(name), out, error);
}

// The mask resampled bilinearly at the pixel centres of a w x h grid over the
// same picture (the reduced frame's grid).
inline Mask resample(const Mask& m, int w, int h) {
  Mask out;
  out.width = w;
  out.height = h;
  out.values.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float sx = std::clamp((x + 0.5f) / w * m.width - 0.5f, 0.0f, m.width - 1.0f);
      const float sy = std::clamp((y + 0.5f) / h * m.height - 0.5f, 0.0f, m.height - 1.0f);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, m.width - 1), y1 = std::min(y0 + 1, m.height - 1);
      const float fx = sx - x0, fy = sy - y0;
      const float top = m.at(x0, y0) * (1 - fx) + m.at(x1, y0) * fx;
      const float bottom = m.at(x0, y1) * (1 - fx) + m.at(x1, y1) * fx;
      out.values[static_cast<size_t>(y) * w + x] = top * (1 - fy) + bottom * fy;
    }
  }
  return out;
}

// Intersection over union of the regions >= 0.5 of two masks of one size.
inline double iou(const Mask& a, const Mask& b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const bool pa = a.values[i] >= 0.5f, pb = b.values[i] >= 0.5f;
    both += pa && pb;
    either += pa || pb;
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

inline bool anyPerson(const Mask& m) {
  return std::any_of(m.values.begin(), m.values.end(), [](float v) { return v >= 0.5f; });
}

// Bounding box of the largest 4-connected region >= 0.5, in picture
// coordinates with y up (x0, y0, x1, y1); false when there is none.
inline bool largestRegionBox(const Mask& m, float box[4]) {
  std::vector<int> label(m.values.size(), 0);
  std::vector<int> stack;
  size_t bestCount = 0;
  int next = 0;
  for (int start = 0; start < static_cast<int>(m.values.size()); ++start) {
    if (label[start] != 0 || m.values[start] < 0.5f) continue;
    label[start] = ++next;
    stack.push_back(start);
    size_t count = 0;
    int minX = m.width, maxX = -1, minY = m.height, maxY = -1;
    while (!stack.empty()) {
      const int j = stack.back();
      stack.pop_back();
      ++count;
      const int x = j % m.width, y = j / m.width;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : neighbours) {
        if (n[0] < 0 || n[0] >= m.width || n[1] < 0 || n[1] >= m.height) continue;
        const int k = n[1] * m.width + n[0];
        if (label[k] == 0 && m.values[k] >= 0.5f) {
          label[k] = next;
          stack.push_back(k);
        }
      }
    }
    if (count > bestCount) {
      bestCount = count;
      box[0] = static_cast<float>(minX) / m.width;
      box[1] = 1.0f - static_cast<float>(maxY + 1) / m.height;
      box[2] = static_cast<float>(maxX + 1) / m.width;
      box[3] = 1.0f - static_cast<float>(minY) / m.height;
    }
  }
  return bestCount > 0;
}

// What the mask look received in one frame.
struct Received {
  Mask mask;  // the look's mask at the frame's size, rows top first
  bool hasPerson = false;
  bool inputHasAlpha = false;
  float coverage = 0.0f;
  float box[4] = {};
  float head[3] = {};
  bool personFlag = false;
  float maskChange = 0.0f;
};

// One plug-in instance showing one picture, on the current GL context.
class Session {
 public:
  ~Session() = default;  // call close() with the context current

  bool open(const fxhost::Plugin& plugin, const Picture& picture, const char* personMode,
            std::string* error) {
    width_ = picture.width;
    height_ = picture.height;
    if (!frame_.create(width_, height_, true)) {
      *error = "cannot create the host frame";
      return false;
    }
    frame_.upload(picture.rgba);
    if (!instance_.create(plugin, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                          error))
      return false;
    if (!instance_.setOption("Person", personMode)) {
      *error = std::string("cannot set Person to ") + personMode;
      return false;
    }
    return true;
  }

  // One frame through plugMain at the simulated time `seconds`.
  bool process(double seconds) {
    fxhost::setSimulatedTime(seconds);
    glBindFramebuffer(GL_FRAMEBUFFER, frame_.framebuffer());
    return instance_.process(frame_.inputTexture(), static_cast<uint32_t>(width_),
                             static_cast<uint32_t>(height_), static_cast<uint32_t>(width_),
                             static_cast<uint32_t>(height_), frame_.framebuffer());
  }

  Received received() const {
    const std::vector<float> pixels = frame_.readBackFloat();
    Received r;
    r.mask.width = width_;
    r.mask.height = height_;
    r.mask.values.resize(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        r.mask.values[static_cast<size_t>(height_ - 1 - y) * width_ + x] =
            pixels[(static_cast<size_t>(y) * width_ + x) * 4];
    auto record = [&](int pixel, int channel) { return pixels[static_cast<size_t>(pixel) * 4 + channel]; };
    r.hasPerson = record(0, 1) > 0.5f;
    r.inputHasAlpha = record(0, 2) > 0.5f;
    r.coverage = record(0, 3);
    r.box[0] = record(1, 1), r.box[1] = record(1, 2), r.box[2] = record(1, 3);
    r.box[3] = record(2, 1), r.head[0] = record(2, 2), r.head[1] = record(2, 3);
    r.head[2] = record(3, 1);
    r.personFlag = record(3, 2) > 0.5f;
    r.maskChange = record(3, 3);
    return r;
  }

  // Shows another picture of the session's size from the next frame on.
  void show(const Picture& picture) { frame_.upload(picture.rgba); }

  const fxhost::GlFrame& frame() const { return frame_; }
  bool destroy() { return instance_.destroy(); }
  void close() {
    if (instance_.valid()) instance_.destroy();
    frame_.release();
  }

 private:
  int width_ = 0;
  int height_ = 0;
  fxhost::GlFrame frame_;
  fxhost::Instance instance_;
};

// Host frames 1/30 s apart from *clock on, until the mask the look receives
// shows a person or maxFrames have gone, then half a second more: a person
// who enters eases in over a fifth of a second. Between frames the thread
// yields so the analysis worker gets the processor. Returns the last frame's
// record.
// Whether a person has shown in the masks seen so far and half a second of
// host frames (1/30 s apart) has passed since: a person who enters eases in
// over a fifth of a second. Call once per frame.
class PersonSettled {
 public:
  bool operator()(const Mask& mask) {
    if (after_ < 0 && anyPerson(mask)) after_ = 0;
    return after_ >= 0 && ++after_ > kEaseInFrames;
  }
  static constexpr int kEaseInFrames = 15;

 private:
  int after_ = -1;
};

inline Received runUntilPerson(Session& session, double* clock, int maxFrames, int* framesUsed) {
  Received r;
  PersonSettled settled;
  for (int i = 0; i < maxFrames; ++i) {
    *clock += 1.0 / 30.0;
    if (!session.process(*clock)) break;
    r = session.received();
    if (framesUsed) *framesUsed = i + 1;
    if (settled(r.mask)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return r;
}

}  // namespace e2e
