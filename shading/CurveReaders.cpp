/*
 * Loads curves and colour ramps from parallel parameter lists and builds the names of those lists.
 * A kind and channel become a prefix and a letter, these become full list names, and the two
 * general readers check the list lengths before they copy point by point. The output is reset
 * before any check, so a failed read does not leave an earlier curve behind.
 */
#include "shading/CurveReaders.h"

#include <cfloat>
#include <cstdio>

#include "shading/KestrixParams.h"

namespace {

// The letter of a driving channel; 0 for a channel without curves.
char channelLetter(int channel) {
  switch (channel) {
    case 1:
      return 't';
    case 2:
      return 's';
    case 3:
      return 'v';
    case 10:
      return 'f';
    default:
      return 0;
  }
}

// Column of a channel letter in the name tables below. Whatever is not t, s or v lands on 3, the
// fuel column, so callers must reject the letter 0 first.
int letterIndex(char c) {
  return c == 't' ? 0 : c == 's' ? 1 : c == 'v' ? 2 : 3;
}

}  // namespace

bool readMultiCurve(KestrixParams& params, EkvRamps::MultiCurve& curve, double time, const char* xName,
                    const char* yName, const char* typeName) {
  curve = EkvRamps::MultiCurve();
  // An inverted range stands for no points: any ordinary value lies below the first pair and above
  // the second.
  curve.bounds[0] = curve.bounds[1] = FLT_MAX;
  curve.bounds[2] = curve.bounds[3] = -FLT_MAX;
  if (!xName || !yName || !typeName) return false;
  const int n = params.getCount(xName);
  const int m = params.getCount(yName);
  int k = params.getCount(typeName);
  if (n != m) return false;
  // Reading can change the parameters: a type count of 0 makes the list here and stores it. The
  // length check above comes first, so mismatched positions and values leave the parameters
  // untouched. When all counts are 0, the result is true with an empty curve.
  if (k == 0) {
    params.setCount(typeName, n);
    for (int i = 0; i < n; ++i) params.setInt(typeName, time, EkvRamps::Spline, i);
    k = n;
  }
  if (m != k) return false;
  for (int i = 0; i < n; ++i) {
    const float x = params.getFloat(xName, time, i);
    const float y = params.getFloat(yName, time, i);
    const int type = params.getInt(typeName, time, i);
    curve.insertPoint(i, EkvRamps::MultiCurvePointType(type), x, y, false);
  }
  return true;
}

bool readSpline(KestrixParams& params, EkvRamps::ColorRamp& ramp, double time, const char* positionName,
                const char* colourName) {
  ramp = EkvRamps::ColorRamp();
  // Set ahead of the checks, so that even a failed read returns a ramp with this mode.
  ramp.mode = 7;
  if (!positionName || !colourName) return false;
  const int n = params.getCount(positionName);
  // A colour list shorter than the positions would be read past its end.
  if (params.getCount(colourName) != n) return false;
  for (int i = 0; i < n; ++i) {
    const float p = params.getFloat(positionName, time, i);
    const LmUtils::Vector c = params.getPoint3(colourName, time, i);
    const float rgb[3] = {c.x, c.y, c.z};
    ramp.addKey(p, rgb);
  }
  return true;
}

bool powerCurveListNames(int kind, int channel, CurveListNames& out) {
  out = CurveListNames();
  const char l = channelLetter(channel);
  const char* prefix = kind == 0 ? "epower" : (kind == 2 ? "tpower" : nullptr);
  if (!l || !prefix) return false;
  // Kind 2 with channel 3 gives "tpower_v.tpower_v_p", 19 characters, well within the 32 of a
  // name.
  snprintf(out.names[0], sizeof out.names[0], "%s_%c.%s_%c_p", prefix, l, prefix, l);
  snprintf(out.names[1], sizeof out.names[1], "%s_%c.%s_%c_v", prefix, l, prefix, l);
  snprintf(out.names[2], sizeof out.names[2], "%s_%c.%s_%c_i", prefix, l, prefix, l);
  return true;
}

bool colorCurveListNames(int kind, int channel, CurveListNames& out) {
  out = CurveListNames();
  const char l = channelLetter(channel);
  const char* prefix = kind == 0 ? "ecolor" : (kind == 1 ? "dcolor" : nullptr);
  if (!l || !prefix) return false;
  // Here the p or c follows the channel letter without an underscore, unlike the power curves:
  // kind 0 with channel 2 gives "ecolor_s.ecolor_sp".
  snprintf(out.names[0], sizeof out.names[0], "%s_%c.%s_%cp", prefix, l, prefix, l);
  snprintf(out.names[1], sizeof out.names[1], "%s_%c.%s_%cc", prefix, l, prefix, l);
  return true;
}

bool readPowerCurve(KestrixParams& params, EkvRamps::MultiCurve& curve, double time, int kind, int channel) {
  CurveListNames n;
  // The null names are deliberate: the reader resets the curve and then returns false, so this
  // path needs no clearing of its own.
  if (!powerCurveListNames(kind, channel, n))
    return readMultiCurve(params, curve, time, nullptr, nullptr, nullptr);
  return readMultiCurve(params, curve, time, n.names[0], n.names[1], n.names[2]);
}

bool readColorCurve(KestrixParams& params, EkvRamps::ColorRamp& ramp, double time, int kind, int channel) {
  CurveListNames n;
  if (!colorCurveListNames(kind, channel, n)) return readSpline(params, ramp, time, nullptr, nullptr);
  return readSpline(params, ramp, time, n.names[0], n.names[1]);
}

const char* powerCurveListName(int kind, int channel) {
  static const char* const kEmission[4] = {"epower_t", "epower_s", "epower_v", "epower_f"};
  static const char* const kTransparency[4] = {"transp_t", "transp_s", "transp_v", "transp_f"};
  const char l = channelLetter(channel);
  if (!l) return nullptr;
  // The emission names share their prefix with powerCurveListNames, but the transparency names do
  // not: "transp_" here, "tpower_" there.
  if (kind == 0) return kEmission[letterIndex(l)];
  if (kind == 2) return kTransparency[letterIndex(l)];
  return nullptr;
}

const char* gradientListName(int kind, bool colours, int channel) {
  static const char* const kNames[2][2][4] = {{{"ecolorx_t", "ecolorx_s", "ecolorx_v", "ecolorx_f"},
                                               {"ecolory_t", "ecolory_s", "ecolory_v", "ecolory_f"}},
                                              {{"dcolorx_t", "dcolorx_s", "dcolorx_v", "dcolorx_f"},
                                               {"dcolory_t", "dcolory_s", "dcolory_v", "dcolory_f"}}};
  const char l = channelLetter(channel);
  // The kind is used directly as an index, so it must be 0 or 1 by the time the table is read.
  if (!l || kind < 0 || kind > 1) return nullptr;
  // Kind 1, colours true and channel 10 select [1][1][3], "dcolory_f".
  return kNames[kind][colours ? 1 : 0][letterIndex(l)];
}
