/*
 * Answers the host's questions about the render-integration classes and hands their descriptors to
 * the class table. The three Particle Flow descriptors send Execute to one shared function,
 * answerAction, each with its own constant record of texts, flags and icon ids, so they differ in
 * data and not in code. Icon handles come from a cache behind a lock, filled on request from the
 * resources of the module that holds this code. registerRenderClasses ties each descriptor getter
 * to its fixed slot.
 */
#include "max/render/RenderDescriptors.h"

#include <map>
#include <mutex>
#include <new>

#include "max/descriptors/ClassRegistry.h"
#include "platform/host/ParticleFlow.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"
#include "platform/win32/Resources.h"

namespace {

// One action's answers; a null text or a false flag leaves its command unhandled. The depot icons are the
// module's bitmap resources of those ids.
struct ActionAnswers {
  const MCHAR* description;
  bool pviewPublic;
  const MCHAR* category;
  bool birth;
  int depotIcons[2];
};

// Finds the module through the address of a function inside it, so the icons come from this
// plug-in and not from the host's executable. The reference count stays unchanged, which leaves
// nothing to release, and the static keeps the result after the first call.
HINSTANCE actionIconModule() {
  static const HINSTANCE module = [] {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&actionIconModule), &m);
    return m;
  }();
  return module;
}

INT_PTR answerAction(const ActionAnswers& a, int cmd, ULONG_PTR arg1, ULONG_PTR arg2) {
  switch (cmd) {
    case kPF_PViewDepotIcon: {
      if (!arg1 || !arg2) return 0;
      // Both icons are fetched before either is written, so a missing one leaves both of the
      // caller's handles as they were.
      HBITMAP first = getParticleActionIcon(a.depotIcons[0]), second = getParticleActionIcon(a.depotIcons[1]);
      if (!first || !second) return 0;
      *reinterpret_cast<HBITMAP*>(arg1) = first;
      *reinterpret_cast<HBITMAP*>(arg2) = second;
      return 1;
    }
    case kPF_GetActionDescription:
      if (!arg1) return 0;
      *reinterpret_cast<MSTR*>(arg1) = a.description;
      return 1;
    case kPF_PViewPublic:
      // A false flag counts as unhandled and writes nothing, rather than answering false. Force
      // takes this path here; Force and Test take it for the birth question below.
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

constexpr ActionAnswers kForce{u"Moves particles with the fluid's velocity channel.", false, u"Operator",
                               false, {120, 119}};
constexpr ActionAnswers kBirth{u"Creates particles with a probability computed from the fluid's parameters.",
                               true, u"Birth", true, {137, 136}};
constexpr ActionAnswers kTest{u"Test the fluid's parameters at the particle's position.", true, u"Test",
                              false, {129, 130}};

}  // namespace

HBITMAP getParticleActionIcon(int id) {
  static std::mutex lock;
  static std::map<int, HBITMAP> loaded;
  std::lock_guard<std::mutex> hold(lock);
  // An id not seen before gets a null entry here. A load that fails leaves it null, so the next
  // request tries again; a loaded handle is shared by every later caller, so none of them may
  // delete it.
  HBITMAP& bitmap = loaded[id];
  if (!bitmap) bitmap = LoadBitmapW(actionIconModule(), MAKEINTRESOURCEW(id));
  return bitmap;
}

Class_ID ParticleForce::Descriptor::SubClassID() {
  return PFOperatorSubClassID;
}

INT_PTR ParticleForce::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR arg2, ULONG_PTR) {
  return answerAction(kForce, cmd, arg1, arg2);
}

// Birth shares the operator subclass with Force; what sets it apart is its answer of 1 to
// kPF_IsBirth.
Class_ID ParticleBirth::Descriptor::SubClassID() {
  return PFOperatorSubClassID;
}

INT_PTR ParticleBirth::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR arg2, ULONG_PTR) {
  return answerAction(kBirth, cmd, arg1, arg2);
}

Class_ID ParticleTest::Descriptor::SubClassID() {
  return PFTestSubClassID;
}

INT_PTR ParticleTest::Descriptor::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR arg2, ULONG_PTR) {
  return answerAction(kTest, cmd, arg1, arg2);
}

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

// Getter and slot are paired by hand, so a new class needs its own FixedClass value and a line
// here; a wrong pair would put one class's getter in another's slot.
void registerRenderClasses() {
  registerFixedClass<&getAtmosDesc>(FixedClass::Atmos);
  registerFixedClass<&getParticleForceDesc>(FixedClass::ParticleForce);
  registerFixedClass<&getKestrixGridTexMaxDesc>(FixedClass::KestrixGridTexMax);
  registerFixedClass<&getKestrixParticleTexMaxDesc>(FixedClass::KestrixParticleTexMax);
  registerFixedClass<&getParticleTestDesc>(FixedClass::ParticleTest);
  registerFixedClass<&getParticleBirthDesc>(FixedClass::ParticleBirth);
  registerFixedClass<&getParticleShaderMaxGUIDesc>(FixedClass::ParticleShaderMaxGUI);
  registerFixedClass<&getFireLightObjectLumoMaxDesc>(FixedClass::FireLightObjectLumoMax);
  registerFixedClass<&getOceanTexDesc>(FixedClass::OceanTex);
  registerFixedClass<&getFoamTexDesc>(FixedClass::FoamTex);
}
