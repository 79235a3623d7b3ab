// The least spray particle system ("Spray"): from the position of its node it sends particles at a steady
// rate along the node's negative z axis (downwards until a script turns the node with `dir`), in straight
// lines at a constant speed. Particle k is born at frame `start` + k / `birth_rate` and lives `life` frames;
// `speed` is in units per frame and `drop_size` is every particle's size. Particles are in world space, the
// node's transform read whenever the node is evaluated. The class id is this host's own. Left out: the
// emitter's width and length, speed variation, spread, gravity-free tumbling, the render and viewport
// counts, and drop shapes (the particles have no shape mesh).
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/ParticleObjects.h"

constexpr Class_ID SPRAY_CLASS_ID(0x7e570002, 0x0000d0d0);

enum : ParamID {
  spray_speed = 0,
  spray_drop_size = 1,
  spray_birth_rate = 2,
  spray_start = 3,
  spray_life = 4
};

ClassDesc2* GetSprayDesc();

class SprayObject : public HostParticleSystem {
 public:
  // Speed 10, drop size 2, one particle a frame from frame 0, living 30 frames.
  SprayObject();
  ~SprayObject() override;
  void InitNodeName(MSTR& s) override { s = u"Spray"; }
  // The node's transform may have changed since the last evaluation.
  ObjectState Eval(TimeValue t) override {
    invalidate();
    return HostParticleSystem::Eval(t);
  }

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message,
                             BOOL) override {
    if (hTarget == pblock2 && message == REFMSG_CHANGE) invalidate();
    return REF_SUCCEED;
  }

  IParamBlock2* pblock2 = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock2 = static_cast<IParamBlock2*>(rtarg);
  }

 private:
  // The particles alive at t.
  void emit(TimeValue t, std::vector<HostParticle>& particles);
};
