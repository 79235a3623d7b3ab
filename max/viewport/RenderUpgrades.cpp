// The render component's share of bringing a scene of an older version up to date, one version step at a
// time. Every step reads and writes by name at time 0, so a name an older layout lacks is only logged.
#include <algorithm>
#include <cmath>
#include <string>

#include "cache/CacheIO.h"
#include "cache/CachePathText.h"
#include "kyxutils/Bezier.h"
#include "kyxutils/BlackbodyTable.h"
#include "kyxutils/FramePattern.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/INode.h"
#include "platform/host/Object.h"
#include "shading/CurveReaders.h"

using KYXUtils::KyxString;

namespace {

// The per-source curves of the older layout, by source: temperature, smoke, speed, fuel.
struct UpgradeSource {
  // The value of the source parameter ("earg") that selects this row; the letter is the suffix of
  // the row's list names.
  int channel;
  char letter;
  // Turns a key's position into the kelvin used for the blackbody lookup: temperature is taken as
  // it is, while a smoke key at 0.5 counts as 0.5 * 3000 = 1500.
  float emissionScale;
};
constexpr UpgradeSource kUpgradeSources[4] = {
    {1, 't', 1.0f}, {2, 's', 3000.0f}, {3, 'v', 10.0f}, {10, 'f', 3000.0f}};

// The curve editor's logarithmic value axis, which the emission curves of the oldest scenes were edited on.
constexpr int kCurveLogValues = 0x10;

// Set while step 47 writes the empty-grid cell size, so that the write is known for an upgrade's.
constexpr DWORD kStateUpgradeWrite = 0x100;

// Joins base and letter, so "epower" and 't' give "epower_t".
std::string upgradeName(const char* base, char letter) {
  return std::string(base) + "_" + letter;
}

// The cache path of a kind of the owner; empty without an owner.
KyxString upgradeCachePath(BaseObjMax* object, int kind) {
  return object ? object->getCachePath(kind) : KyxString();
}

// "rendMode" of scenes before the modes were reordered.
int renumberedRenderMode(int mode) {
  // Indexed by the old mode, holding the new one: the old mesh modes 1, 2 and 3 become 4, 5 and 6,
  // and the old 4, 5 and 6 become 1, 2 and 3. Values outside the table pass unchanged.
  static const int modes[7] = {0, 4, 5, 6, 1, 2, 3};
  return mode >= 0 && mode < 7 ? modes[mode] : mode;
}

}  // namespace

