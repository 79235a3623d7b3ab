// The host's colour manager; see IColorManager.h.
#include "platform/host/IColorManager.h"

#include <atomic>

namespace {

// Atomic, so the theme can be set on one thread and read on another without a lock; it sits
// outside the class, which holds no data.
std::atomic<int> appFrameTheme{IColorManager::kDarkTheme};

}  // namespace

IColorManager::AppFrameColorTheme IColorManager::GetAppFrameColorTheme() const {
  return static_cast<AppFrameColorTheme>(appFrameTheme.load());
}

IColorManager* ColorMan() {
  static IColorManager manager;
  return &manager;
}

namespace HostTest {

void setAppFrameColorTheme(IColorManager::AppFrameColorTheme theme) {
  appFrameTheme.store(theme);
}

}  // namespace HostTest
