#include "max/runcontrol/scene/ParticleGather3dsMax.h"

#include "platform/host/INode.h"
#include "platform/host/Interface.h"

int ParticleGather3dsMax::evaluate(INode* node, ParticleObject** legacy, TimeValue t,
                                   KYXUtils::KyxArray<int>& indices, Object** evaluated,
                                   IParticleObjectExt** extended, float* velocityScale) {
  indices.setSize(0);
  if (legacy) *legacy = nullptr;
  if (evaluated) *evaluated = nullptr;
  if (extended) *extended = nullptr;
  if (velocityScale) *velocityScale = 1.0f;
  Object* object = node ? node->EvalWorldState(t).obj : nullptr;
  if (!object) return 0;
  if (evaluated) *evaluated = object;
  auto* classic = static_cast<ParticleObject*>(object->GetInterface(I_PARTICLEOBJ));
  if (legacy) *legacy = classic;
  // Both interfaces answer speeds per tick; readers report them per frame.
  if (velocityScale) *velocityScale = float(GetTicksPerFrame());
  auto* ext = static_cast<IParticleObjectExt*>(object->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  if (extended) *extended = ext;
  if (!ext) return classic ? classic->NumParticles() : 0;
  ext->UpdateParticles(node, t);
  for (int i = 0, n = ext->NumParticles(); i < n; ++i)
    if (ext->GetParticleAgeByIndex(i) != -1) indices.append(i);
  return indices.count;
}
