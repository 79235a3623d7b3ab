/*
 * Keeps the run-time list of interfaces an object carries and maps identifiers to name texts.
 * Registration puts a malloc'd node at the head, lookup walks from there and so finds the newest
 * match, and destruction releases what the object owns. An interface reaches its carrier through
 * getPlugin, and its default release only notifies that carrier.
 */
#include "lmutils/base/PluginBase.h"

#include <cstdlib>

namespace LmUtils {

const char* interfaceName(uint64_t id) {
  for (const InterfaceIdentity& identity : kInterfaceIdentities) {
    if (identity.id == id) return identity.name;
  }
  return nullptr;
}

}  // namespace LmUtils

const char* PluginInterface::getInterfaceName() const {
  return LmUtils::interfaceName(getInterfaceID());
}

void PluginInterface::release() {
  PluginBase* plugin = getPlugin();
  if (plugin) plugin->releaseInterface(this);
}

PluginBase::~PluginBase() {
  // The list runs newest first; owned interfaces are released in the order they were added.
  InterfaceNode* oldestFirst = nullptr;
  // The member list is empty before the first release runs, so a release that calls back into
  // getInterface finds nothing here.
  while (interfaces) {
    InterfaceNode* node = interfaces;
    interfaces = node->next;
    node->next = oldestFirst;
    oldestFirst = node;
  }
  while (oldestFirst) {
    InterfaceNode* node = oldestFirst;
    oldestFirst = node->next;
    if (node->interface && node->owned == 1) node->interface->release();
    free(node);
  }
}

PluginInterface* PluginBase::getInterface(uint64_t id) {
  for (InterfaceNode* node = interfaces; node; node = node->next) {
    if (node->interface && node->interface->getInterfaceID() == id) return node->interface;
  }
  return nullptr;
}

void PluginBase::releaseInterface(PluginInterface*) {}

bool PluginBase::addInterface(PluginInterface* interface, int owned) {
  InterfaceNode* node = static_cast<InterfaceNode*>(malloc(sizeof(InterfaceNode)));
  if (!node) return false;
  node->interface = interface;
  node->owned = owned;
  node->next = interfaces;
  interfaces = node;
  return true;
}

bool PluginBase::removeInterface(PluginInterface* interface) {
  // link addresses the pointer that leads to the current node, so unlinking the head needs no
  // special case.
  for (InterfaceNode** link = &interfaces; *link; link = &(*link)->next) {
    InterfaceNode* node = *link;
    if (node->interface == interface) {
      *link = node->next;
      free(node);
      return true;
    }
  }
  return false;
}
