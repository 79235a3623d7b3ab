/*
 * Builds a modal dialog in memory and carries a channel mapping between the target component's
 * text and one combo box per grid channel. Opening rebuilds the candidates from that text and the
 * cache, then fills the combos; closing turns the choices back into text. The target and the
 * candidate lists are shared state, so the target has to be set before the dialog is shown.
 */
#include "max/viewport/ChannelMappingDialog.h"

#include <cstdlib>
#include <string>

#include "kyxutils/KyxDlgCtor.h"
#include "max/simulator/BaseObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"

namespace ChannelMappingDialog {

namespace {

using Candidates = KYXUtils::KyxArray<CacheIO::GridMapping>;

RendComponentMaxGUI* mappingTarget = nullptr;
// Combo entry 0 is <None> and entry i + 1 is candidate i, so a row's list must not change between
// filling its combo and storing the choice.
Candidates rowCandidates[kRowCount];

// The cache a resimulation reads: the simulation's own output.
constexpr int kMappedCacheKind = 101;
constexpr DWORD kMappingDialogStyle = 0x80C00808;  // popup, caption, centred, fixed system font
constexpr DWORD kMappingComboStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kMappingLabelStyle = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kMappingLabelId = 0xFFFF;
const char16_t* const kMappingRowLabels[kRowCount] = {
    u"Smoke",   u"Temperature", u"Fuel",      u"Velocity X",     u"Velocity Y", u"Velocity Z", u"Color R",
    u"Color G", u"Color B",     u"Viscosity", u"Wavelet energy", u"Wavelet U",  u"Wavelet V",  u"Wavelet W"};

void fillMappingRows(HWND dialog) {
  for (int row = 0; row < kRowCount; ++row) {
    HWND combo = GetDlgItem(dialog, kFirstComboId + row);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"<None>"));
    int selected = 0;
    for (int i = 0; i < rowCandidates[row].count; ++i) {
      CacheIO::GridMapping& m = rowCandidates[row][i];
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m.name.getWide()));
      // The test for 0 keeps the first match: if candidates 2 and 4 both carry the row's channel,
      // entry 3 is selected.
      if (m.channel == kRowChannels[row] && selected == 0) selected = i + 1;
    }
    SendMessageW(combo, CB_SETCURSEL, selected, 0);
  }
}

// Each row whose choice is a candidate, in row order; two rows may name the same file channel.
void storeMappingRows(HWND dialog) {
  Candidates chosen;
  for (int row = 0; row < kRowCount; ++row) {
    const int selected =
        static_cast<int>(SendMessageW(GetDlgItem(dialog, kFirstComboId + row), CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL answers -1 when nothing is selected and 0 for <None>; both leave the row out of
    // the mapping.
    if (selected < 1 || selected > rowCandidates[row].count) continue;
    CacheIO::GridMapping m;
    m.name = rowCandidates[row][selected - 1].name;
    // The channel comes from the row, because a candidate that was not mapped before carries -1.
    m.channel = kRowChannels[row];
    m.scale = 1.0f;
    chosen.append(m);
  }
  if (mappingTarget) mappingTarget->setString("usrchmap", 0, CacheIO::mappingToText(chosen).c_str(), 0);
}

}  // namespace

void setTarget(RendComponentMaxGUI* target) {
  mappingTarget = target;
}

const Candidates& candidates(int row) {
  return rowCandidates[row];
}

void rebuildChannelMappingCandidates() {
  for (Candidates& c : rowCandidates) c.setSize(0);
  if (!mappingTarget) return;
  const KYXUtils::KyxString text = mappingTarget->getString("usrchmap", 0, 0);
  Candidates current;
  CacheIO::setGridMappings(text.c_str(), current);
  KYXUtils::KyxArray<CacheIO::AvailableChannels> available;
  // Without an owner there is no cache path, and channels named in the text are not added either,
  // so each row ends up with no candidates.
  if (BaseObjMax* owner = mappingTarget->owner) {
    CacheIO::findSequenceChannels(owner->getCachePath(kMappedCacheKind).c_str(), available);
    // An earlier choice stays selectable when the cache no longer holds its channel.
    CacheIO::addMappedChannels(available, text.c_str());
  }
  for (int row = 0; row < kRowCount; ++row)
    for (const CacheIO::AvailableChannels& channel : available) {
      CacheIO::GridMapping entry;
      entry.name = channel.name;
      entry.channel = -1;
      // The scan runs to the end, so the last matching pair wins and brings its scale along. If
      // the text maps a channel to grid channel 2 only, row 0 gets the entry with 2 and the other
      // rows get it with -1.
      for (const CacheIO::GridMapping& m : current)
        if (m.channel == kRowChannels[row] && m.name == channel.name.c_str()) entry = m;
      rowCandidates[row].append(entry);
    }
}

INT_PTR show(HWND owner) {
  KYXUtils::KyxDlgCtor dialog;
  // Fourteen rows of 14 dialog units plus 14 make a height of 210; the last combo starts at 7 + 14
  // * 13 = 189.
  dialog.setDialog(u"Tavix Kestrix: channel mapping", 0, 0, 220, 14 * kRowCount + 14, kMappingDialogStyle, 0,
                   0);
  for (int row = 0; row < kRowCount; ++row) {
    dialog.addControl(KYXUtils::KyxDlgCtor::kStatic, kMappingLabelId, kMappingRowLabels[row],
                      kMappingLabelStyle, 7, 9 + 14 * row, 70, 10);
    // For a drop-down combo the height of 120 covers the opened list, not the closed box, so rows
    // 14 units apart do not collide.
    dialog.addControl(KYXUtils::KyxDlgCtor::kComboBox, kFirstComboId + row, u"", kMappingComboStyle, 80,
                      7 + 14 * row, 133, 120);
  }
  void* block = dialog.buildTemplate();
  if (block == nullptr) return -1;
  HMODULE module = nullptr;
  // The module is looked up by an address inside it, which gives this library and not the host's
  // executable. The reference count is left unchanged, so there is no handle to release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&channelMappingDlgProc), &module);
  const INT_PTR result =
      DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(block), owner, channelMappingDlgProc, 0);
  // The modal call has returned, so the template is no longer in use and can be freed here.
  free(block);
  return result;
}

INT_PTR CALLBACK channelMappingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_INITDIALOG:
      if (!mappingTarget) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      rebuildChannelMappingCandidates();
      fillMappingRows(dialog);
      return TRUE;
    case WM_ACTIVATE:
      // While the dialog is active the host's keyboard shortcuts are off, so that typed keys reach
      // the combos.
      if (LOWORD(wParam) != WA_INACTIVE) GetCOREInterface()->DisableAccelerators();
      return FALSE;
    case WM_CLOSE:
      // The choices are read while the combos still exist, before the dialog ends.
      storeMappingRows(dialog);
      GetCOREInterface()->EnableAccelerators();
      EndDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace ChannelMappingDialog
