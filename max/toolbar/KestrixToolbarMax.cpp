/*
 * Builds the toolbar from one table and turns clicks and tooltip requests on it into actions.
 * createToolbar makes the window, lets fillToolbar add the buttons and installs a TBMsgHandler,
 * which passes window messages to handleToolbarMessage. From there toolbarCommand either calls a
 * function for the command or finds the table row by id and runs its script or quick setup. The
 * current entry of a fly-off is not stored here: it is read from the host at each click or
 * tooltip, through the handler in kestrixToolBarRecord().
 */
#include "max/toolbar/KestrixToolbarMax.h"

#include <climits>
#include <string>

#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimComponentMax.h"
#include "kyxutils/KyxParallel.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/QuickSetupsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/INode.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Object.h"
#include "platform/win32/Shell.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

constexpr const char16_t* kToolbarIconSet = u"KestrixIcons";
constexpr const char16_t* kToolbarHelpLink = u"https://docs.tavix.com/kestrix/toolbar";

// What a button or one of its fly-off entries does: a creation script, a quick setup, or a command of its own.
struct ToolbarAction {
  int icon;
  const char16_t* tooltip;
  const char16_t* script;  // null: not a creation
  // With a null script and -1 here, the entry only supplies icon and tooltip, and toolbarCommand
  // needs a case of its own for the button's id.
  int quickSetup;          // -1: not a quick setup
};

// One button with up to five actions. The flyOff array in fillToolbar has the same size as
// entries, so the two must grow together.
struct ToolbarButton {
  int id;
  bool separatorBefore;
  // The button's own action is entry 0; a fly-off has more.
  ToolbarAction entries[5];
  int entryCount;
};

// The rows stand in display order, which is not id order: 63012 comes before 63011 and 63032
// before 63031. That is why rows are looked up by id and not by position. A new id must be unique
// and lie within kFirst to kLast, or handleToolbarMessage drops its command before this table is
// consulted.
const ToolbarButton kToolbarButtons[] = {
    {63000, false, {{1, u"Create a fire/smoke simulator", u"StartObjectCreation KyxFireSimulator", -1}}, 1},
    {63001, false, {{2, u"Create a liquid simulator", u"StartObjectCreation KyxLiquidSimulator", -1}}, 1},
    {63002, false, {{4, u"Create a fire/smoke source", u"StartObjectCreation KYXSource", -1}}, 1},
    {63003, false, {{3, u"Create a liquid source", u"StartObjectCreation LiquidSrc", -1}}, 1},
    {63004, false, {{5, u"Create a particle shader", u"StartObjectCreation KYXFoam", -1}}, 1},
    {63005, false, {{6, u"Create an Active Bodies solver", u"StartObjectCreation ActiveBodySolver", -1}}, 1},
    {63006,
     true,
     {{13, u"Create a voxel tuner", u"StartObjectCreation VoxelTuner", -1},
      {14, u"Create a particle tuner", u"StartObjectCreation ParticleTuner", -1}},
     2},
    {63007,
     false,
     {{7, u"Create a plain force", u"StartObjectCreation PlainForce", -1},
      {8, u"Create a body force", u"StartObjectCreation BodyForce", -1},
      {9, u"Create a follow-path force", u"StartObjectCreation FollowPath", -1},
      {10, u"Create a wave force", u"StartObjectCreation WaveForce", -1},
      {11, u"Create a turbulence", u"StartObjectCreation KestrixTurb", -1}},
     5},
    {63008, false, {{12, u"Create a mapper", u"StartObjectCreation KestrixMapper", -1}}, 1},
    {63009, false, {{15, u"Create a PRT reader", u"StartObjectCreation PRTObject", -1}}, 1},
    {63010, true, {{16, u"Start the simulation", nullptr, -1}}, 1},
    {63012, false, {{18, u"Pause or resume the simulation", nullptr, -1}}, 1},
    {63011, false, {{17, u"Stop the simulation", nullptr, -1}}, 1},
    {63013, false, {{19, u"Delete the simulation cache files", nullptr, -1}}, 1},
    {63014, true, {{41, u"Property lister", nullptr, -1}}, 1},
    {63015, true, {{20, u"Quick setup: fire", nullptr, 0}}, 1},
    {63016, false, {{21, u"Quick setup: burning fuel with smoke", nullptr, 1}}, 1},
    {63017, false, {{22, u"Quick setup: explosion", nullptr, 2}}, 1},
    {63018, false, {{23, u"Quick setup: gasoline explosion", nullptr, 3}}, 1},
    {63019,
     false,
     {{25, u"Quick setup: large smoke", nullptr, 4}, {28, u"Quick setup: cold smoke", nullptr, 5}},
     2},
    {63020, false, {{24, u"Quick setup: cigarette smoke", nullptr, 6}}, 1},
    {63021, false, {{26, u"Quick setup: candle", nullptr, 7}}, 1},
    {63022, false, {{27, u"Quick setup: clouds", nullptr, 8}}, 1},
    {63023, true, {{29, u"Quick setup: tap water", nullptr, 9}}, 1},
    {63024, false, {{31, u"Quick setup: milk", nullptr, 10}}, 1},
    {63025, false, {{30, u"Quick setup: beer", nullptr, 11}}, 1},
    {63026, false, {{32, u"Quick setup: coffee", nullptr, 12}}, 1},
    {63027,
     false,
     {{34, u"Quick setup: honey", nullptr, 13}, {35, u"Quick setup: liquid chocolate", nullptr, 14}},
     2},
    {63028, false, {{33, u"Quick setup: blood splatter", nullptr, 15}}, 1},
    {63029, false, {{36, u"Quick setup: paints", nullptr, 16}}, 1},
    {63030, false, {{39, u"Quick setup: ink in water", nullptr, 17}}, 1},
    {63032, false, {{38, u"Quick setup: waterfall", nullptr, 18}}, 1},
    {63031, false, {{37, u"Quick setup: ocean", nullptr, 19}}, 1},
    {63033, true, {{40, u"Open the documentation", nullptr, -1}}, 1},
};

