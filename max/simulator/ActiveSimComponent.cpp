/*
 * Keeps one non-owning pointer, null until first set, shared by the whole program.
 */
#include "max/simulator/ActiveSimComponent.h"

namespace {

SimComponentMax* activeComponent = nullptr;

}  // namespace

void setActiveSimComponent(SimComponentMax* component) {
  activeComponent = component;
}

SimComponentMax* getActiveSimComponent() {
  return activeComponent;
}
