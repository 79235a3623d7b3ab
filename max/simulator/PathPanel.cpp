/*
 * Runs the cache path controls of a simulator's input, output and resimulation rollouts. Button
 * presses reach DlgProc, which opens the path menu; its commands browse for a file, delete caches,
 * reset the path or show the file name of the current frame. The four paths share one number
 * throughout: bit 0 means input and bit 1 means resimulation, so 0 is the output, 1 the input, 2
 * the resimulation output and 3 its input. The render input path is kept in the render parameters
 * and the other three in the simulation component, and browseCachePath also updates what depends
 * on an input path. The windows showing file names belong to the panel and are hidden, not
 * destroyed, when closed.
 */
#include "max/simulator/PathPanel.h"

#include <climits>

#include "cache/CacheIO.h"
#include "cache/CachePathText.h"
#include "cache/CacheSequenceSearch.h"
#include "gui/win32/CacheFileFilter.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/PlaybackExportControls.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimRolloutControls.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/Shell.h"

using KYXUtils::KyxString;
using namespace SimRolloutControls;

namespace {

constexpr int kPathChars = 260;
constexpr int kFilterChars = 512;

constexpr const char16_t* kResimHelpFire = u"https://docs.tavix.com/kestrix/fire-smoke/resimulation";
constexpr const char16_t* kResimHelpLiquid = u"https://docs.tavix.com/kestrix/liquid/resimulation";
// By path kind: output and input of fire/smoke, of liquids, and the resimulation paths.
constexpr const char16_t* kPathHelp[5] = {
    u"https://docs.tavix.com/kestrix/fire-smoke/output", u"https://docs.tavix.com/kestrix/fire-smoke/input",
    u"https://docs.tavix.com/kestrix/liquid/output", u"https://docs.tavix.com/kestrix/liquid/input",
    u"https://docs.tavix.com/kestrix/resimulation"};

using namespace CachePathMenu;

void openPage(const char16_t* page) {
  ShellExecuteW(nullptr, u"open", page, nullptr, nullptr, SW_SHOWNORMAL);
}

// Goes from the rollout to the owner of its block, and gives null when there is no map, no block
// or an owner of another type.
BaseSimObjMax* simulatorOfMap(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  return pb ? dynamic_cast<BaseSimObjMax*>(pb->GetOwner()) : nullptr;
}

}  // namespace

ViewPathDialog::ViewPathDialog(HWND parent, const char* label) {
  // The host offers no colour manager here, so the window takes the system's window colour.
  brush = GetSysColorBrush(COLOR_WINDOW);
  create(800, 63, u"Tavix Kestrix", parent, WS_CAPTION, WS_EX_TOOLWINDOW, brush);
  // A negative height asks for the height of the characters themselves, without the internal
  // leading of the font.
  font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Tahoma");
  RECT client{};
  GetClientRect(hwnd, &client);
  // Leaves a margin of 10 on both sides, matching the x position of 10 used for the label and the
  // path.
  const int width = client.right - client.left - 20;
  KyxString text(label ? label : "");
  labelControl = CreateWindowExW(0, WC_STATICW, text.getWide(), WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 5, width,
                                 16, hwnd, nullptr, nullptr, nullptr);
  // A read-only edit control rather than a static text, so a long path can be scrolled, selected
  // and copied.
  pathControl = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 10,
                                25, width, 16, hwnd, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control's id. IDOK makes a press arrive in
  // onCommand as the case that hides the window.
  HWND ok = CreateWindowExW(0, WC_BUTTONW, u"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON,
                            (client.right - client.left - 70) / 2, 45, 70, 16, hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), nullptr, nullptr);
  for (HWND control : {labelControl, pathControl, ok})
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

ViewPathDialog::~ViewPathDialog() {
  // Only the font was created here. The brush is a system colour brush, which belongs to Windows
  // and must not be deleted.
  if (font) DeleteObject(font);
}

HBRUSH ViewPathDialog::onCtlColorStatic(HWND control, HDC dc) {
  (void)control, (void)dc;
  // Without the host's colour manager the controls keep their own colours.
  return nullptr;
}

