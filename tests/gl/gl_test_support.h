// Shared pieces of the GL tests: a real headless context per test, the log
// lines the code under test wrote, and small texture / read-back helpers.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/program.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "host/log.h"

namespace fxtest {

inline std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void captureLine(const char* line) { logLines().push_back(line); }

// A test with a current GL 4.1 core context; log lines are collected.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.create(&error)) << error;
    fx::setHostLogFunction(captureLine);
    fx::flushLog();  // this thread is the GL thread: lines arrive at once
    logLines().clear();
  }
  void TearDown() override {
    fx::setHostLogFunction(nullptr);
    context_.destroy();
  }

 private:
  fxhost::GlContext context_;
};

// RGBA8 pixels read from a framebuffer, top row first (GL reads bottom first).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline Pixels readPixels(GLuint framebuffer, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  std::vector<uint8_t> bottomFirst(static_cast<size_t>(width) * height * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
  p.rgba.resize(bottomFirst.size());
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::copy_n(&bottomFirst[(height - 1 - y) * row], row, &p.rgba[y * row]);
  return p;
}

inline std::vector<float> readFloatPixels(GLuint framebuffer, int width, int height) {
  std::vector<float> out(static_cast<size_t>(width) * height * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, out.data());
  return out;
}

// An RGBA8 texture from top-row-first pixels, uploaded bottom row first.
inline bool makeRgbaTexture(fx::Texture* tex, int width, int height,
                            const std::vector<uint8_t>& topFirst, bool linear = true) {
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottomFirst(topFirst.size());
  for (int y = 0; y < height; ++y)
    std::copy_n(&topFirst[(height - 1 - y) * row], row, &bottomFirst[y * row]);
  return tex->create(width, height, GL_RGBA8, linear, false, bottomFirst.data());
}

}  // namespace fxtest
