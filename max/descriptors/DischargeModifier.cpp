/*
 * Stores the modifier's curves as tables in its parameter block and reads back the one that
 * affectby selects. Every access by affectby value first goes through curveIndexOf, then through
 * curveTableName, which gives the names of the position, value and type tables. The constructor
 * makes the block before it writes the default curves, because those writes need the tables to
 * exist.
 */
#include "max/descriptors/DischargeModifier.h"

#include <cstdio>

#include "max/descriptors/SourceParams.h"
#include "platform/host/IParamBlock2.h"
#include "shading/CurveReaders.h"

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
  // A loading modifier gets no default points.
  if (loading) return;
  // Each affectby value 0 to 13 writes the two points of its mapped curve: these seven curves are all it
  // reaches.
  for (const DefaultCurve& c : kDefaultCurves) {
    // Each curve number in the table maps to itself in curveIndexOf, so it can stand in for an
    // affectby value here. Curve 5, for example, gets the points (-1, 0) and (1, 1).
    setCurvePointCount(c.curve, 2);
    setCurvePoint(c.curve, 0, c.from, 0.0f, kDefaultPointType);
    setCurvePoint(c.curve, 1, c.to, 1.0f, kDefaultPointType);
  }
}

ClassDesc2* DischargeModifier::getClassDesc() {
  return getDischargeModifierDesc();
}

// Values that share a curve collapse onto the lowest of their group, so 9, 10 and 11 all give 8;
// the rest keep their own number.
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

KYXUtils::KyxString DischargeModifier::curveTableName(int curve, const char* part) {
  char name[48];
  snprintf(name, sizeof name, "diagram_%d.diagram_%d_%s", curve, curve, part);
  return KYXUtils::KyxString(name);
}

void DischargeModifier::setCurvePointCount(int affectby, int count) {
  const int curve = curveIndexOf(affectby);
  // Row n of the three tables together forms point n, so they are resized together.
  for (const char* part : {"p", "v", "i"}) setCount(curveTableName(curve, part).c_str(), count);
}

void DischargeModifier::setCurvePoint(int affectby, int point, float position, float value, int type) {
  const int curve = curveIndexOf(affectby);
  setFloat(curveTableName(curve, "p").c_str(), 0.0, position, point);
  setFloat(curveTableName(curve, "v").c_str(), 0.0, value, point);
  setInt(curveTableName(curve, "i").c_str(), 0.0, type, point);
}

bool DischargeModifier::readCurve(double time, EkvRamps::MultiCurve& curve) {
  const int affectby = getInt("affectby", 0.0, 0);
  if (affectby == 0) return false;
  // For affectby 4 the index is 2, and the tables read are "diagram_2.diagram_2_p" and its "v" and
  // "i" companions.
  const int index = curveIndexOf(affectby);
  return readMultiCurve(*this, curve, time, curveTableName(index, "p").c_str(),
                        curveTableName(index, "v").c_str(), curveTableName(index, "i").c_str());
}

ParamID DischargeModifier::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &pblock2, 1, block);
}