// Performs the one step named by version; other numbers do nothing. The steps need rising order
// and one run each, since later ones expect the layout earlier ones leave: step 4 writes modes in
// the numbering that step 20 converts, and step 24 copies the lists that step 16 has thinned.
void RendComponentMaxGUI::updateNodeVersion(int version, BaseObjMax* object) {
  switch (version) {
    case 1:
      for (const char* curve : {"epower_t", "epower_s", "epower_v"})
        convertCurveToBezier(curve, kCurveLogValues);
      for (const char* curve : {"transp_t", "transp_s", "transp_v"})
        convertCurveToBezier(curve, kCurveMonotone);
      break;
    case 4: {
      int mode = 0;
      // The mesher wins over the geometry mode, and within the latter solid wins over heat haze.
      // These are still the old numbers: a mesher with ocean gives 2 here and 5 after step 20.
      if (getInt("mesher", 0, 0))
        mode = getInt("ocean", 0, 0) ? 2 : 1;
      else if (getInt("geommode", 0, 0))
        mode = getInt("rendsolid", 0, 0) ? 6 : getInt("heathaze", 0, 0) ? 5 : 4;
      setInt("rendMode", 0, mode, 0);
      break;
    }
    case 6:
      resampleEmissionCurve();
      break;
    case 7:
      // Alpha wins when both old switches are set; with neither the mode is 0. Step 15 chooses its
      // conversion by this value.
      setInt("fire_opacity_mode", 0,
             getInt("fire_has_alpha", 0, 0) ? 2
             : getInt("no_alpha_e", 0, 0)   ? 1
                                            : 0,
             0);
      break;
    case 8: {
      // An empty result means there is nothing to complete, and the stored path stays.
      const KyxString completed = completeCachePath(getString("rendinput", 0, 0).c_str());
      if (completed.length() > 0) setString("rendinput", 0, completed.c_str(), 0);
      break;
    }
    case 10: {
      INode* light = getNode("gpu_lightnode", 0, 0);
      if (!light) {
        INodeTab lights;
        const Class_ID bySuperClass(KestrixIds::kFilterBySuperClass, LIGHT_CLASS_ID);
        getSceneNodes(lights, &bySuperClass);
        // With no light named, the scene's light is adopted only when there is exactly one; with
        // several the choice would be arbitrary, so the list stays as it is.
        if (lights.Count() == 1) light = lights[0];
      }
      if (light) {
        setCount("gpu_lightnodes", 1);
        setNode("gpu_lightnodes", 0, light, 0);
        setInt("gpu_light_incl", 0, 1, 0);
      }
      break;
    }
    case 12:
      // Maps the open-ended old value into a range below 1: 0 stays 0, 1 becomes 0.5 and 3 becomes
      // 0.75.
      setFloat("subred", 0, 1.0f - 1.0f / (getFloat("subred", 0, 0) + 1.0f), 0);
      break;
    case 13:
      setInt("rendshadstep", 0, getInt("rendstep", 0, 0), 0);
      break;
    case 15:
      upgradeEmissionUnits();
      break;
    case 16:
      for (const char* base : {"epower", "transp"})
        for (const UpgradeSource& s : kUpgradeSources) {
          const std::string name = upgradeName(base, s.letter);
          // Entries come in threes: left handle, key, right handle. Only the key is kept. Going
          // from the last triple to the first, and deleting the right handle before the left,
          // keeps the remaining indices valid: of six entries, 5, 3, 2 and 0 go, and the old 1 and
          // 4 stay.
          for (int k = getCount(name.c_str()) / 3 - 1; k >= 0; --k) {
            deleteItems(name.c_str(), 3 * k + 2, 1);
            deleteItems(name.c_str(), 3 * k, 1);
          }
        }
      break;
    case 17: {
      const int lights = getInt("lights", 0, 0);
      // A count of 0 meant no lights, so the switch has to be turned off before the count is
      // raised to at least 500 below.
      if (lights == 0) setInt("al_enable", 0, 0, 0);
      if (lights < 500) setInt("lights", 0, 500, 0);
      break;
    }
    case 18:
      setCount("dontshow", 1);
      setInt("dontshow", 0, getInt("dontask", 0, 0), 0);
      break;
    case 19: {
      const KyxString path = upgradeCachePath(object, 101);
      if (path.length() > 0) setString("usrchmap", 0, CacheIO::getChannelMapping(path.c_str()).c_str(), 0);
      break;
    }
    case 20:
      setInt("rendMode", 0, renumberedRenderMode(getInt("rendMode", 0, 0)), 0);
      break;
    case 23:
      // Addresses the parameter by its position in the block, the second one, and asks the block
      // for the matching ID.
      if (ReferenceTarget* atmos = findAtmos())
        if (IParamBlock2* block = atmos->GetParamBlock(0)) block->SetValue(block->IndextoID(1), 0, 0);
      break;
    case 24:
      upgradeTableLayout();
      break;
    case 34:
      if (getString("usrchmap", 0, 0).length() == 0)
        setString("usrchmap", 0, CacheIO::getDefaultExportMapping().c_str(), 0);
      break;
    case 36: {
      if (getFloat("meshsubdiv", 0, 0) > 2.0f) setFloat("meshsubdiv", 0, 2.0f, 0);
      // Gives the newer per-row list as many rows as the names have, but only while it is empty,
      // so existing values are kept.
      const int rows = getCount("prv_prt_name");
      if (rows > 0 && getCount("prv_prt_awspeed") == 0) setCount("prv_prt_awspeed", rows);
      break;
    }
    case 39:
      if (KYXUtils::getFileExtension(getString("rendinput", 0, 0).c_str()) == "vdb") setInt("ifyz", 0, 1, 0);
      break;
    case 41:
      if (getInt("fadebyvel", 0, 0) == 1) {
        setInt("fadebylevel", 0, 0, 0);
        setFloat("displvelfade", 0, getFloat("displfade", 0, 0), 0);
      }
      break;
    case 47:
      // The bit is raised just for this one write and taken down again right after it; the other
      // bits of the state word are left as they are.
      stateWord |= kStateUpgradeWrite;
      setFloat("empcell_size", 0, 1.0f, 0);
      stateWord &= ~kStateUpgradeWrite;
      break;
    case 50: {
      const KyxString mapping = getString("usrchmap", 0, 0);
      // The three entries are appended only when the first is not there yet, so a mapping that
      // already has them does not get them twice.
      if (mapping.findString("TexU_kyx") < 0)
        setString("usrchmap", 0, (mapping + "23,TexU_kyx;24,TexV_kyx;25,TexW_kyx;").c_str(), 0);
      break;
    }
    case 51: {
      // The border fade takes the soft boundary over with its animation, keys and all.
      IParamBlock2* from = nullptr;
      IParamBlock2* to = nullptr;
      const ParamID softb = findParam("softb", from);
      const ParamID borderFade = findParam("borderFade", to);
      // The copy works inside one block, so it is done only when both names were found in the same
      // one.
      if (from && from == to && softb >= 0 && borderFade >= 0) from->CopyAnimation(softb, borderFade);
      break;
    }
    case 52:
      if (KYXUtils::getFileExtension(upgradeCachePath(object, kPreviewCacheKind).c_str()) == "ekv")
        setString("usrchmap", 0, "", 0);
      break;
    case 53:
      setFloat("brdfscatter", 0, 1.0f, 0);
      setFloat("brdfscatternogi", 0, 1.0f, 0);
      break;
    default:
      break;
  }
}

