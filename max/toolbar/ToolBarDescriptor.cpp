/*
 * Hands out the process-wide toolbar object, its descriptor and its record, each made when first
 * asked for. A file-scope object registers two handlers with the host and later removes them; both
 * handlers log the event and pass the shared record to createToolbar.
 */
#include "max/toolbar/ToolBarDescriptor.h"

#include "kyxutils/Log.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/toolbar/KestrixToolbarMax.h"
#include "platform/host/Notify.h"

KestrixToolBar* getKestrixToolBar() {
  static KestrixToolBar toolbar;
  return &toolbar;
}

void* KestrixToolBar::Descriptor::Create(BOOL) {
  return getKestrixToolBar();
}

ClassDesc* getKestrixToolBarDesc() {
  static KestrixToolBar::Descriptor desc;
  return &desc;
}

KestrixToolBarRecord& kestrixToolBarRecord() {
  // A local static exists as soon as it is asked for, which the registering object below relies
  // on: it takes the record's address during static initialisation.
  static KestrixToolBarRecord record;
  return record;
}

namespace {

void onWorkspaceChanged(void* param, NotifyInfo*) {
  KYXUtils::logMessage(0, "KYXToolbar: NOTIFY_POST_WORKSPACE_CHANGE\n");
  createToolbar(static_cast<KestrixToolBarRecord*>(param));
}

void onToolbarsLoaded(void* param, NotifyInfo*) {
  KYXUtils::logMessage(0, "KYXToolbar: NOTIFY_TOOLBARS_POST_LOAD\n");
  createToolbar(static_cast<KestrixToolBarRecord*>(param));
}

// The host loads its toolbars before it attaches its plug-ins, so the toolbar has to listen from the moment
// the library is loaded; it stops listening when the library is unloaded.
struct ToolBarNotifications {
  ToolBarNotifications() {
    KYXUtils::logMessage(0, "KYXToolbar: Register Notifications\n");
    RegisterNotification(onWorkspaceChanged, &kestrixToolBarRecord(), NOTIFY_POST_WORKSPACE_CHANGE);
    RegisterNotification(onToolbarsLoaded, &kestrixToolBarRecord(), NOTIFY_TOOLBARS_POST_LOAD);
  }
  ~ToolBarNotifications() {
    KYXUtils::logMessage(0, "KYXToolbar: UnRegister Notifications\n");
    // The host finds a registration by its handler, parameter and code together, so these must
    // repeat the constructor's arguments exactly.
    UnRegisterNotification(onWorkspaceChanged, &kestrixToolBarRecord(), NOTIFY_POST_WORKSPACE_CHANGE);
    UnRegisterNotification(onToolbarsLoaded, &kestrixToolBarRecord(), NOTIFY_TOOLBARS_POST_LOAD);
  }
} toolBarNotifications;

}  // namespace

void registerToolBarClass() {
  registerFixedClass(FixedClass::KestrixToolBar, &getKestrixToolBarDesc);
}
