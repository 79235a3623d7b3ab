/*
 * Builds message boxes in memory, runs them modally and keeps the "do not show again" bits in
 * integer tables of a parameter block. showMessageBox logs the text, returns early where no dialog
 * can appear, and otherwise fills a template that messageBoxDialogProc serves. The two share one
 * MessageBoxParams on the stack: flags, countdown and link go in, the check state comes out, and
 * the pressed button travels back through EndDialog. The mutable variants wrap this call: for a
 * message number of 0 or more they grow the table, test the message's bit, ask while it is clear
 * and set it once the box was ticked.
 */
#include "gui/win32/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/KyxDlgCtor.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "lmutils/base/Utf.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/win32/Module.h"
#include "platform/win32/Shell.h"

namespace {

constexpr char kProductName[] = "Tavix Kestrix";
constexpr DWORD kDialogStyle = 0x80C00808;  // popup, caption, centred, fixed system font
constexpr DWORD kButtonStyle = 0x10010001;  // visible, tab stop, default push button
constexpr DWORD kCheckBoxStyle = 0x10010003;
constexpr DWORD kIconStyle = 0x10000003;
constexpr DWORD kTextStyle = 0x10000000;
constexpr UINT_PTR kCountdownTimer = 1;
constexpr UINT kCountdownPeriodMs = 1000;

// The two masks split one flags value: 0x34 gives button set 4 (MB_YESNO) and icon 0x30
// (MB_ICONEXCLAMATION).
constexpr int kButtonSetMask = 0x7;
constexpr int kIconMask = 0x70;

int buttonSet(int flags) {
  return flags & kButtonSetMask;
}

int iconKind(int flags) {
  return flags & kIconMask;
}

// The word for the kind of message in the caption; null for a question or no icon.
const char* kindWord(int flags) {
  switch (iconKind(flags)) {
    case MB_ICONHAND:
      return "Error";
    case MB_ICONEXCLAMATION:
      return "Warning";
    case MB_ICONASTERISK:
      return "Info";
    default:
      return nullptr;
  }
}

// The log level by the icon: -1 logs nothing.
int logLevel(int flags) {
  switch (iconKind(flags)) {
    case MB_ICONHAND:
      return 2;
    case MB_ICONEXCLAMATION:
      return 1;
    case MB_ICONASTERISK:
      return 0;
    default:
      return -1;
  }
}

bool hostIsInteractive() {
  Interface* ip = GetCOREInterface();
  return !ip->IsNetServer() && !ip->GetQuietMode();
}

// The dialog's caption: the product, and the word for the kind of message.
KYXUtils::KyxString captionOf(int flags) {
  KYXUtils::KyxString caption(kProductName);
  if (const char* word = kindWord(flags)) {
    caption += " ";
    caption += word;
  }
  return caption;
}

// Without a user interface nobody sees the dialog; the person who started the headless host reads its
// standard error instead of the plug-in's log file.
void printUnseen(int flags, const char* text) {
  const KYXUtils::KyxString line = captionOf(flags) + ": " + (text ? text : "") + "\n";
  // Flushing standard output first keeps earlier output ahead of this line when both streams go to
  // the same console or file.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Finds the module by the address of a function inside it, so the dialog is created for the module
// holding this code even when that is not the host's executable. The reference count stays
// unchanged, so the caller has nothing to release.
HINSTANCE pluginModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&messageBoxDialogProc), &module);
  return module;
}

void addButton(KYXUtils::KyxDlgCtor& dialog, int id, const WCHAR* caption, int16_t x, int16_t width) {
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, static_cast<uint32_t>(id), caption, kButtonStyle, x, 82,
                    width, 14);
}