void ViewPathDialog::onCommand(int id) {
  // Hidden only, because PathPanel keeps the pointer and shows the same window again.
  if (id == IDOK) ShowWindow(hwnd, SW_HIDE);
}

void ViewPathDialog::onKeyDown(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (wParam == VK_ESCAPE) ShowWindow(hwnd, SW_HIDE);
}

int ViewPathDialog::onPreFilter(UINT* message, WPARAM* wParam, LPARAM* lParam) {
  (void)lParam;
  // Typing goes to the window, not to the host's shortcuts, while it is active.
  if (*message == WM_ACTIVATE) {
    // The low word holds the state, and activation by keyboard or by mouse both differ from
    // WA_INACTIVE. The shortcuts must come back on deactivation, or the host would be left without
    // them.
    if (LOWORD(*wParam) != WA_INACTIVE)
      GetCOREInterface()->DisableAccelerators();
    else
      GetCOREInterface()->EnableAccelerators();
  }
  return 0;
}

void ViewPathDialog::updatePathView(KestrixFrameDataInterface* frameData, TimeValue t, int flags) {
  // A hidden window is not kept up to date, so whoever shows it has to call this afterwards.
  if (!hwnd || !IsWindowVisible(hwnd) || !frameData) return;
  KyxString name = getCacheFileNameForTime(frameData, t, flags);
  WCHAR shown[kPathChars + 1] = {};
  GetWindowTextW(pathControl, shown, kPathChars + 1);
  // Setting the text again would drop the person's selection and scroll position, so an unchanged
  // name is left alone.
  if (KyxString(shown) == name.c_str()) return;
  SetWindowTextW(pathControl, name.getWide());
  // Puts the caret behind the last character so that the end of a long path, where the file name
  // is, scrolls into view.
  const int end = GetWindowTextLengthW(pathControl);
  SendMessageW(pathControl, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
}

KyxString getCacheFileNameForTime(KestrixFrameDataInterface* frameData, TimeValue t, int flags) {
  if (!frameData) return KyxString();
  // The time is first mapped to a cache frame, which need not be the scene's frame. INT_MIN is the
  // answer for no usable cache, and a readable note is then returned in place of a path.
  const int frame = frameData->getCacheFrame(static_cast<double>(t), true);
  if (frame == INT_MIN)
    return KyxString("[No cache will be loaded for this time because 'Load Nearest If Missing' is Off]");
  // The two low bits of flags are the path kind.
  return KYXUtils::expandFramePattern(frameData->getCachePath(flags & 3).c_str(), frame);
}

PathPanel::PathPanel(bool fireSmoke) : fireSmoke(fireSmoke ? 1 : 0) {}

PathPanel::~PathPanel() {
  // The panel owns these windows; a kind that was never shown is still null, which delete accepts.
  for (ViewPathDialog*& view : pathViews) {
    delete view;
    view = nullptr;
  }
}

ViewPathDialog* PathPanel::pathView(int kind, HWND parent) {
  if (kind < 0 || kind > 3) return nullptr;
  static const char* const labels[4] = {
      "Output file of the current frame:", "Input file of the current frame:",
      "Resimulation output file of the current frame:", "Resimulation input file of the current frame:"};
  // Made on the first request and reused after that, so the parent matters only the first time a
  // kind is asked for.
  if (!pathViews[kind]) pathViews[kind] = new ViewPathDialog(parent, labels[kind]);
  return pathViews[kind];
}

// Sorts messages by the rollout they come from. Every path returns 0.
INT_PTR PathPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)t, (void)lParam;
  if (!map) return 0;
  const MapID id = map->GetMapID();
  BaseSimObjMax* object = simulatorOfMap(map);
  SimComponentMax* sim = object ? object->simComp() : nullptr;
  // False also when the map has no simulator, which keeps the particle export controls below from
  // being touched.
  const bool liquid = sim && sim->isLiquid();
  if (msg == WM_INITDIALOG) {
    if (id == kInputMap) updatePlaybackControls(map);
    if (id == kOutputMap && liquid) fillParticleSystemList(map);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  const int control = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (id == kInputMap) {
    showCachePathMenu(this, map, hWnd, control, true, false);
  } else if (id == kOutputMap) {
    showCachePathMenu(this, map, hWnd, control, false, false);
    // The controls that follow set what is exported for a liquid's particle systems; other
    // simulators stop after the path menu.
    if (!liquid) return 0;
    switch (control) {
      case IDC_PRT_SYSTEMS:
        if (code == CBN_SELCHANGE) showParticleExportMask(map);
        break;
      case IDC_PRT_EXPORT:
        toggleParticleExportBit(map, ParticleExportBits::kExport);
        // Export is the one bit after which the mask is shown again; the other toggles leave the
        // controls as they are.
        showParticleExportMask(map);
        break;
      case IDC_PRT_VELOCITY:
        toggleParticleExportBit(map, ParticleExportBits::kVelocity);
        break;
      case IDC_PRT_SIZE:
        toggleParticleExportBit(map, ParticleExportBits::kSize);
        break;
      case IDC_PRT_AGE:
        toggleParticleExportBit(map, ParticleExportBits::kAge);
        break;
      case IDC_PRT_COLOR:
        toggleParticleExportBit(map, ParticleExportBits::kColor);
        break;
      case IDC_PRT_ID:
        toggleParticleExportBit(map, ParticleExportBits::kId);
        break;
      case IDC_PRT_VISCOSITY:
        toggleParticleExportBit(map, ParticleExportBits::kViscosity);
        break;
      default:
        break;
    }
  } else if (id == kResimMap) {
    // One rollout holds both resimulation buttons, so the pressed one decides the direction, and
    // it is remembered for later messages. Other controls pass through showCachePathMenu without
    // effect.
    if (control == IDC_RESIM_INPATH_BUTTON) resimIsInput = 1;
    if (control == IDC_RESIM_OUTPATH_BUTTON) resimIsInput = 0;
    showCachePathMenu(this, map, hWnd, control, resimIsInput != 0, true);
    if (control == IDC_RESIM_HELP) openPage(fireSmoke ? kResimHelpFire : kResimHelpLiquid);
  }
  return 0;
}

