// The descriptors of the helper classes other than the sources, the discharge modifier and the node
// properties: forces, turbulence, mapper, PRT reader, particle-system node, active bodies, tuners and the
// condition-expression objects. The classes declared in headers of their own have least objects, which their
// descriptors' Create makes; the others carry only their descriptor, whose Create answers null.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/ForceObjects.h"
#include "max/helpers/MapperObject.h"
#include "max/helpers/PRTReaderObject.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/helpers/TunerObjects.h"
#include "max/helpers/TurbulenceObject.h"
#include "max/simulator/KestrixIds.h"

class TurbulenceMax::Descriptor : public IdentifiedDescriptor<TurbulenceMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXTurbulence", u"KestrixTurb", HELPER_CLASS_ID,
                                          KestrixIds::kTurbulenceMaxClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class MapperMax::Descriptor : public IdentifiedDescriptor<MapperMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXMapper", u"KestrixMapper", HELPER_CLASS_ID,
                                          KestrixIds::kMapperMaxClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class PRTReader::Descriptor : public IdentifiedDescriptor<PRTReader::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"PRTReader", u"PRTObject", HELPER_CLASS_ID,
                                          KestrixIds::kPRTReaderClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class FollowPathObj::Descriptor : public IdentifiedDescriptor<FollowPathObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"FollowPath", u"FollowPath", HELPER_CLASS_ID,
                                          KestrixIds::kFollowPathObjClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class PlainForceObj::Descriptor : public IdentifiedDescriptor<PlainForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"PlainForce", u"PlainForce", HELPER_CLASS_ID,
                                          KestrixIds::kPlainForceObjClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class BodyForceObj::Descriptor : public IdentifiedDescriptor<BodyForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"BodyForce", u"BodyForce", HELPER_CLASS_ID,
                                          KestrixIds::kBodyForceObjClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class WaveForceObj::Descriptor : public IdentifiedDescriptor<WaveForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"WaveForce", u"WaveForce", HELPER_CLASS_ID,
                                          KestrixIds::kWaveForceObjClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class ParticleSysNode3dsMax::Descriptor : public IdentifiedDescriptor<ParticleSysNode3dsMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVPartSys", u"RedodarEVPartSys", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kParticleSysNode3dsMaxClassId, false};
  // A new node object, then its auto-constructed block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

class ActiveBodySolver3dsMax::Descriptor : public IdentifiedDescriptor<ActiveBodySolver3dsMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"ActiveBodies", u"ActiveBodySolver", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kActiveBodySolver3dsMaxClassId, true};
  // A new solver object with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

class TunerVoxelMax::Descriptor : public IdentifiedDescriptor<TunerVoxelMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"VoxelTuner", u"VoxelTuner", HELPER_CLASS_ID,
                                          KestrixIds::kTunerVoxelMaxClassId, true};
  // Builds both blocks: condition tree (reference 0), then action (reference 1).
  Descriptor();
  void* Create(BOOL loading = FALSE) override;
  ParamBlockDesc2 conditions;
  ParamBlockDesc2 actions;
};

class TunerParticleMax::Descriptor : public IdentifiedDescriptor<TunerParticleMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"ParticleTuner", u"ParticleTuner", HELPER_CLASS_ID,
                                          KestrixIds::kTunerParticleMaxClassId, true};
  // Builds both blocks: condition tree (reference 0), then action (reference 1).
  Descriptor();
  void* Create(BOOL loading = FALSE) override;
  ParamBlockDesc2 conditions;
  ParamBlockDesc2 actions;
};

class ExpressionValueMax::Descriptor : public IdentifiedDescriptor<ExpressionValueMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprVal", u"KyxExprValue", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionValueMaxClassId, false};
  void* Create(BOOL loading = FALSE) override;
};

class ExpressionMathMax::Descriptor : public IdentifiedDescriptor<ExpressionMathMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprMath", u"KyxExprMath", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionMathMaxClassId, false};
  void* Create(BOOL loading = FALSE) override;
};

class ExpressionCompareMax::Descriptor : public IdentifiedDescriptor<ExpressionCompareMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprComp", u"KyxExprCompare", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionCompareMaxClassId, false};
  void* Create(BOOL loading = FALSE) override;
};

class ExpressionLogicMax::Descriptor : public IdentifiedDescriptor<ExpressionLogicMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprLogic", u"KyxExprLogic", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionLogicMaxClassId, false};
  void* Create(BOOL loading = FALSE) override;
};

ClassDesc2* getTurbulenceMaxDesc();
ClassDesc2* getMapperMaxDesc();
ClassDesc2* getPRTReaderDesc();
ClassDesc2* getFollowPathObjDesc();
ClassDesc2* getPlainForceObjDesc();
ClassDesc2* getBodyForceObjDesc();
ClassDesc2* getWaveForceObjDesc();
ClassDesc2* getTunerVoxelMaxDesc();
ClassDesc2* getTunerParticleMaxDesc();
ClassDesc2* getExpressionValueMaxDesc();
ClassDesc2* getExpressionMathMaxDesc();
ClassDesc2* getExpressionCompareMaxDesc();
ClassDesc2* getExpressionLogicMaxDesc();

// Hands the class table the getters of every helper class: the sources, the discharge modifier, the node
// properties and the classes above.
void registerHelperClasses();
