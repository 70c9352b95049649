// A look for the face tests, built into its own plug-in library with the
// unchanged framework: its descriptor asks for the subject stage and for the
// face, and its body draws the face box it receives over the source. The
// first pixels of the bottom row carry the values it received, for a host
// that reads the frame back as floats:
//   pixel 0: uFace (x0, y0, x1, y1)
//   pixel 1: uHasFace, uHasPerson, 0, 1
//   pixel 2: uHead (x, y, radius), 1
#include "fx/pass_effect.h"
#include "host/effect_info.h"

namespace {

const char* const kFaceBoxBody = R"(
// uP[0]: line width, 1 to 5 pixels.
vec4 effect(vec2 uv) {
  vec2 px = floor(uv * uRes);
  if (px.y == 0.0 && px.x < 3.0) {
    if (px.x == 0.0) return uFace;
    if (px.x == 1.0) return vec4(uHasFace, uHasPerson, 0.0, 1.0);
    return vec4(uHead, 1.0);
  }
  vec4 src = srcPM(uv);
  if (uHasFace < 0.5) return src;
  // Distance in pixels to the box outline, inside or outside.
  vec2 lo = uFace.xy * uRes;
  vec2 hi = uFace.zw * uRes;
  vec2 p = uv * uRes;
  vec2 outside = max(max(lo - p, p - hi), vec2(0.0));
  float inside = min(min(p.x - lo.x, hi.x - p.x), min(p.y - lo.y, hi.y - p.y));
  float d = inside > 0.0 ? inside : length(outside);
  float width = 1.0 + 4.0 * uP[0];
  return d <= width ? vec4(0.0, 1.0, 0.0, 1.0) : src;
}
)";

class FaceBox : public fx::PassEffect {
 public:
  FaceBox() : fx::PassEffect(kFaceBoxBody) {}
};

fx::Effect* createFaceBox() { return new FaceBox(); }

const fx::ParamDesc kFaceBoxParams[] = {
    {"Line", fx::ParamType::Slider, 0.25f, "Look", nullptr, "1|5|%.0f"},
};

}  // namespace

namespace fx {
const EffectInfo kEffectInfo = {
    "Tfb1",
    "Qor FX Face Box",
    "qor-fx-face-box",
    "Draws the face box the subject stage finds (tests only)",
    kUsesSubject | kWantsFace,
    kFaceBoxParams,
    static_cast<int32_t>(sizeof kFaceBoxParams / sizeof kFaceBoxParams[0]),
    createFaceBox,
};
}  // namespace fx
