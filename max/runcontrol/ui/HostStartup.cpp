/*
 * Registers a script command that opens the properties of the selected nodes, and a menu macro
 * that runs it. The test, the pending list and the dialog come in as function pointers, installed
 * before the command is of use. At host start-up the command is registered first, then the macro
 * that calls it; a later run collects the qualifying nodes and opens the dialog.
 */
#include "max/runcontrol/ui/HostStartup.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "max/simulator/IniSettings.h"
#include "max/simulator/QuadMenuScript.h"
#include "max/simulator/SharedCacheFrames.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

namespace {

// The installed pointers are the defaults. The command reads its test and its dialog from the last
// two, which may hold replacements.
std::atomic<PossibleSimBodyTest> installedSimBodyTest{nullptr};
std::atomic<KYXUtils::KyxArray<INode*>& (*)()> installedPendingNodes{nullptr};
std::atomic<NodePropertiesOpener> installedOpener{nullptr};
std::atomic<PossibleSimBodyTest> simBodyTest{nullptr};
std::atomic<NodePropertiesOpener> propertiesOpener{nullptr};

}  // namespace

// Each argument falls back by itself, so a caller can replace the test and keep the installed
// dialog, or the reverse.
void setNodePropertiesCommand(PossibleSimBodyTest test, NodePropertiesOpener openDialog) {
  simBodyTest.store(test ? test : installedSimBodyTest.load());
  propertiesOpener.store(openDialog ? openDialog : installedOpener.load());
}

void installNodePropertiesCommand(const NodePropertiesCommand& command) {
  installedSimBodyTest.store(command.isPossibleSimBody);
  installedPendingNodes.store(command.pendingNodes);
  installedOpener.store(command.openDialog);
  // This must come after the three stores, since it copies the installed values into the ones in
  // use. It also drops replacements set earlier.
  setNodePropertiesCommand(nullptr, nullptr);
}

Value* KYXObjProp_cf(Value** arg_list, int count) {
  (void)arg_list;
  if (count != 0) throw ArgCountError(u"KYXObjProp", 0, count);
  const auto pendingNodes = installedPendingNodes.load();
  if (!pendingNodes) return &ok;
  Interface* ip = GetCOREInterface();
  KYXUtils::KyxArray<INode*>& pending = pendingNodes();
  const PossibleSimBodyTest test = simBodyTest.load();
  for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
    INode* node = ip->GetSelNode(i);
    if (node && test && test(node)) pending.append(node);
  }
  const NodePropertiesOpener open = propertiesOpener.load();
  // The list is not emptied here, so nodes still pending from before open the dialog even when the
  // current selection adds none.
  if (pending.count > 0 && open) open();
  return &ok;
}

KYXUtils::KyxString makePropertiesMacroScript() {
  KYXUtils::KyxString text("macroScript ");
  text += "KYXProperties";
  text += " category:\"";
  text += "RedodarEV";
  text += "\" buttontext:\"";
  text += kPropertiesButtonText;
  text += "\" tooltip:\"Displays the Tavix Kestrix object properties\" ( KYXObjProp() )\n";
  // Name and category must match the definition above, as the menu item refers to the macro by
  // them.
  text += makeQuadMenuItemScript("KYXProperties", kPropertiesButtonText, "RedodarEV");
  return text;
}

void installPropertiesMacroScript() {
  KYXUtils::KyxString text = makePropertiesMacroScript();
  ExecuteMAXScriptScript(text.getWide(), 0, FALSE);
}

void onSystemStartup(void* param, NotifyInfo* info) {
  (void)param, (void)info;
  static Primitive primitive(u"KYXObjProp", KYXObjProp_cf);
  (void)primitive;
  static std::once_flag installed;
  // If the set-up throws, std::call_once does not count it as done, and the next notification
  // tries again.
  std::call_once(installed, [] {
    installPropertiesMacroScript();
    trimSharedCacheFrames(getNumberCachedFrames());
  });
}
