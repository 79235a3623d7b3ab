#include "platform/host/Renderer.h"

#include <atomic>

#include "platform/host/Interface.h"

namespace {
std::atomic<Renderer*> currentRenderer{nullptr};
}  // namespace

Renderer* Interface::GetCurrentRenderer() {
  return currentRenderer.load();
}

namespace HostTest {
void setCurrentRenderer(Renderer* renderer) {
  currentRenderer.store(renderer);
}
}  // namespace HostTest