void addButtons(KYXUtils::KyxDlgCtor& dialog, int flags, const WCHAR* const captions[5]) {
  // The standard buttons are laid out from the right edge in steps of 51: 334, 283, 232. The last
  // one ends at 384, which leaves 7 of the dialog's width of 391.
  switch (buttonSet(flags)) {
    case MB_OK:
      addButton(dialog, IDOK, u"OK", 334, 50);
      break;
    case MB_YESNO:
      addButton(dialog, IDYES, u"Yes", 283, 50);
      addButton(dialog, IDNO, u"No", 334, 50);
      break;
    case MB_ABORTRETRYIGNORE:
      addButton(dialog, IDABORT, u"Abort", 232, 50);
      addButton(dialog, IDRETRY, u"Retry", 283, 50);
      addButton(dialog, IDIGNORE, u"Ignore", 334, 50);
      break;
    case kMessageBoxCustomButtons: {
      // Right to left from the last caption, so that the given ones close up at the right edge.
      int placed = 0;
      for (int i = 4; i >= 0; --i) {
        // A gap in the captions moves the position but not the id. With only caption1 and caption3
        // given, caption3 is placed first at x 313 with id 65, then caption1 at x 242 with id 63.
        if (captions[i] == nullptr) continue;
        addButton(dialog, kMessageBoxFirstCustomButton + i, captions[i],
                  static_cast<int16_t>(313 - 71 * placed), 70);
        ++placed;
      }
      break;
    }
    default:
      break;
  }
}

int defaultButton(int flags) {
  switch (buttonSet(flags)) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDYES;
    case MB_ABORTRETRYIGNORE:
      return IDRETRY;
    case kMessageBoxCustomButtons:
      return kMessageBoxFirstCustomButton;
    default:
      return 0;
  }
}

// Accepts 1, 3 to 7 and 63 to 67. IDCANCEL (2) is left out on purpose of the dialog procedure's
// branches: Esc then takes the path that ends the dialog with 0 and leaves the check state alone.
bool closesWithCheckState(int id) {
  return id == IDOK || (id >= IDABORT && id <= IDNO) ||
         (id >= kMessageBoxFirstCustomButton && id < kMessageBoxFirstCustomButton + 5);
}

// The countdown button's new caption, or nothing for sets whose buttons keep their captions.
void showCountdown(HWND dialog, int flags, int seconds) {
  const char* format = nullptr;
  int id = 0;
  switch (buttonSet(flags)) {
    case MB_OK:
      format = "OK (%d)";
      id = IDOK;
      break;
    case MB_YESNO:
      format = "Yes (%d)";
      id = IDYES;
      break;
    case MB_ABORTRETRYIGNORE:
      format = "Retry (%d)";
      id = IDRETRY;
      break;
    default:
      return;
  }
  KYXUtils::KyxString caption;
  caption.format(format, seconds);
  SetDlgItemTextW(dialog, id, caption.getWide());
}

void logMuted(int kind, const char* text) {
  // The range check is needed because the kind is used directly as the log level, while
  // iconForKind turns an unknown kind into information.
  if (kind >= 0 && kind <= 2) KYXUtils::logMessage(kind, "Message (Muted): %s\n", text ? text : "");
}

// Reverses logLevel for 0 to 2, so a message shown through showMessageBox is logged at the same
// level as its muted form.
int iconForKind(int kind) {
  if (kind == 2) return MB_ICONHAND;
  if (kind == 1) return MB_ICONEXCLAMATION;
  return MB_ICONASTERISK;
}

// Appends count zero words to a table; false when the block refuses (an unknown id or not an int table).
bool appendZeroWords(IParamBlock2* block, ParamID id, int count) {
  if (count <= 0) return true;
  std::vector<int> zeros(static_cast<size_t>(count), 0);
  return block->Append(id, count, zeros.data()) >= 0;
}

// Grows the mute table, and the answer table by the same number of words, to hold word.
void growTables(IParamBlock2* block, ParamID muteParamId, ParamID answerParamId, int word) {
  // The shortfall is measured on the mute table alone: with one word present and word 2 wanted,
  // both tables get 2 more. They stay equally long only if they were so before.
  const int missing = word + 1 - block->Count(muteParamId);
  if (missing <= 0) return;
  appendZeroWords(block, muteParamId, missing);
  if (answerParamId > 0) appendZeroWords(block, answerParamId, missing);
}

