// A small look for the FFGL layer tests: a descriptor with rows that exercise
// registration (a long name, no subject stage, option lists with empty pieces,
// display texts the reader only partly understands, a row of unknown type),
// and a look whose initGL fails when FX_TEST_LOOK_FAILS is defined.
#include "fx/effect.h"
#include "host/effect_info.h"

namespace {

class TestLook : public fx::Effect {
 public:
  bool initGL() override {
#ifdef FX_TEST_LOOK_FAILS
    return false;
#else
    return true;
#endif
  }
  void releaseGL() override {}
  void render(const fx::FrameInfo&) override {}
};

fx::Effect* createTestLook() { return new TestLook(); }

const fx::ParamDesc kTestParams[] = {
    {"Half Range", fx::ParamType::Slider, 0.5f, "Look", nullptr, "5|"},
    {"No Numbers", fx::ParamType::Slider, 0.25f, "", nullptr, "abc"},
    {"Long Format", fx::ParamType::Slider, 1.0f, nullptr, nullptr,
     "0|1|%.1f 123456789012345678901234567890123456789012345678901234567890"},
    {"Gaps", fx::ParamType::Option, 1.0f, "Look", "A||B|", nullptr},
    {"No Options", fx::ParamType::Option, 0.0f, "Look", nullptr, nullptr},
    {"Toggle", fx::ParamType::Toggle, 0.7f, "Look", nullptr, nullptr},
    {"Trigger", fx::ParamType::Event, 0.9f, "Look", nullptr, nullptr},
    {"Hidden", static_cast<fx::ParamType>(7), 0.4f, "Look", nullptr, nullptr},
};

}  // namespace

namespace fx {
const EffectInfo kEffectInfo = {
    "Tst1", "Qor FX Test Look Long", "qor-fx-test-look-long", "A look for tests", 0u, kTestParams,
    static_cast<int32_t>(sizeof kTestParams / sizeof kTestParams[0]), createTestLook};
}  // namespace fx
