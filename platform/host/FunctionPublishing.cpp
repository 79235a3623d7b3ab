/*
 * Checks and routes calls to published functions by id, and keeps the process-wide list of core
 * interfaces. Invoke asks the interface for its descriptor, refuses an id that is not listed
 * there, and hands the rest to the interface's own _dispatch_fn. Descriptors enter and leave the
 * core list, and their class's list, in their constructor and destructor, as their flags say. The
 * core list holds plain pointers that it does not own, behind one mutex.
 */
#include "platform/host/FunctionPublishing.h"

#include <algorithm>
#include <mutex>

#include "platform/host/ClassDesc.h"

namespace {

struct CoreRegistry {
  std::mutex lock;
  std::vector<FPInterface*> interfaces;
};

CoreRegistry& coreRegistry() {
  static CoreRegistry* registry = new CoreRegistry;  // never destroyed: static interfaces leave at exit
  return *registry;
}

}  // namespace

Interface_ID BaseInterface::GetID() {
  return Interface_ID(0, 0);
}

Interface_ID FPInterface::GetID() {
  FPInterfaceDesc* d = GetDesc();
  return d ? d->ID : Interface_ID(0, 0);
}

FPStatus FPInterface::Invoke(FunctionID fid, FPValue& result, FPParams* p) {
  FPInterfaceDesc* d = GetDesc();
  // An id must be listed with AppendFunction first; _dispatch_fn is not reached otherwise, even if
  // it could handle the id.
  if (!d || !d->GetFnDef(fid)) return FPS_NO_SUCH_FUNCTION;
  return _dispatch_fn(fid, 0, result, p);
}

FPStatus FPInterface::Invoke(FunctionID fid, FPParams* p) {
  FPValue ignored;
  return Invoke(fid, ignored, p);
}

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const MCHAR* name, StringResID local, ClassDesc* c,
                                 USHORT fl)
    : ID(id), internal_name(name ? name : u""), local_name(local), cd(c), flags(fl) {
  if (cd && (flags & FP_MIXIN)) cd->AddInterface(this);
  if (flags & FP_CORE) RegisterCOREInterface(this);
}

FPInterfaceDesc::~FPInterfaceDesc() {
  // flags and cd are public and are read again here, so they must keep their constructor values or
  // a dead pointer stays listed.
  if (flags & FP_CORE) UnregisterCOREInterface(this);
  if (cd && (flags & FP_MIXIN)) cd->RemoveInterface(this);
}

bool FPInterfaceDesc::AppendFunction(FunctionID id, const MCHAR* name, StringResID local,
                                     ParamType2 result_type, USHORT fl, std::vector<FPParamDef> params) {
  if (GetFnDef(id)) return false;
  functions.push_back({id, name ? name : u"", local, result_type, fl, std::move(params)});
  return true;
}

// The pointer goes into a vector, so a later AppendFunction may invalidate it.
FPFunctionDef* FPInterfaceDesc::GetFnDef(FunctionID fid) {
  for (FPFunctionDef& f : functions)
    if (f.ID == fid) return &f;
  return nullptr;
}

FunctionID FPInterfaceDesc::FindFn(const MCHAR* name) {
  if (!name) return -1;
  for (FPFunctionDef& f : functions)
    if (f.internal_name == name) return f.ID;
  return -1;
}

FPInterface* GetCOREInterface(Interface_ID id) {
  CoreRegistry& r = coreRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // GetID is virtual and runs under the lock, so an override must not call the registry. The
  // earliest registered match wins.
  for (FPInterface* fpi : r.interfaces)
    if (fpi->GetID() == id) return fpi;
  return nullptr;
}

FPInterface* GetCOREInterfaceAt(int i) {
  CoreRegistry& r = coreRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Removing an interface moves the later ones down by one index.
  return i >= 0 && i < static_cast<int>(r.interfaces.size()) ? r.interfaces[static_cast<size_t>(i)] : nullptr;
}

void RegisterCOREInterface(FPInterface* fpi) {
  if (!fpi) return;
  CoreRegistry& r = coreRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (std::find(r.interfaces.begin(), r.interfaces.end(), fpi) == r.interfaces.end())
    r.interfaces.push_back(fpi);
}

void UnregisterCOREInterface(FPInterface* fpi) {
  CoreRegistry& r = coreRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.interfaces.erase(std::remove(r.interfaces.begin(), r.interfaces.end(), fpi), r.interfaces.end());
}

int NumCOREInterfaces() {
  CoreRegistry& r = coreRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return static_cast<int>(r.interfaces.size());
}