int readWord(IParamBlock2* block, ParamID id, int word) {
  return block->GetInt(id, 0, word);
}

void writeWord(IParamBlock2* block, ParamID id, int word, int value) {
  block->SetValue(id, 0, value, word);
}

uint32_t bitMask(int bit) {
  // The shift is done on an unsigned 1 so that bit 31 gives 0x80000000 without touching a sign
  // bit. The table words are signed, hence the casts wherever a mask meets one.
  return uint32_t{1} << bit;
}

}  // namespace

int showMessageBox(const char* text, int flags, const char* helpText, const char* helpLink,
                   int* dontShowAgain, int countdownSeconds, int countdownResult, const WCHAR* caption1,
                   const WCHAR* caption2, const WCHAR* caption3, const WCHAR* caption4,
                   const WCHAR* caption5) {
  // Logged before any check, so the message is kept even when nobody can see it.
  const int level = logLevel(flags);
  if (level >= 0) KYXUtils::logMessage(level, "%s\n", text ? text : "");
  if (!hostIsInteractive()) {
    printUnseen(flags, text);
    if (!isUIThread()) return IDCANCEL;
    // A headless run cannot ask, so an Abort/Retry/Ignore question is answered with Ignore and any
    // other set with IDCANCEL. The countdown result plays no part here.
    return buttonSet(flags) == MB_ABORTRETRYIGNORE ? IDIGNORE : IDCANCEL;
  }
  if (!isUIThread()) return IDCANCEL;

  MessageBoxParams params;
  // Zeroing also makes helpLink an empty string, which the test before the help button reads as
  // "no link".
  memset(&params, 0, sizeof params);
  if (helpLink != nullptr) {
    // strncpy does not terminate a string that fills its limit, so the last byte is set by hand. A
    // longer link is cut to 2047 bytes.
    strncpy(params.helpLink, helpLink, kMessageBoxHelpLinkSize - 1);
    params.helpLink[kMessageBoxHelpLinkSize - 1] = 0;
  }
  params.flags = flags;
  params.checkState = dontShowAgain != nullptr ? 1 : 0;
  params.countdown = countdownSeconds;
  params.countdownResult = countdownResult;

  KYXUtils::KyxString caption = captionOf(flags);

  KYXUtils::KyxDlgCtor dialog;
  dialog.setDialog(caption.getWide(), 0, 0, 391, 102, kDialogStyle, 0, 0);
  const WCHAR* const captions[5] = {caption1, caption2, caption3, caption4, caption5};
  addButtons(dialog, flags, captions);
  if (helpText != nullptr && params.helpLink[0] != 0) {
    LmUtils::Utf8ToWide helpCaption(helpText);
    dialog.addControl(KYXUtils::KyxDlgCtor::kButton, kMessageBoxHelpLinkId, helpCaption.get(), kButtonStyle,
                      55, 58, 323, 18);
  }
  if (dontShowAgain != nullptr)
    dialog.addControl(KYXUtils::KyxDlgCtor::kButton, kMessageBoxDontShowId, u"Do not show this message again",
                      kCheckBoxStyle, 7, 85, 126, 10);
  dialog.addControl(KYXUtils::KyxDlgCtor::kStatic, kMessageBoxIconId, u"", kIconStyle, 7, 7, 20, 20);
  LmUtils::Utf8ToWide message(text);
  dialog.addControl(KYXUtils::KyxDlgCtor::kStatic, kMessageBoxTextId, text ? message.get() : u"", kTextStyle,
                    48, 7, 336, 47);

  // Starts at the value DialogBoxIndirectParamW gives on failure, so a template that could not be
  // built and a dialog that could not be created look the same to the caller.
  INT_PTR result = -1;
  if (void* block = dialog.buildTemplate()) {
    result = DialogBoxIndirectParamW(pluginModule(), static_cast<LPCDLGTEMPLATEW>(block),
                                     GetCOREInterface()->GetMAXHWnd(), messageBoxDialogProc,
                                     reinterpret_cast<LPARAM>(&params));
    // The template belongs to this function and must outlive the modal call, which returns only
    // after the dialog has closed.
    free(block);
  }
  // A dialog that never ran was not ticked; its box must not mute the message.
  if (dontShowAgain != nullptr) *dontShowAgain = result == -1 ? 0 : params.checkState;
  return static_cast<int>(result);
}

