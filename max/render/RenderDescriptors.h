// The descriptors of the render-integration classes: the three Particle Flow actions, the four texture maps
// and the particle shader object (the atmospheric effect and the fire light keep theirs with their classes in
// max/render). Each class is declared in its own header in max/render; those with least objects have them
// made by their descriptors' Create.
#pragma once

#include "max/descriptors/BaseTextureDescriptor.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/render/Atmos.h"
#include "max/render/FireLightObjectLumoMax.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/ParticleFlowActions.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/KestrixIds.h"

// The Particle Flow actions answer Particle View's commands: 781 the description (an MSTR*), 783 whether
// the depot lists the action (a bool*), 784 the depot category (an MSTR*), 785 whether it is a birth (a
// bool*), 787 the depot icons (two HBITMAP*, the module's bitmap resources: birth 137 and 136, force 120 and
// 119, test 129 and 130, each loaded once and kept). Each answers 1 for a command it handles with non-null
// arguments, else 0 and leaves the arguments alone; the icons also answer 0 when the module lacks one.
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

// Hands the class table the getters of every render-integration class: the classes above, the atmospheric
// effect, the grid texture and the fire light.
void registerRenderClasses();