// Lets the person choose a cache file, starting in the folder of the node's present path. On entry
// formats is the set of formats to offer. On return it is the single format of the chosen filter,
// but only if the name came back without an extension; otherwise it is unchanged. When cancelled,
// chosen is empty and the result is false.
bool browseCacheFile(INode* node, bool isInput, bool isResim, KyxString& chosen, int& formats, HWND owner) {
  WCHAR filter[kFilterChars] = {};
  KYXUtils::KyxArray<int> formatIds;
  // Filter indices count from 1; entry 0 stands for none.
  formatIds.append(0);
  int offered = formats;
  KYXUtils::buildCacheFormatFilter(offered, formatIds, filter, kFilterChars);

  WCHAR file[kPathChars] = {};
  KyxString folder;
  if (node) {
    KyxString name(node->GetName());
    const KyxString path = expandCachePath(node, name.c_str(), isInput, isResim, nullptr, true);
    folder = KYXUtils::splitPath(path.c_str(), nullptr, true);
    // A folder that does not exist yet is dropped, and the dialog then picks its own starting
    // folder.
    if (folder.length() == 0 || !isDirectory(folder.c_str())) folder = KyxString();
  }

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrInitialDir = folder.length() > 0 ? folder.getWide() : nullptr;
  // There is no overwrite prompt because the chosen name only becomes a stored path; nothing is
  // written to the file here.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  const BOOL ok = isInput ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  chosen = ok ? KyxString(file) : KyxString();
  if (!ok) return false;
  // The dialog leaves the index of the chosen filter in nFilterIndex. The ids were collected with
  // a placeholder at 0, so it can be used directly once it is known to be in range.
  if (KYXUtils::getFileExtension(chosen.c_str()).length() == 0 && ofn.nFilterIndex < DWORD(formatIds.count))
    formats = formatIds[static_cast<int>(ofn.nFilterIndex)];
  return true;
}

