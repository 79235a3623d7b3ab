#include "max/simulator/ActiveSimComponent.h"

namespace {

SimComponentMax* activeComponent = nullptr;
INode* runningNode = nullptr;

}  // namespace

void setActiveSimComponent(SimComponentMax* component) {
  activeComponent = component;
}

SimComponentMax* getActiveSimComponent() {
  return activeComponent;
}

void setRunningSimNode(INode* node) {
  runningNode = node;
}

INode* getRunningSimNode() {
  return runningNode;
}
