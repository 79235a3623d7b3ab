// The dialog in which the user tells which channel of a Field3D or OpenVDB cache feeds which grid channel of
// the system. The mapping is the render component's "usrchmap" text; one dialog is open at a time.
#pragma once

#include "cache/CacheIO.h"
#include "kyxutils/KyxArray.h"
#include "platform/win32/WinUser.h"

class RendComponentMaxGUI;

namespace ChannelMappingDialog {

constexpr int kRowCount = 14;
// The grid channels the rows map, in row order: smoke, temperature, fuel, velocity x, y, z, colour r, g, b,
// viscosity, wavelet energy, wavelet u, v, w.
inline constexpr int kRowChannels[kRowCount] = {2, 1, 10, 4, 5, 6, 7, 8, 9, 22, 14, 19, 20, 21};
// The combo box of row r is kFirstComboId + r.
constexpr int kFirstComboId = 1200;

// The component whose mapping the dialog edits; the opener sets it.
void setTarget(RendComponentMaxGUI* target);
// Refills every row's candidates: one entry per channel the cache offers (and per channel the current mapping
// names that the cache lacks), each with the row's grid channel when the mapping has that pair, else -1.
void rebuildChannelMappingCandidates();
// The candidates of row r (0 .. kRowCount - 1), as last rebuilt.
const KYXUtils::KyxArray<CacheIO::GridMapping>& candidates(int row);
// Modal; 1 when closed, -1 when the dialog could not be made.
INT_PTR show(HWND owner);
INT_PTR CALLBACK channelMappingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ChannelMappingDialog
