// The handler's pop-up menus and common dialogs: file, folder, font and colour. All run on the GUI thread;
// the dialogs live on the stack of their operation.
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cstring>
#include <string>

#include "gui/kit/FileDialogProvider.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/Menu_wx.h"
#include "gui/kit/backend/PaintStruct_wx.h"

namespace KYXGUI {

namespace {

wxWindow* dialogParentOf(GenWnd* wnd) {
  return wnd ? static_cast<wxWindow*>(wnd->nativeWindow) : nullptr;
}

wxString dialogText(const char* text) {
  return text ? wxString::FromUTF8(text) : wxString();
}

// The list form "Diagram", NUL, "*.dgm", NUL, NUL becomes the toolkit's wildcard "Diagram|*.dgm": everything
// before the first pair of NULs, each NUL a bar.
std::string wildcardOf(const char* filter) {
  std::string wildcard;
  if (!filter) return wildcard;
  for (const char* p = filter; !(p[0] == '\0' && p[1] == '\0'); ++p) wildcard += *p ? *p : '|';
  return wildcard;
}

// A chosen path goes to out only whole, with its terminating NUL.
int writePath(const wxString& path, char* out, int outSize) {
  if (path.empty() || !out || outSize <= 0) return 0;
  wxScopedCharBuffer utf8 = path.utf8_str();
  size_t length = utf8.length();
  if (length + 1 > static_cast<size_t>(outSize)) return 0;
  std::memcpy(out, utf8.data(), length + 1);
  return 1;
}

int32_t toRGB(const wxColour& colour) {
  return (colour.Red() << 16) | (colour.Green() << 8) | colour.Blue();
}

wxColour dialogColour(int32_t rgb) {
  return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

Menu* DLLApp::newMenu() {
  return new Menu_wx;
}

void DLLApp::deleteMenu(GenWnd*, Menu* menu) {
  delete menu;
}

int DLLApp::popupMenu(GenWnd* wnd, Menu* menu, int x, int y) {
  wxWindow* window = dialogParentOf(wnd);
  if (window && menu) window->PopupMenu(&static_cast<Menu_wx*>(menu)->menu, x, y);
  return 0;
}

int DLLApp::openFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter,
                           int flags, const char* defaultExt, const char* defaultDir,
                           const char* defaultFile) {
  std::string wildcard = wildcardOf(filter);
  if (fileDialogProvider)
    return fileDialogProvider->openFileDialog(out, outSize, message, wildcard.c_str(), flags, defaultExt,
                                              defaultDir, defaultFile);
  long style = wxFD_OPEN;
  if (flags & 0x1) style |= wxFD_FILE_MUST_EXIST;
  if (flags & 0x2) style |= wxFD_MULTIPLE;
  // As the toolkit's file selector does: a default extension without a filter makes the filter, and picks
  // the filter entry it belongs to.
  wxString extension = dialogText(defaultExt);
  wxString patterns = wxString::FromUTF8(wildcard.c_str());
  if (patterns.empty() && !extension.empty()) patterns = "*." + extension;
  wxFileDialog dialog(dialogParentOf(wnd), dialogText(message), dialogText(defaultDir),
                      dialogText(defaultFile), patterns, style, wxDefaultPosition, wxDefaultSize,
                      wxFileDialogNameStr);
  dialog.SetFilterIndexFromExt(extension);
  if (dialog.ShowModal() != wxID_OK) return 0;
  if (!(flags & 0x2)) return writePath(dialog.GetPath(), out, outSize);
  // A dialog that allows several files has no single path to give; the first chosen one serves.
  wxArrayString paths;
  dialog.GetPaths(paths);
  return paths.empty() ? 0 : writePath(paths[0], out, outSize);
}

int DLLApp::saveFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter,
                           int flags, const char* defaultExt, const char* defaultDir,
                           const char* defaultFile) {
  std::string wildcard = wildcardOf(filter);
  if (fileDialogProvider)
    return fileDialogProvider->saveFileDialog(out, outSize, message, wildcard.c_str(), flags, defaultExt,
                                              defaultDir, defaultFile);
  long style = wxFD_SAVE;
  if (flags & 0x1) style |= wxFD_OVERWRITE_PROMPT;
  wxFileDialog dialog(dialogParentOf(wnd), dialogText(message), dialogText(defaultDir),
                      dialogText(defaultFile), wxString::FromUTF8(wildcard.c_str()), style, wxDefaultPosition,
                      wxDefaultSize, wxFileDialogNameStr);
  if (dialog.ShowModal() != wxID_OK) return 0;
  return writePath(dialog.GetPath(), out, outSize);
}

int DLLApp::folderDialog(GenWnd* wnd, char* out, int outSize, const char* message, int flags,
                         const char* defaultPath) {
  if (fileDialogProvider) return fileDialogProvider->folderDialog(out, outSize, message, flags, defaultPath);
  wxString folder =
      wxDirSelector(dialogText(message), dialogText(defaultPath), 0, wxDefaultPosition, dialogParentOf(wnd));
  return writePath(folder, out, outSize);
}

int DLLApp::chooseFont(GenWnd* wnd, FontInfo* f) {
  wxFont initial = toFont(f->pointSize, f->family, f->italic, f->weight, f->faceName);
  if (!initial.IsOk()) initial = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxFontData data;
  data.SetInitialFont(initial);
  data.SetColour(dialogColour(f->color));
  wxFontDialog dialog(dialogParentOf(wnd), data);
  if (dialog.ShowModal() != wxID_OK) return 0;
  wxFont chosen = dialog.GetFontData().GetChosenFont();
  if (!chosen.IsOk()) return 0;
  toFontInfo(chosen, f);
  f->color = toRGB(dialog.GetFontData().GetColour());
  return 1;
}

int DLLApp::chooseColor(GenWnd* wnd, int* colour) {
  wxColour chosen = wxGetColourFromUser(dialogParentOf(wnd), dialogColour(*colour), wxEmptyString);
  if (chosen.IsOk()) *colour = toRGB(chosen);
  return 0;
}

}  // namespace KYXGUI
