// The presets menus' side of the parameter logger: the file dialogs and the report of a load.
#include <cstring>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/Utf.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetOperationMax.h"
#include "platform/host/Hold.h"
#include "platform/win32/CommonDialogs.h"

namespace {

// Counts characters including the closing zero; it sizes both the buffer and the limit the dialog
// is told, so the two must stay equal.
constexpr DWORD kPathCapacity = 260;

// The chosen file's path in UTF-8, or empty when the person cancelled.
KYXUtils::KyxString askForFile(bool save, HWND owner, const WCHAR* filter) {
  WCHAR file[kPathCapacity] = {};
  OPENFILENAMEW ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  // The dialog reads this buffer as the initial file name and writes the choice back into it, so
  // it has to start as an empty string.
  ofn.lpstrFile = file;
  ofn.nMaxFile = kPathCapacity;
  // Added by the dialog to a typed name without an extension: "fire" comes back as "fire.tpr".
  ofn.lpstrDefExt = u"tpr";
  ofn.Flags = save ? OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY : OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen) return KYXUtils::KyxString("");
  LmUtils::WideToUtf8 path(file);
  return KYXUtils::KyxString(path.get());
}

bool hasPresetExtension(const KYXUtils::KyxString& path) {
  const size_t n = std::strlen(path.c_str());
  // The length test comes first so that the pointer can't start before the text. For "a.TPR" n is
  // 5, the comparison starts at offset 1, and the case is ignored.
  return n >= 4 && strcasecmp(path.c_str() + n - 4, ".tpr") == 0;
}

}  // namespace

void CBaseComponent::ParamLogMax::loadPresetWithDialog(Animatable* target, bool* busyFlag,
                                                       const char* presetType, HWND owner,
                                                       const WCHAR* filter) {
  const KYXUtils::KyxString path = askForFile(false, owner, filter);
  if (path.length() == 0) return;
  const bool preset = hasPresetExtension(path);
  ParamLogMax logger;
  // Opened before the read and accepted after it, so the changes form one undo entry.
  theHold.Begin();
  if (busyFlag != nullptr) *busyFlag = true;
  // The null target is what makes loadFromFile treat the file as a log; the caller's target and
  // presetType then go unused.
  if (preset)
    logger.loadFromFile(path.c_str(), target, presetType);
  else
    logger.loadFromFile(path.c_str(), nullptr, nullptr);
  if (busyFlag != nullptr) *busyFlag = false;
  theHold.Accept(preset ? u"Tavix Kestrix: preset loaded" : u"Tavix Kestrix: parameter log loaded");
  // Shown only after Accept, so the undo step is not held open while a message box waits.
  showPresetLoadResult(owner, logger, owner);
}

void CBaseComponent::ParamLogMax::savePresetWithDialog(Animatable* object, const char* presetType, HWND owner,
                                                       const char* excludeList, const int* blockIndices,
                                                       int blockCount, const WCHAR* filter) {
  const KYXUtils::KyxString path = askForFile(true, owner, filter);
  if (path.length() == 0) return;
  ParamLogMax logger;
  // This sets the log path, without which logParamBlocks writes nothing. It runs once, ahead of
  // the loop, because it also empties the file.
  if (!logger.createLogFile(path.c_str())) return;
  for (int i = 0; i < blockCount; ++i)
    logger.logParamBlocks(object, blockIndices[i], kAllTimes, presetType, 0, excludeList);
}

void CBaseComponent::ParamLogMax::showPresetLoadResult(HWND window, ParamLogMax& logger, HWND owner) {
  // The error is tested first, so a failed read is never reported as one that changed nothing.
  if (logger.errorText.length() > 0) {
    showMessageBox(logger.errorText.c_str(), MB_OK | MB_ICONHAND);
    return;
  }
  if (logger.changes.length() == 0) {
    showMessageBox("The settings were loaded; none of them changed.", MB_OK | MB_ICONASTERISK);
    return;
  }
  if (showMessageBox("The settings were loaded. Do you want to see what changed?",
                     MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  PresetOperationMax dialog(logger.changes.c_str());
  dialog.showModal(window != nullptr ? window : owner);
}
