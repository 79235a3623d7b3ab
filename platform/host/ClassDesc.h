// A class descriptor: what the host asks of a plug-in class (names, identity, sub-class, category, whether it
// is offered in the creation panels), how it makes an object, the commands of its plug-in family and the
// create panel's begin and end of a creation; it also lists the class's function-publishing interfaces.
#pragma once

#include <vector>

#include "platform/host/FunctionPublishing.h"

class Interface;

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
  // The text of a string id of the class's resources (the label of a drop-down item); null when it has none.
  virtual const MCHAR* GetRsrcString(INT_PTR id) {
    (void)id;
    return nullptr;
  }
  // The class's sub-class (a plug-in family such as a particle operator's); none by default.
  virtual Class_ID SubClassID() { return Class_ID(); }
  // A command of the plug-in family the class belongs to, with up to three arguments; 0: not handled.
  virtual INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) {
    (void)cmd, (void)arg1, (void)arg2, (void)arg3;
    return 0;
  }
  // Creation of an object of the class from the create panel begins and ends; 0: the host's own creation.
  virtual int BeginCreate(Interface* i) {
    (void)i;
    return 0;
  }
  virtual int EndCreate(Interface* i) {
    (void)i;
    return 0;
  }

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
