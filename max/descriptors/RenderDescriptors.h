// The descriptors of the render-integration classes: the three Particle Flow actions, the four texture maps
// and the particle shader object (the atmospheric effect and the fire light keep theirs with their classes in
// max/render). The classes declared in headers of their own have least objects, which their descriptors'
// Create makes.
#pragma once

#include "max/descriptors/BaseTextureDescriptor.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/descriptors/KestrixGridTexMax.h"
#include "max/descriptors/ParticleFlowActions.h"
#include "max/descriptors/TextureMaps.h"
#include "max/render/Atmos.h"
#include "max/render/FireLightObjectLumoMax.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/Versionable.h"
#include "platform/host/Object.h"

// The particle shader: renders particle systems as foam, cellular foam, splashes, points or fog. This is its
// least form: its identity from its descriptor and its block "foam desc" at reference 0 (declared in
// ParticleShaderMaxGUI.h). Gathering and shading particles and its four rollouts come with render
// integration, which owns its behaviour.
class ParticleDataReader3dsMaxBase;

class ParticleShaderMaxGUI : public Versionable<CBaseComponent> {
 public:
  class Descriptor;
  class Validator;

  static constexpr USHORT kVersionChunkId = 1;

  // With its block.
  ParticleShaderMaxGUI();

  ClassDesc2* getClassDesc() override;
  void updateNodeVersion() override {}
  USHORT getVersionChunkId() override { return kVersionChunkId; }

  // The accessor of the shader block's particle-source list `part_systems`: block 0, a picked simulator
  // node is not kept. Made while the library loads, before the shader's descriptor.
  static ParticleExpander& partSystemsExpander();
  // The reader of a source node's particles, owned by the caller; null for no node. A particle-system node of
  // a simulator is read through the simulator's own particle object, any other node through the host's
  // particle interfaces.
  ParticleDataReader3dsMaxBase* createParticleReader(INode* node);
};

// Which values may enter `part_systems`: an empty one; a scene node not yet in the owner's list whose object,
// evaluated now, is a particle system, a thinkingParticles or PRT Loader object, or offers the host's
// particle-object extension interface.
class ParticleShaderMaxGUI::Validator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};
// The Particle Flow actions answer Particle View's commands: 781 the description (an MSTR*), 783 whether
// the depot lists the action (a bool*), 784 the depot category (an MSTR*), 785 whether it is a birth (a
// bool*). Each answers 1 for a command it handles with a non-null argument, else 0 and leaves the argument
// alone. The depot icons (787) are not handed out: this platform's modules carry no bitmap resources.
class ParticleForce::Descriptor : public IdentifiedDescriptor<ParticleForce::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Force", u"KestrixForce", HELPER_CLASS_ID,
                                          KestrixIds::kParticleForceClassId, false};
  void* Create(BOOL loading = FALSE) override;
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class ParticleTest::Descriptor : public IdentifiedDescriptor<ParticleTest::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Test", u"KestrixTest", HELPER_CLASS_ID,
                                          KestrixIds::kParticleTestClassId, false};
  void* Create(BOOL loading = FALSE) override;
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class ParticleBirth::Descriptor : public IdentifiedDescriptor<ParticleBirth::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Birth", u"KestrixBirth", HELPER_CLASS_ID,
                                          KestrixIds::kParticleBirthClassId, false};
  void* Create(BOOL loading = FALSE) override;
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class KestrixGridTexMax::Descriptor
    : public IdentifiedDescriptor<KestrixGridTexMax::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVGridTex", u"KestrixTexmap", TEXMAP_CLASS_ID,
                                          KestrixIds::kKestrixGridTexMaxClassId, true};
  // A new grid texture with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

class KestrixParticleTexMax::Descriptor
    : public IdentifiedDescriptor<KestrixParticleTexMax::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVParticleTex", u"KestrixParticleTexture", TEXMAP_CLASS_ID,
                                          KestrixIds::kKestrixParticleTexMaxClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class OceanTex::Descriptor : public IdentifiedDescriptor<OceanTex::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVOceanTex", u"RedodarEVOceanTex", TEXMAP_CLASS_ID,
                                          KestrixIds::kOceanTexClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class FoamTex::Descriptor : public IdentifiedDescriptor<FoamTex::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVFoamTex", u"RedodarEVFoamTex", TEXMAP_CLASS_ID,
                                          KestrixIds::kFoamTexClassId, true};
  void* Create(BOOL loading = FALSE) override;
};

class ParticleShaderMaxGUI::Descriptor : public IdentifiedDescriptor<ParticleShaderMaxGUI::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXFoam", u"KYXFoam", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kParticleShaderMaxGUIClassId, true};
  // A new particle shader with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

ClassDesc2* getParticleForceDesc();
ClassDesc2* getParticleTestDesc();
ClassDesc2* getParticleBirthDesc();
ClassDesc2* getKestrixParticleTexMaxDesc();
ClassDesc2* getOceanTexDesc();
ClassDesc2* getFoamTexDesc();
ClassDesc2* getParticleShaderMaxGUIDesc();
