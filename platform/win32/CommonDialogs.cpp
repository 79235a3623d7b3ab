// File dialogs answered by the scripted user; see CommonDialogs.h.
#include "platform/win32/CommonDialogs.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/win32/FileApi.h"
#include "platform/win32/ScriptedUser.h"

namespace {

// Answers file and colour dialogs from queues instead of showing a window, and records what each
// caller asked for and got. A test queues names or colours, runs code that opens dialogs, then
// reads the records back. Each accepted request takes one answer from the front of its queue, and
// an empty queue means the user cancelled. Queues and records live in one Dialogs object behind
// one mutex, while the error code is kept per thread.
struct Answer {
  std::u16string name;
  DWORD filterIndex;
};

struct Dialogs {
  std::mutex lock;
  std::deque<Answer> answers;
  std::vector<Win32Test::ShownFileDialog> shown;
  std::deque<COLORREF> colours;
  std::vector<Win32Test::ShownColorDialog> shownColours;
};

// Never destroyed, so dialogs opened during program exit still find a valid mutex.
Dialogs& dialogs() {
  static auto* d = new Dialogs;
  return *d;
}

// Per thread, so CommDlgExtendedError reports on the calling thread's own last dialog.
thread_local DWORD lastDialogError = 0;

std::u16string dialogText(LPCWSTR s) {
  return s ? s : u"";
}

// Description and pattern pairs of a filter list: texts ended by a terminator, the list by an empty text.
std::vector<std::pair<std::u16string, std::u16string>> parseFilters(LPCWSTR filter) {
  // "Text\0*.txt\0\0" gives the single pair Text and *.txt.
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (!filter) return pairs;
  const WCHAR* p = filter;
  while (*p) {
    std::u16string description = p;
    p += description.size() + 1;
    std::u16string pattern = p;
    p += pattern.size() + 1;
    pairs.emplace_back(description, pattern);
    // An empty pattern means the list ended after a description. p has already moved past that
    // terminator, so reading on would leave the list.
    if (pattern.empty()) break;
  }
  return pairs;
}

bool isPathSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

size_t filePartStart(const std::u16string& path) {
  // The colon counts as a separator, so "C:b.txt" gives 2. "C:\a\b.txt" gives 5, and a plain name
  // gives 0.
  size_t at = path.find_last_of(u"\\/:");
  return at == std::u16string::npos ? 0 : at + 1;
}

BOOL runFileDialog(LPOPENFILENAMEW ofn, bool save) {
  lastDialogError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    lastDialogError = 0x0002;  // the structure is not usable: CDERR_INITIALIZATION
    return FALSE;
  }
  Win32Test::ShownFileDialog shown{save,
                                   ofn->hwndOwner,
                                   parseFilters(ofn->lpstrFilter),
                                   ofn->nFilterIndex,
                                   dialogText(ofn->lpstrInitialDir),
                                   dialogText(ofn->lpstrTitle),
                                   dialogText(ofn->lpstrDefExt),
                                   std::u16string(
                                       ofn->lpstrFile, ofn->lpstrFile +
                                                           [&] {
                                                             DWORD n = 0;
                                                             // Bounded by nMaxFile, so a buffer without a
                                                             // terminator is not read past its end.
                                                             while (n < ofn->nMaxFile && ofn->lpstrFile[n])
                                                               ++n;
                                                             return n;
                                                           }()),
                                   ofn->Flags,
                                   true,
                                   false,
                                   u""};
  std::optional<Answer> answer;
  {
    Dialogs& d = dialogs();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.answers.empty()) {
      answer = d.answers.front();
      d.answers.pop_front();
    }
  }
  // A cancel is recorded and returns FALSE with the error still 0, which is how a caller tells it
  // from a failure.
  if (!answer) {
    std::lock_guard<std::mutex> guard(dialogs().lock);
    dialogs().shown.push_back(shown);
    return FALSE;
  }
  std::u16string path = answer->name;
  // The initial folder applies to bare names; an answer with a folder or drive is used as it
  // stands.
  if (filePartStart(path) == 0 && !shown.initialDir.empty()) {
    std::u16string folder = shown.initialDir;
    if (!isPathSeparator(folder.back())) folder += u'\\';
    path = folder + path;
  }
  size_t fileStart = filePartStart(path);
  // The search for a dot starts at the file part, so "C:\v1.2\notes" with extension txt still
  // becomes "C:\v1.2\notes.txt". A path ending in a separator gets no extension.
  if (!shown.defExt.empty() && path.find(u'.', fileStart) == std::u16string::npos && fileStart < path.size())
    path += u"." + shown.defExt;
  shown.cancelled = false;
  shown.chosen = path;
  // Just notes that the prompt would have appeared; the answer goes through as if the user had
  // agreed.
  if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) &&
      GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    shown.overwriteAsked = true;
  {
    std::lock_guard<std::mutex> guard(dialogs().lock);
    dialogs().shown.push_back(shown);
  }
  // The terminator needs a place too: a path of 10 characters requires nMaxFile 11. The record is
  // already stored by now and shows the chosen path, although the call fails.
  if (path.size() + 1 > ofn->nMaxFile) {
    lastDialogError = FNERR_BUFFERTOOSMALL;
    // The first character carries the required size, terminator included, capped to what a 16-bit
    // value holds.
    if (ofn->nMaxFile >= 1) ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(path.size() + 1, 0xFFFF));
    return FALSE;
  }
  path.copy(ofn->lpstrFile, path.size());
  ofn->lpstrFile[path.size()] = 0;
  std::u16string filePart = path.substr(fileStart);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    // A title that is too long is cut short and does not fail the call.
    size_t n = std::min<size_t>(filePart.size(), ofn->nMaxFileTitle - 1);
    filePart.copy(ofn->lpstrFileTitle, n);
    ofn->lpstrFileTitle[n] = 0;
  }
  size_t dot = filePart.find_last_of(u'.');
  ofn->nFileOffset = static_cast<WORD>(fileStart);
  // For "C:\w\a.txt" the file part starts at 5 and its dot is at 1, giving 7, the first letter of
  // the extension. Without a dot the offset points at the terminator.
  ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos ? path.size() : fileStart + dot + 1);
  // A queued filterIndex of 0 leaves the caller's filter as it was.
  if (answer->filterIndex > 0) ofn->nFilterIndex = answer->filterIndex;
  return TRUE;
}

}  // namespace

BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  return runFileDialog(ofn, false);
}

BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  return runFileDialog(ofn, true);
}

DWORD WINAPI CommDlgExtendedError() {
  return lastDialogError;
}

BOOL WINAPI ChooseColorW(LPCHOOSECOLORW lpcc) {
  if (!lpcc || lpcc->lStructSize != sizeof(CHOOSECOLORW)) {
    lastDialogError = 0x0001;  // CDERR_STRUCTSIZE
    return FALSE;
  }
  lastDialogError = 0;
  Win32Test::ShownColorDialog shown{lpcc->hwndOwner, lpcc->Flags, (lpcc->Flags & CC_RGBINIT) ? lpcc->rgbResult : 0,
                                    {}, true, 0};
  // Reads 16 entries, so a non-null lpCustColors must point to at least that many.
  if (lpcc->lpCustColors) shown.customColors.assign(lpcc->lpCustColors, lpcc->lpCustColors + 16);
  std::lock_guard<std::mutex> guard(dialogs().lock);
  Dialogs& d = dialogs();
  // rgbResult is written when a colour was queued; on a cancel the caller's value stays.
  if (!d.colours.empty()) {
    shown.cancelled = false;
    shown.chosen = d.colours.front();
    d.colours.pop_front();
    lpcc->rgbResult = shown.chosen;
  }
  d.shownColours.push_back(shown);
  return shown.cancelled ? FALSE : TRUE;
}

namespace Win32Test {

void queueColor(COLORREF color) {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  // Keeps the three colour bytes, so 0xFF102030 is queued as 0x102030.
  dialogs().colours.push_back(color & 0xFFFFFF);
}

std::vector<ShownColorDialog> shownColorDialogs() {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  return dialogs().shownColours;
}

// Drops unused answers along with the records, so neither leaks into the next test. The file
// dialogs have their own clearing function.
void clearColorDialogs() {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  dialogs().colours.clear();
  dialogs().shownColours.clear();
}

void queueFileName(const std::u16string& name, DWORD filterIndex) {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  dialogs().answers.push_back(Answer{name, filterIndex});
}

std::vector<ShownFileDialog> shownFileDialogs() {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  return dialogs().shown;
}

void clearFileDialogs() {
  std::lock_guard<std::mutex> guard(dialogs().lock);
  dialogs().shown.clear();
  dialogs().answers.clear();
}

}  // namespace Win32Test