const ToolbarButton* toolbarButtonOf(int id) {
  for (const ToolbarButton& b : kToolbarButtons)
    if (b.id == id) return &b;
  return nullptr;
}

// The action a click runs now: a fly-off's current entry; null when that entry cannot be read or is not
// listed.
const ToolbarAction* currentToolbarAction(const ToolbarButton& button) {
  // A button with a single entry has no fly-off to ask, so its action is found even when the
  // toolbar cannot be reached.
  if (button.entryCount == 1) return &button.entries[0];
  const int entry = getFlyoffIndex(kestrixToolBarRecord().handler, button.id);
  return entry >= 0 && entry < button.entryCount ? &button.entries[entry] : nullptr;
}

void runToolbarScript(const std::u16string& script) {
  ExecuteMAXScriptScript(script.c_str(), 2, FALSE, nullptr);
}

// A node name inside $'...': quotes and backslashes escaped, so that any name reaches its node.
std::u16string quotedNodePath(INode* node) {
  // For example, the name it's becomes $'it\'s'. Without the backslash the quote would end the
  // path early and the rest of the name would be read as script.
  std::u16string out = u"$'";
  for (const char16_t* c = node->GetName(); c && *c; ++c) {
    if (*c == u'\'' || *c == u'\\') out.push_back(u'\\');
    out.push_back(*c);
  }
  return out + u"'";
}

// A missing component or synchronizer counts as 0, which the callers treat as not paused; a count
// above 0 means paused.
int simulationPauseCount(SimComponentMax* component) {
  return component && component->synchronizer ? component->synchronizer->pauseCount.load() : 0;
}

