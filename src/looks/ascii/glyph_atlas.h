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

// Smaller levels 1 .. kGlyphAtlasLevels - 1 of the atlas, each half the size
// of the one before, stored one after the other (level 1 first, rows top
// first). Every texel lies inside one glyph cell. kGlyphAtlasMean holds the
// mean coverage of the level-0 pixels under a texel, kGlyphAtlasPeak the
// highest.
constexpr int kGlyphAtlasLevels = 5;
constexpr int glyphLevelWidth(int level) { return kGlyphAtlasWidth >> level; }
constexpr int glyphLevelHeight(int level) { return kGlyphAtlasHeight >> level; }
// Where level (1 or more) starts in the level tables.
constexpr int glyphLevelOffset(int level) {
  return level <= 1 ? 0
                    : glyphLevelOffset(level - 1) + glyphLevelWidth(level - 1) * glyphLevelHeight(level - 1);
}
constexpr int kGlyphAtlasLevelBytes = glyphLevelOffset(kGlyphAtlasLevels);

extern const unsigned char kGlyphAtlasMean[kGlyphAtlasLevelBytes];
extern const unsigned char kGlyphAtlasPeak[kGlyphAtlasLevelBytes];

}  // namespace fx
