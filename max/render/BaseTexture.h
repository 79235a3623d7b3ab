// What the plug-in's four texture maps (grid, particle, ocean, foam) do alike: the parameter block at
// reference 0 and the coordinate generator at reference 1, a saved data version upgraded after the scene is
// loaded, cloning, and an update time that any change of theirs forgets. A map is valid for one tick and its
// mono value is the green of its colour.
#pragma once

#include "max/simulator/Versionable.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Texmap.h"

class ClassDesc2;

class BaseTexture : public Versionable<Texmap> {
 public:
  BaseTexture() = default;
  // Both references go here: a derived class's references are gone before the base's destructor runs.
  ~BaseTexture() override { DeleteAllRefs(); }
  BaseTexture(const BaseTexture&) = delete;
  BaseTexture& operator=(const BaseTexture&) = delete;

  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }

  Interval Validity(TimeValue t) override { return Interval(t, t + 1); }
  float EvalMono(ShadeContext& sc) override { return EvalColor(sc).g; }
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }
  // The generator's coordinate system as the host numbers its sources; 0 without a generator.
  int GetUVWSource() override;

  // Any change of a reference: the next update prepares again.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // A new map of the class from its descriptor with clones of both references.
  RefTargetHandle Clone(RemapDir& remap) override;
  // The material editor's dialog: the block's rollout, with the generator's dialog added when there is one.
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  // A dialog of this class takes this map, one of the generator's class the generator.
  BOOL SetDlgThing(ParamDlg* dlg) override;

  // The base material data in chunk 0x4000, then the version chunk.
  IOResult Save(ISave* isave) override;
  // Both chunks in any order; the after-load and upgrade hooks run once the scene is loaded.
  IOResult Load(ILoad* iload) override;

  virtual ClassDesc2* getClassDesc() = 0;

  TimeValue lastUpdateTime = TIME_NegInfinity;
  XYZGen* xyzGen = nullptr;
  IParamBlock2* pblock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
  // Makes the descriptor's block; with a generator, the host's standard XYZ generator at reference 1.
  void makeReferences(bool withGenerator);
};

// The chunk of the host's base material data in a map's saved form.
constexpr USHORT kTextureBaseChunkId = 0x4000;

// The generator's point for sc, or the context's point without a generator.
Point3 getTexturePoint(XYZGen* gen, ShadeContext& sc);
