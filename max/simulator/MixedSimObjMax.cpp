/*
 * Assembles the combined simulator from a render and a simulation component, each given a pointer
 * back to the object. The solver questions are answered from the "liquid" parameter, read anew on
 * each call.
 */
#include "max/simulator/MixedSimObjMax.h"

#include <cstdint>

#include "kyxutils/Log.h"
#include "max/simulator/SimObjMaxDescriptors.h"

MixedSimObjMax::MixedSimObjMax(bool loading) : BaseSimObjMax(Traits{u"RedodarEV", kMixed}), scripting(this) {
  construct(new RendMixedComponentMax(this), new SimMixedComponentMax(this), loading);
}

MixedSimObjMax::~MixedSimObjMax() {
  KYXUtils::logMessage(0, "~MixedSimObjMax %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

ClassDesc2* MixedSimObjMax::getClassDesc() {
  return getMixedSimObjMaxDesc();
}

Class_ID MixedSimObjMax::ClassID() {
  return KestrixIds::kMixedSimObjMaxClassId;
}

BaseSimObjMax::BoxCMCB& MixedSimObjMax::boxCallback() {
  static BoxCMCB callback;
  return callback;
}

void* MixedSimObjMax::Descriptor::Create(BOOL loading) {
  return new MixedSimObjMax(loading != 0);
}

bool MixedSimObjMax::SimMixedComponentMax::isLiquid() {
  return getInt("liquid", 0, 0) != 0;
}

bool MixedSimObjMax::SimMixedComponentMax::isLiquidGridResim() {
  ResimSettings resim;
  getResimSettings(resim, 0);
  // With liquid on, this is false only for a resimulation that has resimGrid off; without a
  // resimulation, resimGrid does not matter.
  return isLiquid() && !(resim.resimulating && !resim.resimGrid);
}

bool MixedSimObjMax::SimMixedComponentMax::isLiquidSolver() {
  return isLiquid();
}
