/*
 * Turns a scene node into particle interfaces, a count, an optional index list and the factor that
 * brings velocities to units per frame. The evaluation clears its outputs, picks the object to
 * question, then tries one kind of source after another, and the first that fits returns. An empty
 * index list with a positive count stands for all particles from 0 up. Gathering switches Particle
 * Flow systems to their render state, which a separate call at the end of the run takes back. The
 * frame velocity is worked out apart from this, from the simulator's transforms at shutter open
 * and close.
 */
#include "max/runcontrol/scene/ParticleGather3dsMax.h"

#include <algorithm>
#include <string>

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleFlow.h"

namespace {

constexpr Class_ID kParticleFlowSourceClassId(0x50320c9a, 0);

IParticleObjectExt* particleExtOf(Animatable* object) {
  return object ? static_cast<IParticleObjectExt*>(object->GetInterface(PARTICLEOBJECTEXT_INTERFACE))
                : nullptr;
}

// A null name matches nothing, not even an empty group name.
bool sameName(const MCHAR* a, const std::u16string& b) {
  return a && b == a;
}

// The indices of the thinkingParticles group named `group`, appended in the group's order; -1 when no group
// has that name. A group that lists more particles than it hands out, or an index outside the object's
// particles, is refused whole: reading on would take indices of no particle.
int appendThinkingParticlesGroup(IThinkingParticles* tp, IParticleObjectExt* ext, const std::u16string& group,
                                 bool checkGroupPerParticle, KYXUtils::KyxArray<int>& indices) {
  // Without the extended interface there is no particle count to check against, and only negative
  // indices are refused.
  const int particleCount = ext ? ext->NumParticles() : 0;
  for (int g = 0, n = tp->NumGroups(); g < n; ++g) {
    if (!sameName(tp->GroupName(g), group)) continue;
    for (int k = 0, m = tp->NumGroupParticles(g); k < m; ++k) {
      const int i = tp->GroupParticle(g, k);
      if (i < 0 || (ext && i >= particleCount)) {
        KYXUtils::logMessage(1, "thinkingParticles group lists more particles than it holds\n");
        indices.setSize(0);
        // The answer is 0 and not -1, so that evaluate stops with no particles instead of trying
        // the node as another kind of source.
        return 0;
      }
      // The group's list can be cross-checked against the group each particle names for itself; a
      // particle that names another group is skipped, not treated as an error.
      if (checkGroupPerParticle && !sameName(tp->ParticleGroupName(i), group)) continue;
      indices.append(i);
    }
    // The first group with the name decides, even when it is empty. The count is right only
    // because evaluate emptied the list beforehand.
    return indices.count;
  }
  return -1;
}

}  // namespace

int ParticleGather3dsMax::evaluate(INode* node, ParticleObject** legacy, TimeValue t,
                                   KYXUtils::KyxArray<int>& indices, Object** evaluated,
                                   IParticleObjectExt** extended, float* velocityScale) {
  return evaluate(node, legacy, t, false, nullptr, indices, evaluated, extended, velocityScale);
}

