// Function publishing: interfaces described by a descriptor that lists their functions by id, dispatch of a
// call by function id, mixin interfaces that objects hand out, and static (global) interfaces that are their
// own descriptor. Interfaces with the core flag are kept in the process-wide core-interface registry.
#pragma once

#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Tab.h"

class ClassDesc;
class FPInterfaceDesc;

enum FPStatus { FPS_FAIL = 0, FPS_OK = 1, FPS_NO_SUCH_FUNCTION = -1, FPS_ACTION_DISABLED = -2 };

// Descriptor flags.
constexpr USHORT FP_ACTIONS = 0x0001;
constexpr USHORT FP_MIXIN = 0x0002;
constexpr USHORT FP_CORE = 0x0004;
constexpr USHORT FP_STATIC_METHODS = 0x0008;

class FPInterface;

// One argument or result. Points are held by value in p; a Point3 by reference (TYPE_POINT3_BR) is the
// caller's point in point_ref, with p a copy of it. Text points to storage that the caller or the interface
// keeps alive. Names (TYPE_NAME) are text as well.
struct FPValue {
  ParamType2 type = TYPE_VOID;
  union {
    int i;
    float f;
    const MCHAR* s;
    INode* n;
    Texmap* tex;
    ReferenceTarget* r;
    FPInterface* fpi;
    Point3* point_ref;
    void* ptr;
  };
  Point3 p;

  FPValue() : i(0) {}
  void Load(int v) {
    type = TYPE_INT;
    i = v;
  }
  void Load(bool v) {
    type = TYPE_BOOL;
    i = v ? 1 : 0;
  }
  void Load(float v) {
    type = TYPE_FLOAT;
    f = v;
  }
  void Load(const Point3& v) {
    type = TYPE_POINT3;
    p = v;
  }
  void Load(const MCHAR* v) {
    type = TYPE_STRING;
    s = v;
  }
  void Load(INode* v) {
    type = TYPE_INODE;
    n = v;
  }
  void Load(FPInterface* v) {
    type = TYPE_INTERFACE;
    fpi = v;
  }
  void LoadPtr(Point3* v) {
    type = TYPE_POINT3_BR;
    point_ref = v;
    p = v ? *v : Point3();
  }
};

// The argument list of a call; reading an argument that is not there raises the host's invalid-index error.
class FPParams {
 public:
  Tab<FPValue> params;
};

class BaseInterface {
 public:
  virtual ~BaseInterface() = default;
  virtual Interface_ID GetID();
};

class FPInterface : public BaseInterface {
 public:
  virtual FPInterfaceDesc* GetDesc() = 0;
  Interface_ID GetID() override;
  // Runs function fid; FPS_NO_SUCH_FUNCTION when the descriptor lists no such id.
  FPStatus Invoke(FunctionID fid, FPValue& result, FPParams* p = nullptr);
  FPStatus Invoke(FunctionID fid, FPParams* p = nullptr);

 protected:
  virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) {
    (void)fid, (void)t, (void)result, (void)p;
    return FPS_NO_SUCH_FUNCTION;
  }
};

struct FPParamDef {
  std::u16string internal_name;
  StringResID local_name = 0;
  ParamType2 type = TYPE_VOID;
};

struct FPFunctionDef {
  FunctionID ID = -1;
  std::u16string internal_name;
  StringResID local_name = 0;
  ParamType2 result_type = TYPE_VOID;
  USHORT flags = 0;
  std::vector<FPParamDef> params;
};

class FPInterfaceDesc : public FPInterface {
 public:
  // A mixin descriptor with a class descriptor joins that class's interface list; a core descriptor joins the
  // core-interface registry.
  FPInterfaceDesc(Interface_ID id, const MCHAR* int_name, StringResID local_name, ClassDesc* cd,
                  USHORT flags);
  ~FPInterfaceDesc() override;
  FPInterfaceDesc(const FPInterfaceDesc&) = delete;
  FPInterfaceDesc& operator=(const FPInterfaceDesc&) = delete;

  FPInterfaceDesc* GetDesc() override { return this; }
  // Lists one function; a second function with the same id is refused (answers false).
  bool AppendFunction(FunctionID id, const MCHAR* int_name, StringResID local_name, ParamType2 result_type,
                      USHORT flags = 0, std::vector<FPParamDef> params = {});
  FPFunctionDef* GetFnDef(FunctionID fid);
  FunctionID FindFn(const MCHAR* name);
  int NumFunctions() { return static_cast<int>(functions.size()); }
  // The i-th listed function, or null.
  FPFunctionDef* GetFnDefByIndex(int i) {
    return i >= 0 && i < NumFunctions() ? &functions[static_cast<size_t>(i)] : nullptr;
  }

  Interface_ID ID;
  std::u16string internal_name;
  StringResID local_name;
  ClassDesc* cd;
  USHORT flags;

 private:
  std::vector<FPFunctionDef> functions;
};

// An interface that an object carries and hands out from GetInterface; its concrete class names its
// descriptor.
class FPMixinInterface : public FPInterface {
 public:
  // The host's list of interface notification callbacks.
  Tab<void*> interfaceNotifyCBs;
};

// A global interface that is its own descriptor.
class FPStaticInterface : public FPInterfaceDesc {
 public:
  using FPInterfaceDesc::FPInterfaceDesc;
};

// The core-interface registry, made on first use so that static objects of a plug-in may register during
// their construction.
FPInterface* GetCOREInterface(Interface_ID id);
// The i-th registered core interface, or null.
FPInterface* GetCOREInterfaceAt(int i);
void RegisterCOREInterface(FPInterface* fpi);
void UnregisterCOREInterface(FPInterface* fpi);
int NumCOREInterfaces();
