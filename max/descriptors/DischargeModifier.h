// The discharge modifier: a helper that shapes one channel of a source through a curve over a quantity of the
// emitter. This is the object's least form: its block, the curve an `affectby` value reads, the default
// curves of a new modifier and the writes of a curve's points. Its rollout, links and name-keyed access come
// with the helper objects.
#pragma once

#include "max/descriptors/KestrixClassIds.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/Versionable.h"

// Parameter ids of the discharge modifier's block; curve n's tables are 5 + 3n (positions), 6 + 3n (values)
// and 7 + 3n (point types).
enum DischargeModifierParamId : ParamID {
  pb_dm_iconsize = 0,
  pb_dm_dontshow = 1,
  pb_dm_dmodnext = 2,
  pb_dm_affectby = 3,
  pb_dm_affectspace = 4,
  pb_dm_diagram_first = 5,
};

constexpr int kDischargeModifierCurves = 14;
constexpr BlockID kDischargeModifierBlockId = 0x1234;

class DischargeModifier : public Versionable<CBaseComponent> {
 public:
  class Descriptor;

  static constexpr USHORT kVersionChunkId = 1;

  // Without loading, every curve gets its two default points.
  explicit DischargeModifier(bool loading);

  ClassDesc2* getClassDesc() override;
  void updateNodeVersion() override {}
  USHORT getVersionChunkId() override { return kVersionChunkId; }

  // The curve an `affectby` value reads: the position components share curve 2, the normal components
  // curve 5, the velocity components and the speed curve 8.
  static int curveIndexOf(int affectby);
  // Sizes the three tables of the curve of an `affectby` value.
  void setCurvePointCount(int affectby, int count);
  // Writes one point of that curve at time 0.
  void setCurvePoint(int affectby, int point, float position, float value, int type);
  // The first of the three parameters of a curve (positions; values and types follow).
  static ParamID curveParam(int curve) { return static_cast<ParamID>(pb_dm_diagram_first + 3 * curve); }
};