// Replaces the selected source's emission curve by 20 evenly spaced keys with handles, sampled
// from the old Bezier. The other sources' curves are not touched, and an unknown source changes
// nothing.
void RendComponentMaxGUI::resampleEmissionCurve() {
  const int source = getInt("earg", 0, 0);
  const UpgradeSource* s = nullptr;
  for (const UpgradeSource& candidate : kUpgradeSources)
    if (candidate.channel == source) s = &candidate;
  if (!s) return;
  const std::string name = upgradeName("epower", s->letter);
  const int n = getCount(name.c_str());
  // The list must hold whole triples; otherwise the indices of keys and handles below would not
  // fit.
  if (n < 3 || n % 3 != 0) return;
  KYXUtils::Bezier curve;
  curve.flags = KYXUtils::Bezier::kFunction;
  // All points are copied out before setCount resizes the list, since the new keys are written
  // over the old ones.
  for (int i = 0; i < n; ++i) {
    const LmUtils::Vector p = getPoint3(name.c_str(), 0, i);
    curve.points.append(KYXUtils::Bezier::Point{p.x, p.y});
  }
  // Index 1 is the first triple's key and n - 2 the last one's, so the outer handles do not widen
  // the range.
  const float first = curve.points[1].x, last = curve.points[n - 2].x, range = last - first;
  // A step is 5.5% of the range, and sampling starts 5% before the first key. For keys from 0 to
  // 1000 the step is 55 and the new keys run from -50 to 995.
  const float step = range * 1.1f * 0.05f;
  constexpr int kKeys = 20;
  setCount(name.c_str(), 3 * kKeys);
  for (int i = 0; i < kKeys; ++i) {
    const float x = first - range * 0.05f + static_cast<float>(i) * step;
    const float y = curve.eval(x);
    // The slope is measured a quarter step to the right and mirrored to the left, which puts both
    // handles on one line through the key and keeps the curve smooth there.
    const float rise = curve.eval(x + step * 0.25f) - y;
    setPoint3(name.c_str(), 0, LmUtils::Vector{x - step * 0.25f, y - rise, 0.0f}, 3 * i);
    setPoint3(name.c_str(), 0, LmUtils::Vector{x, y, 0.0f}, 3 * i + 1);
    setPoint3(name.c_str(), 0, LmUtils::Vector{x + step * 0.25f, y + rise, 0.0f}, 3 * i + 2);
  }
}

