// libFuzzer target: the input as the plug-in's settings file "redodarev.ini", read as the plug-in reads it:
// every preference as text and as a number, the start-up's sizing of the shared Particle Flow frame list
// (which must stay within the preference's range whatever the file says), then a preference written into the
// file and read back. The file lies in a configuration folder of this process's own (TMPDIR).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kyxutils/KyxString.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/SharedCacheFrames.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

namespace {

// The configuration folder of this process alone, made on the first input and removed at exit.
const std::filesystem::path& configurationRoot() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kyx-fuzz-settings-" + std::to_string(getpid()));
  return folder;
}

const std::string& settingsPath() {
  static const std::string path = [] {
    std::filesystem::create_directories(configurationRoot());
    unsetenv("SystemDrive");
    setenv("TMPDIR", configurationRoot().c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(configurationRoot(), ignored);
    });
    return configurationRoot().string() + "/KestrixHost/plugcfg/redodarev.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = settingsPath();
  // Makes the configuration folder.
  (void)GetCOREInterface()->GetDir(APP_PLUGCFG_DIR);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  const struct {
    const char* section;
    const char* key;
    int fallback;
  } preferences[] = {{kPreviewSection, kBillboardedIconsKey, kBillboardedIconsDefault},
                     {kLoggingSection, kWriteLogPresetsKey, kWriteLogPresetsDefault},
                     {kKeyboardSection, kEscToStopTheSimKey, kEscToStopTheSimDefault},
                     {kPFlowSection, kNumberCachedFramesKey, kNumberCachedFramesDefault}};
  for (const auto& p : preferences) {
    (void)getIniSetting(p.section, p.key, "");
    (void)getIniSettingInt(p.section, p.key, p.fallback);
  }

  const int frames = getNumberCachedFrames();
  if (frames < kNumberCachedFramesMin || frames > kNumberCachedFramesMax) std::abort();
  trimSharedCacheFrames(frames);
  if (getSharedCacheFrames().count != frames) std::abort();
  trimSharedCacheFrames(kMinSharedCacheFrames);

  setIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 7);
  if (getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, kNumberCachedFramesDefault) != 7) std::abort();
  unlink(path.c_str());
  // The host keeps every script it ran; each input starts with none, so the inputs keep no memory.
  HostTest::clearExecutedScripts();
  return 0;
}
