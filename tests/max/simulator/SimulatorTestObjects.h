// Small scene objects for the object-base tests: an icon object over CBaseComponent whose creation mode is
// set by the test and which records its hooks, and a simulator object over BaseObjMax that records its
// post-load steps and cache-file moves, each with its class descriptor and block.
#pragma once

#include <string>
#include <vector>

#include "max/simulator/BaseObjMax.h"
#include "platform/host/ClassDirectory.h"

inline constexpr Class_ID kIconObjectId(0x6a11c001, 0x2b0e0001);
inline constexpr Class_ID kTestSimId(0x6a11c002, 0x2b0e0002);

enum IconParam : ParamID {
  ip_iconsize = 0,
  ip_width = 1,
  ip_length = 2,
  ip_height = 3,
  ip_start = 10,
  ip_stop = 11,
  ip_istart = 12,
  ip_istop = 13,
  ip_strength = 20,
  ip_label = 21,
};

class IconObject;

class IconObjectDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return u"IconObject"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return kIconObjectId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

// One descriptor and block description for the whole test program, registered with the class directory.
IconObjectDesc& iconObjectDesc();

class IconObject : public CBaseComponent {
 public:
  struct ParamSet {
    ParamID id;
    IParamBlock2* block;
    float value;
  };
  int creationMode = 0;
  std::vector<ParamSet> paramSets;
  std::vector<std::string> calls;

  ClassDesc2* getClassDesc() override { return &iconObjectDesc(); }
  int getCreationMode() override { return creationMode; }
  void onCommand(int controlId, TimeValue, IParamMap2*) override {
    calls.push_back("command " + std::to_string(controlId));
  }
  void onDialogMessage(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM, LPARAM) override {
    calls.push_back("message " + std::to_string(msg));
  }
  void onParamSet(ParamID id, IParamBlock2* block, PB2Value& value, int, TimeValue) override {
    paramSets.push_back({id, block, value.f});
  }
};

IconObject* newIconObject(int creationMode = 0);

class TestSimDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return FALSE; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return u"TestSim"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kTestSimId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

TestSimDesc& testSimDesc();

class TestSim : public BaseObjMax {
 public:
  std::vector<std::string> steps;
  struct Move {
    std::string from, to;
  };
  std::vector<Move> moves;

  ClassDesc2* getClassDesc() override { return &testSimDesc(); }
  void postLoadFixup() override { steps.push_back("fixup"); }
  void updateNodeVersion() override { steps.push_back("upgrade " + std::to_string(version)); }
  void moveCacheFiles(const KYXUtils::KyxString& oldPath, const KYXUtils::KyxString& newPath) override {
    moves.push_back({oldPath.c_str(), newPath.c_str()});
    scenePath = newPath;
  }
};