// Moves brightness out of the emission curves into the multipliers. For modes 0 and 1 each key is
// divided by blackbody luminance and gradient brightness; for mode 2 the values are only measured.
// Curves peaking above 1 are then scaled down to 1. Relies on triples, so it has to run before
// step 16 removes the handles.
void RendComponentMaxGUI::upgradeEmissionUnits() {
  const int mode = getInt("fire_opacity_mode", 0, 0);
  if (mode == 1) setFloat("emult", 0, getFloat("emult", 0, 0) * 0.01f, 0);
  if (mode == 2) {
    setFloat("etmult", 0, getFloat("etmult", 0, 0) * 1e-6f, 0);
    setFloat("blackbody", 0, 0.0f, 0);
  }
  const int emissionSource = getInt("earg", 0, 0);
  const KYXUtils::BlackbodyTable& blackbody = KYXUtils::getBlackbodyTable();
  for (const UpgradeSource& s : kUpgradeSources) {
    const std::string name = upgradeName("epower", s.letter);
    const int n = getCount(name.c_str());
    // Works on a copy, because the largest value must be known before the first entry can be
    // written back.
    KYXUtils::KyxArray<LmUtils::Vector> entries;
    for (int i = 0; i < n; ++i) entries.append(getPoint3(name.c_str(), 0, i));
    float largest = 0.0f;
    if (mode < 2) {
      EkvRamps::ColorRamp gradient;
      const bool haveGradient = readSpline(*this, gradient, 0, gradientListName(0, false, emissionSource),
                                           gradientListName(0, true, emissionSource));
      for (int k = 0; 3 * k + 2 < n; ++k) {
        const LmUtils::Vector key = entries[3 * k + 1];
        const float kelvin = key.x * s.emissionScale;
        // Rounds to the nearest whole kelvin and clamps to the table's rows, so a key beyond
        // either end uses the end row.
        int t = static_cast<int>(std::floor(kelvin + 0.5f));
        t = t >= KYXUtils::BlackbodyTable::kTemperatureCount
                ? KYXUtils::BlackbodyTable::kTemperatureCount - 1
                : std::max(t, KYXUtils::BlackbodyTable::kFirstTemperature);
        const float luminance = 683.0f * blackbody.xyz[t].y;
        float y = key.y;
        // Cold keys have next to no luminance, and dividing by it would blow them up; they keep
        // their value.
        if (luminance > 0.001f && kelvin > 500.0f) y /= luminance;
        // A black key has no brightness to divide out; dividing by it would write infinity into the curve.
        if (haveGradient) {
          const LmUtils::Color c = gradient.evaluate(key.x);
          // A key whose colour is (1, 0.5, 0) has a mean of 0.5, so its power doubles.
          const float mean = (c.r + c.g + c.b) / 3.0f;
          if (mean > 0.0f) y /= mean;
        }
        largest = std::max(largest, y);
        // Both handles get the key's value, which makes the curve flat at each key; their
        // horizontal positions stay.
        for (int j = 0; j < 3; ++j) entries[3 * k + j] = LmUtils::Vector{entries[3 * k + j].x, y, 0.0f};
      }
      // A curve whose first key is not below zero gets a start just below zero, or, for a
      // temperature curve beginning at 301 or lower, a new scale instead.
      if (entries.count > 2 && entries[1].y > -0.001f) {
        if (s.channel == 1) {
          if (entries[1].x > 301.0f) {
            // Each insertion goes to the front, so the values listed falling end up rising: 290,
            // 300, 310, a triple with its key at 300.
            for (float x : {310.0f, 300.0f, 290.0f}) entries.insert(0, LmUtils::Vector{x, -0.01f, 0.0f});
          } else {
            setFloat("blackbody", 0, 0.0f, 0);
            const float scale = 1.0f / getLegacyCurveScale(0);
            // The maximum is scaled together with the entries, so that the normalisation below
            // still divides by the true peak.
            largest *= scale;
            for (LmUtils::Vector& e : entries) e.y *= scale;
          }
        } else if (entries[1].x > 0.001f) {
          for (float x : {1.0f, 0.0f, -1.0f}) entries.insert(0, LmUtils::Vector{x, -0.01f, 0.0f});
        }
      }
    } else {
      for (const LmUtils::Vector& e : entries) largest = std::max(largest, e.y);
    }
    // Resized first, because the list may have grown by a triple.
    setCount(name.c_str(), entries.count);
    for (int i = 0; i < entries.count; ++i) {
      LmUtils::Vector e = entries[i];
      // With a peak of 4 a value of 2 becomes 0.5. The floor of -0.05 is applied after the
      // division, so it holds for the stored values.
      if (largest > 1.0f) e.y /= largest;
      e.y = std::max(e.y, -0.05f);
      setPoint3(name.c_str(), 0, e, i);
    }
    // Only the curve in use hands its peak to the multiplier, which keeps their product: a peak of
    // 4 makes the multiplier four times as large.
    if (s.channel == emissionSource && largest > 1.0f) {
      const char* multiplier = mode < 2 ? "emult" : "etmult";
      setFloat(multiplier, 0, getFloat(multiplier, 0, 0) * largest, 0);
    }
  }
  for (const UpgradeSource& s : kUpgradeSources) {
    const std::string name = upgradeName("transp", s.letter);
    for (int i = 0, n = getCount(name.c_str()); i < n; ++i) {
      LmUtils::Vector e = getPoint3(name.c_str(), 0, i);
      e.y = std::clamp(e.y, -0.05f, 1.05f);
      setPoint3(name.c_str(), 0, e, i);
    }
  }
}

