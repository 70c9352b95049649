// The embedded models against the reference runtime's outputs on real photos
// (tests/fixtures/nn, see its MANIFEST.md). Masks must agree within 1e-4
// absolute everywhere; face and pose detector scores and regressors within
// 1e-3 relative (absolute where |reference| < 1). Every operator variant must give the very
// same outputs as the plain path on the whole network.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "nn/kernels.h"
#include "nn/net.h"

namespace {

struct Fixture {
  const char* name;
  const fx::ModelDesc* model;
  const char* input;
  const char* output0;  // reference of output(0)
  const char* output1;  // reference of output(1), or null
  bool relative;        // face outputs: relative tolerance 1e-3 (absolute below 1)
};

const Fixture kFixtures[] = {
    {"wide bar55", &fx::kSegWideModel, "seg_wide_1x144x256x3_bar55.in.f32", "seg_wide_1x144x256x1_bar55.mask.f32",
     nullptr, false},
    {"wide cold water", &fx::kSegWideModel, "seg_wide_1x144x256x3_cold_water.in.f32",
     "seg_wide_1x144x256x1_cold_water.mask.f32", nullptr, false},
    {"square astronaut", &fx::kSegSquareModel, "seg_square_1x256x256x3_astronaut.in.f32",
     "seg_square_1x256x256x1_astronaut.mask.f32", nullptr, false},
    {"square dog (no person)", &fx::kSegSquareModel, "seg_square_1x256x256x3_dog.in.f32",
     "seg_square_1x256x256x1_dog.mask.f32", nullptr, false},
    {"face qt logo", &fx::kFaceModel, "face_1x128x128x3_qt_logo.in.f32", "face_1x1x896x16_qt_logo.regressors.f32",
     "face_1x1x896x1_qt_logo.scores.f32", true},
    {"face grace", &fx::kFaceModel, "face_1x128x128x3_grace.in.f32", "face_1x1x896x16_grace.regressors.f32",
     "face_1x1x896x1_grace.scores.f32", true},
    {"pose pool", &fx::kPoseModel, "pose_1x224x224x3_pool.in.f32", "pose_1x1x2254x12_pool.regressors.f32",
     "pose_1x1x2254x1_pool.scores.f32", true},
    {"pose skagen (no person)", &fx::kPoseModel, "pose_1x224x224x3_skagen.in.f32",
     "pose_1x1x2254x12_skagen.regressors.f32", "pose_1x1x2254x1_skagen.scores.f32", true},
};

// Largest difference measured against the tolerance (1 = at the limit).
double worstRatio(const float* got, const std::vector<float>& want, bool relative, size_t* where) {
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const double ref = want[i], diff = std::fabs(double(got[i]) - ref);
    const double limit = relative ? 1e-3 * (std::fabs(ref) < 1 ? 1.0 : std::fabs(ref)) : 1e-4;
    const double r = std::isnan(diff) ? 1e9 : diff / limit;
    if (r > worst) {
      worst = r;
      *where = i;
    }
  }
  return worst;
}

class Parity : public ::testing::TestWithParam<Fixture> {};

TEST_P(Parity, MatchesTheReferenceRuntime) {
  const Fixture& f = GetParam();
  const std::vector<float> in = fxtest::readFloats(fxtest::nnFixture(f.input));
  const std::vector<float> want0 = fxtest::readFloats(fxtest::nnFixture(f.output0));
  const std::vector<float> want1 = f.output1 ? fxtest::readFloats(fxtest::nnFixture(f.output1)) : std::vector<float>();
  fx::Net net;
  ASSERT_TRUE(net.load(*f.model));
  ASSERT_EQ(in.size(), net.inputSize()) << f.input;
  ASSERT_EQ(want0.size(), net.outputSize(0)) << f.output0;
  if (f.output1) {
    ASSERT_EQ(want1.size(), net.outputSize(1)) << f.output1;
  }

  std::memcpy(net.input(), in.data(), in.size() * sizeof(float));
  net.run();
  size_t at = 0;
  const double r0 = worstRatio(net.output(0), want0, f.relative, &at);
  EXPECT_LE(r0, 1.0) << f.name << " output 0 element " << at << ": " << net.output(0)[at] << " vs " << want0[at];
  std::printf("%s [%s]: output 0 worst difference %.3g of the tolerance", f.name, net.kernels().name, r0);
  if (f.output1) {
    const double r1 = worstRatio(net.output(1), want1, f.relative, &at);
    EXPECT_LE(r1, 1.0) << f.name << " output 1 element " << at << ": " << net.output(1)[at] << " vs " << want1[at];
    std::printf(", output 1 %.3g", r1);
  }
  std::printf("\n");

  // The same input through every variant: bit for bit the same outputs.
  const std::vector<float> out0(net.output(0), net.output(0) + net.outputSize(0));
  const std::vector<float> out1(net.output(1), net.output(1) + net.outputSize(1));
  size_t n = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&n);
  for (size_t v = 0; v < n; ++v) {
    if (variants[v] == &net.kernels()) continue;
    fx::Net other;
    other.setKernels(*variants[v]);
    other.load(*f.model);
    std::memcpy(other.input(), in.data(), in.size() * sizeof(float));
    other.run();
    EXPECT_EQ(std::memcmp(other.output(0), out0.data(), out0.size() * sizeof(float)), 0) << variants[v]->name;
    EXPECT_EQ(std::memcmp(other.output(1), out1.data(), out1.size() * sizeof(float)), 0) << variants[v]->name;
  }

  // Running again on the same input gives identical outputs.
  net.run();
  EXPECT_EQ(std::memcmp(net.output(0), out0.data(), out0.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(net.output(1), out1.data(), out1.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Parity, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& i) {
                           std::string s;
                           for (const char* c = i.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
                           return s;
                         });

}  // namespace
