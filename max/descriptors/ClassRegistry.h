// The plug-in's classes as the host enumerates them: a fixed table of 34 descriptors in a fixed order,
// followed by a dynamic list that the library appends to when it attaches. Each folder that implements
// classes of the table hands it their descriptor getters; the table calls them when it is first asked.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/ClassDesc.h"

constexpr int kFixedClassCount = 34;

// The slots of the fixed table, in the host's order.
enum class FixedClass : int {
  MixedSimObjMax,
  KestrixSourceMax,
  NodeExtender,
  Atmos,
  ParticleForce,
  KestrixGridTexMax,
  KestrixParticleTexMax,
  ParticleTest,
  ParticleBirth,
  TurbulenceMax,
  ParticleShaderMaxGUI,
  MapperMax,
  PRTReader,
  FireLightObjectLumoMax,
  OceanTex,
  KestrixSourceMaxLQ,
  FollowPathObj,
  PlainForceObj,
  FoamTex,
  BodyForceObj,
  WaveForceObj,
  FireSimObjMax,
  LiquidSimObjMax,
  KestrixToolBar,
  DischargeModifier,
  ParticleSysNode3dsMax,
  ActiveBodySolver3dsMax,
  TunerVoxelMax,
  TunerParticleMax,
  ExpressionValueMax,
  ExpressionMathMax,
  ExpressionCompareMax,
  ExpressionLogicMax,
  KyxNodePropsCustAttrib,
};

// Answers the one descriptor of a class, making it on the first call.
using ClassDescGetter = ClassDesc* (*)();

// Puts a class's getter into its slot; a slot registered again takes the later getter. Registration only
// stores the getter, so it may run from a static initialiser.
void registerFixedClass(FixedClass slot, ClassDescGetter getter);
// The same for a getter that answers a derived descriptor type: registerFixedClass<&getXDesc>(FixedClass::X).
template <auto Getter>
void registerFixedClass(FixedClass slot) {
  registerFixedClass(slot, []() -> ClassDesc* { return Getter(); });
}

// The descriptors appended at attach; empty at load.
KYXUtils::KyxArray<ClassDesc*>& dynamicClassList();
// The fixed classes and then the dynamic ones.
int classDescriptorCount();
// Null for an index outside 0 .. classDescriptorCount() - 1, and for a fixed slot that nothing registered.
// The first call makes the registered fixed descriptors in the table's order.
ClassDesc* classDescriptorAt(int i);
// Frees the dynamic list's storage and leaves it empty (at unload).
void releaseDynamicClassList();
