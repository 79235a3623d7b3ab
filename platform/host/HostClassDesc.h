// The class descriptor of this host's own classes (primitives, lights, cameras, space warps, particle
// systems, maps, materials): public, named, of one super class and category, creating its object with a
// given function.
#pragma once

#include <functional>

#include "platform/host/Animatable.h"
#include "platform/host/ClassDesc2.h"

class HostClassDesc : public ClassDesc2 {
 public:
  HostClassDesc(const MCHAR* name, SClass_ID superClass, Class_ID id, const MCHAR* category,
                std::function<Animatable*()> make)
      : name(name), superClass(superClass), id(id), category(category), make(std::move(make)) {}
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override { return make(); }
  const MCHAR* ClassName() override { return name; }
  SClass_ID SuperClassID() override { return superClass; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return category; }

 private:
  const MCHAR* name;
  SClass_ID superClass;
  Class_ID id;
  const MCHAR* category;
  std::function<Animatable*()> make;
};