INT_PTR CALLBACK messageBoxDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* params = reinterpret_cast<MessageBoxParams*>(lParam);
    // Later messages find the parameters through the window's user data. Messages that arrive
    // before WM_INITDIALOG find it still null and are turned away by the check below.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    LPCWSTR icon = IDI_ASTERISK;
    switch (iconKind(params->flags)) {
      case MB_ICONHAND:
        icon = IDI_HAND;
        break;
      case MB_ICONQUESTION:
        icon = IDI_QUESTION;
        break;
      case MB_ICONEXCLAMATION:
        icon = IDI_EXCLAMATION;
        break;
      default:
        break;
    }
    SendDlgItemMessageW(dialog, kMessageBoxIconId, STM_SETICON,
                        reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    // From here only a closing button stores the box's state. Esc and the countdown leave this 0,
    // so neither of them mutes a message, even if the box was ticked at that moment.
    params->checkState = 0;
    SetFocus(dialog);
    // A set without buttons gives id 0 and keeps the dialog's own default handling.
    if (int id = defaultButton(params->flags)) SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(id), 0);
    if (params->countdown > 0) SetTimer(dialog, kCountdownTimer, kCountdownPeriodMs, nullptr);
    return TRUE;
  }
  auto* params = reinterpret_cast<MessageBoxParams*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (params == nullptr) return FALSE;
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    // Enter asks for IDOK also on a dialog without that button; a dialog without buttons closes only by
    // Esc or its countdown.
    if (closesWithCheckState(id) && GetDlgItem(dialog, id) == nullptr) return TRUE;
    if (closesWithCheckState(id)) {
      // When the box was not asked for, there is no such control and the answer is 0.
      params->checkState = static_cast<int32_t>(IsDlgButtonChecked(dialog, kMessageBoxDontShowId));
      if (params->countdown >= 0) {
        // KillTimer does not remove a WM_TIMER that is already queued. With -1 here such a late
        // tick matches neither countdown test below, so the pressed button's id stands.
        params->countdown = -1;
        KillTimer(dialog, kCountdownTimer);
      }
      EndDialog(dialog, id);
    } else if (id == kMessageBoxDontShowId) {
      // The box keeps its own state until a button closes the dialog.
    } else if (id == kMessageBoxHelpLinkId) {
      ShellExecuteA(nullptr, "open", params->helpLink, nullptr, nullptr, SW_SHOWDEFAULT);
    } else {
      EndDialog(dialog, 0);
    }
    return TRUE;
  }
  if (message == WM_TIMER && wParam == kCountdownTimer) {
    if (params->countdown > 0) {
      // Counts down before showing: a countdown of 3 shows 2 after one second, then 1, then 0, and
      // the third tick also closes the dialog with countdownResult.
      --params->countdown;
      showCountdown(dialog, params->flags, params->countdown);
    }
    if (params->countdown == 0) {
      KillTimer(dialog, kCountdownTimer);
      EndDialog(dialog, params->countdownResult);
    }
    return TRUE;
  }
  return FALSE;
}

