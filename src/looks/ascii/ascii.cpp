// The ASCII look: the frame redrawn as a grid of character cells, each showing
// one of " .:-=+*#%@" by the darkness under it, in a chosen ink on a chosen
// paper. This unit is everything that makes the library this look: the
// descriptor, the parameter rows, the shader body and the factory.
#include <GL/glew.h>

#include "fx/pass_effect.h"
#include "gl/gl_state.h"
#include "gl/texture.h"
#include "host/effect_info.h"
#include "looks/ascii/glyph_atlas.h"

namespace {

// Defines effect() but no main, and takes uRes, uTime, uP, srcRGB, person and others from the code
// it is built into. With Columns at 0.35 on a 1920 x 1080 frame, cols is 24 + 136 x 0.1225 =
// 40.66, a cell is about 26.6 x 29.2 pixels and lod is about 1.07, so w is 0 and the peak levels
// are not read. Without flicker, d = 0 picks glyph 1 '.', d = 0.5 glyph 5 '+' and d = 1 glyph 9
// '@'; glyph 0 is kept for cells off the performer.
const char* const kAsciiBody = R"(
// Glyph atlas: ten cells of " .:-=+*#%@" side by side, coverage in red, the
// top row of the glyphs at t = 0. uGlyph holds the mean-filtered levels
// (trilinear), uGlyphPeak the levels of highest coverage (read texel by texel).
uniform sampler2D uGlyph;
uniform sampler2D uGlyphPeak;
// "Edge Soft", 0..1.
uniform float uEdgeSoft;

const int kGlyphCellW = 48;     // atlas cell, texels
const int kGlyphCellH = 64;
const float kGlyphW = float(kGlyphCellW);
const float kGlyphH = float(kGlyphCellH);
const float kGlyphShownH = 61.44;  // rows shown per cell (96 %)
const int kGlyphTopLevel = 4;

vec3 inkCol(int k) {
  if (k == 1) return vec3(0.10, 0.85, 0.30);  // Green
  if (k == 2) return vec3(1.0, 0.70, 0.15);   // Amber
  if (k == 3) return vec3(0.15, 0.35, 0.95);  // Blue
  if (k == 4) return vec3(0.85, 0.05, 0.08);  // Red
  if (k == 5) return vec3(0.95, 0.95, 0.95);  // White
  return vec3(0.114, 0.055, 0.110);           // Black, and anything unknown
}

// Coverage of glyph idx at g (0..1 across its cell, y down) for a pixel that
// spans fp atlas texels. Large cells sample the atlas as it is; smaller ones
// its mean-filtered levels, so the pixel shows the ink under its area and the
// glyphs keep their ink amounts. Cells only a few pixels wide would lose thin
// strokes and dots that way, so there a pixel also takes 60 % ink where a
// stroke's core (coverage above one half) lies within a quarter pixel of its
// centre, read from the peak level whose texels are at least half a pixel:
// every glyph shows, however small it is drawn.
float glyphCoverage(float idx, vec2 g, vec2 fp) {
  float lod = clamp(log2(max(fp.x, fp.y)), 0.0, float(kGlyphTopLevel) + 1.0);
  // Half a level finer than the pixel keeps the strokes crisp; the sample
  // stays half a texel of that level inside the glyph's own cell.
  float mlod = max(lod - 0.5, 0.0);
  float hx = 0.5 * exp2(ceil(mlod)) / kGlyphW;
  vec2 gc = vec2(clamp(g.x, hx, 1.0 - hx), g.y);
  float gly = textureLod(uGlyph, vec2((idx + gc.x) / 10.0, gc.y), mlod).r;
  float w = clamp(lod - 2.0, 0.0, 1.0);
  if (w > 0.0) {
    // Level k in whole texels: cells of (48 >> k) x (64 >> k), texel
    // (x >> k, y >> k) under level-0 texel (x, y). Integer arithmetic, so no
    // rounding of the float path can pick a neighbouring column.
    int k = min(int(floor(lod)), kGlyphTopLevel);
    ivec2 cellTexels = ivec2(kGlyphCellW, kGlyphCellH) >> k;
    vec2 t = g * vec2(kGlyphW, kGlyphH);
    int x0 = int(idx + 0.5) * cellTexels.x;
    ivec2 last = cellTexels - 1;
    // Taps a quarter pixel to each side: half a pixel apart, so together
    // the pixels of a cell reach every texel of the level.
    vec2 tapOffset = 0.25 * fp * vec2(1.0, kGlyphH / kGlyphShownH);
    float peak = 0.0;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        vec2 q = t + (vec2(i, j) * 2.0 - 1.0) * tapOffset;
        ivec2 c = clamp(ivec2(floor(q)) >> k, ivec2(0), last);
        peak = max(peak, texelFetch(uGlyphPeak, ivec2(x0 + c.x, c.y), k).r);
      }
    gly = max(gly, 0.6 * w * smoothstep(0.5, 1.0, peak));
  }
  return gly;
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
  float fade = 1.0;
  vec3 lr = vec3(0.05, 0.45, 0.95);
  if (uPerson > 0.5) {
    pm = person(cuv);
    lr = uPLum;
    // "Edge Soft": the ink fades towards the outline over up to 3 cells, by
    // how much of a ring around the cell centre lies on the performer. At 0
    // the outline stays hard.
    if (uEdgeSoft > 0.0 && pm >= 0.5) {
      vec2 r = uEdgeSoft * 3.0 * cs / uRes;
      float on = 0.0;
      for (int k = 0; k < 8; ++k) {
        float ang = 0.7853982 * float(k);
        on += person(cuv + r * vec2(cos(ang), sin(ang)));
      }
      fade = mix(0.15, 1.0, smoothstep(0.5, 1.0, on / 8.0));
    }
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
    gly = glyphCoverage(idx, g, vec2(kGlyphW, kGlyphShownH) / cs) * fade;

  int pk = int(uP[4] + 0.5);
  int ik = int(uP[3] + 0.5);
  vec3 ink = inkCol(ik);
  // Inks that would vanish on their paper turn to its opposite: Black ink on
  // Black paper is drawn light grey, White ink on the light paper dark grey.
  if (pk == 1 && ik == 0) ink = vec3(0.92, 0.92, 0.92);
  if (pk == 0 && ik == 5) ink = vec3(0.10, 0.10, 0.10);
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

// A glyph atlas texture with its smaller levels 1 .. kGlyphAtlasLevels - 1
// from levels (level 0 is fx::kGlyphAtlas). True when GL reported no error.
bool createGlyphTexture(fx::Texture& texture, const unsigned char* levels, bool linear) {
  // Loads level 0 and drains older errors, so the glGetError at the end covers only the calls
  // after it. It also unbinds the texture, hence the bind that follows.
  if (!texture.create(fx::kGlyphAtlasWidth, fx::kGlyphAtlasHeight, GL_R8, linear, false,
                      fx::kGlyphAtlas, GL_RED, GL_UNSIGNED_BYTE))
    return false;
  glBindTexture(GL_TEXTURE_2D, texture.id);
  fx::PixelStoreScope store;
  // Level rows are packed bytes. A cell is 48 >> 4 = 3 texels wide at level 4, so ten cells make a
  // row of 30 bytes; GL's default row alignment of 4 would step 32 and shear the glyphs.
  store.begin(fx::PixelStoreScope::Direction::Unpack);
  for (int level = 1; level < fx::kGlyphAtlasLevels; ++level)
    glTexImage2D(GL_TEXTURE_2D, level, GL_R8, fx::glyphLevelWidth(level), fx::glyphLevelHeight(level),
                 0, GL_RED, GL_UNSIGNED_BYTE, levels + fx::glyphLevelOffset(level));
  store.end();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // Ends the mipmap chain at the last level loaded. Without this limit GL expects levels down to 1
  // x 1 and treats the texture as incomplete. kGlyphTopLevel in the shader must name a level
  // loaded here, because texelFetch does not clamp its level.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, fx::kGlyphAtlasLevels - 1);
  // Replaces the filter set by Texture::create, which reads level 0 only; textureLod needs a
  // mipmap filter to reach the smaller levels and, for the mean atlas, to blend two of them.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return glGetError() == GL_NO_ERROR;
}

// Gives fx::PassEffect the shader body and what that body needs besides: the uEdgeSoft value and
// two atlases that share level 0 but differ in their smaller levels. Uniform names in
// bindResources must match those declared in kAsciiBody.
class Ascii : public fx::PassEffect {
 public:
  Ascii() : fx::PassEffect(kAsciiBody) {}
  ~Ascii() override = default;

  bool createResources() override {
    return createGlyphTexture(glyphAtlas, fx::kGlyphAtlasMean, true) &&
           createGlyphTexture(glyphPeak, fx::kGlyphAtlasPeak, false);
  }

  void releaseResources() override {
    // Texture's destructor deletes nothing in GL, so the names must be freed here. A second call
    // does nothing, because release sets id to 0.
    glyphAtlas.release();
    glyphPeak.release();
  }

  void bindResources(const fx::FrameInfo& frame, fx::Program& program) override {
    // Unit 4 is bound last and so stays the active unit on return. Unit 0 holds the look's input.
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, glyphPeak.id);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, glyphAtlas.id);
    int32_t loc = program.location("uGlyph");
    // A sampler uniform takes the unit's number, 4, not GL_TEXTURE4. glUniform writes to the
    // program in use, so program must be current here.
    if (loc >= 0) glUniform1i(loc, 4);
    if ((loc = program.location("uGlyphPeak")) >= 0) glUniform1i(loc, 5);
    // Comes from the row FxPlugin adds for looks that draw the performer, not from uP. At its
    // default of 0.25 the shader's ring radius is 0.25 x 3 = 0.75 of a cell.
    if ((loc = program.location("uEdgeSoft")) >= 0) glUniform1f(loc, frame.edgeSoft);
  }

