// The program-wide preferences in the settings file "redodarev.ini" of the host's plug-in configuration
// folder, read and written through the host's scripting language. All four operations hold one process-wide
// recursive lock for their whole run, so a read and a write from different threads never interleave (the Esc
// hook and the simulation start read the keyboard preference on different threads).
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/win32/WinTypes.h"

// Sections, keys and defaults of the preferences.
inline constexpr const char* kPreviewSection = "PREVIEW";
inline constexpr const char* kBillboardedIconsKey = "BillboardedIcons";
inline constexpr int kBillboardedIconsDefault = 1;
inline constexpr const char* kLoggingSection = "LOGGING";
inline constexpr const char* kWriteLogPresetsKey = "WriteLogPresets";
inline constexpr int kWriteLogPresetsDefault = 0;
inline constexpr const char* kKeyboardSection = "KEYBOARD";
inline constexpr const char* kEscToStopTheSimKey = "EscToStopTheSim";
inline constexpr int kEscToStopTheSimDefault = 1;
inline constexpr const char* kPFlowSection = "PFLOW";
inline constexpr const char* kNumberCachedFramesKey = "NumberCachedFrames";
inline constexpr int kNumberCachedFramesDefault = 50;
// The range the Preferences dialog's spinner allows.
inline constexpr int kNumberCachedFramesMin = 2;
inline constexpr int kNumberCachedFramesMax = 1000;

// The Preferences dialog's spinner of the number of cached Particle Flow frames.
inline constexpr int kCachedFramesSpinnerId = 1485;

// The stored text; the default when the file, section or key is missing, the text is empty or the script
// fails. Section and key go into the script as they are, unescaped.
KYXUtils::KyxString getIniSetting(const char* section, const char* key, const char* defaultValue);
// The stored text read as a number (as atoi: 0 for a text that is not a number), a number beyond the range of
// int held at its nearest end; the default when nothing is stored.
int getIniSettingInt(const char* section, const char* key, int defaultValue);
// PFLOW/NumberCachedFrames held within its range: the file may say anything, and the number sizes the shared
// Particle Flow frame list.
int getNumberCachedFrames();
// Failures are not reported.
void setIniSetting(const char* section, const char* key, const char* value);
void setIniSettingInt(const char* section, const char* key, int value);

// Stores the value of the dialog's cached-frames spinner as PFLOW/NumberCachedFrames and resizes the shared
// Particle Flow frame cache to it. Nothing without the spinner.
void applyCachedFramesPreference(HWND dialog);
