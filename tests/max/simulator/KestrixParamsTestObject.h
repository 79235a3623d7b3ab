// A host object with two parameter blocks that offers name-keyed access over both, first block first, and
// records the change messages its blocks send and the times at which its timed parameters are read and set.
#pragma once

#include <vector>

#include "max/simulator/KestrixParamsMax.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Texmap.h"

namespace KestrixParamsTest {

// Parameter ids of the first block.
enum : ParamID {
  kCount = 0,
  kScale = 1,
  kColour = 2,
  kPath = 3,
  kNodes = 4,
  kValues = 5,
  kShared = 6,
  kMap = 7,
  kFloats = 8,
  kNode = 9,
  kPoints = 10,
  kTexts = 11,
  kMaps = 12,
};
// Of the second block.
enum : ParamID { kSecondShared = 20, kOnlySecond = 21 };

// Remembers the host times at which its parameter was last read and set.
class TimeAccessor : public PBAccessor {
 public:
  void Get(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue t, Interval&) override { readAt = t; }
  void Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue t) override { setAt = t; }
  TimeValue readAt = -12345;
  TimeValue setAt = -12345;
};

// Parameter descriptions shared by the tests' objects.
struct Descriptions {
  Descriptions() {
    first.AddParam(kCount, u"count", TYPE_INT).Default(3).Accessor(&intTimes);
    first.AddParam(kScale, u"scale", TYPE_FLOAT).Default(0.5f).Accessor(&floatTimes);
    first.AddParam(kColour, u"colour", TYPE_RGBA).Default(Point3(0.1f, 0.2f, 0.3f));
    first.AddParam(kPath, u"path", TYPE_STRING).Default(u"$(scene_path)");
    first.AddParam(kNodes, u"nodes", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    first.AddParam(kValues, u"values", TYPE_INT_TAB, P_VARIABLE_SIZE).TabSize(5).Default(4);
    first.AddParam(kShared, u"shared", TYPE_INT).Default(1);
    first.AddParam(kMap, u"map", TYPE_TEXMAP);
    first.AddParam(kFloats, u"floats", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
    first.AddParam(kNode, u"node", TYPE_INODE);
    first.AddParam(kPoints, u"points", TYPE_POINT3_TAB, P_VARIABLE_SIZE);
    first.AddParam(kTexts, u"texts", TYPE_STRING_TAB, P_VARIABLE_SIZE);
    first.AddParam(kMaps, u"maps", TYPE_TEXMAP_TAB, P_VARIABLE_SIZE);
    second.AddParam(kSecondShared, u"shared", TYPE_INT).Default(2);
    second.AddParam(kOnlySecond, u"only2", TYPE_FLOAT).Default(7.5f);
  }
  TimeAccessor intTimes;
  TimeAccessor floatTimes;
  ParamBlockDesc2 first{0x1234, u"first", 0, nullptr, P_AUTO_UI};
  ParamBlockDesc2 second{0x1235, u"second", 0, nullptr, P_AUTO_UI, 1};
};

class ParamsObject : public ReferenceTarget, public KestrixParamsMax {
 public:
  explicit ParamsObject(Descriptions& d) {
    ReplaceReference(0, CreateParameterBlock2(&d.first, this));
    ReplaceReference(1, CreateParameterBlock2(&d.second, this));
  }

  ParamID findParam(const char* name, IParamBlock2*& block) override {
    return findParamInBlocks(name, blocks, 2, block);
  }

  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    if (message == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }

  IParamBlock2* blocks[2] = {nullptr, nullptr};
  int changes = 0;

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i >= 0 && i < 2) blocks[i] = static_cast<IParamBlock2*>(target);
  }
};

// The host deletes objects through DeleteMe, which lets the blocks go with their owner.
struct HostDelete {
  void operator()(ReferenceTarget* o) const { o->DeleteMe(); }
};

// A texture map made on its own and kept by the test, not by the blocks that reference it.
class TestMap : public Texmap {
 public:
  void MaybeAutoDelete() override {}
};

}  // namespace KestrixParamsTest
