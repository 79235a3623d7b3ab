#include "gui/kit/backend/ComboBoxWnd.h"

#include "gui/kit/backend/EventRelays.h"

// GTK comes with the toolkit; only this entry point of it is used directly.
extern "C" int gtk_widget_get_allocated_height(void* widget);

namespace KYXGUI {

ComboBoxWnd::ComboBoxWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxComboBox(parentWindow, id, wxEmptyString, pos, size, 0, nullptr, style, wxDefaultValidator,
                 "comboBox") {}

ComboBoxWnd::~ComboBoxWnd() {
  releaseOwner(owner);
}

int ComboBoxWnd::entryHeight() const {
  void* entry = GetEntry();
  return entry ? gtk_widget_get_allocated_height(entry) : -1;
}

}  // namespace KYXGUI
