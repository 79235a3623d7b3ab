/*
 * Keeps the open modal dialogs in order of opening and, once closing is set, ends them one by one,
 * as the Exit of one ends the next.
 */
#include "gui/kit/backend/TxGenModalDialogHook.h"

#include <wx/dialog.h>
#include <wx/event.h>

#include "gui/kit/backend/ExecEvent.h"

namespace KYXGUI {

int TxGenModalDialogHook::Enter(wxDialog* dialog) {
  for (int i = 0; i < dialogs.count; ++i)
    if (dialogs[i] == dialog) return wxID_NONE;
  if (dialogs.setCount(dialogs.count + 1, false)) dialogs[dialogs.count - 1] = dialog;
  return wxID_NONE;
}

void TxGenModalDialogHook::Exit(wxDialog* dialog) {
  int kept = 0;
  // Compacts the list in place and keeps its order, so that the last entry stays the newest
  // dialog.
  for (int i = 0; i < dialogs.count; ++i)
    if (dialogs[i] != dialog) dialogs[kept++] = dialogs[i];
  dialogs.count = kept;
  if (!closing) return;
  if (dialogs.count > 0) {
    dialogs[dialogs.count - 1]->EndModal(wxID_CANCEL);
  } else if (notifyTarget) {
    wxCommandEvent done(wxEVT_MENU, kCommandExit);
    done.SetString(wxEmptyString);
    wxPostEvent(notifyTarget, done);
  }
}

}  // namespace KYXGUI
