// Placeholder descriptor until the look lands.
#include "host/effect_info.h"

namespace fx {
namespace {
const ParamDesc kAsciiParams[] = {
    {"Columns", ParamType::Slider, 0.35f, "Look", nullptr, "24|160|%.0f"},
    {"Contrast", ParamType::Slider, 0.35f, "Look", nullptr, "0|100|%.0f %%"},
    {"Invert", ParamType::Toggle, 0.0f, "Look", nullptr, nullptr},
    {"Ink", ParamType::Option, 0.0f, "Look", "Black|Green|Amber|Blue|Red|White", nullptr},
    {"Paper", ParamType::Option, 0.0f, "Look", "Paper|Black|Transparent", nullptr},
    {"Flicker", ParamType::Slider, 0.2f, "Look", nullptr, "0|100|%.0f %%"},
    {"Scanlines", ParamType::Slider, 0.6f, "Look", nullptr, "0|100|%.0f %%"},
};
}  // namespace

const EffectInfo kEffectInfo = {
    "Zk06", "Qor FX ASCII", "qor-fx-ascii",
    "The performer drawn in dotted ASCII characters on paper (https://qorfx.example.org)",
    kUsesSubject, kAsciiParams, 7, nullptr};
}  // namespace fx
