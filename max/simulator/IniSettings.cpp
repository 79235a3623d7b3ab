#include "max/simulator/IniSettings.h"

#include "max/simulator/ProcessLocks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "max/simulator/SharedCacheFrames.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Synch.h"

namespace {

// The backslash before the file name is escaped for the script: an unescaped "\r" would be read as a
// carriage return and name another file, so nothing would ever be stored.
constexpr const char* kGetScript = "getINISetting (getDir #plugcfg + \"\\\\redodarev.ini\")";
constexpr const char* kSetScript = "setINISetting (getDir #plugcfg + \"\\\\redodarev.ini\")";

// The plug-in's one settings-file lock; re-entrant on the thread that holds it.
class SettingsLock {
 public:
  SettingsLock() { settingsFileLock().enter(); }
  ~SettingsLock() { settingsFileLock().leave(); }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
};

void appendQuoted(KYXUtils::KyxString& script, const char* text) {
  script += " \"";
  script += text ? text : "";
  script += "\"";
}

}  // namespace

KYXUtils::KyxString getIniSetting(const char* section, const char* key, const char* defaultValue) {
  SettingsLock hold;
  KYXUtils::KyxString script(kGetScript);
  appendQuoted(script, section);
  appendQuoted(script, key);
  FPValue result;
  if (ExecuteMAXScriptScript(script.getWide(), 0, TRUE, &result) && result.type == TYPE_STRING && result.s &&
      result.s[0] != 0)
    return KYXUtils::KyxString(result.s);
  return KYXUtils::KyxString(defaultValue ? defaultValue : "");
}

int getIniSettingInt(const char* section, const char* key, int defaultValue) {
  SettingsLock hold;
  KYXUtils::KyxString fallback;
  fallback.format("%d", defaultValue);
  // strtoll rather than atoi, whose answer for a number beyond int is undefined.
  const long long value = std::strtoll(getIniSetting(section, key, fallback.c_str()).c_str(), nullptr, 10);
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int getNumberCachedFrames() {
  return std::clamp(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, kNumberCachedFramesDefault),
                    kNumberCachedFramesMin, kNumberCachedFramesMax);
}

void setIniSetting(const char* section, const char* key, const char* value) {
  SettingsLock hold;
  KYXUtils::KyxString script(kSetScript);
  appendQuoted(script, section);
  appendQuoted(script, key);
  appendQuoted(script, value);
  ExecuteMAXScriptScript(script.getWide(), 0, TRUE);
}

void setIniSettingInt(const char* section, const char* key, int value) {
  SettingsLock hold;
  KYXUtils::KyxString text;
  text.format("%d", value);
  setIniSetting(section, key, text.c_str());
}

void applyCachedFramesPreference(HWND dialog) {
  ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, kCachedFramesSpinnerId));
  if (!spinner) return;
  const int frames = spinner->GetIVal();
  ReleaseISpinner(spinner);
  setIniSettingInt(kPFlowSection, kNumberCachedFramesKey, frames);
  trimSharedCacheFrames(frames);
}