// While a simulation runs, the button can only resume it: a paused one gets A_ResumeSim, an
// unpaused one is left alone, and both cases answer 0. Otherwise a script is put together that
// chooses a simulator and starts it.
int startFromToolbar() {
  INode* running = SimComponentMax::runningNode;
  SimComponentMax* component = running ? getSimComponent(running) : nullptr;
  if (running && component) {
    if (simulationPauseCount(component) > 0) runToolbarScript(u"A_ResumeSim " + quotedNodePath(running));
    return 0;
  }
  KyxArray<INode*> nodes;
  collectSimulatorNodes(nodes);
  if (nodes.count == 0) return 1;
  std::u16string script;
  if (nodes.count == 1) {
    script = u"theSim = " + quotedNodePath(nodes[0]) + u"\n";
  } else {
    // With several candidates the person picks one. For nodes A and B the filter line reads: fn
    // sim_filt obj = (obj==$'A') or (obj==$'B'), so the selection dialog lists just the collected
    // simulators.
    script = u"fn sim_filt obj = ";
    for (int i = 0; i < nodes.count; ++i)
      script += (i > 0 ? u" or " : u"") + (u"(obj==" + quotedNodePath(nodes[i]) + u")");
    script += u"\n";
    script +=
        u"theSim = selectByName title:\"Select a Kestrix Simulator to Start\" buttonText:\"Simulate\" "
        u"filter:sim_filt showHidden:true single:true\n";
  }
  script += u"max modify mode\n";
  // A dialog closed without a choice leaves theSim undefined, and then nothing may be started.
  script += u"if(theSim!=undefined) do A_StartSim theSim\n";
  runToolbarScript(script);
  return 1;
}

// Acts as a toggle: a pause count of 0 sends A_PauseSim, a positive one A_ResumeSim. With no
// simulation running it does nothing, yet still reports the click as handled.
int pauseFromToolbar() {
  INode* running = SimComponentMax::runningNode;
  SimComponentMax* component = running ? getSimComponent(running) : nullptr;
  if (running && component)
    runToolbarScript((simulationPauseCount(component) <= 0 ? u"A_PauseSim " : u"A_ResumeSim ") +
                     quotedNodePath(running));
  return 1;
}

int stopFromToolbar() {
  INode* running = SimComponentMax::runningNode;
  if (!running || !getSimComponent(running)) return 1;
  runToolbarScript(u"A_StopSim " + quotedNodePath(running));
  return 0;
}

// Asks once for all collected simulators and then erases their files one by one. Nothing is
// touched before the answer is Yes.
int deleteCacheFromToolbar() {
  KyxArray<INode*> nodes;
  collectSimulatorNodes(nodes);
  if (nodes.count == 0) return 1;
  KyxString question("The cache files of the following simulators will be deleted. Are you sure?\n");
  for (int i = 0; i < nodes.count; ++i) {
    if (i > 0) question += ", ";
    question += nodes[i]->GetName();
  }
  if (showMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return 1;
  for (int i = 0; i < nodes.count; ++i) {
    // The node's object may sit beneath modifiers, so the search goes down to the base object,
    // which is the one asked for the frame data interface. A node lacking any link of this chain
    // is skipped and the others still go on.
    Object* object = nodes[i]->GetObjectRef();
    Object* base = object ? object->FindBaseObject() : nullptr;
    auto* frames =
        base ? static_cast<KestrixFrameDataInterface*>(base->GetInterface(KestrixIds::kFrameDataInterface))
             : nullptr;
    if (!frames) continue;
    const KyxString pattern = frames->getCachePath(102);
    KestrixEnum::EraseFiles erase;
    erase.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames);
    // The loaded frame's time is reset as well, because it would otherwise still name a frame
    // whose file has just been erased.
    if (RendComponentMaxGUI* rend = getRendComponent(nodes[i])) rend->loadedFrameTime = RendComponentMaxGUI::kNoTime;
  }
  return 1;
}