// Copies the old per-source lists into the names the curve controls use, resizing each target to
// the old count. The old lists are read but not cleared. Each entry is taken as one key, which
// holds once step 16 has removed the handles.
void RendComponentMaxGUI::upgradeTableLayout() {
  for (const UpgradeSource& s : kUpgradeSources) {
    const std::string l(1, s.letter);
    // Emission colours before diffuse ones.
    for (const char* kind : {"ecolor", "dcolor"}) {
      const std::string oldPositions = std::string(kind) + "x_" + l,
                        oldColours = std::string(kind) + "y_" + l;
      // For "ecolor" and 't' the control is "ecolor_t.ecolor_t", and its lists end in "p" for
      // positions and "c" for colours.
      const std::string control = std::string(kind) + "_" + l + "." + kind + "_" + l;
      const std::string positions = control + "p", colours = control + "c";
      const int n = getCount(oldPositions.c_str());
      setCount(positions.c_str(), n);
      setCount(colours.c_str(), n);
      for (int i = 0; i < n; ++i) {
        setFloat(positions.c_str(), 0, getFloat(oldPositions.c_str(), 0, i), i);
        setPoint3(colours.c_str(), 0, getPoint3(oldColours.c_str(), 0, i), i);
      }
    }
    // Emission power before transparency.
    for (const auto& [from, to] : {std::pair{"epower", "epower"}, std::pair{"transp", "tpower"}}) {
      const std::string old = upgradeName(from, s.letter);
      const std::string control = upgradeName(to, s.letter) + "." + upgradeName(to, s.letter);
      const std::string xs = control + "_p", ys = control + "_v", types = control + "_i";
      const int n = getCount(old.c_str());
      // All three lists get the same length before any entry is set, because the loop writes the
      // same index in each.
      for (const std::string& table : {xs, ys, types}) setCount(table.c_str(), n);
      for (int i = 0; i < n; ++i) {
        const LmUtils::Vector p = getPoint3(old.c_str(), 0, i);
        setFloat(xs.c_str(), 0, p.x, i);
        setFloat(ys.c_str(), 0, p.y, i);
        setInt(types.c_str(), 0, 3, i);
      }
    }
  }
}

// Finds the cache files belonging to a path without a cache extension and gives their pattern. An
// empty result tells the caller to keep the path: it is a macro, it already has a known extension,
// or no files were found.
KyxString RendComponentMaxGUI::completeCachePath(const char* path) {
  const std::string text(path ? path : "");
  // Only a text that is exactly one macro is passed over; a longer path that merely contains one
  // goes on to the search.
  for (const char* macro : {"$(simoutput)", "$(implicit)", "$(same_as_output)", "$(scene_dir)",
                            "$(scene_path)", "$(resimoutput)", "$(same_as_resimoutput)"})
    if (text == macro) return KyxString();
  const KyxString extension = KYXUtils::getFileExtension(text.c_str());
  if (extension == "ekv" || extension == "f3d" || extension == "vdb") return KyxString();
  // The order decides when several formats lie side by side: "ekv" is preferred, then "f3d", then
  // "vdb".
  for (const char* candidate : {"ekv", "f3d", "vdb"}) {
    const KyxString pattern = findFirstCachePattern(text.c_str(), candidate);
    if (pattern.length() > 0) return pattern;
  }
  return KyxString();
}
