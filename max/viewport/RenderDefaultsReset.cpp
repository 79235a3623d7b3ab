// The shading curves of the render component back to their defaults, for one "based on" source or all four.
#include <algorithm>
#include <cmath>
#include <string>

#include "kyxutils/BlackbodyTable.h"
#include "max/viewport/RendComponentMaxGUI.h"

namespace {

// Each source's letter in the curves' names, and the ranges its defaults scale by: the top of the smoke
// colour ramp, the scale of the fire curves (temperatures in kelvin to the source's values), and the two
// positions of the smoke opacity curve.
struct SourceDefaults {
  char letter;
  float colourTop;
  float fireScale;
  float opacityFirst;
  float opacitySecond;
};

// The row index is the source number the reset methods take, so source 2 selects letter v;
// reordering the rows would send a reset to another source's curves. The s and f rows share their
// ranges and differ only in the letter.
constexpr SourceDefaults kSources[4] = {
    {'t', 4000.0f, 1.0f, 300.0f, 2000.0f},
    {'s', 1.0f, 1.0f / 3000.0f, 0.1f, 1.0f},
    {'v', 400.0f, 0.1f, 90.0f, 600.0f},
    {'f', 1.0f, 1.0f / 3000.0f, 0.1f, 1.0f},
};

// The interpolation of the curves' points.
constexpr int kCurveInterpolation = 3;

// "<curve>_<letter>.<curve>_<letter><table>", as "epower_t.epower_t_p" or "dcolor_s.dcolor_sc".
std::string tableName(const char* curve, char letter, const char* table) {
  const std::string control = std::string(curve) + "_" + letter;
  return control + "." + control + table;
}

// Reads the table by whole kelvin, so 800 uses entry 800, converts that entry to RGB and divides
// by the largest component, which becomes 1. The curve thus keeps the proportions of the colour
// but not its brightness.
LmUtils::Vector fireColour(float kelvin) {
  const KYXUtils::BlackbodyTable& table = KYXUtils::getBlackbodyTable();
  const int index =
      std::clamp(static_cast<int>(std::lround(kelvin)), KYXUtils::BlackbodyTable::kFirstTemperature,
                 KYXUtils::BlackbodyTable::kTemperatureCount - 1);
  LmUtils::Vector c = table.xyz[index];
  KYXUtils::xyzToRgb(c, false);
  const float largest = std::max({c.x, c.y, c.z});
  // A colour with no positive component stays as it is, which avoids a division by zero.
  if (largest > 0.0f) c = LmUtils::Vector{c.x / largest, c.y / largest, c.z / largest};
  return c;
}

void resetAll(RendComponentMaxGUI& rend, std::initializer_list<const char*> names) {
  for (const char* name : names) rend.reset(name, -1);
}

// The sources an argument names: one, or all four for -1; none for anything else.
template <class Reset>
void forSources(int source, Reset reset) {
  if (source == -1) {
    for (const SourceDefaults& s : kSources) reset(s);
  } else if (source >= 0 && source < 4) {
    reset(kSources[source]);
  }
}

}  // namespace

void RendComponentMaxGUI::resetSmokeColorDefaults(int source) {
  forSources(source, [this](const SourceDefaults& s) {
    const std::string positions = tableName("dcolor", s.letter, "p"),
                      colours = tableName("dcolor", s.letter, "c");
    // The counts come first because the loop writes entries 0 to 3; a ramp edited to another
    // length ends up with four points again.
    setCount(positions.c_str(), 4);
    setCount(colours.c_str(), 4);
    const LmUtils::Vector ramp[4] = {{0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (int j = 0; j < 4; ++j) {
      // Spreads the points evenly from 0 to colourTop: for 4000 they land near 0, 1333, 2667 and
      // 4000, running from blue through green and yellow to red.
      setFloat(positions.c_str(), 0.0, float(j) * s.colourTop * 0.33333334f, j);
      setPoint3(colours.c_str(), 0.0, ramp[j], j);
    }
  });
  // These settings carry no source letter, so resetting a single source leaves them as they are.
  if (source == -1)
    resetAll(*this, {"simple_color", "darg", "pmbounces", "noscatter", "lightcache", "mod_d", "subred",
                     "difmul", "transfext", "transfown", "shad_strength", "dtxt"});
}

void RendComponentMaxGUI::resetFireDefaults(int source) {
  forSources(source, [this](const SourceDefaults& s) {
    const std::string power[3] = {tableName("epower", s.letter, "_p"), tableName("epower", s.letter, "_v"),
                                  tableName("epower", s.letter, "_i")};
    const std::string positions = tableName("ecolor", s.letter, "p"),
                      colours = tableName("ecolor", s.letter, "c");
    for (const std::string& name : {power[0], power[1], power[2], positions, colours})
      setCount(name.c_str(), 2);
    // 800 K and 3000 K.
    for (int n = 0; n < 2; ++n) {
      const float kelvin = 800.0f + 2200.0f * float(n);
      // fireScale turns 800 and 3000 into the source's own range: 80 and 300 with a scale of 0.1,
      // about 0.267 and 1 with 1/3000.
      setFloat(power[0].c_str(), 0.0, kelvin * s.fireScale, n);
      setFloat(positions.c_str(), 0.0, kelvin * s.fireScale, n);
      // The factor is 1/2200, so the value runs from 0 at 800 K to about 1 at 3000 K. It uses the
      // unscaled kelvin and is therefore the same for each source.
      setFloat(power[1].c_str(), 0.0, (kelvin - 800.0f) * 0.00045454546f, n);
      setInt(power[2].c_str(), 0.0, kCurveInterpolation, n);
      // The lookup needs real kelvin, so the scaled position must not be passed here.
      setPoint3(colours.c_str(), 0.0, fireColour(kelvin), n);
    }
  });
  if (source == -1)
    resetAll(*this, {"earg",          "mod_e",          "etxt",     "fire_opacity_mode", "mod_et",
                     "ettxt",         "emult",          "etmult",   "blackbody",         "lights",
                     "lightsmult",    "lightsmultself", "radmult",  "gridreduct",        "selfshadow",
                     "persistlights", "al_enable",      "al_decay", "al_cutoff",         "subdivs",
                     "csubdivs",      "gisubdivs"});
}

// Gives each chosen source a two-point curve with value 0 at opacityFirst and 1 at opacitySecond;
// for source 0 it climbs from 0 at 300 to 1 at 2000.
void RendComponentMaxGUI::resetSmokeOpacityDefaults(int source) {
  forSources(source, [this](const SourceDefaults& s) {
    const std::string positions = tableName("tpower", s.letter, "_p"),
                      values = tableName("tpower", s.letter, "_v"),
                      kinds = tableName("tpower", s.letter, "_i");
    for (const std::string& name : {positions, values, kinds}) setCount(name.c_str(), 2);
    setFloat(positions.c_str(), 0.0, s.opacityFirst, 0);
    setFloat(positions.c_str(), 0.0, s.opacitySecond, 1);
    setFloat(values.c_str(), 0.0, 0.0f, 0);
    setFloat(values.c_str(), 0.0, 1.0f, 1);
    setInt(kinds.c_str(), 0.0, kCurveInterpolation, 0);
    setInt(kinds.c_str(), 0.0, kCurveInterpolation, 1);
  });
  // Settings shared by the sources, such as absorption_color, go back only in a full reset.
  if (source == -1)
    resetAll(*this, {"smoketransp", "alphaunitscale", "basedensityscale", "stoptransp", "skiptransp", "targ",
                     "mod_t", "ttxt", "optvolpass", "absorption_arg", "absorption_tex", "absorption_color"});
}
