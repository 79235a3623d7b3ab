#include "max/descriptors/DischargeModifier.h"

#include "max/descriptors/SourceParams.h"
#include "platform/host/IParamBlock2.h"

namespace {

// The range of each curve's two default points, by curve; unused curves have none.
struct DefaultCurve {
  int curve;
  float from, to;
};
constexpr DefaultCurve kDefaultCurves[] = {{0, 0, 1},   {1, 0, 1},  {2, 0, 1}, {5, -1, 1},
                                           {8, 0, 300}, {12, 0, 2}, {13, 0, 5}};
// The point type of the default points.
constexpr int kDefaultPointType = 3;

}  // namespace

DischargeModifier::DischargeModifier(bool loading) {
  getDischargeModifierDesc()->MakeAutoParamBlocks(this);
  version = 0;
  if (loading) return;
  // Each affectby value 0 to 13 writes the two points of its mapped curve: these seven curves are all it
  // reaches.
  for (const DefaultCurve& c : kDefaultCurves) {
    setCurvePointCount(c.curve, 2);
    setCurvePoint(c.curve, 0, c.from, 0.0f, kDefaultPointType);
    setCurvePoint(c.curve, 1, c.to, 1.0f, kDefaultPointType);
  }
}

ClassDesc2* DischargeModifier::getClassDesc() {
  return getDischargeModifierDesc();
}

int DischargeModifier::curveIndexOf(int affectby) {
  switch (affectby) {
    case 3:
    case 4:
      return 2;
    case 6:
    case 7:
      return 5;
    case 9:
    case 10:
    case 11:
      return 8;
    default:
      return affectby;
  }
}

void DischargeModifier::setCurvePointCount(int affectby, int count) {
  const int curve = curveIndexOf(affectby);
  if (!pblock2 || curve < 0 || curve >= kDischargeModifierCurves) return;
  for (int k = 0; k < 3; ++k) pblock2->SetCount(static_cast<ParamID>(curveParam(curve) + k), count);
}

void DischargeModifier::setCurvePoint(int affectby, int point, float position, float value, int type) {
  const int curve = curveIndexOf(affectby);
  if (!pblock2 || curve < 0 || curve >= kDischargeModifierCurves) return;
  const ParamID first = curveParam(curve);
  pblock2->SetValue(first, 0, position, point);
  pblock2->SetValue(static_cast<ParamID>(first + 1), 0, value, point);
  pblock2->SetValue(static_cast<ParamID>(first + 2), 0, type, point);
}