int ParticleGather3dsMax::evaluate(INode* node, ParticleObject** legacy, TimeValue t,
                                   bool checkGroupPerParticle, bool* oneThread,
                                   KYXUtils::KyxArray<int>& indices, Object** evaluated,
                                   IParticleObjectExt** extended, float* velocityScale) {
  // Each output is reset before the first early return, so a caller that gets 0 does not see
  // pointers or indices from an earlier call.
  if (oneThread) *oneThread = false;
  indices.setSize(0);
  if (extended) *extended = nullptr;
  if (velocityScale) *velocityScale = 1.0f;
  if (legacy) *legacy = nullptr;
  if (evaluated) *evaluated = nullptr;
  Object* base = node && node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  if (!base) return 0;
  const bool particleSysNode = isParticleSysNode(node);
  const bool own = particleSysNode || base->GetInterface(KestrixIds::kRenderComponent) != nullptr;
  // The plug-in's own objects are questioned directly; for other nodes the object at the end of
  // the modifier stack at time t is taken.
  Object* working = own ? base : node->EvalWorldState(t).obj;
  if (!working) return 0;
  if (evaluated) *evaluated = working;
  const float ticksPerFrame = float(GetTicksPerFrame());

  Class_ID cid = working->ClassID();
  INode* providerNode = particleSysNode ? getParticleSysProviderNode(node) : nullptr;
  Object* provider = providerNode ? providerNode->GetObjectRef() : nullptr;
  // A particle-system node is judged by the class of the node that provides its particles, so the
  // class tests below see the real source.
  if (provider) cid = provider->ClassID();
  // Sources that answer speeds per tick are read in units per frame; the plug-in's own particles, the
  // simulator's and the PRT reader's, already answer per frame.
  const float foreignScale = own || cid == KestrixIds::kPRTReaderClassId ? 1.0f : ticksPerFrame;

  if (cid == KestrixIds::kPrtLoaderClassId) {
    KYXUtils::logMessage(0, "Evaluating Krakatoa PRT Loader\n");
    if (void* particles = working->GetInterface(PRTLOADER_PARTICLES_INTERFACE))
      working = static_cast<Object*>(particles);
    IParticleObjectExt* ext = particleExtOf(working);
    if (extended) *extended = ext;
    if (velocityScale) *velocityScale = ticksPerFrame;
    if (!ext) return 0;
    ext->UpdateParticles(node, t);
    if (legacy) *legacy = nullptr;
    // The index list stays empty here, which tells the caller to read particles 0 to count - 1.
    return ext->NumParticles();
  }

  auto* classic = static_cast<ParticleObject*>(working->GetInterface(I_PARTICLEOBJ));
  if (!classic && provider) classic = static_cast<ParticleObject*>(provider->GetInterface(I_PARTICLEOBJ));
  if (legacy) *legacy = classic;

  if (cid == KestrixIds::kThinkingParticlesClassId && provider) {
    auto* block = static_cast<IParamBlock2*>(base->GetReference(0));
    auto* tp = static_cast<IThinkingParticles*>(provider->GetInterface(THINKINGPARTICLES_INTERFACE));
    if (block && tp) {
      if (evaluated) *evaluated = provider;
      IParticleObjectExt* ext = particleExtOf(provider);
      if (extended) *extended = ext;
      if (velocityScale) *velocityScale = ticksPerFrame;
      const MCHAR* name = block->GetStr(kParticleSysNameParam);
      const std::u16string group = name ? name : u"";
      // The groups are read only after the source has been prepared at t, so names and indices
      // belong to that time.
      tp->Prepare(t, providerNode);
      const int count = appendThinkingParticlesGroup(tp, ext, group, checkGroupPerParticle, indices);
      // A count of 0 ends the search as well. Only -1, no group of that name, goes on to the tests
      // below, which set the outputs anew where they match.
      if (count >= 0) return count;
    }
  }

  if (auto* simple = static_cast<SimpleParticle*>(working->GetInterface(I_SIMPLEPARTICLEOBJ))) {
    simple->UpdateParticles(t, node);
    // A negative age marks a particle that is not alive. Ages of 5, -1 and 0 give the indices 0
    // and 2 and a count of 2, so the count is that of the list and not of the particle array.
    for (int i = 0, n = simple->parts.Count(); i < n; ++i)
      if (i < simple->parts.ages.Count() && simple->parts.ages[i] >= 0) indices.append(i);
    if (extended) *extended = particleExtOf(working);
    if (velocityScale) *velocityScale = foreignScale;
    return indices.count;
  }

  auto* group = static_cast<IParticleGroup*>(working->GetInterface(PARTICLEGROUP_INTERFACE));
  bool systemClass = working->ClassID() == kParticleFlowSourceClassId;
  if (group) {
    INode* systemNode = group->GetParticleSystem();
    if (systemNode) {
      Object* systemObject =
          systemNode->GetObjectRef() ? systemNode->GetObjectRef()->FindBaseObject() : nullptr;
      auto* pfSystem =
          systemObject ? static_cast<IPFSystem*>(systemObject->GetInterface(PFSYSTEM_INTERFACE)) : nullptr;
      // The render state is set before the system is evaluated two steps below, so that the
      // evaluation already sees it.
      if (pfSystem) pfSystem->SetRenderState(true);
      // A group whose action list is the system node itself stands for the whole system, so the
      // loop at the end keeps particles of every group.
      if (group->GetActionList() == systemNode) systemClass = true;
      if (Object* evaluatedSystem = systemNode->EvalWorldState(t).obj) working = evaluatedSystem;
      if (evaluated) *evaluated = working;
    }
  } else if (auto* pfSystem = static_cast<IPFSystem*>(working->GetInterface(PFSYSTEM_INTERFACE))) {
    pfSystem->SetRenderState(true);
  }
  // Particle Flow's own queries are not safe from several threads at once.
  if (!own && (systemClass || group) && oneThread) *oneThread = true;
  if (velocityScale) *velocityScale = foreignScale;
  IParticleObjectExt* ext = particleExtOf(working);
  if (extended) *extended = ext;
  if (!ext) return 0;
  ext->UpdateParticles(node, t);
  const int count = ext->NumParticles();
  // The simulator's own particles need no filter for age or group, so they go out without an index
  // list.
  if (own) return count;
  // The PRT reader's particles are all its own and alive: no list is made, whatever the count its file
  // claims. Only those its records hold are handed out: a file may claim particles without channels, and
  // no caller walks a count that no data backs.
  if (cid == KestrixIds::kPRTReaderClassId) {
    auto* reader =
        static_cast<KestrixPRTReaderInterface*>(working->GetInterface(KestrixIds::kPRTReaderInterface));
    return reader ? std::min(count, reader->particlesWithData()) : 0;
  }
  for (int i = 0; i < count; ++i) {
    // An age of -1 marks a dead particle. Of the living, an event keeps those of its own node and
    // those that name no group, while a whole system keeps them all.
    if (ext->GetParticleAgeByIndex(i) == -1) continue;
    INode* in = ext->GetParticleGroup(i);
    if (!in || in == node || systemClass) indices.append(i);
  }
  return indices.count;
}

