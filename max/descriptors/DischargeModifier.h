// The discharge modifier: a helper that shapes one channel of a source through a curve over a quantity of the
// emitter. This is the object's least form: its block reached by name, the curve an `affectby` value reads,
// the default curves of a new modifier, the writes of a curve's points and the read of the curve in use.
// Its rollout, links and chain labels come with the helper objects.
#pragma once

#include "kyxutils/ramps/EkvRamps.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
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

class DischargeModifier : public Versionable<CBaseComponent>, public KestrixParamsMax {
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
  // The curve of `affectby` (read at time 0) at a time; false while `affectby` is 0 (none) or when the
  // curve's tables cannot be read, the curve then left empty.
  bool readCurve(double time, EkvRamps::MultiCurve& curve);
  // The modifier's one block.
  ParamID findParam(const char* name, IParamBlock2*& block) override;

  // The first of the three parameters of a curve (positions; values and types follow).
  static ParamID curveParam(int curve) { return static_cast<ParamID>(pb_dm_diagram_first + 3 * curve); }
  // The name of table `part` ("p", "v" or "i") of a curve: "diagram_%d.diagram_%d_%s".
  static KYXUtils::KyxString curveTableName(int curve, const char* part);
};
