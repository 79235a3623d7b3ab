// A class descriptor: what the host asks of a plug-in class (names, identity, category, whether it is offered
// in the creation panels) and how it makes an object; it also lists the class's function-publishing
// interfaces.
#pragma once

#include <vector>

#include "platform/host/FunctionPublishing.h"

class ClassDesc {
 public:
  ClassDesc() = default;
  virtual ~ClassDesc() = default;
  ClassDesc(const ClassDesc&) = delete;
  ClassDesc& operator=(const ClassDesc&) = delete;

  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const MCHAR* ClassName() = 0;
  virtual const MCHAR* NonLocalizedClassName() { return ClassName(); }
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* Category() = 0;
  virtual const MCHAR* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }
  virtual BOOL OkToCreate() { return TRUE; }
  virtual DWORD InitialRollupPageState() { return 0x7fffffff; }
  virtual BOOL HasClassParams() { return FALSE; }

  // Function-publishing interfaces.
  virtual int NumInterfaces() { return static_cast<int>(interfaces.size()); }
  // An index outside the list raises the host's invalid-index error.
  virtual FPInterface* GetInterfaceAt(int i);
  virtual FPInterface* GetInterface(Interface_ID id);
  virtual FPInterface* GetInterface(const MCHAR* name);
  virtual void AddInterface(FPInterface* fpi);
  virtual void ClearInterfaces() { interfaces.clear(); }
  void RemoveInterface(FPInterface* fpi);

 private:
  std::vector<FPInterface*> interfaces;
};
