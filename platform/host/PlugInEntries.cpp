/*
 * Keeps one process-wide list of plug-in descriptions and folders behind a mutex: setPlugInEntries
 * replaces it whole, and the Interface getters read it by 0-based index, giving null outside the
 * range.
 */
#include <mutex>

#include "platform/host/Interface.h"
#include "platform/host/ParticleDoubles.h"

namespace {

struct PlugInEntryList {
  std::mutex lock;
  std::vector<HostTest::PlugInEntry> entries;
};

PlugInEntryList& plugInEntryList() {
  static auto* list = new PlugInEntryList;
  return *list;
}

}  // namespace

int Interface::GetPlugInEntryCount() {
  std::lock_guard<std::mutex> g(plugInEntryList().lock);
  return int(plugInEntryList().entries.size());
}

// The texts live until the list is set again.
const MCHAR* Interface::GetPlugInDesc(int i) {
  std::lock_guard<std::mutex> g(plugInEntryList().lock);
  auto& e = plugInEntryList().entries;
  return i >= 0 && i < int(e.size()) ? e[size_t(i)].description.c_str() : nullptr;
}

const MCHAR* Interface::GetPlugInDir(int i) {
  std::lock_guard<std::mutex> g(plugInEntryList().lock);
  auto& e = plugInEntryList().entries;
  return i >= 0 && i < int(e.size()) ? e[size_t(i)].folder.c_str() : nullptr;
}

void HostTest::setPlugInEntries(const std::vector<PlugInEntry>& entries) {
  {
    std::lock_guard<std::mutex> g(plugInEntryList().lock);
    plugInEntryList().entries = entries;
  }
  // Runs after the inner block has released the mutex: std::mutex is not recursive, so reading the
  // list through the getters while still holding it would deadlock.
  syncThinkingParticlesClass();
}
