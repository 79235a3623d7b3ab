// The descriptors of the helper classes other than the sources, the discharge modifier and the node
// properties: forces, turbulence, mapper, PRT reader, particle-system node, active bodies, tuners and the
// condition-expression objects. Their objects come with the helper objects: until then each class carries
// only its descriptor, whose Create answers null.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"

// The class is a shell that gives its descriptor a scope. Descriptor is only declared here and is
// completed further down, so code that needs the complete type must come after that definition.
class TurbulenceMax {
 public:
  class Descriptor;
};
class MapperMax {
 public:
  class Descriptor;
};
class PRTReader {
 public:
  class Descriptor;
};
class FollowPathObj {
 public:
  class Descriptor;
};
class PlainForceObj {
 public:
  class Descriptor;
};
class BodyForceObj {
 public:
  class Descriptor;
};
class WaveForceObj {
 public:
  class Descriptor;
};
class ParticleSysNode3dsMax {
 public:
  class Descriptor;
};
// A forward declaration is enough, because isActiveBody only takes the node as a pointer.
class INode;

// Unlike the other classes here, this one has a member besides its descriptor. The test is static,
// so callers can ask about a node without holding an Active Bodies object.
class ActiveBodySolver3dsMax {
 public:
  class Descriptor;
  // Whether an Active Bodies object of the scene handles the node: includes it (byInclusion) or holds it in
  // its Active Bodies layer at time 0 (byLayer). The object comes with the helper objects; until a scene can
  // hold one, no node is an active body.
  static bool isActiveBody(INode* node, bool byInclusion = false, bool byLayer = true);
};
class TunerVoxelMax {
 public:
  class Descriptor;
};
class TunerParticleMax {
 public:
  class Descriptor;
};
class ExpressionValueMax {
 public:
  class Descriptor;
};
class ExpressionMathMax {
 public:
  class Descriptor;
};
class ExpressionCompareMax {
 public:
  class Descriptor;
};
class ExpressionLogicMax {
 public:
  class Descriptor;
};

// The base receives this class as its own template argument, so shared code can reach identity
// through the type and the descriptor only has to supply that constant.
class TurbulenceMax::Descriptor : public IdentifiedDescriptor<TurbulenceMax::Descriptor> {
 public:
  // The identity holds two names, a superclass id, a class id and a flag. The two names differ
  // here, so their order matters. Scene files record the superclass and class ids, so changing
  // either would stop saved objects from finding their class.
  static constexpr ClassIdentity identity{u"KYXTurbulence", u"KestrixTurb", HELPER_CLASS_ID,
                                          KestrixIds::kTurbulenceMaxClassId, true};
};

class MapperMax::Descriptor : public IdentifiedDescriptor<MapperMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXMapper", u"KestrixMapper", HELPER_CLASS_ID,
                                          KestrixIds::kMapperMaxClassId, true};
};

class PRTReader::Descriptor : public IdentifiedDescriptor<PRTReader::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"PRTReader", u"PRTObject", HELPER_CLASS_ID,
                                          KestrixIds::kPRTReaderClassId, true};
};

class FollowPathObj::Descriptor : public IdentifiedDescriptor<FollowPathObj::Descriptor> {
 public:
  // Both names are the same text for each of the four forces, so here their order makes no
  // difference.
  static constexpr ClassIdentity identity{u"FollowPath", u"FollowPath", HELPER_CLASS_ID,
                                          KestrixIds::kFollowPathObjClassId, true};
};

class PlainForceObj::Descriptor : public IdentifiedDescriptor<PlainForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"PlainForce", u"PlainForce", HELPER_CLASS_ID,
                                          KestrixIds::kPlainForceObjClassId, true};
};

class BodyForceObj::Descriptor : public IdentifiedDescriptor<BodyForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"BodyForce", u"BodyForce", HELPER_CLASS_ID,
                                          KestrixIds::kBodyForceObjClassId, true};
};

class WaveForceObj::Descriptor : public IdentifiedDescriptor<WaveForceObj::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"WaveForce", u"WaveForce", HELPER_CLASS_ID,
                                          KestrixIds::kWaveForceObjClassId, true};
};

class ParticleSysNode3dsMax::Descriptor : public IdentifiedDescriptor<ParticleSysNode3dsMax::Descriptor> {
 public:
  // Registered under the geometry superclass rather than as a helper, which decides where the host
  // files it. The flag is false, as it is for the condition expressions.
  static constexpr ClassIdentity identity{u"RedodarEVPartSys", u"RedodarEVPartSys", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kParticleSysNode3dsMaxClassId, false};
};

class ActiveBodySolver3dsMax::Descriptor : public IdentifiedDescriptor<ActiveBodySolver3dsMax::Descriptor> {
 public:
  // Shares the geometry superclass with the particle-system node but sets the flag to true, so one
  // does not follow from the other.
  static constexpr ClassIdentity identity{u"ActiveBodies", u"ActiveBodySolver", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kActiveBodySolver3dsMaxClassId, true};
};

class TunerVoxelMax::Descriptor : public IdentifiedDescriptor<TunerVoxelMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"VoxelTuner", u"VoxelTuner", HELPER_CLASS_ID,
                                          KestrixIds::kTunerVoxelMaxClassId, true};
};

class TunerParticleMax::Descriptor : public IdentifiedDescriptor<TunerParticleMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"ParticleTuner", u"ParticleTuner", HELPER_CLASS_ID,
                                          KestrixIds::kTunerParticleMaxClassId, true};
};

class ExpressionValueMax::Descriptor : public IdentifiedDescriptor<ExpressionValueMax::Descriptor> {
 public:
  // The two names of an expression class differ in case and sometimes in ending: KYXExprVal stands
  // beside KyxExprValue. A case-sensitive comparison treats even KYXExprMath and KyxExprMath as
  // different texts.
  static constexpr ClassIdentity identity{u"KYXExprVal", u"KyxExprValue", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionValueMaxClassId, false};
};

class ExpressionMathMax::Descriptor : public IdentifiedDescriptor<ExpressionMathMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprMath", u"KyxExprMath", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionMathMaxClassId, false};
};

class ExpressionCompareMax::Descriptor : public IdentifiedDescriptor<ExpressionCompareMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprComp", u"KyxExprCompare", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionCompareMaxClassId, false};
};

class ExpressionLogicMax::Descriptor : public IdentifiedDescriptor<ExpressionLogicMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXExprLogic", u"KyxExprLogic", HELPER_CLASS_ID,
                                          KestrixIds::kExpressionLogicMaxClassId, false};
};

ClassDesc2* getTurbulenceMaxDesc();
ClassDesc2* getMapperMaxDesc();
ClassDesc2* getPRTReaderDesc();
ClassDesc2* getFollowPathObjDesc();
ClassDesc2* getPlainForceObjDesc();
ClassDesc2* getBodyForceObjDesc();
ClassDesc2* getWaveForceObjDesc();
ClassDesc2* getParticleSysNode3dsMaxDesc();
ClassDesc2* getActiveBodySolver3dsMaxDesc();
ClassDesc2* getTunerVoxelMaxDesc();
ClassDesc2* getTunerParticleMaxDesc();
ClassDesc2* getExpressionValueMaxDesc();
ClassDesc2* getExpressionMathMaxDesc();
ClassDesc2* getExpressionCompareMaxDesc();
ClassDesc2* getExpressionLogicMaxDesc();
