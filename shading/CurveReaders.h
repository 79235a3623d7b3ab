// The curves and gradients of the render settings as they are stored in parameters: one list of positions,
// one of values or colours and one of point types per curve, named after the curve's kind and its driving
// channel ("epower_t.epower_t_p", "dcolor_f.dcolor_fc", ...).
//
// Readers fail (false, the curve or ramp left empty) for missing names, lists of different lengths, or a kind
// or channel without names. A missing type list is created with type 3 (Spline) for every point.
#pragma once

#include "kyxutils/ramps/EkvRamps.h"

class KestrixParams;

// Power-curve kinds: 0 emission, 2 transparency. Gradient kinds: 0 emission colour, 1 diffuse colour.
// Channels: 1 temperature (t), 2 smoke (s), 3 speed (v), 10 fuel (f).

bool readMultiCurve(KestrixParams& params, EkvRamps::MultiCurve& curve, double time, const char* xName,
                    const char* yName, const char* typeName);
bool readSpline(KestrixParams& params, EkvRamps::ColorRamp& ramp, double time, const char* positionName,
                const char* colourName);
// The list names of a power curve (positions, values, point types: "epower_t.epower_t_p", ...) or of a
// gradient (positions, colours: "dcolor_f.dcolor_fp", ...); false, the names left empty, for a kind or
// channel without lists.
struct CurveListNames {
  char names[3][32] = {};
};
bool powerCurveListNames(int kind, int channel, CurveListNames& out);
bool colorCurveListNames(int kind, int channel, CurveListNames& out);
bool readPowerCurve(KestrixParams& params, EkvRamps::MultiCurve& curve, double time, int kind, int channel);
bool readColorCurve(KestrixParams& params, EkvRamps::ColorRamp& ramp, double time, int kind, int channel);
// The editor point list of a power curve ("epower_t", "transp_t"), or null.
const char* powerCurveListName(int kind, int channel);
// The editor position (colours false) or colour list of a gradient ("ecolorx_t", "dcolory_s"), or null.
const char* gradientListName(int kind, bool colours, int channel);
