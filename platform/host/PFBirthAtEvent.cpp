/*
 * Adds one particle to the container on each successful step and fills in its id, position and
 * birth time. Proceed first collects the interfaces and the three channels it needs, then grows
 * the container, then writes the values, so a missing channel leaves no half-filled particle. The
 * descriptor creates the operator and marks it as a birth.
 */
#include "platform/host/PFBirthAtEvent.h"

#include "platform/host/INode.h"
#include "platform/host/ParticleObjects.h"

namespace {

// Births answer kPF_IsBirth, so that the system runs them before the event's other actions.
class PFBirthAtEventDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return FALSE; }
  void* Create(BOOL) override { return new PFBirthAtEvent; }
  const MCHAR* ClassName() override { return u"BirthAtEvent"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return PFBIRTHATEVENT_CLASS_ID; }
  Class_ID SubClassID() override { return PFOperatorSubClassID; }
  const MCHAR* Category() override { return u"Particle Flow"; }
  // Only the birth query is answered: arg1 must then point to a bool, which is set to true. Other
  // commands return 0 and leave the arguments alone.
  INT_PTR Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) override {
    if (cmd != kPF_IsBirth) return 0;
    *reinterpret_cast<bool*>(arg1) = true;
    return 1;
  }
};

}  // namespace

const ParticleChannelMask& PFBirthAtEvent::ChannelsUsed(const Interval&) const {
  // Static because the caller receives a reference to it.
  static const ParticleChannelMask mask{0x01 | 0x04 | 0x10, 0x01 | 0x04 | 0x10};
  return mask;
}

bool PFBirthAtEvent::Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue& timeEnd, Object* pSystem,
                             INode*, INode* actionNode, IPFIntegrator*) {
  // pSystem may be null, which ends in false below; pCont must be valid.
  auto* ext = pSystem ? static_cast<IParticleObjectExt*>(pSystem->GetInterface(PARTICLEOBJECTEXT_INTERFACE))
                      : nullptr;
  auto* amount = static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
  auto* count = static_cast<IParticleChannelAmountR*>(pCont->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  auto* channels = static_cast<IChannelContainer*>(pCont->GetInterface(CHANNELCONTAINER_INTERFACE));
  if (!ext || !amount || !count || !channels) return false;
  auto* id = dynamic_cast<IParticleChannelIDW*>(
      channels->EnsureInterface(PFChannelWrite(kPFChannelID), PFChannelClass(kPFClassID), true,
                                PFChannelRead(kPFChannelID), PFChannelWrite(kPFChannelID)));
  auto* position = dynamic_cast<IParticleChannelPoint3W*>(
      channels->EnsureInterface(PFChannelWrite(kPFChannelPosition), PFChannelClass(kPFClassPoint3), true,
                                PFChannelRead(kPFChannelPosition), PFChannelWrite(kPFChannelPosition)));
  auto* birth = dynamic_cast<IParticleChannelPTVW*>(
      channels->EnsureInterface(PFChannelWrite(kPFChannelBirthTime), PFChannelClass(kPFClassPTV), true,
                                PFChannelRead(kPFChannelBirthTime), PFChannelWrite(kPFChannelBirthTime)));
  if (!id || !position || !birth) return false;
  // Both numbers are read before AddParticles, while Count() is still the index the new particle
  // will get. With 4 particles held and 10 generated so far, index is 4 and the id is {10, 10}.
  const int index = count->Count();
  const int born = ext->NumParticlesGenerated();
  if (!amount->AddParticles(1)) return false;
  // The node is read at the end of the step, which is also stored as the birth time. Without an
  // action node the particle starts at the origin.
  const Point3 at =
      actionNode ? actionNode->GetNodeTM(timeEnd.TimeValue()).GetTrans() : Point3(0.0f, 0.0f, 0.0f);
  id->SetValue(index, ParticleID{born, born});
  position->SetValue(index, at);
  birth->SetValue(index, timeEnd);
  return true;
}

ClassDesc2* GetPFBirthAtEventDesc() {
  static PFBirthAtEventDesc desc;
  return &desc;
}
