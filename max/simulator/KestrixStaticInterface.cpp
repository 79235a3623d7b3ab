/*
 * Offers five argument-free functions to scripts: the constructor registers their names and result
 * types, and _dispatch_fn answers by the same ids. The text functions load pointers into strings
 * built on first use, and the dialog functions first check that the host is interactive.
 */
#include "max/simulator/KestrixStaticInterface.h"

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "kyxutils/Version.h"
#include "max/simulator/PluginDialogs.h"
#include "platform/host/Interface.h"

using KYXUtils::KyxString;

namespace {

constexpr const char kCopyrightLine[] = "Tavix Kestrix, Copyright (C) Tavix Ltd. All rights reserved.";

// Built during static initialisation, whose order across source files is unspecified, so the
// constructor passes on constants only and leaves the texts to their first call.
KestrixStaticInterface theInterface;

// The texts are worked out once per process and kept until it ends.
std::u16string utf16(KyxString text) {
  // Copies the characters while text is still alive, so the result does not depend on the buffer
  // getWide points to.
  return std::u16string(text.getWide());
}

const std::u16string& copyrightText() {
  static const std::u16string text = utf16(KyxString(kCopyrightLine));
  return text;
}

const std::u16string& versionText() {
  static const std::u16string text = utf16(KYXUtils::getVersionString());
  return text;
}

const std::u16string& targetText() {
  static const std::u16string text = utf16(KYXUtils::getTargetString());
  return text;
}

// Nobody could answer a modal dialog on a host without a user interface: it is not opened there.
bool needsInteractiveHost(const char* dialog) {
  // True means the dialog must be skipped. The log line is then the only trace, since the script
  // still receives FPS_OK.
  if (!GetCOREInterface()->GetQuietMode()) return false;
  KYXUtils::logMessage(1, "IKestrix: the %s dialog needs an interactive host.\n", dialog);
  return true;
}

}  // namespace

KestrixStaticInterface::KestrixStaticInterface()
    : FPStaticInterface(KESTRIX_STATIC_INTERFACE, u"IKestrix", 0, nullptr, FP_CORE) {
  // Each id registered here needs a case in _dispatch_fn, or the call ends as
  // FPS_NO_SUCH_FUNCTION.
  AppendFunction(kGetCopyrightsString, u"getCopyrightsString", 0, TYPE_STRING);
  AppendFunction(kGetVersionString, u"getVersionString", 0, TYPE_STRING);
  AppendFunction(kGetTargetString, u"getTargetString", 0, TYPE_STRING);
  AppendFunction(kShowAboutDialog, u"showAboutDialog", 0, TYPE_VOID);
  AppendFunction(kShowPreferencesDialog, u"showPreferencesDialog", 0, TYPE_VOID);
}

FPStatus KestrixStaticInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*) {
  switch (fid) {
    case kGetCopyrightsString:
      result.Load(copyrightText().c_str());
      return FPS_OK;
    case kGetVersionString:
      result.Load(versionText().c_str());
      return FPS_OK;
    case kGetTargetString:
      result.Load(targetText().c_str());
      return FPS_OK;
    case kShowAboutDialog:
      if (!needsInteractiveHost("About")) showAboutDialog();
      return FPS_OK;
    case kShowPreferencesDialog:
      if (!needsInteractiveHost("Preferences")) showPreferencesDialog();
      return FPS_OK;
    default:
      return FPS_NO_SUCH_FUNCTION;
  }
}

KestrixStaticInterface& kestrixStaticInterface() {
  return theInterface;
}
