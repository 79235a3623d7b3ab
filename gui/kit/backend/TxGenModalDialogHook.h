// Records the dialogs whose modal loop is running on the GUI thread and, when the back end shuts down, closes
// them all, newest first, before telling the main frame that none is left.
#pragma once

#include <wx/modalhook.h>

#include "lmutils/base/Table.h"

class wxDialog;
class wxEvtHandler;

namespace KYXGUI {

class TxGenModalDialogHook : public wxModalDialogHook {
 public:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

  int32_t closing = 0;
  LmUtils::Table<wxDialog*, 10> dialogs;
  wxEvtHandler* notifyTarget = nullptr;
};

}  // namespace KYXGUI
