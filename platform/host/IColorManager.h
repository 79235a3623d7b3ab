// The host's colour manager as the plug-in asks it: which colour theme the application frame uses. The
// host starts with the dark theme; a test plays a host set to the light one (HostTest::setAppFrameColorTheme).
// Left out: the custom colours, the colour files and the theme change notifications.
#pragma once

class IColorManager {
 public:
  enum AppFrameColorTheme { kDarkTheme = 0, kLightTheme = 1 };

  AppFrameColorTheme GetAppFrameColorTheme() const;
};

IColorManager* ColorMan();

namespace HostTest {
void setAppFrameColorTheme(IColorManager::AppFrameColorTheme theme);
}  // namespace HostTest