int showMessageBoxMutable(const char* text, IParamBlock2* paramBlock, ParamID paramId, int messageBit,
                          int kind, const char* helpText, const char* helpLink, int countdownSeconds,
                          int countdownResult) {
  if (!isUIThread() || paramBlock == nullptr) return IDCANCEL;
  const int flags = MB_OK | iconForKind(kind);
  if (messageBit < 0)
    return showMessageBox(text, flags, helpText, helpLink, nullptr, countdownSeconds, countdownResult);
  // Message 37 lives in word 1, bit 5: 37 / 32 is 1 and the remainder is 5. Negative numbers have
  // already left above, so neither value can be negative.
  const int word = messageBit / 32;
  const int bit = messageBit % 32;
  // One word at a time, each a change of the table that its accessor sees; a block that refuses the table
  // ends the growth instead of looping.
  while (paramBlock->Count(paramId) < word + 1)
    if (!appendZeroWords(paramBlock, paramId, 1)) break;
  const int value = readWord(paramBlock, paramId, word);
  // A muted message answers IDCANCEL, the same as when nothing could be shown. Callers cannot tell
  // the two apart by the result.
  if (static_cast<uint32_t>(value) & bitMask(bit)) {
    logMuted(kind, text);
    return IDCANCEL;
  }
  int ticked = 0;
  const int result =
      showMessageBox(text, flags, helpText, helpLink, &ticked, countdownSeconds, countdownResult);
  // The bit is merged into the word read before the dialog, which keeps the mute bits of the other
  // 31 messages in it.
  if (ticked)
    writeWord(paramBlock, paramId, word, static_cast<int>(static_cast<uint32_t>(value) | bitMask(bit)));
  return result;
}

int askYesNoRemembered(const char* text, IParamBlock2* paramBlock, ParamID muteParamId, ParamID answerParamId,
                       int messageBit, const char* helpText, const char* helpLink) {
  if (!isUIThread() || paramBlock == nullptr) return IDCANCEL;
  const int flags = MB_ICONQUESTION | MB_YESNO;
  if (messageBit < 0) return showMessageBox(text, flags, helpText, helpLink);
  int word = 0;
  int bit = 0;
  // Both tables must reach the word before the reads below index them.
  prepareMuteBits(paramBlock, muteParamId, answerParamId, messageBit, &word, &bit);
  const uint32_t mute = static_cast<uint32_t>(readWord(paramBlock, muteParamId, word));
  const uint32_t answer =
      answerParamId > 0 ? static_cast<uint32_t>(readWord(paramBlock, answerParamId, word)) : 0;
  // Without an answer table answer is 0, so a muted question comes out as IDNO.
  if (mute & bitMask(bit)) return (answer & bitMask(bit)) ? IDYES : IDNO;
  int ticked = 0;
  const int result = showMessageBox(text, flags, helpText, helpLink, &ticked);
  if (ticked) {
    writeWord(paramBlock, muteParamId, word, static_cast<int>(mute | bitMask(bit)));
    // Only Yes is written. After a No the answer word is left as it is, and a bit that is still
    // zero reads back as IDNO.
    if (result == IDYES && answerParamId > 0)
      writeWord(paramBlock, answerParamId, word, static_cast<int>(answer | bitMask(bit)));
  }
  return result;
}

bool isMessageMuted(IParamBlock2* paramBlock, ParamID paramId, int messageBit) {
  // Agrees with the mutable variants, which show nothing without a block.
  if (paramBlock == nullptr) return true;
  if (messageBit < 0) return false;
  const int word = messageBit / 32;
  // This query does not grow the table: a word that does not exist yet holds no set bit.
  if (paramBlock->Count(paramId) < word + 1) return false;
  return (static_cast<uint32_t>(readWord(paramBlock, paramId, word)) & bitMask(messageBit % 32)) != 0;
}

void prepareMuteBits(IParamBlock2* paramBlock, ParamID muteParamId, ParamID answerParamId, int messageBit,
                     int* word, int* bit) {
  const int w = messageBit < 0 ? -1 : messageBit / 32;
  const int b = messageBit < 0 ? -1 : messageBit % 32;
  if (paramBlock != nullptr && w >= 0) growTables(paramBlock, muteParamId, answerParamId, w);
  // Either output may be null when the caller needs only the growth or one of the values.
  if (word != nullptr) *word = w;
  if (bit != nullptr) *bit = b;
}
