/*
 * Answers Particle View's queries for the three Particle Flow actions and hands out the
 * descriptors of the actions and three texture maps. Each action's Execute passes its own constant
 * table to answerAction, so the actions differ only in data and in their subclass id.
 */
#include "max/descriptors/RenderDescriptors.h"

#include <new>

#include "platform/host/ParticleFlow.h"

namespace {

// One action's answers; a null text or a false flag leaves its command unhandled.
struct ActionAnswers {
  const MCHAR* description;
  bool pviewPublic;
  const MCHAR* category;
  bool birth;
};

// Writes the answer through arg1, whose type depends on cmd, and returns 1; a return of 0 means
// nothing was written. With kBirth, kPF_IsBirth stores true and returns 1; with kForce it returns
// 0 and the caller's bool keeps its value.
INT_PTR answerAction(const ActionAnswers& a, int cmd, ULONG_PTR arg1) {
  switch (cmd) {
    case kPF_GetActionDescription:
      if (!arg1) return 0;
      *reinterpret_cast<MSTR*>(arg1) = a.description;
      return 1;
    case kPF_PViewPublic:
      // False is never written, only signalled by the 0.
      if (!a.pviewPublic || !arg1) return 0;
      *reinterpret_cast<bool*>(arg1) = true;
      return 1;
    case kPF_PViewCategory:
      if (!arg1) return 0;
      *reinterpret_cast<MSTR*>(arg1) = a.category;
      return 1;
    case kPF_IsBirth:
      if (!a.birth || !arg1) return 0;
      *reinterpret_cast<bool*>(arg1) = true;
      return 1;
    default:
      return 0;
  }
}

// The false pviewPublic leaves kPF_PViewPublic unanswered, yet the category is still given on
// request.
constexpr ActionAnswers kForce{u"Moves particles with the fluid's velocity channel.", false, u"Operator",
                               false};
constexpr ActionAnswers kBirth{u"Creates particles with a probability computed from the fluid's parameters.",
                               true, u"Birth", true};
constexpr ActionAnswers kTest{u"Test the fluid's parameters at the particle's position.", true, u"Test",
                              false};

}  // namespace

// Force and birth both count as operators here; what sets the birth apart is its kPF_IsBirth
// answer.
Class_ID ParticleForce::Descriptor::SubClassID() {
  return PFOperatorSubClassID;
}

INT_PTR ParticleForce::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) {
  return answerAction(kForce, cmd, arg1);
}

Class_ID ParticleBirth::Descriptor::SubClassID() {
  return PFOperatorSubClassID;
}

INT_PTR ParticleBirth::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) {
  return answerAction(kBirth, cmd, arg1);
}

Class_ID ParticleTest::Descriptor::SubClassID() {
  return PFTestSubClassID;
}

INT_PTR ParticleTest::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) {
  return answerAction(kTest, cmd, arg1);
}

// This getter and those below only return the descriptor and, unlike getParticleShaderMaxGUIDesc,
// fill no block.
ClassDesc2* getParticleForceDesc() {
  return descriptorInstance<ParticleForce::Descriptor>();
}

ClassDesc2* getParticleTestDesc() {
  return descriptorInstance<ParticleTest::Descriptor>();
}

ClassDesc2* getParticleBirthDesc() {
  return descriptorInstance<ParticleBirth::Descriptor>();
}

ClassDesc2* getKestrixParticleTexMaxDesc() {
  return descriptorInstance<KestrixParticleTexMax::Descriptor>();
}

ClassDesc2* getOceanTexDesc() {
  return descriptorInstance<OceanTex::Descriptor>();
}

ClassDesc2* getFoamTexDesc() {
  return descriptorInstance<FoamTex::Descriptor>();
}