// Ids with a case of their own are dealt with first, since their table entries hold neither script
// nor quick setup. An id missing from the table answers 0; a fly-off whose entry cannot be read
// answers 1 without doing anything.
int toolbarCommand(int id) {
  switch (id) {
    case KestrixToolbarIds::kStart:
      return startFromToolbar();
    case KestrixToolbarIds::kPause:
      return pauseFromToolbar();
    case KestrixToolbarIds::kStop:
      return stopFromToolbar();
    case KestrixToolbarIds::kDeleteCache:
      return deleteCacheFromToolbar();
    case KestrixToolbarIds::kPropertyLister:
      getKyxPropertyLister().showWindow(KYXUtils::getGlobalThreadManager());
      return 1;
    case KestrixToolbarIds::kHelp:
      ShellExecuteW(nullptr, u"open", kToolbarHelpLink, nullptr, nullptr, SW_SHOWNORMAL);
      return 1;
    default:
      break;
  }
  const ToolbarButton* button = toolbarButtonOf(id);
  if (!button) return 0;
  const ToolbarAction* action = currentToolbarAction(*button);
  if (!action) return 1;
  if (action->script) {
    runToolbarScript(action->script);
  } else if (action->quickSetup >= 0) {
    QuickSetupsMax setups;
    setups.doQuickSetup(action->quickSetup, false);
  }
  return 1;
}

void setToolbarTooltip(NMHDR* header) {
  const ToolbarButton* button = toolbarButtonOf(static_cast<int>(header->idFrom));
  if (!button) return;
  const ToolbarAction* action = currentToolbarAction(*button);
  if (!action) return;
  // The pointer goes straight to the table's string literal, which lives as long as the module, so
  // it stays valid after this function returns. The cast is needed only because the field is not
  // const.
  reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = const_cast<LPWSTR>(action->tooltip);
}

}  // namespace

bool TBMsgHandler::winEvent(MSG* msg, long* result) {
  (void)result;
  return handleToolbarMessage(msg->message, msg->wParam, msg->lParam) != 0;
}

int handleToolbarMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    // The low 16 bits of WM_COMMAND's wParam hold the control id; the high ones carry a
    // notification code and must be masked off before the range test.
    const int id = static_cast<int>(wParam & 0xFFFF);
    if (id < KestrixToolbarIds::kFirst || id > KestrixToolbarIds::kLast) return 0;
    return toolbarCommand(id);
  }
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    // A tooltip request is answered by filling in the structure behind lParam, not through the
    // return value, which stays 0 for WM_NOTIFY.
    if (header && static_cast<int>(header->code) == TTN_GETDISPINFOW) setToolbarTooltip(header);
    return 0;
  }
  return 0;
}

int getFlyoffIndex(MaxSDK::QmaxDockingWinHostDelegate* handler, int buttonId) {
  ICustToolbar* toolbar = handler ? MaxSDK::QmaxMainWindow::getICustToolbar(handler->toolbar()) : nullptr;
  if (!toolbar) return -1;
  ICustButton* button = toolbar->GetICustButton(buttonId);
  // Read before the releases below, which give back both interfaces obtained here.
  const int entry = button ? button->GetCurFlyOff() : -1;
  ReleaseICustButton(button);
  ReleaseICustToolbar(toolbar);
  return entry;
}

