// The one routine through which the plug-in speaks to the user, and its two mutable variants.
//
// Every message is logged first. A dialog appears only on a thread that isUIThread accepts and only while the
// host has an interactive user interface; without one the caption and the text are printed on standard error,
// where the person who started the headless host reads them. The dialog is built in memory at run time: icon,
// text, buttons, an optional help link, an optional "do not show again" box, and a button that may count down
// and close the dialog.
//
// Flags are the Windows message-box values: bits 0-2 the button set (MB_OK, MB_ABORTRETRYIGNORE, MB_YESNO, or
// kMessageBoxCustomButtons for up to five buttons with the caller's captions; any other set shows no
// buttons), bits 4-6 the icon (MB_ICONHAND error, MB_ICONQUESTION, MB_ICONEXCLAMATION warning,
// MB_ICONASTERISK information; anything else shows the information icon). Results are dialog-button ids:
// IDOK, IDCANCEL (2, nothing shown), IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, 63 to 67 for the caller's
// captions in argument order, 0 for Esc or any other command, the countdown result when the countdown ran
// out, and -1 when the dialog could not be made.
//
// Mute bits live in an int-table parameter of the caller's block (`dontshow`): message n is bit n % 32 of
// word n / 32; a set bit means "do not show again". The table grows with zero words on demand and is saved
// with the scene. askYesNoRemembered keeps the remembered answer in a second table of the same layout (bit
// set = Yes). A negative message number has no bit: such a message is shown without the box and never muted.
#pragma once

#include <cstdint>

#include "platform/host/MaxTypes.h"
#include "platform/win32/Dialogs.h"

class IParamBlock2;

// The button set of up to five caller-captioned buttons.
constexpr int kMessageBoxCustomButtons = 7;

// Ids of the dialog's controls; the caller-captioned buttons are 63 (caption1) to 67 (caption5).
constexpr int kMessageBoxFirstCustomButton = 63;
constexpr int kMessageBoxTextId = 4282;
constexpr int kMessageBoxIconId = 4283;
constexpr int kMessageBoxDontShowId = 4284;
constexpr int kMessageBoxHelpLinkId = 4285;

constexpr int kMessageBoxHelpLinkSize = 2048;

// What showMessageBox hands to its dialog procedure, on the caller's stack for the life of the dialog.
struct MessageBoxParams {
  int32_t flags;
  // 1 before the dialog when the caller asked for the box; the dialog resets it and stores the box's state
  // when a button closes it.
  int32_t checkState;
  // Seconds left before the dialog closes by itself; 0 or less: no countdown.
  int32_t countdown;
  int32_t countdownResult;
  char helpLink[kMessageBoxHelpLinkSize];
};

// text and helpText are UTF-8, helpLink a byte string handed to the shell; dontShowAgain, when not null,
// asks for the box and receives its state (0 when no dialog ran); caption1 to caption5 are used with
// kMessageBoxCustomButtons only.
int showMessageBox(const char* text, int flags, const char* helpText = nullptr,
                   const char* helpLink = nullptr, int* dontShowAgain = nullptr, int countdownSeconds = -1,
                   int countdownResult = IDYES, const WCHAR* caption1 = nullptr,
                   const WCHAR* caption2 = nullptr, const WCHAR* caption3 = nullptr,
                   const WCHAR* caption4 = nullptr, const WCHAR* caption5 = nullptr);

// The procedure of the message-box dialog; its creation parameter is the MessageBoxParams.
INT_PTR CALLBACK messageBoxDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// An OK box of a kind (0 information, 1 warning, 2 error) with the "do not show again" box, whose answer is
// bit messageBit of the caller's table. A muted message is only logged, as "Message (Muted): <text>". 2 and
// nothing logged off a user-interface thread or without a block.
int showMessageBoxMutable(const char* text, IParamBlock2* paramBlock, ParamID paramId, int messageBit,
                          int kind, const char* helpText, const char* helpLink, int countdownSeconds,
                          int countdownResult);

// A Yes/No question whose answer is remembered once the box is ticked: a remembered question answers IDYES or
// IDNO at once. answerParamId 0 or less: no answer table (a remembered question then answers IDNO). IDYES,
// IDNO, 0 (dismissed) or 2 (nothing shown: off a user-interface thread or without a block).
int askYesNoRemembered(const char* text, IParamBlock2* paramBlock, ParamID muteParamId, ParamID answerParamId,
                       int messageBit, const char* helpText, const char* helpLink);

// True without a block; false while the table does not reach the message's word.
bool isMessageMuted(IParamBlock2* paramBlock, ParamID paramId, int messageBit);

// Grows the mute table (and, for answerParamId above 0, the answer table by as many words) to hold the
// message's word, and answers where its bit lives; -1 and -1, and no growth, for a negative message number.
void prepareMuteBits(IParamBlock2* paramBlock, ParamID muteParamId, ParamID answerParamId, int messageBit,
                     int* word, int* bit);
