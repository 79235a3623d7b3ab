/*
 * Builds the two dialogs' templates in memory, registers them as resources of this module and runs
 * them modally with a dialog procedure each. Either show function registers both templates, which
 * must happen before the dialog is created by its resource number. The About procedure attaches a
 * logo record to a control and releases it on closing. The Preferences procedure loads the stored
 * settings into its controls and stores each change as its notification arrives, so OK and Esc do
 * the same. The log folder button starts a separate file browser process with a specially quoted
 * command line.
 */
#include "max/simulator/PluginDialogs.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gui/win32/WebStaticData.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "kyxutils/Version.h"
#include "max/simulator/IniSettings.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/IColorManager.h"
#include "platform/host/Interface.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Shell.h"

namespace {

// Shared by the plain labels, which the dialog procedures do not look up.
constexpr DWORD kStaticControlId = 0xFFFF;

// One control of a dialog resource; the class is named, as the custom controls need.
struct PluginDialogItem {
  const char16_t* className;
  DWORD id;
  const char16_t* text;
  DWORD style;
  short x, y, cx, cy;
};

// An extended dialog template (DLGTEMPLATEEX) of the items, as the module's resource script holds it on the
// desktop.
class PluginTemplateWriter {
 public:
  // The low byte goes first, as the template format wants, whatever the byte order of the machine.
  void word(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void dword(uint32_t v) {
    word(static_cast<uint16_t>(v & 0xFFFF));
    word(static_cast<uint16_t>(v >> 16));
  }
  // A zero word ends the string, so an empty text is a single zero word, which the template reads
  // as no text.
  void text(const char16_t* s) {
    for (; *s; ++s) word(static_cast<uint16_t>(*s));
    word(0);
  }
  // Pads with zeros up to a multiple of four, counted from the start of the template: 30 bytes
  // become 32, and 32 stay as they are.
  void alignDword() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  std::vector<uint8_t> bytes;
};

// The order and width of the writes are the format itself: one field left out or of the wrong size
// shifts everything after it. The style has no DS_SETFONT, so no font fields may follow the
// caption. Positions and sizes are in dialog units, not pixels.
std::vector<uint8_t> pluginDialogTemplate(const char16_t* caption, short cx, short cy,
                                          const std::vector<PluginDialogItem>& items) {
  PluginTemplateWriter out;
  out.word(1);
  // Together with the 1 before it, this marks the template as an extended one.
  out.word(0xFFFF);
  out.dword(0);  // help id
  out.dword(0);  // extended style
  out.dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER);
  out.word(static_cast<uint16_t>(items.size()));
  out.word(0);
  out.word(0);
  out.word(static_cast<uint16_t>(cx));
  out.word(static_cast<uint16_t>(cy));
  out.word(0);  // no menu
  out.word(0);  // the system's dialog class
  out.text(caption);
  for (const PluginDialogItem& item : items) {
    // Each item must start on a four-byte boundary, and the strings before it can end off one.
    out.alignDword();
    out.dword(0);  // help id
    out.dword(0);  // extended style
    out.dword(item.style | WS_CHILD | WS_VISIBLE);
    out.word(static_cast<uint16_t>(item.x));
    out.word(static_cast<uint16_t>(item.y));
    out.word(static_cast<uint16_t>(item.cx));
    out.word(static_cast<uint16_t>(item.cy));
    // The id takes 32 bits in an extended template, where the older format has 16.
    out.dword(item.id);
    out.text(item.className);
    out.text(item.text);
    out.word(0);  // no creation data
  }
  return std::move(out.bytes);
}

// The module is found from the address of this function, so the result is the library that holds
// this code even when another program has loaded it. The reference count is left alone, so the
// handle must not be freed.
HINSTANCE pluginDialogModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&pluginDialogModule), &module);
  return module;
}

