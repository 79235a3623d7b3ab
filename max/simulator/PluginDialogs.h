// The plug-in's About and Preferences dialogs: small modal dialogs opened by the scripting interface IKestrix
// as children of the host's main window. The Preferences dialog edits the program-wide preferences of the
// settings file (IniSettings.h) as the person changes them; there is nothing to cancel.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"
#include "platform/win32/WinUser.h"

// Dialog resources and their controls.
inline constexpr int kAboutDialogResource = 131;
inline constexpr int kAboutLogoId = 1585;
inline constexpr int kAboutVersionId = 1170;
inline constexpr int kAboutTitleId = 1171;
// The logo's bitmap resources for the host's dark and light application-frame themes.
inline constexpr int kAboutLogoDarkBitmap = 134;
inline constexpr int kAboutLogoLightBitmap = 135;

inline constexpr int kPreferencesDialogResource = 1292;
inline constexpr int kPreferencesLogFolderId = 1206;
inline constexpr int kPreferencesBillboardedIconsId = 1445;
inline constexpr int kPreferencesWriteLogPresetsId = 1446;
inline constexpr int kPreferencesEscToStopId = 1447;
inline constexpr int kPreferencesCachedFramesEditId = 1484;
// The spinner itself is kCachedFramesSpinnerId (IniSettings.h).

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK preferencesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Run the dialogs modally over the host's main window; they answer when the person has closed them.
void showAboutDialog();
void showPreferencesDialog();

// The command line that opens the log file's folder in the file browser with the file selected: the browser
// and one argument holding the path however it is spelt, quoted as the program's argument parser reads it
// back.
std::u16string logFolderCommandLine(const std::u16string& logPath);