// Asks for a file, turns it into a sequence path, stores it under the given kind and redraws the
// component that holds it. For the render input it may also offer a preset, and for both inputs it
// refreshes the channel mapping. False when the kind is out of range, the dialog is cancelled or
// the component needed is missing.
bool BaseSimObjMax::browseCachePath(int kind, int formatSet) {
  if (kind < 0 || kind > 3) return false;
  INode* node = getFirstNodeOf(this);
  KestrixRendDataInterface* rend = rendComp();
  SimComponentMax* sim = simComp();
  if (!rend) return false;
  const bool isInput = kind & 1, isResim = kind & 2;
  KyxString chosen;
  int format = formatSet;
  if (!browseCacheFile(node, isInput, isResim, chosen, format, GetCOREInterface()->GetMAXHWnd()))
    return false;

  const KyxString ext = KYXUtils::getFileExtension(chosen.c_str());
  // An input, or an output with one of these extensions, is taken as one frame of a sequence, from
  // which the path is derived. Other outputs get their frame pattern and extension below.
  const bool sequence = isInput || ext == "ekv" || ext == "vdb";
  KyxString path;
  if (sequence) {
    path = findSequenceFramePath(chosen.c_str());
  } else {
    const char* own = format == KYXUtils::kCacheFormatField3D   ? "f3d"
                      : format == KYXUtils::kCacheFormatOpenVDB ? "vdb"
                                                                : "ekv";
    // With the OpenVDB filter, "smoke" becomes "smoke_####.vdb", while "smoke_####" already has
    // its pattern and becomes "smoke_####.vdb" too.
    path = chosen + (KYXUtils::hasFramePattern(chosen.c_str()) ? "." : "_####.") + own;
  }

  // Indexed by the path kind, so the order must stay output, input, resimulation output,
  // resimulation input.
  static const char* const stored[4] = {"simoutput", "inpathraw", "resim_outpath", "resim_inpath"};
  KestrixParams* holder = kind == 1 ? (rend ? rend->getParams() : nullptr) : static_cast<KestrixParams*>(sim);
  // Past this test sim is known to be non-null for the three kinds it holds, which the redraw
  // below relies on.
  if (!holder) return false;
  holder->setString(stored[kind], 0, path.c_str(), 0);
  if (kind == 1)
    rend->redrawRollouts(false);
  else
    sim->redrawRollouts(false);

  // Presets concern rendering, so only the render input asks, and a parameter lets the person
  // switch the question off.
  if (kind == 1 && !rend->getParams()->getInt("inDontOfferPresets", 0, 0)) {
    const KyxString inputExt = KYXUtils::getFileExtension(path.c_str());
    // Indices of the built-in render presets for caches of other programs.
    constexpr int kFumeFXImport = 2;
    int preset = -1;
    if (inputExt == "f3d") {
      if (showMessageBox("Would you like to load the Render Preset for FumeFX Field3D files?",
                         MB_YESNO | MB_ICONQUESTION) == IDYES)
        preset = kFumeFXImport;
    } else if (inputExt == "vdb") {
      const int answer = showMessageBox(
          "Would you like to load a Render Preset for OpenVDB? Please choose between FumeFX Fire/Smoke,\n"
          "Houdini Fire/Smoke, Houdini Liquid, or Maya Fluids.",
          kMessageBoxCustomButtons | MB_ICONQUESTION, nullptr, nullptr, nullptr, -1, IDYES, u"FumeFX",
          u"Houdini Fire/Smoke", u"Houdini Liquid", u"Maya Fluids", u"None");
      // FumeFX, Houdini fire/smoke, Houdini liquid and Maya Fluids follow each other in the table.
      const int index = answer - kMessageBoxFirstCustomButton;
      // The buttons count up from the first custom one. Houdini Liquid gives index 2 and so preset
      // 4; None gives index 4, falls outside the range and leaves preset at -1.
      if (index >= 0 && index < 4) preset = kFumeFXImport + index;
    }
    if (preset >= 0) rend->renderPresetTable().applyPreset(0, preset, rend->getParams());
  }

  if (isInput) {
    // Channel names depend on the file, so the mapping is read again for each new input path. The
    // resimulation input has a mapping of its own in the simulation component; the render input's
    // is in the render parameters.
    const KyxString mapping = CacheIO::getChannelMapping(path.c_str());
    if (kind == 3 && sim)
      sim->setString("usrchmapresim", 0, mapping.c_str(), 0);
    else
      rend->getParams()->setString("usrchmap", 0, mapping.c_str(), 0);
  }
  return true;
}