// Adds the table's rows from first to last, each at the end of the toolbar. The sizes come from
// the host's frame manager, so the buttons match its current icon size.
void fillToolbar(ICustToolbar* toolbar) {
  if (!toolbar) return;
  ICUIFrameMgr* frames = GetCUIFrameMgr();
  const int image = frames->GetImageSize(0);
  const int width = frames->GetButtonWidth(0);
  const int height = frames->GetButtonHeight(0);
  for (const ToolbarButton& b : kToolbarButtons) {
    if (b.separatorBefore) {
      ToolSeparatorItem separator(8, 16);
      toolbar->AddTool(separator, -1);
    }
    // The host keeps the icon objects for as long as the toolbar shows them.
    auto* icon = new MaxBmpFileIcon(kToolbarIconSet, b.entries[0].icon);
    ToolButtonItem item(CTB_PUSHBUTTON, icon, image, image, width, height, b.id, 0, nullptr);
    toolbar->AddTool(item, -1);
    if (b.entryCount < 2) continue;
    FlyOffData flyOff[5];
    for (int i = 0; i < b.entryCount; ++i) {
      // Entry 0 reuses the icon object already given to the button; only the further entries get
      // new ones.
      flyOff[i] = {-1, -1, -1, 1, i == 0 ? icon : new MaxBmpFileIcon(kToolbarIconSet, b.entries[i].icon), nullptr};
      flyOff[i].pInIcon = flyOff[i].pIcon;
    }
    // The button can be fetched by id only after AddTool has placed it, so the fly-off has to be
    // attached in this second step.
    if (ICustButton* button = toolbar->GetICustButton(b.id)) {
      button->SetFlyOff(b.entryCount, flyOff, GetFlyOffTime(), 0, FLY_DOWN, 1);
      ReleaseICustButton(button);
    }
  }
  ToolButtonItem transient(CTB_PUSHBUTTON, nullptr, image, image, width, height, KestrixToolbarIds::kTransient, 0,
                           nullptr);
  toolbar->AddTool(transient, -1);
  toolbar->DeleteItemByID(KestrixToolbarIds::kTransient);
}

void createToolbar(KestrixToolBarRecord* record) {
  if (!record || record->toolbar) return;
  MaxSDK::QmaxMainWindow* mainWindow = GetQmaxMainWindow();
  const QString name = QString::fromLatin1("RedodarEV Toolbar");
  auto* toolbar = new MaxSDK::QmaxToolBar(name, name, mainWindow);
  // Stored at once, so that another call with the same record returns at the test above and does
  // not build a second toolbar.
  record->toolbar = toolbar;
  auto* host = new MaxSDK::QmaxDockingWinHost(toolbar, 0);
  toolbar->setWidget(host);
  // The custom toolbar becomes a child of the docking host's native window, so the host must exist
  // before this call.
  HWND window = CreateWindowExW(0, CUSTTOOLBARWINDOWCLASS, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 300, 100,
                                host->winId(), nullptr, pluginInstance(), nullptr);
  ICustToolbar* custom = window ? GetICustToolbar(window) : nullptr;
  if (!custom) return;
  fillToolbar(custom);
  // The handler wraps the delegate the toolbar already has, so docking goes on working while
  // winEvent sees the messages first.
  record->handler = new TBMsgHandler(GetCustToolbarDockingDelegate(window));
  host->setHostDelegate(record->handler);
  host->setHostedWindow(window);
  ReleaseICustToolbar(custom);
  mainWindow->addToolBar(Qt::TopToolBarArea, toolbar);
  // The main window has to own the toolbar before it can float it, hence the docking at the top
  // just before.
  mainWindow->makeToolBarFloating(toolbar, QPoint{225, 225});
  toolbar->show();
}

// The array is emptied first, so earlier contents do not mix with the result.
void collectSimulatorNodes(KyxArray<INode*>& nodes) {
  nodes.setSize(0);
  Interface* ip = GetCOREInterface();
  // A selected simulator counts even if it is hidden; visibility matters only in the scene search
  // below.
  for (int i = 0; i < ip->GetSelNodeCount(); ++i)
    if (INode* n = ip->GetSelNode(i); n && getSimComponent(n)) nodes.append(n);
  if (nodes.count > 0) return;
  INodeTab scene;
  getSceneNodes(scene);
  for (INode* n : scene)
    if (getSimComponent(n) && !n->IsHidden()) nodes.append(n);
  // Exactly one visible simulator settles the choice. With one visible and one hidden, the visible
  // one is taken; with two visible and one hidden, the list is rebuilt and holds all three.
  if (nodes.count == 1) return;
  nodes.setSize(0);
  for (INode* n : scene)
    if (getSimComponent(n)) nodes.append(n);
}
