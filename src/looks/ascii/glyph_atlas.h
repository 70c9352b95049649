// The ASCII look's glyph atlas (generated into glyph_atlas.cpp by tools/atlasgen).
#pragma once

namespace fx {

// Ten cells of " .:-=+*#%@", kGlyphCellWidth x kGlyphAtlasHeight each, side by
// side; one coverage byte per pixel (0 empty, 255 full ink), top row first.
constexpr int kGlyphCellWidth = 48;
constexpr int kGlyphCount = 10;
constexpr int kGlyphAtlasWidth = kGlyphCellWidth * kGlyphCount;
constexpr int kGlyphAtlasHeight = 64;

extern const unsigned char kGlyphAtlas[kGlyphAtlasWidth * kGlyphAtlasHeight];

}  // namespace fx