// Shows the menu under a path button and carries out the chosen command. It can be called for any
// control of the rollout, since ids other than the three path buttons return at once.
void showCachePathMenu(PathPanel* panel, IParamMap2* map, HWND window, int buttonId, bool isInput,
                       bool isResim) {
  if (buttonId != IDC_PATH_BUTTON && buttonId != IDC_RESIM_INPATH_BUTTON &&
      buttonId != IDC_RESIM_OUTPATH_BUTTON)
    return;
  BaseSimObjMax* object = simulatorOfMap(map);
  if (!object) return;
  // Builds the path kind: a resimulation input gives 2 + 1 = 3, a plain output 0.
  const int kind = (isResim ? 2 : 0) + (isInput ? 1 : 0);
  KestrixRendDataInterface* rend = object->rendComp();
  SimComponentMax* sim = object->simComp();
  KestrixParams* holder = kind == 1 ? (rend ? rend->getParams() : nullptr) : static_cast<KestrixParams*>(sim);

  HMENU menu = createNoCheckPopupMenu();
  AppendMenuW(menu, MF_STRING, kBrowse, u"Browse...");
  // Input caches may come from elsewhere, so deleting is offered for output paths only.
  if (!isInput) AppendMenuW(menu, MF_STRING, kDelete, u"Delete cache files");
  AppendMenuW(menu, MF_STRING, kReset, u"Reset to default");
  AppendMenuW(menu, MF_STRING, kShowNames, u"Show file names...");
  // Offered when the stored input path has any extension but "ekv", including none at all. The
  // holder is tested first because the component may be absent.
  if (isInput && holder &&
      !(KYXUtils::getFileExtension(holder->getString(cachePathParam(isInput, isResim), 0, 0).c_str()) ==
        "ekv"))
    AppendMenuW(menu, MF_STRING, kChannelMapping, u"Channel mapping of foreign caches...");
  AppendMenuW(menu, MF_STRING, kHelp, u"Help");
  const UINT command = chooseFromMenuBelow(menu, GetDlgItem(window, buttonId), window, true);

  INode* node = getFirstNodeOf(object);
  switch (command) {
    case kBrowse:
      object->browseCachePath(kind, isInput ? 7 : 5);
      break;
    case kDelete: {
      KyxString name(node ? node->GetName() : u"");
      // Expanded before the question, so the person sees the real path, and the same text is then
      // used to find the files to erase.
      const KyxString path = expandCachePath(node, name.c_str(), isInput, isResim, nullptr, true);
      const KyxString question = KyxString(isResim ? "Resimulation output path:\n" : "Output path:\n") +
                                 path + "\n\nDo you want to delete the cache files of this path?";
      if (showMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
        KestrixEnum::EraseFiles erase;
        erase.enumerate(path.c_str(), KestrixEnum::EnumFiles::kExactNames);
        // The frame held in memory may come from the files just erased, so it must not count as
        // loaded any longer.
        if (rend) rend->forgetLoadedFrame();
      }
      break;
    }
    case kReset:
      object->resetCachePath(kind);
      // The rollout is redrawn because the path changed behind its controls.
      map->Invalidate();
      break;
    case kShowNames:
      // Without a panel there is no owner for the window, and the command does nothing.
      if (ViewPathDialog* view = panel ? panel->pathView(kind, window) : nullptr) {
        ShowWindow(view->hwnd, SW_SHOW);
        SetFocus(view->hwnd);
        // Comes after ShowWindow because updatePathView ignores a hidden window. The simulator
        // itself serves as the source of the frame data.
        view->updatePathView(object, GetCOREInterface()->GetTime(), kind);
      }
      break;
    case kChannelMapping:
      if (rend) rend->showChannelMapping(window);
      break;
    case kHelp:
      // Entry 4 serves both resimulation paths. Otherwise a liquid adds 2 and an input adds 1, so
      // a liquid's input opens page 3.
      openPage(isResim ? kPathHelp[4]
                       : kPathHelp[(object->kind() == BaseSimObjMax::kLiquid ? 2 : 0) + isInput]);
      break;
    default:
      break;
  }
}
