#include "gui/win32/GuiThreadRegistry.h"

#include <atomic>

#include "platform/win32/Threads.h"

namespace {

uint32_t load(uint32_t& field) {
  return std::atomic_ref<uint32_t>(field).load(std::memory_order_acquire);
}

void store(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}

// The entries in use, never more than the table holds.
int32_t usedExtraEntries(GuiThreadRegistry& registry) {
  int32_t count = std::atomic_ref<int32_t>(registry.extraCount).load(std::memory_order_acquire);
  if (count < 0) return 0;
  return count < GuiThreadRegistry::kMaxExtraThreads ? count : GuiThreadRegistry::kMaxExtraThreads;
}

}  // namespace

GuiThreadRegistry* getGuiThreadRegistry() {
  static GuiThreadRegistry* registry = new GuiThreadRegistry{};  // lives until the process ends
  return registry;
}

void registerMainUIThread() {
  store(getGuiThreadRegistry()->mainThreadId, GetCurrentThreadId());
}

void setMessageThread(uint32_t threadId) {
  store(getGuiThreadRegistry()->messageThreadId, threadId);
}

void registerUIThread(uint32_t threadId) {
  GuiThreadRegistry& registry = *getGuiThreadRegistry();
  const int32_t used = usedExtraEntries(registry);
  for (int32_t i = 0; i < used; ++i)
    if (load(registry.extraThreadIds[i]) == threadId) return;
  // The count only grows while the table has room, so that every reader of the record (the companion
  // library too) can trust it as a bound; two threads registering at once still get different slots.
  std::atomic_ref<int32_t> count(registry.extraCount);
  int32_t slot = count.load(std::memory_order_acquire);
  do {
    if (slot >= GuiThreadRegistry::kMaxExtraThreads) return;
  } while (!count.compare_exchange_weak(slot, slot + 1, std::memory_order_acq_rel));
  store(registry.extraThreadIds[slot], threadId);
}

bool isUIThread() {
  GuiThreadRegistry& registry = *getGuiThreadRegistry();
  const uint32_t self = GetCurrentThreadId();
  if (self == load(registry.mainThreadId) || self == load(registry.messageThreadId)) return true;
  const int32_t used = usedExtraEntries(registry);
  for (int32_t i = 0; i < used; ++i)
    if (self == load(registry.extraThreadIds[i])) return true;
  return false;
}
