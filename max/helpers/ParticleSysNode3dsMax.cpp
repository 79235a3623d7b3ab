/*
 * Lets a scene node speak for its provider: both interface queries read the provider from the
 * parameter block, then ask rendDataOf whether a simulator stands behind it. That decides who
 * answers: the base class without a provider, the provider node when it has no render data,
 * otherwise the simulator's component or base object. The provider is read afresh for each query,
 * so a newly picked one takes effect at once.
 */
#include "max/helpers/ParticleSysNode3dsMax.h"

#include <new>

#include "max/helpers/HelperDescriptors.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "platform/host/INode.h"
#include "platform/host/ParticleInterfaceIds.h"

void* ParticleSysNode3dsMax::Descriptor::Create(BOOL) {
  auto* node = new (std::nothrow) ParticleSysNode3dsMax;
  if (node) MakeAutoParamBlocks(node);
  return node;
}

ClassDesc2* getParticleSysNode3dsMaxDesc() {
  ClassDesc2* desc = descriptorInstance<ParticleSysNode3dsMax::Descriptor>();
  static ParamBlockDesc2 pbdesc(kParticleSysNodeBlockId, u"part sys node desc", 0, desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
  // The initialiser of a static runs once, so later calls do not add the parameters again.
  static const bool filled = [] {
    pbdesc.AddMap(0, kParticleSysNodeDialog);
    pbdesc.AddParam(pb_psn_provider_node, u"provider_node", TYPE_INODE);
    pbdesc.AddParam(pb_psn_partsys_name, u"partsys_name", TYPE_STRING);
    return true;
  }();
  (void)filled;
  return desc;
}

ClassDesc2* ParticleSysNode3dsMax::getClassDesc() {
  return getParticleSysNode3dsMaxDesc();
}

INode* ParticleSysNode3dsMax::providerNode() {
  IParamBlock2* pb = GetParamBlock(0);
  return pb ? pb->GetINode(pb_psn_provider_node) : nullptr;
}

void* ParticleSysNode3dsMax::GetInterface(ULONG id) {
  INode* provider = providerNode();
  if (!provider) return CBaseComponent::GetInterface(id);
  KestrixRendDataInterface* component = rendDataOf(provider);
  if (!component) return provider->GetInterface(id);
  // The base object lies beneath any modifiers on the provider. A provider that references no
  // object leaves this null, and the four ids that depend on it then answer null.
  Object* simulator = provider->GetObjectRef() ? provider->GetObjectRef()->FindBaseObject() : nullptr;
  switch (id) {
    case KestrixIds::kHostParticleObject:
      return component->getParticleObject();
    case KestrixIds::kRenderComponent:
    case KestrixIds::kFrameDataInterface:
    case KestrixIds::kParamsInterface:
    case KestrixIds::kParamsInterface2:
      return simulator ? simulator->GetInterface(id) : nullptr;
    default:
      return CBaseComponent::GetInterface(id);
  }
}

BaseInterface* ParticleSysNode3dsMax::GetInterface(Interface_ID id) {
  INode* provider = providerNode();
  if (!provider) return CBaseComponent::GetInterface(id);
  KestrixRendDataInterface* component = rendDataOf(provider);
  if (!component) return provider->GetInterface(id);
  // Only this id is redirected to the simulator; other ids stay with the node's own base class.
  if (id == PARTICLEOBJECTEXT_INTERFACE) return component->getParticleObjectExt();
  return CBaseComponent::GetInterface(id);
}

void ParticleSysNode3dsMax::BeginEditParams(IObjParam*, ULONG, Animatable*) {}

void ParticleSysNode3dsMax::EndEditParams(IObjParam*, ULONG, Animatable*) {}
