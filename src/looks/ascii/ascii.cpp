// The ASCII look: the frame redrawn as a grid of character cells, each showing
// one of " .:-=+*#%@" by the darkness under it, in a chosen ink on a chosen
// paper. This unit is everything that makes the library this look: the
// descriptor, the parameter rows, the shader body and the factory.
#include <GL/glew.h>

#include "fx/pass_effect.h"
#include "gl/texture.h"
#include "host/effect_info.h"
#include "looks/ascii/glyph_atlas.h"

namespace {

const char* const kAsciiBody = R"(
// Glyph atlas: ten cells of " .:-=+*#%@" side by side, coverage in red, the
// top row of the glyphs at t = 0.
uniform sampler2D uGlyph;

vec3 inkCol(int k) {
  if (k == 1) return vec3(0.10, 0.85, 0.30);  // Green
  if (k == 2) return vec3(1.0, 0.70, 0.15);   // Amber
  if (k == 3) return vec3(0.15, 0.35, 0.95);  // Blue
  if (k == 4) return vec3(0.85, 0.05, 0.08);  // Red
  if (k == 5) return vec3(0.95, 0.95, 0.95);  // White
  return vec3(0.114, 0.055, 0.110);           // Black, and anything unknown
}

// uP: 0 Columns, 1 Contrast, 2 Invert, 3 Ink, 4 Paper, 5 Flicker, 6 Scanlines.
// The grid starts at the top-left corner; cells are 1.1 times taller than wide.
vec4 effect(vec2 uv) {
  float H = uRes.y;
  float S = min(uRes.x, uRes.y);
  vec2 px = uv * uRes;
  float a = srcA(uv);

  float cols = mix(24.0, 160.0, uP[0] * uP[0]);
  float cw = S / cols;
  vec2 cs = vec2(cw, 1.1 * cw);
  vec2 tp = vec2(px.x, H - px.y);
  vec2 cell = floor(tp / cs);
  vec2 centre = (cell + 0.5) * cs;
  vec2 cuv = vec2(centre.x, H - centre.y) / uRes;

  // One brightness per cell, from five points a quarter cell apart.
  vec2 o = 0.25 * cs / uRes;
  float l = 0.2 * (fxLuma(srcRGB(cuv)) + fxLuma(srcRGB(cuv + vec2(o.x, o.y))) +
                   fxLuma(srcRGB(cuv + vec2(-o.x, o.y))) + fxLuma(srcRGB(cuv + vec2(o.x, -o.y))) +
                   fxLuma(srcRGB(cuv - vec2(o.x, o.y))));

  float pm = 1.0;
  vec3 lr = vec3(0.05, 0.45, 0.95);
  if (uPerson > 0.5) {
    pm = person(cuv);
    lr = uPLum;
  }
  float d = 1.0 - autoLevel(l, lr);
  if (uP[2] > 0.5) d = 1.0 - d;
  d = clamp((d - 0.5) * mix(0.7, 2.0, uP[1]) + 0.5, 0.0, 1.0);

  // Per-cell jitter renewed 8 times a second.
  float t = floor(uTime * 8.0) * 1.37;
  float fl = (fxHash12(cell + t) - 0.5) * uP[5] * 0.25;

  // Every cell on the performer shows at least "."; cells off it stay blank.
  float idx = clamp(1.0 + floor(clamp(d + fl, 0.0, 1.0) * 0.95 * 8.99), 1.0, 9.0);
  if (pm < 0.5) idx = 0.0;

  vec2 g = fract(tp / cs);
  g = (g - 0.5) * vec2(1.0, 0.96) + 0.5;
  float gly = 0.0;
  if (g.x > 0.0 && g.x < 1.0 && g.y > 0.0 && g.y < 1.0)
    gly = texture(uGlyph, vec2((idx + g.x) / 10.0, g.y)).r;

  int pk = int(uP[4] + 0.5);
  int ik = int(uP[3] + 0.5);
  vec3 ink = inkCol(ik);
  if (pk == 1 && ik == 0) ink = vec3(0.92, 0.92, 0.92);
  float sc = scanV(px, uP[6]);

  // Premultiplied out: wherever the source is transparent, so is the look.
  if (pk == 2) return vec4(ink * sc * gly * a, gly * a);
  vec3 paper = pk == 1 ? vec3(0.02, 0.02, 0.02)
                       : vec3(0.905, 0.900, 0.895) - 0.035 * smoothstep(0.2, 1.0, 2.0 * abs(uv.y - 0.5));
  float al = max(1.0, gly) * a;
  vec3 colour = mix(paper, ink, gly) * sc;
  return vec4(colour * al, al);
}
)";

class Ascii : public fx::PassEffect {
 public:
  Ascii() : fx::PassEffect(kAsciiBody) {}
  ~Ascii() override = default;

  bool createResources() override {
    return glyphAtlas.create(fx::kGlyphAtlasWidth, fx::kGlyphAtlasHeight, GL_R8, true, false,
                             fx::kGlyphAtlas, GL_RED, GL_UNSIGNED_BYTE);
  }

  void releaseResources() override { glyphAtlas.release(); }

  void bindResources(const fx::FrameInfo& frame, fx::Program& program) override {
    (void)frame;
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, glyphAtlas.id);
    const int32_t loc = program.location("uGlyph");
    if (loc >= 0) glUniform1i(loc, 4);
  }

  fx::Texture glyphAtlas;
};

fx::Effect* createAscii() { return new Ascii(); }

const fx::ParamDesc kAsciiParams[] = {
    {"Columns", fx::ParamType::Slider, 0.35f, "Look", nullptr, "24|160|%.0f"},
    {"Contrast", fx::ParamType::Slider, 0.35f, "Look", nullptr, "0|100|%.0f %%"},
    {"Invert", fx::ParamType::Toggle, 0.0f, "Look", nullptr, nullptr},
    {"Ink", fx::ParamType::Option, 0.0f, "Look", "Black|Green|Amber|Blue|Red|White", nullptr},
    {"Paper", fx::ParamType::Option, 0.0f, "Look", "Paper|Black|Transparent", nullptr},
    {"Flicker", fx::ParamType::Slider, 0.2f, "Look", nullptr, "0|100|%.0f %%"},
    {"Scanlines", fx::ParamType::Slider, 0.6f, "Look", nullptr, "0|100|%.0f %%"},
};

}  // namespace

namespace fx {

const EffectInfo kEffectInfo = {
    "Zk06",
    "Qor FX ASCII",
    "qor-fx-ascii",
    "The performer drawn in dotted ASCII characters on paper (https://qorfx.example.org)",
    kUsesSubject,
    kAsciiParams,
    static_cast<int32_t>(sizeof kAsciiParams / sizeof kAsciiParams[0]),
    createAscii,
};

}  // namespace fx
