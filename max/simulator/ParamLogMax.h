// The host side of parameter logs and presets: the values of an object's parameter blocks (and of its node)
// written frame by frame, and a log or preset read back into the scene's nodes or into one target object,
// with a readable list of what the read changed.
#pragma once

#include "gui/params/BaseParamLogger.h"
#include "max/simulator/CBaseComponent.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/win32/WinUser.h"

class CBaseComponent::ParamLogMax : public KYXUtils::BaseParamLogger {
 public:
  // The time that writes every frame of the animation range.
  static constexpr TimeValue kAllTimes = static_cast<TimeValue>(0x80000000);
  // The frame offset before a read has met its first section.
  static constexpr int kOffsetUnset = static_cast<int>(0x80000000);

  // Writes the object's blocks at t: blockIndex -1 every block (and the node's own values for a geometry
  // object whose node exists), -2 or the block count the node's own values only. True when any line was
  // written; nothing while the log path is empty.
  bool logParamBlocks(Animatable* object, int blockIndex, TimeValue t, const char* objectName,
                      ULONG nodeHandle, const char* excludeList);
  // Starts the log of a run beside path, in a dated file with the extension; null clears the log path.
  void setLogPath(const char* path, const char* extension);
  // Sets the log path and creates or empties the file.
  bool createLogFile(const char* path);
  // With a target: a preset of presetType applied to it; without: a log applied to the nodes it names.
  bool loadFromFile(const char* path, Animatable* target, const char* presetType);
  // The error of a failed loadFromFile as a script shows it: the file and the reason.
  KYXUtils::KyxString loadErrorText(const char* path) const;

  // The presets menus. Asks for a file (filter: Win32 pairs of description and pattern) and reads it in one
  // undo step with *busyFlag set meanwhile: a "tpr" file as a preset of presetType into target, any other as
  // a log; then reports the result. A cancelled dialog does nothing.
  static void loadPresetWithDialog(Animatable* target, bool* busyFlag, const char* presetType, HWND owner,
                                   const WCHAR* filter);
  // Asks for a file name and writes the given blocks of object as a preset of presetType at every frame.
  static void savePresetWithDialog(Animatable* object, const char* presetType, HWND owner,
                                   const char* excludeList, const int* blockIndices, int blockCount,
                                   const WCHAR* filter);
  // After a read: its error, that nothing changed, or the offer to see the list of changes.
  static void showPresetLoadResult(HWND window, ParamLogMax& logger, HWND owner);

  bool getParamInfo(int index, KYXUtils::KyxString& name, int& count) override;
  void getParamText(int index, KYXUtils::KyxString& text, int element) override;
  bool beginSection(const KYXUtils::KyxString& nameLine, int frame) override;
  void setArraySize(const KYXUtils::KyxString& name, int count) override;
  void setParamText(const KYXUtils::KyxString& name, const KYXUtils::KyxString& text, int element) override;

  INode* node = nullptr;
  IParamBlock2* block = nullptr;
  ParamBlockDesc2* desc = nullptr;
  TimeValue time = 0;
  KYXUtils::KyxString logPath;
  int frameOffset = kOffsetUnset;
  bool presetMode = false;
  Animatable* target = nullptr;
  KYXUtils::KyxString presetType;
  KYXUtils::KyxArray<KYXUtils::KyxString> begunNames;
  KYXUtils::KyxString changes;
  // While a read only checks the file: sections are judged, nothing is applied.
  bool checkOnly = false;

 private:
  bool logOneBlock(Animatable* object, int blockIndex, int blockCount, TimeValue t, const char* objectName,
                   ULONG nodeHandle, const char* excludeList);
};
