// The process-wide directory of class descriptors, made on first use. Creates objects by class identity or by
// name (the internal name first, then the class name; an exact spelling first, then without regard to case).
#pragma once

#include <mutex>
#include <vector>

#include "platform/host/ClassDesc.h"

class ClassDirectory {
 public:
  static ClassDirectory& GetClassDirectory();

  // Refuses null and a second descriptor with the same super class and class id (answers false).
  bool AddClass(ClassDesc* cd);
  void RemoveClass(ClassDesc* cd);
  int Count();
  ClassDesc* GetClass(int i);
  ClassDesc* FindClass(SClass_ID superClass, const Class_ID& cid);
  ClassDesc* FindClassByName(const MCHAR* name);
  // Null when no class matches or its descriptor makes nothing.
  void* CreateInstance(SClass_ID superClass, const Class_ID& cid);
  void* CreateInstanceByName(const MCHAR* name);

 private:
  std::mutex lock;
  std::vector<ClassDesc*> classes;
};

void* CreateInstance(SClass_ID superID, Class_ID classID);
