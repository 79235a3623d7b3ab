// The plug-in's atmospheric effect, through which the host's scanline renderer draws every simulator that
// renders as a volume. At most one per scene; only the plug-in creates it (the class is not public). It keeps
// the simulators taking part in the render, the volume shaders of the frame and a tree over their world
// boxes; for each ray segment it decides cheaply whether any volume lies on it and, if so, shades it through
// the volume shading core with a scanline illuminator, or hands it to the companion renderer library when
// the maker's renderer draws the scene. The simulators' render components copy the settings of its block
// "Atmos PB" into their own.
#pragma once

#include <unordered_map>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/CriticalSection.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Atmospheric.h"
#include "shading/VolumeInstancesTree.h"

class INode;
class KestrixParams;
class VolumeShader;

enum AtmosParamId : ParamID {
  pb_atmosexportasvolgrid = 0,
  pb_prob_rend = 1,
  pb_gamma_mult = 2,
  pb_prob_samples = 3,
  pb_prob_samples_gi = 4,
};

constexpr BlockID kAtmosBlockId = 0x1234;
// The effect's rollout and its controls.
constexpr int kAtmosDialog = 1294;
enum AtmosControlId {
  IDC_ATMOS_EXPORTASVOLGRID = 1301,
  IDC_ATMOS_GAMMA_MULT,
  IDC_ATMOS_GAMMA_MULT_SPIN,
  IDC_ATMOS_PROB_REND,
  IDC_ATMOS_PROB_SAMPLES,
  IDC_ATMOS_PROB_SAMPLES_SPIN,
  IDC_ATMOS_PROB_SAMPLES_GI,
  IDC_ATMOS_PROB_SAMPLES_GI_SPIN,
};
// The shade context class of the maker's renderer, which selects the companion library's road.
inline constexpr Class_ID kMakerShadeContextClassId(0x4c756d6f, 0x53433031);

// A simulator's render instance as the render component presents it to the effect (the component comes
// with its own issue): the node, its volume shader, the shader's world box over the motion interval and the
// preparation of its render data for a frame.
class RenderInstanceMax {
 public:
  // Preparation option words of the render pre-evaluation.
  static constexpr int kPrepareEffectInactive = 0x225;
  static constexpr int kPrepareFrame = 0x105;

  virtual ~RenderInstanceMax() = default;
  virtual INode* renderNode() = 0;
  virtual VolumeShader* renderShader() = 0;
  // False when the shader has no box.
  virtual bool worldBox(float box[6]) = 0;
  virtual void prepareRenderData(TimeValue t, int a, int b, int options) = 0;
};

struct RendComponentInstance {
  KestrixParams* params;
  RenderInstanceMax* instance;
};

// What the effect offers the shading road and the companion library.
class IAtmosphereMax {
 public:
  virtual bool anyShaderHit(float timeFraction, const float origin[3], const float direction[3],
                            float length) = 0;
  virtual KYXUtils::KyxArray<RendComponentInstance>* getRendComponentInstances() = 0;
  virtual KYXUtils::KyxArray<VolumeShader*>* getVolumeShaders() = 0;
  virtual VolumeInstancesTree* getVolumeInstancesTree() = 0;
  virtual float getGammaPower() = 0;
  // The calling thread's slot; -1 when none can be given.
  virtual int getThreadSlot() = 0;
  virtual bool getProbabilisticSamples(int* cameraSamples, int* secondarySamples) = 0;

 protected:
  ~IAtmosphereMax() = default;
};

class Atmos : public Atmospheric, public IAtmosphereMax {
 public:
  class Descriptor;
  class KestrixAtmosParamDlg;

  static constexpr int kInstanceCapacity = 1000;
  // The shader flags of a simulator that renders as a volume.
  static constexpr uint32_t kRenderedShaderFlags = 0x26c0;
  // Above this many shaders the tree pre-tests the segments.
  static constexpr int kTreeShaderCount = 10;

  // With its block.
  Atmos();
  // Releases its block.
  ~Atmos() override;

  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  void GetClassName(MSTR& s);
  ReferenceTarget* Clone(RemapDir& remap) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  // Changes of its block pass on to the effect's dependents.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  MSTR GetName() override { return name; }
  AtmosParamDlg* CreateParamDialog(IRendParams* ip) override;
  // Rebuilds the frame's shader list and fills the tree.
  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = FALSE) override;

  bool anyShaderHit(float timeFraction, const float origin[3], const float direction[3], float length) override;
  KYXUtils::KyxArray<RendComponentInstance>* getRendComponentInstances() override { return &renderInstances; }
  KYXUtils::KyxArray<VolumeShader*>* getVolumeShaders() override { return &shaders; }
  VolumeInstancesTree* getVolumeInstancesTree() override { return &tree; }
  float getGammaPower() override { return gammaPower; }
  int getThreadSlot() override;
  bool getProbabilisticSamples(int* cameraSamples, int* secondarySamples) override;

  // The local road: shades the segment p0 -> p1 (camera space); false when it stays unshaded.
  bool atmosVolumeShadeScanline(ShadeContext& sc, const Point3& p0, const Point3& p1, float colour[3],
                                float transparency[3]);
  // Empties the thread-slot map and the frame's shader list (the render pre-evaluation).
  void clearFrameState();

  MSTR name = u"RedodarEV";
  IParamBlock2* pblock = nullptr;
  KYXUtils::KyxArray<RendComponentInstance> renderInstances;
  KYXUtils::KyxArray<VolumeShader*> shaders;
  LmUtils::CriticalSection slotLock;
  std::unordered_map<uint32_t, int> threadSlots;
  float gammaPower = 1.0f;
  bool probabilistic = false;
  int32_t cameraSamples = 0;
  int32_t secondarySamples = 0;
  VolumeInstancesTree tree;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

// Embeds the block description: the effect makes its block itself (the host shows it on the effect's
// dialog, so it is not constructed automatically).
class Atmos::Descriptor : public IdentifiedDescriptor<Atmos::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Atmosphere", u"KestrixAtmosphere", ATMOSPHERIC_CLASS_ID,
                                          KestrixIds::kAtmosClassId, false};
  Descriptor();
  // A new effect with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;

  ParamBlockDesc2 pbdesc;
};

// The descriptor, with its block.
ClassDesc2* getAtmosDesc();