void registerPluginDialogResources(HINSTANCE module) {
  // The static makes the registration run once, with the module of the first call; later calls
  // skip it. A new dialog's template has to be added inside this function.
  static const bool registered = [module] {
    Win32Platform::addDialogResource(
        module, kAboutDialogResource,
        pluginDialogTemplate(
            u"About Tavix Kestrix", 220, 150,
            {{u"TavixWebStatic", kAboutLogoId, u"", 0, 10, 10, 200, 60},
             {u"Static", kAboutTitleId, u"", SS_LEFT, 10, 76, 200, 10},
             {u"Static", kStaticControlId, u"Version:", SS_LEFT, 10, 90, 40, 10},
             {u"Static", kAboutVersionId, u"", SS_LEFT, 52, 90, 158, 10},
             {u"Static", kStaticControlId, u"Copyright (C) Tavix Ltd.", SS_LEFT, 10, 104, 200, 10},
             {u"Button", IDOK, u"Close", BS_DEFPUSHBUTTON | WS_TABSTOP, 160, 128, 50, 14}}));
    Win32Platform::addDialogResource(
        module, kPreferencesDialogResource,
        pluginDialogTemplate(
            u"Kestrix Preferences", 200, 130,
            {{u"Button", kPreferencesBillboardedIconsId, u"Billboarded viewport icons",
              BS_AUTOCHECKBOX | WS_TABSTOP, 10, 10, 180, 10},
             {u"Button", kPreferencesWriteLogPresetsId, u"Write parameter logs", BS_AUTOCHECKBOX | WS_TABSTOP,
              10, 24, 180, 10},
             {u"Button", kPreferencesEscToStopId, u"Esc stops the simulation", BS_AUTOCHECKBOX | WS_TABSTOP,
              10, 38, 180, 10},
             {u"Static", kStaticControlId, u"Cached Particle Flow frames:", SS_LEFT, 10, 56, 110, 10},
             {u"Edit", kPreferencesCachedFramesEditId, u"", ES_AUTOHSCROLL | WS_TABSTOP, 122, 54, 40, 12},
             {SPINNERWINDOWCLASS, kCachedFramesSpinnerId, u"", 0, 164, 54, 8, 12},
             {u"Button", kPreferencesLogFolderId, u"Open Log Folder", BS_PUSHBUTTON | WS_TABSTOP, 10, 80, 90,
              14},
             {u"Button", IDOK, u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 108, 50, 14}}));
    return true;
  }();
  (void)registered;
}

// The window is gone when this returns, so whatever is needed from the dialog or its controls must
// be read before the call.
void endPluginDialog(HWND dialog) {
  EndDialog(dialog, 0);
  DestroyWindow(dialog);
}

// The person's change of a check box goes to the settings file at once.
void storeCheckBox(HWND dialog, int id, const char* section, const char* key) {
  // The boxes are of the automatic kind, which change their state before they notify the dialog,
  // so this reads the new state.
  setIniSettingInt(section, key, IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0);
}

// One argument of a command line, as the program's argument parser reads it back: in quotes, a quote escaped
// with a backslash and the backslashes before a quote (the closing one too) doubled.
void appendCommandLineArgument(std::u16string& line, const std::u16string& argument) {
  line += u'"';
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Backslashes are held back until the next character shows whether they need doubling. One
      // backslash before a quote comes out as three and the quote: two stand for the backslash,
      // the third escapes the quote.
      line.append(2 * backslashes + 1, u'\\');
    } else {
      // Before any other character they stay as they are, so the separators inside a path are not
      // doubled.
      line.append(backslashes, u'\\');
    }
    backslashes = 0;
    line += c;
  }
  // A path ending in one backslash gets two here; otherwise that backslash would escape the
  // closing quote.
  line.append(2 * backslashes, u'\\');
  line += u'"';
}

// The file browser is started itself with the path as its argument: no command processor reads the line, so
// "&" or a quote in a folder's name starts nothing else.
void openLogFolder() {
  KYXUtils::KyxString path;
  KYXUtils::getLogFilePath(path);
  std::u16string line = logFolderCommandLine(path.getWide());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // With no program name given, the first word of the line names the program. The call may write
  // into the line, so it needs the string's own modifiable buffer and not a constant.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    KYXUtils::logMessage(1, "Preferences: the log folder could not be opened (error %u).\n",
                         static_cast<unsigned>(GetLastError()));
    return;
  }
  // Closing the handles does not end the browser; it runs on by itself and nothing here waits for
  // it.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
}

}  // namespace

