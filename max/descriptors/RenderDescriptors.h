// The descriptors of the render-integration classes (the atmospheric effect's is in Atmos.h): the three
// Particle Flow actions, the four texture maps, the particle shader object and the fire light. Their objects
// come with render integration: until then each class carries only its descriptor, whose Create answers null.
#pragma once

#include "max/descriptors/Atmos.h"
#include "max/descriptors/BaseTextureDescriptor.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParticleExpander.h"

class ParticleForce {
 public:
  class Descriptor;
};
class ParticleTest {
 public:
  class Descriptor;
};
class ParticleBirth {
 public:
  class Descriptor;
};
class KestrixGridTexMax {
 public:
  class Descriptor;
};
class KestrixParticleTexMax {
 public:
  class Descriptor;
};
class OceanTex {
 public:
  class Descriptor;
};
class FoamTex {
 public:
  class Descriptor;
};
class ParticleShaderMaxGUI {
 public:
  class Descriptor;
  // The accessor of the shader block's particle-source list `part_systems`: block 0, a picked simulator
  // node is not kept. Made while the library loads, before the shader's descriptor.
  static ParticleExpander& partSystemsExpander();
};
class FireLightObjectLumoMax {
 public:
  class Descriptor;
};

// The Particle Flow actions answer Particle View's commands: 781 the description (an MSTR*), 783 whether
// the depot lists the action (a bool*), 784 the depot category (an MSTR*), 785 whether it is a birth (a
// bool*). Each answers 1 for a command it handles with a non-null argument, else 0 and leaves the argument
// alone. The depot icons (787) are not handed out: this platform's modules carry no bitmap resources.
class ParticleForce::Descriptor : public IdentifiedDescriptor<ParticleForce::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Force", u"KestrixForce", HELPER_CLASS_ID,
                                          KestrixIds::kParticleForceClassId, false};
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class ParticleTest::Descriptor : public IdentifiedDescriptor<ParticleTest::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Test", u"KestrixTest", HELPER_CLASS_ID,
                                          KestrixIds::kParticleTestClassId, false};
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class ParticleBirth::Descriptor : public IdentifiedDescriptor<ParticleBirth::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Birth", u"KestrixBirth", HELPER_CLASS_ID,
                                          KestrixIds::kParticleBirthClassId, false};
  Class_ID SubClassID() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
};

class KestrixGridTexMax::Descriptor
    : public IdentifiedDescriptor<KestrixGridTexMax::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVGridTex", u"KestrixTexmap", TEXMAP_CLASS_ID,
                                          KestrixIds::kKestrixGridTexMaxClassId, true};
};

class KestrixParticleTexMax::Descriptor
    : public IdentifiedDescriptor<KestrixParticleTexMax::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVParticleTex", u"KestrixParticleTexture", TEXMAP_CLASS_ID,
                                          KestrixIds::kKestrixParticleTexMaxClassId, true};
};

class OceanTex::Descriptor : public IdentifiedDescriptor<OceanTex::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVOceanTex", u"RedodarEVOceanTex", TEXMAP_CLASS_ID,
                                          KestrixIds::kOceanTexClassId, true};
};

class FoamTex::Descriptor : public IdentifiedDescriptor<FoamTex::Descriptor, BaseTextureDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"RedodarEVFoamTex", u"RedodarEVFoamTex", TEXMAP_CLASS_ID,
                                          KestrixIds::kFoamTexClassId, true};
};

class ParticleShaderMaxGUI::Descriptor : public IdentifiedDescriptor<ParticleShaderMaxGUI::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXFoam", u"KYXFoam", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kParticleShaderMaxGUIClassId, true};
};

class FireLightObjectLumoMax::Descriptor : public IdentifiedDescriptor<FireLightObjectLumoMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Fire Light", u"KestrixLight", LIGHT_CLASS_ID,
                                          KestrixIds::kFireLightObjectLumoMaxClassId, false};
};

ClassDesc2* getParticleForceDesc();
ClassDesc2* getParticleTestDesc();
ClassDesc2* getParticleBirthDesc();
ClassDesc2* getKestrixGridTexMaxDesc();
ClassDesc2* getKestrixParticleTexMaxDesc();
ClassDesc2* getOceanTexDesc();
ClassDesc2* getFoamTexDesc();
ClassDesc2* getParticleShaderMaxGUIDesc();
ClassDesc2* getFireLightObjectLumoMaxDesc();
