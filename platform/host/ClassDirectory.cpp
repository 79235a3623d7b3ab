/*
 * Holds pointers to class descriptors in registration order and answers searches by identity or
 * name with a linear scan. One mutex guards the list, and each method that touches the list takes
 * it for its own duration. The creating methods search first and call the descriptor afterwards,
 * when the lock is free again.
 */
#include "platform/host/ClassDirectory.h"

#include <algorithm>
#include <string>

ClassDirectory& ClassDirectory::GetClassDirectory() {
  static ClassDirectory* directory = new ClassDirectory;  // outlives every plug-in's static descriptors
  return *directory;
}

bool ClassDirectory::AddClass(ClassDesc* cd) {
  if (!cd) return false;
  std::lock_guard<std::mutex> hold(lock);
  for (ClassDesc* c : classes)
    if (c == cd || (c->SuperClassID() == cd->SuperClassID() && c->ClassID() == cd->ClassID())) return false;
  classes.push_back(cd);
  return true;
}

void ClassDirectory::RemoveClass(ClassDesc* cd) {
  std::lock_guard<std::mutex> hold(lock);
  // Later entries move down by one, so an index used with GetClass holds only until the next
  // removal.
  classes.erase(std::remove(classes.begin(), classes.end(), cd), classes.end());
}

int ClassDirectory::Count() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(classes.size());
}

ClassDesc* ClassDirectory::GetClass(int i) {
  std::lock_guard<std::mutex> hold(lock);
  return i >= 0 && i < static_cast<int>(classes.size()) ? classes[static_cast<size_t>(i)] : nullptr;
}

ClassDesc* ClassDirectory::FindClass(SClass_ID superClass, const Class_ID& cid) {
  std::lock_guard<std::mutex> hold(lock);
  for (ClassDesc* c : classes)
    if (c->SuperClassID() == superClass && c->ClassID() == cid) return c;
  return nullptr;
}

namespace {

std::u16string lowerClassName(const MCHAR* text) {
  std::u16string s = text ? text : u"";
  // Only the letters A to Z are folded; other characters, accented ones included, must match
  // exactly.
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

}  // namespace

ClassDesc* ClassDirectory::FindClassByName(const MCHAR* name) {
  if (!name) return nullptr;
  std::u16string n = name;
  std::lock_guard<std::mutex> hold(lock);
  // Four passes give the order of preference: a later pass runs only if the earlier ones found
  // nothing, and within a pass the class registered first wins.
  for (ClassDesc* c : classes)
    if (c->InternalName() && n == c->InternalName()) return c;
  for (ClassDesc* c : classes)
    if (c->ClassName() && n == c->ClassName()) return c;
  // Script names are matched without regard to case; the exact spelling wins.
  std::u16string l = lowerClassName(name);
  for (ClassDesc* c : classes)
    if (c->InternalName() && l == lowerClassName(c->InternalName())) return c;
  for (ClassDesc* c : classes)
    if (c->ClassName() && l == lowerClassName(c->ClassName())) return c;
  return nullptr;
}

void* ClassDirectory::CreateInstance(SClass_ID superClass, const Class_ID& cid) {
  // FindClass has released the mutex when it returns. Create must run outside it, because the
  // mutex is not recursive and a constructor that used the directory would block itself.
  ClassDesc* cd = FindClass(superClass, cid);
  return cd ? cd->Create(FALSE) : nullptr;
}

void* ClassDirectory::CreateInstanceByName(const MCHAR* name) {
  ClassDesc* cd = FindClassByName(name);
  return cd ? cd->Create(FALSE) : nullptr;
}

void* CreateInstance(SClass_ID superID, Class_ID classID) {
  return ClassDirectory::GetClassDirectory().CreateInstance(superID, classID);
}