// For C:\logs\k.log the line is explorer.exe "/n,/select,C:\logs\k.log". The switches and the path
// share one pair of quotes, so blanks in the path do not split the argument.
std::u16string logFolderCommandLine(const std::u16string& logPath) {
  std::u16string line = u"explorer.exe ";
  appendCommandLineArgument(line, u"/n,/select," + logPath);
  return line;
}

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_ACTIVATE:
      // While the dialog is active the host's keyboard shortcuts are off, so that typed keys reach
      // the dialog's controls.
      if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE)
        GetCOREInterface()->DisableAccelerators();
      return FALSE;
    case WM_INITDIALOG: {
      const bool dark = ColorMan()->GetAppFrameColorTheme() == IColorManager::kDarkTheme;
      KYXUtils::attachWebStatic(GetDlgItem(dialog, kAboutLogoId),
                                dark ? kAboutLogoDarkBitmap : kAboutLogoLightBitmap);
      SetDlgItemTextW(dialog, kAboutVersionId, KYXUtils::getVersionString().getWide());
      SetDlgItemTextW(dialog, kAboutTitleId, KYXUtils::getTargetString().getWide());
      return TRUE;
    }
    case WM_COMMAND:
      // Esc closes it as the close button does.
      if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
      [[fallthrough]];
    case WM_CLOSE: {
      // The record is taken before the logo's window goes with the dialog.
      HWND logo = GetDlgItem(dialog, kAboutLogoId);
      auto* record =
          logo ? reinterpret_cast<KYXUtils::WebStaticData*>(GetWindowLongPtrA(logo, GWLP_USERDATA)) : nullptr;
      // The pointer is cleared before the window is destroyed, so that messages sent to the logo
      // during destruction do not find a record about to be released. The release comes last,
      // after the window has gone.
      if (logo) SetWindowLongPtrA(logo, GWLP_USERDATA, 0);
      endPluginDialog(dialog);
      KYXUtils::releaseWebStatic(record);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK preferencesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE)
        GetCOREInterface()->DisableAccelerators();
      return FALSE;
    case WM_INITDIALOG: {
      const struct {
        int id;
        const char* section;
        const char* key;
        int fallback;
      } boxes[] = {
          {kPreferencesBillboardedIconsId, kPreviewSection, kBillboardedIconsKey, kBillboardedIconsDefault},
          {kPreferencesWriteLogPresetsId, kLoggingSection, kWriteLogPresetsKey, kWriteLogPresetsDefault},
          {kPreferencesEscToStopId, kKeyboardSection, kEscToStopTheSimKey, kEscToStopTheSimDefault}};
      for (const auto& box : boxes)
        CheckDlgButton(dialog, box.id,
                       getIniSettingInt(box.section, box.key, box.fallback) ? BST_CHECKED : BST_UNCHECKED);
      ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, kCachedFramesSpinnerId));
      // The edit is linked and the limits are set before the value, so that the value is shown in
      // the edit and falls within the range. FALSE keeps these calls from notifying the dialog as
      // if the person had made a change. The interface is released once set up; the control itself
      // lives on.
      if (spinner) {
        spinner->LinkToEdit(GetDlgItem(dialog, kPreferencesCachedFramesEditId), EDITTYPE_INT);
        spinner->SetLimits(kNumberCachedFramesMin, kNumberCachedFramesMax, FALSE);
        spinner->SetValue(getNumberCachedFrames(), FALSE);
        ReleaseISpinner(spinner);
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kPreferencesLogFolderId:
          openLogFolder();
          return TRUE;
        case kPreferencesBillboardedIconsId: {
          // Stored before the redraw, so that views drawn by it can already go by the new setting.
          storeCheckBox(dialog, kPreferencesBillboardedIconsId, kPreviewSection, kBillboardedIconsKey);
          Interface* ip = GetCOREInterface();
          ip->RedrawViews(ip->GetTime());
          return TRUE;
        }
        case kPreferencesWriteLogPresetsId:
          storeCheckBox(dialog, kPreferencesWriteLogPresetsId, kLoggingSection, kWriteLogPresetsKey);
          return TRUE;
        case kPreferencesEscToStopId:
          storeCheckBox(dialog, kPreferencesEscToStopId, kKeyboardSection, kEscToStopTheSimKey);
          return TRUE;
        case kPreferencesCachedFramesEditId:
          // What the person typed becomes the spinner's value, within its limits, once its edit passes it on.
          if (HIWORD(wParam) == EN_CHANGE) {
            if (ISpinnerControl* spinner = spinnerOfEdit(reinterpret_cast<HWND>(lParam)))
              spinner->takeEditText();
          }
          // Runs for the edit's other notices as well, such as losing the focus, and not just for
          // changed text.
          applyCachedFramesPreference(dialog);
          return TRUE;
        case kCachedFramesSpinnerId:
          applyCachedFramesPreference(dialog);
          return TRUE;
        case IDOK:
        case IDCANCEL:  // Esc: every change is stored already
          endPluginDialog(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    case CC_SPINNER_BUTTONUP:
      // Letting go of the spinner arrives as the control's own message, with its id in the low
      // word.
      if (LOWORD(wParam) == kCachedFramesSpinnerId) applyCachedFramesPreference(dialog);
      return TRUE;
    case WM_CLOSE:
      endPluginDialog(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returns after the dialog has closed, as the modal call runs its own message loop.
void showAboutDialog() {
  const HINSTANCE module = pluginDialogModule();
  registerPluginDialogResources(module);
  DialogBoxParamW(module, MAKEINTRESOURCEW(kAboutDialogResource), GetCOREInterface()->GetMAXHWnd(),
                  aboutDialogProc, 0);
}

void showPreferencesDialog() {
  const HINSTANCE module = pluginDialogModule();
  registerPluginDialogResources(module);
  DialogBoxParamW(module, MAKEINTRESOURCEW(kPreferencesDialogResource), GetCOREInterface()->GetMAXHWnd(),
                  preferencesDialogProc, 0);
}
