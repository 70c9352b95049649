// The set-up every end-to-end test shares: a GL context, the host's clock
// switched to simulated time, and one plug-in library loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gl_context.h"
#include "host.h"

namespace e2e {

class HostedPluginTest : public ::testing::Test {
 protected:
  HostedPluginTest(const char* libraryPath, double startSeconds) : clock(startSeconds), path_(libraryPath) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context.create(&error)) << error;
    fxhost::setSimulatedTime(clock);
    ASSERT_TRUE(plugin.load(path_, &error)) << error;
  }
  void TearDown() override {
    plugin.unload();
    context.destroy();
  }

  double clock;  // simulated seconds
  fxhost::GlContext context;
  fxhost::Plugin plugin;

 private:
  const char* path_;
};

}  // namespace e2e