Point3 ParticleGather3dsMax::getFrameVelocity(INode* node, TimeValue t) {
  const Point3 none(0.0f, 0.0f, 0.0f);
  // A zero duration has to be caught here, because the displacement is divided by it at the end.
  if (!motionBlurOn || !node || shutterDuration == 0.0f) return none;
  KYXUtils::KyxString systemName;
  bool isParticleSys = false;
  INode* simNode = resolveParticleSysNode(node, systemName, isParticleSys);
  if (!simNode || !rendDataOf(simNode)) return none;
  const float ticksPerFrame = float(GetTicksPerFrame());
  // The shutter is centred on t plus the offset. With 160 ticks per frame, t = 1600, an offset of
  // 0.5 and a duration of 0.5, the centre is 1680 and half the shutter 40 ticks, so the transforms
  // are taken at 1640 and 1720.
  const int centre = int(ticksPerFrame * shutterCentreOffset + float(t));
  const float half = shutterDuration * 0.5f * ticksPerFrame;
  const Matrix3 open = getSimulatorRenderTransform(simNode, TimeValue(int(float(centre) - half)));
  const Matrix3 close = getSimulatorRenderTransform(simNode, TimeValue(int(float(centre) + half)));
  // The point that sits at the world origin when the shutter opens, where the simulator has taken it by
  // close.
  const Point3 local = Inverse(open).PointTransform(none);
  // Dividing by the duration in frames gives units per frame: a simulator that moves 3 units along
  // x during half a frame yields 6. It is one vector for all particles, taken from the motion of
  // that single point.
  return close.PointTransform(local) / shutterDuration;
}

void ParticleGather3dsMax::leaveParticleFlowRenderStates() {
  INodeTab nodes;
  getSceneNodes(nodes);
  // Walks the whole scene rather than a record of the systems switched on, so nothing has to be
  // remembered between gathering and the end of the run.
  for (int i = 0; i < nodes.Count(); ++i) {
    Object* object = nodes[i]->GetObjectRef() ? nodes[i]->GetObjectRef()->FindBaseObject() : nullptr;
    auto* group = object ? static_cast<IParticleGroup*>(object->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
    INode* systemNode = group ? group->GetParticleSystem() : nullptr;
    Object* systemObject =
        systemNode && systemNode->GetObjectRef() ? systemNode->GetObjectRef()->FindBaseObject() : nullptr;
    auto* system =
        systemObject ? static_cast<IPFSystem*>(systemObject->GetInterface(PFSYSTEM_INTERFACE)) : nullptr;
    if (system) system->SetRenderState(false);
  }
}