  fx::Texture glyphAtlas;  // mean-filtered levels, trilinear
  fx::Texture glyphPeak;   // highest-coverage levels, read with texelFetch
};

fx::Effect* createAscii() { return new Ascii(); }

// Row order is a contract with the shader: row i is read as uP[i], so moving a row means
// renumbering kAsciiBody. Option names are bound the same way, by index: Ink 2 is Amber in inkCol,
// Paper 2 is Transparent. FxPlugin appends its own rows behind these seven, starting with Mix at
// index 7.
const fx::ParamDesc kAsciiParams[] = {
    // The host shows the columns drawn across the shorter side: 24 + 136 x value^2.
    {"Columns", fx::ParamType::Slider, 0.35f, "Look", nullptr, "24|160|%.0f", 2.0f},
    {"Contrast", fx::ParamType::Slider, 0.35f, "Look", nullptr, "0|100|%.0f %%"},
    {"Invert", fx::ParamType::Toggle, 0.0f, "Look", nullptr, nullptr},
    {"Ink", fx::ParamType::Option, 0.0f, "Look", "Black|Green|Amber|Blue|Red|White", nullptr},
    {"Paper", fx::ParamType::Option, 0.0f, "Look", "Paper|Black|Transparent", nullptr},
    {"Flicker", fx::ParamType::Slider, 0.2f, "Look", nullptr, "0|100|%.0f %%"},
    {"Scanlines", fx::ParamType::Slider, 0.6f, "Look", nullptr, "0|100|%.0f %%"},
};

}  // namespace

namespace fx {

// Each initialiser must stay a constant expression, because the registration unit reads this
// object during its own static initialisation. paramCount follows from the array, so a new row
// needs no second edit. kUsesSubject makes FxPlugin add the Person and Edge Soft rows; without
// kWantsFace no face analysis is requested.
const EffectInfo kEffectInfo = {
    "Zk06",
    "Qor FX ASCII",
    "qor-fx-ascii",
    "The performer drawn in dotted ASCII characters on paper (the person is found by a network "
    "that runs on the CPU inside the plug-in)",
    kUsesSubject,
    kAsciiParams,
    static_cast<int32_t>(sizeof kAsciiParams / sizeof kAsciiParams[0]),
    createAscii,
};

}  // namespace fx
