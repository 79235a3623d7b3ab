/*
 * Writes one particle system of the simulator's cache as a PRT file per frame, started from a
 * modal dialog or from a script call. Both entries take the first selected node, make its
 * component the shared target and end in exportParticleSequence, which moves the host through the
 * frames, loads each one and passes the system to the PRT writer under a path expanded from a
 * template. The dialog keeps its systems, channel masks and list rows in arrays shared by its
 * handlers and refilled when it opens, so the target must be set before the dialog starts.
 */
#include "max/viewport/ParticleExport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache/CacheFile.h"
#include "cache/CacheSequenceSearch.h"
#include "cache/PrtIO.h"
#include "gui/win32/KestrixProgressWnd.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxDlgCtor.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/KyxScriptErrMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"
#include "platform/win32/Shell.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

// Frames from this number on count as failed without the writer being called; at INT_MAX the
// outcome of each lower frame is left to the writer.
int particleExportFailFrame = INT_MAX;

namespace ParticleExportDialog {

namespace {

// With no target the cache pattern is empty and exportParticleSequence returns 0.
RendComponentMaxGUI* exportTarget = nullptr;
// Names and masks share one index, which is also the row in the system combo, so the three must be
// filled together and in the same order.
KyxArray<KyxString> exportSystemNames;
KyxArray<int32_t> exportSystemMasks;
// The channel id behind each row of the channel list, needed because ids the system lacks leave no
// gap in the list.
KyxArray<int32_t> exportListRows;
// Keeps a second click on Export from starting another run while the first is still stepping
// through frames.
bool exportBusy = false;
ProgressWindowHolder exportProgress;

// The particle channels PRT files take: position, velocity, size, age, colour, id, viscosity.
constexpr uint32_t kExportableChannels = 0x2041F;
constexpr int kExportCacheKind = 100;
constexpr const char16_t* kExportHelpPage = u"https://docs.tavix.com/kestrix/particles/export-prt";
constexpr DWORD kExportDialogStyle = 0x80C00808;  // popup, caption, centred, fixed system font

// The channel's name as the writer stores it, so that the list shows what the files will hold.
KyxString exportChannelName(int id) {
  PrtIO::PRTChannelDefinition definition{};
  PrtIO::getPRTChannelDefinition(definition, id);
  return KyxString(definition.name);
}

// Text beyond 1023 characters is cut off, as the buffer also holds the terminating null.
KyxString dialogItemText(HWND dialog, int id) {
  WCHAR text[1024] = {};
  GetDlgItemTextW(dialog, id, text, 1024);
  return KyxString(text);
}

// Gives -1 both when the combo has no selection and when its row has no entry in the names, so
// callers need one test before they index the arrays.
int selectedSystem(HWND dialog) {
  const int i = int(SendMessageW(GetDlgItem(dialog, kSystemCombo), CB_GETCURSEL, 0, 0));
  return i >= 0 && i < exportSystemNames.count ? i : -1;
}

void fillChannelList(HWND dialog) {
  HWND list = GetDlgItem(dialog, kChannelList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  // The rows are emptied before the early return, so that without a system no old row can be taken
  // for a channel.
  exportListRows.setSize(0);
  const int system = selectedSystem(dialog);
  if (system < 0) return;
  const uint32_t mask = uint32_t(exportSystemMasks[system]);
  // Bit 17 is the highest one in the exportable mask. A system mask with bits 0, 1, 10 and 11
  // gives three rows with the ids 0, 1 and 10, since bit 11 is not exportable.
  for (int id = 0; id <= 17; ++id) {
    if (!(mask & kExportableChannels & (1u << id))) continue;
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(exportChannelName(id).getWide()));
    exportListRows.append(id);
  }
  // Index -1 addresses the whole list, so all channels start selected.
  SendMessageW(list, LB_SETSEL, TRUE, -1);
}

// The frame spinners are the host's custom controls, which a dialog template of ours cannot name: they are
// made beside their edit fields when the dialog starts, and linked to them.
void makeFrameSpinners(HWND dialog) {
  const struct {
    int spinner, edit, value;
  } frames[2] = {{kFirstFrameSpinner, kFirstFrameEdit, 0}, {kLastFrameSpinner, kLastFrameEdit, 100}};
  for (const auto& f : frames) {
    HWND window = GetDlgItem(dialog, f.spinner);
    // An existing spinner is kept, and only a missing one is created, so calling this again adds
    // no second control.
    if (!window) {
      RECT edit{};
      GetWindowRect(GetDlgItem(dialog, f.edit), &edit);
      POINT corner{edit.right, edit.top};
      // The edit's rectangle is in screen coordinates, but a child window is placed in its
      // parent's client coordinates.
      ScreenToClient(dialog, &corner);
      window = CreateWindowExW(0, SPINNERWINDOWCLASS, u"", WS_CHILD | WS_VISIBLE, corner.x, corner.y, 10,
                               edit.bottom - edit.top, dialog, reinterpret_cast<HMENU>(intptr_t(f.spinner)),
                               nullptr, nullptr);
    }
    ISpinnerControl* spinner = GetISpinner(window);
    if (!spinner) continue;
    spinner->SetLimits(-100000, 100000, FALSE);
    spinner->LinkToEdit(GetDlgItem(dialog, f.edit), EDITTYPE_INT);
    spinner->SetValue(f.value, FALSE);
    ReleaseISpinner(spinner);
  }
}

// A ticked timeline box locks the frame field beside it, because runExport then ignores that
// field's value.
void enableFrameFields(HWND dialog) {
  const struct {
    int spinner, box;
  } frames[2] = {{kFirstFrameSpinner, kFirstFromTimeline}, {kLastFrameSpinner, kLastFromTimeline}};
  for (const auto& f : frames) {
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, f.spinner));
    if (!spinner) continue;
    // Disabling the spinner disables its edit field with it.
    spinner->Enable(SendMessageW(GetDlgItem(dialog, f.box), BM_GETCHECK, 0, 0) != BST_CHECKED);
    ReleaseISpinner(spinner);
  }
}

// A spinner that could not be obtained reads as frame 0.
int spinnerFrame(HWND dialog, int id) {
  ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, id));
  if (!spinner) return 0;
  const int frame = spinner->GetIVal();
  ReleaseISpinner(spinner);
  return frame;
}

// The result stays empty without a target or an owner; callers test its length before searching
// the cache.
KyxString exportCachePattern() {
  KyxString pattern;
  if (exportTarget && exportTarget->owner) pattern = exportTarget->owner->getCachePath(kExportCacheKind);
  return pattern;
}

// The order matters: the spinners must exist before they are enabled or disabled, and the systems
// must be in the arrays with one selected in the combo before the channel list and the path
// preview are filled from that selection.
void setUpDialog(HWND dialog) {
  // These arrays outlive the dialog, so what an earlier opening left in them has to go first.
  exportSystemNames.setSize(0);
  exportSystemMasks.setSize(0);
  exportListRows.setSize(0);
  HWND combo = GetDlgItem(dialog, kSystemCombo);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  SendMessageW(GetDlgItem(dialog, kChannelList), LB_RESETCONTENT, 0, 0);
  // Setting a check by message sends no click notification, which is why enableFrameFields is
  // called explicitly further down.
  SendMessageW(GetDlgItem(dialog, kFirstFromTimeline), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(GetDlgItem(dialog, kLastFromTimeline), BM_SETCHECK, BST_CHECKED, 0);
  makeFrameSpinners(dialog);
  enableFrameFields(dialog);
  const KyxString pattern = exportCachePattern();
  if (pattern.length() > 0) {
    KestrixEnum::CacheChannelsSearch search("");
    search.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames);
    for (int i = 0; i < search.systems.count; ++i) {
      exportSystemNames.append(search.systems[i].name);
      exportSystemMasks.append(search.systems[i].channelMask);
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(search.systems[i].name.getWide()));
    }
  }
  if (exportSystemNames.count > 0) SendMessageW(combo, CB_SETCURSEL, 0, 0);
  SetDlgItemTextW(dialog, kPatternEdit, KyxString(kDefaultPattern).getWide());
  // Without a system in the cache there is nothing to export, and the button stays disabled.
  EnableWindow(GetDlgItem(dialog, kExportButton), exportSystemNames.count > 0);
  fillChannelList(dialog);
  updateExportPathPreview(dialog);
}

// Opens the file dialog in the folder the current template leads to, and turns the chosen file
// name back into a template. Cancelling leaves the template as it was.
void browseForPattern(HWND dialog) {
  KyxString folder;
  const int system = selectedSystem(dialog);
  if (system >= 0) {
    // The macros have to be expanded to get a real folder; the frame field may stay, as only the
    // part before the last slash is used.
    const KyxString expanded = expandParticleExportPath(dialogItemText(dialog, kPatternEdit).c_str(),
                                                        exportSystemNames[system].c_str(), 0, false);
    const std::string path = expanded.c_str();
    const size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) folder = KyxString(path.substr(0, slash).c_str());
  }
  WCHAR name[260] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  // Label and mask are separated by nulls, and the literal's own terminator supplies the second
  // null that must end the list.
  ofn.lpstrFilter = u"Krakatoa (*.prt)\0*.prt\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = folder.length() > 0 ? folder.getWide() : nullptr;
  if (!GetSaveFileNameW(&ofn)) return;
  SetDlgItemTextW(dialog, kPatternEdit, particleExportPatternOfFile(KyxString(name).c_str()).getWide());
  updateExportPathPreview(dialog);
}

// Works out the frame range and the chosen channels from the dialog's controls and runs the
// export, at most one at a time.
void runExport(HWND dialog) {
  if (exportBusy) return;
  exportBusy = true;
  Interface* ip = GetCOREInterface();
  const Interval range = ip->GetAnimRange();
  const int ticksPerFrame = GetTicksPerFrame();
  // The animation range is in ticks: at 160 ticks per frame, 0 to 16000 becomes frames 0 to 100.
  int timelineStart = range.Start() / ticksPerFrame;
  int timelineEnd = range.End() / ticksPerFrame;
  bool cacheEmpty = true;
  const KyxString pattern = exportCachePattern();
  if (pattern.length() > 0) {
    KestrixEnum::MinMaxFrameSearch search;
    search.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames);
    // A minimum above the maximum is taken to mean that no cache frame was found.
    if (search.minFrame <= search.maxFrame) {
      cacheEmpty = false;
      // The timeline is cut to the cached frames: a timeline of 0 to 100 with a cache of 20 to 150
      // gives 20 to 100.
      timelineStart = std::max(timelineStart, int(search.minFrame));
      timelineEnd = std::min(timelineEnd, int(search.maxFrame));
    }
  }
  const bool firstFromTimeline =
      SendMessageW(GetDlgItem(dialog, kFirstFromTimeline), BM_GETCHECK, 0, 0) == BST_CHECKED;
  const bool lastFromTimeline =
      SendMessageW(GetDlgItem(dialog, kLastFromTimeline), BM_GETCHECK, 0, 0) == BST_CHECKED;
  // Each end is chosen on its own, so one may come from the timeline and the other from its
  // spinner.
  int first = firstFromTimeline ? timelineStart : spinnerFrame(dialog, kFirstFrameSpinner);
  int last = lastFromTimeline ? timelineEnd : spinnerFrame(dialog, kLastFrameSpinner);
  // Ends typed in reverse are exchanged, since the export loop only counts upwards.
  if (first > last) std::swap(first, last);
  const int system = selectedSystem(dialog);
  // With an empty cache the timeline could not be cut to real frames, so a range that relies on it
  // is not run; two typed ends still are.
  if (system >= 0 && !((firstFromTimeline || lastFromTimeline) && cacheEmpty)) {
    KyxArray<int32_t> channels;
    HWND list = GetDlgItem(dialog, kChannelList);
    // The list holds at most one row for each id from 0 to 17, so 18 places are enough. An error
    // comes back as a negative count, and the loop below then adds no channel.
    int rows[18] = {};
    const int selected = int(SendMessageW(list, LB_GETSELITEMS, 18, reinterpret_cast<LPARAM>(rows)));
    for (int i = 0; i < selected; ++i)
      if (rows[i] >= 0 && rows[i] < exportListRows.count) channels.append(exportListRows[rows[i]]);
    const auto started = std::chrono::steady_clock::now();
    const int written = exportParticleSequence(exportSystemNames[system].c_str(),
                                               dialogItemText(dialog, kPatternEdit).c_str(), first, last, channels);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The files actually written, not the range asked for: a stopped export says how far it came.
    KYXUtils::logMessage(0, "ExportPRT frames: %d time: %f\n", written, seconds);
    // Puts back the state a modal dialog needs, with the dialog visible and the host's main window
    // disabled, whatever the export did to either.
    ShowWindow(dialog, SW_SHOW);
    EnableWindow(ip->GetMAXHWnd(), FALSE);
  }
  exportBusy = false;
}

}  // namespace

void setTarget(RendComponentMaxGUI* target) { exportTarget = target; }
const KyxArray<KyxString>& systemNames() { return exportSystemNames; }
const KyxArray<int32_t>& listRows() { return exportListRows; }

}  // namespace ParticleExportDialog

using namespace ParticleExportDialog;

// Without withFrame both '#' and $(frame) stay as typed, which suits the preview and the search
// for a folder; the other macros are expanded in either case. A null pattern counts as empty text.
KyxString expandParticleExportPath(const char* pattern, const char* groupName, int frame, bool withFrame) {
  std::string s = pattern ? pattern : "";
  auto replaceAll = [](std::string& in, const std::string& what, const std::string& by) {
    // The search goes on behind the inserted text, so a replacement that contains the macro itself
    // cannot make the loop endless.
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + by.size()))
      in.replace(at, what.size(), by);
  };
  // The frame field lies in the template's own file name: a '#' of the folder, of the scene path or of a group
  // name is a character of that name, and a field that reached into the folder would move frames into
  // numbered folders. It is expanded before the macros bring in text of their own.
  if (withFrame) {
    replaceAll(s, "$(frame)", std::to_string(frame));
    const size_t nameStart = s.find_last_of("\\/") == std::string::npos ? 0 : s.find_last_of("\\/") + 1;
    const size_t c = s.find('#', nameStart);
    if (c != std::string::npos) {
      const size_t d = s.rfind('#');
      char digits[24];
      // The value is widened before its sign is dropped, because the absolute value of INT_MIN
      // does not fit in an int.
      std::snprintf(digits, sizeof digits, "%lld", std::llabs(static_cast<long long>(frame)));
      std::string field = digits;
      // The number of '#' is the least number of digits: "a_##.prt" gives a_07.prt for frame 7.
      const size_t width = d - c + 1;
      if (field.size() < width) field.insert(0, width - field.size(), '0');
      // The sign comes after the padding and does not count towards the width, so frame -5 in "##"
      // becomes -05.
      if (frame < 0) field.insert(0, 1, '-');
      // Characters overwrite the '#' as long as there are some and are inserted after that. For
      // frame 123 in "a_##.prt" the 1 and 2 replace the two '#' and the 3 is inserted, giving
      // a_123.prt.
      for (size_t i = 0; i < field.size(); ++i) {
        if (c + i < s.size() && s[c + i] == '#')
          s[c + i] = field[i];
        else
          s.insert(c + i, 1, field[i]);
      }
    }
  }
  replaceAll(s, "$(cachedir)", std::string(getSceneFilePath().c_str()) + "_Kestrix_frames");
  replaceAll(s, "$(grpname)", groupName ? groupName : "");
  return KyxString(s.c_str());
}

// Turns a file picked by the person into a template, so that picking one frame of a sequence
// describes the whole sequence.
KyxString particleExportPatternOfFile(const char* chosen) {
  std::string name = chosen ? chosen : "";
  // INT_MAX stands for a name without a frame number; a field and the extension are then appended,
  // so "smoke" becomes "smoke_#.prt".
  if (KYXUtils::getFrameNumber(name.c_str()) == INT_MAX) {
    name += "_#.prt";
  } else {
    int start = -1, end = -1;
    KYXUtils::findFrameDigits(name.c_str(), &start, &end);
    if (start >= 0 && name[size_t(start)] == '-') ++start;
    // A leading zero on more than one digit shows a fixed width, which is kept: the digits 0012
    // become "####", while 12 becomes a single '#'. The end index is inclusive, hence the + 1 in
    // the lengths.
    const bool padded = end > start && name[size_t(start)] == '0';
    name.replace(size_t(start), size_t(end - start + 1), padded ? std::string(size_t(end - start + 1), '#') : "#");
  }
  return KYXUtils::expandFramePattern(name.c_str(), INT_MAX, "$(frame)");
}

// The preview leaves the frame field unexpanded, so the 0 passed as the frame has no effect. With
// no system selected the old preview stays.
void updateExportPathPreview(HWND dialog) {
  const int system = selectedSystem(dialog);
  if (system < 0) return;
  KyxString expanded = expandParticleExportPath(dialogItemText(dialog, kPatternEdit).c_str(),
                                                exportSystemNames[system].c_str(), 0, false);
  SetDlgItemTextW(dialog, kPathPreview, expanded.getWide());
}

// Returns the number of files written, which is less than the range when the export is stopped, a
// frame fails or a frame lacks the system. Frames run from first to last inclusive, so first must
// not be above last.
int exportParticleSequence(const char* systemName, const char* pattern, int first, int last,
                           const KyxArray<int32_t>& channelIds) {
  RendComponentMaxGUI* target = exportTarget;
  if (!target || !systemName) return 0;
  // A template whose file name holds no frame field names one file for every frame: each frame would
  // overwrite the one before it.
  if (first < last && expandParticleExportPath(pattern, systemName, first, true) ==
                          expandParticleExportPath(pattern, systemName, first + 1, true).c_str()) {
    KyxString text;
    text.format("The output file name %s has no frame number ('#'): every frame would be written to one file!",
                pattern ? pattern : "");
    showMessageBox(text.c_str(), MB_ICONERROR);
    return 0;
  }
  // The export also runs without a progress window, so each use below tests for null.
  KYXUtils::KestrixProgressWnd* progress = getProgressWindow(&exportProgress);
  if (progress) {
    progress->cancelled = 0;
    progress->setText("Exporting Particles");
    progress->setTotal(last - first);
    progress->start();
  }
  // One flag per channel id, passed to the writer for each frame, so that a channel that fails in
  // many frames is reported once after the loop.
  uint8_t errorFlags[32] = {};
  // Paired with releaseInterleaveJob after the loop. The loop therefore stops by break and not by
  // return, which would skip the release and the closing of the progress window.
  PrtIO::initInterleaveJob();
  Interface* ip = GetCOREInterface();
  const int ticksPerFrame = GetTicksPerFrame();
  int written = 0;
  for (int f = first; f <= last; ++f) {
    if (progress) {
      progress->setProgress(f - first);
      progress->update();
      if (progress->getAbort()) break;
    }
    // The host's time is moved first and the cache frame of that same time is loaded next; both
    // take ticks, hence the multiplication.
    ip->SetTime(f * ticksPerFrame, TRUE);
    target->loadCacheFrame(f * ticksPerFrame, 0);
    KestrixFrameData* frame = target->getCurrentFrame();
    IKyxCacheParticleSystem* system = frame ? frame->getParticleSystem(systemName) : nullptr;
    // A frame without this system is passed over, not counted, and the loop goes on. The name is
    // compared again so that a system found under another name is not written.
    if (system && std::strcmp(system->getName(), systemName) == 0) {
      const KyxString path = expandParticleExportPath(pattern, systemName, f, true);
      // The folders must exist before the writer opens the file. A path whose folders cannot be
      // made ends the whole export, as later frames use the same template.
      if (!createPathDirectories(path.c_str())) {
        showMessageBox("Invalid output filename!", MB_ICONERROR);
        break;
      }
      float m[12];
      frame->getTransform(m);
      Matrix3 toFrame;
      // The twelve floats are four rows of three, with the offset in the last row; the inverse is
      // flattened in the same layout for the writer.
      for (int r = 0; r < 4; ++r) toFrame.SetRow(r, Point3(m[3 * r], m[3 * r + 1], m[3 * r + 2]));
      const Matrix3 toObject = Inverse(toFrame);
      float inverse[12];
      for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 3; ++a) inverse[3 * r + a] = toObject.GetRow(r)[a];
      const bool ok = f < particleExportFailFrame &&
                      PrtIO::exportPRT(path.c_str(), system, channelIds, inverse, errorFlags);
      if (!ok) {
        // Stopping silently would leave the person believing every frame was written.
        if (channelIds.count > 0) {
          KyxString text;
          text.format("Exporting frame %d to %s failed!", f, path.c_str());
          showMessageBox(text.c_str(), MB_ICONERROR);
        }
        break;
      }
      ++written;
    }
    // The abort is asked for again after the file is written, so a cancel during a long frame
    // takes effect before the next one is loaded; the finished file stays counted.
    if (progress) {
      progress->setProgress(f - first + 1);
      progress->update();
      if (progress->getAbort()) break;
    }
  }
  if (progress) progress->finish();
  PrtIO::releaseInterleaveJob();
  for (int id = 0; id < 32; ++id) {
    if (!errorFlags[id]) continue;
    PrtIO::PRTChannelDefinition definition{};
    PrtIO::getPRTChannelDefinition(definition, id);
    KyxString text;
    text.format("There were errors exporting the %s channel!", definition.name);
    showMessageBox(text.c_str(), MB_ICONERROR);
  }
  return written;
}

// Runs the export without the dialog: the arguments system, channels, first, last and path replace
// its controls, and what is left out falls back to the first system, all of its exportable
// channels, the cut timeline and the default template.
Value* exportParticlesFromScript(Value** args, int count) {
  // It throws and never returns, so the code after a refused condition may rely on it, such as the
  // component not being null.
  auto refuse = [](const KyxString& why) {
    KyxString text;
    text.format("KYXShowExportParticlesDialog: %s", why.c_str());
    throw KyxScriptErrMax(text.c_str());
  };
  Interface* ip = GetCOREInterface();
  INode* node = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
  RendComponentMaxGUI* component = node ? getRendComponent(node) : nullptr;
  if (!component) refuse("Please select the simulator whose particles to export.");
  // The target has to be set before exportCachePattern, which reads the cache path from it.
  setTarget(component);
  const KyxString cache = exportCachePattern();
  KestrixEnum::CacheChannelsSearch found("");
  if (cache.length() > 0) found.enumerate(cache.c_str(), KestrixEnum::EnumFiles::kExactNames);
  KyxString why;
  if (found.systems.count == 0) {
    why.format("The cache %s holds no particles.", cache.c_str());
    refuse(why);
  }
  int system = 0;
  // A name that matches no system is refused instead of falling back to the first one, so a
  // misspelt name cannot export other particles.
  if (Value* wanted = key_arg(args, count, u"system")) {
    const KyxString name(wanted->to_string());
    system = -1;
    for (int i = 0; i < found.systems.count && system < 0; ++i)
      if (found.systems[i].name == name.c_str()) system = i;
    if (system < 0) {
      why.format("The cache holds no particle system %s.", name.c_str());
      refuse(why);
    }
  }
  const KyxString systemName = found.systems[system].name;
  const uint32_t offered = uint32_t(found.systems[system].channelMask) & kExportableChannels;
  // The channels as the dialog lists them, all of them unless the script names some.
  KyxArray<int32_t> channels;
  Value* named = key_arg(args, count, u"channels");
  // A single value is treated as a list of one. An empty array is still a named list, so it leaves
  // the channels empty and does not bring in all of them.
  const std::vector<Value*> names = named ? (named->kind == Value::Kind::Array ? named->items
                                                                                : std::vector<Value*>{named})
                                          : std::vector<Value*>{};
  for (Value* item : names) {
    const KyxString name(item->to_string());
    int id = -1;
    // Only channels the system offers are compared, by the same names the dialog lists, so a name
    // copied from there matches.
    for (int c = 0; c <= 17 && id < 0; ++c)
      if ((offered & (1u << c)) && exportChannelName(c) == name.c_str()) id = c;
    if (id < 0) {
      why.format("The particle system %s has no channel %s to export.", systemName.c_str(), name.c_str());
      refuse(why);
    }
    channels.append(id);
  }
  if (!named)
    for (int c = 0; c <= 17; ++c)
      if (offered & (1u << c)) channels.append(c);
  // The dialog's frames: the timeline, cut to the frames the cache holds.
  const Interval range = ip->GetAnimRange();
  int first = range.Start() / GetTicksPerFrame();
  int last = range.End() / GetTicksPerFrame();
  KestrixEnum::MinMaxFrameSearch frames;
  frames.enumerate(cache.c_str(), KestrixEnum::EnumFiles::kExactNames);
  if (frames.minFrame <= frames.maxFrame) {
    first = std::max(first, int(frames.minFrame));
    last = std::min(last, int(frames.maxFrame));
  }
  // Frames given by the script replace the computed ends as they are and are not cut to the cached
  // range.
  if (Value* v = key_arg(args, count, u"first")) first = v->to_int();
  if (Value* v = key_arg(args, count, u"last")) last = v->to_int();
  if (first > last) std::swap(first, last);
  Value* pathArg = key_arg(args, count, u"path");
  const KyxString pattern = pathArg ? KyxString(pathArg->to_string()) : KyxString(kDefaultPattern);
  const int written = exportParticleSequence(systemName.c_str(), pattern.c_str(), first, last, channels);
  KYXUtils::logMessage(0, "ExportPRT frames: %d\n", written);
  // Writing nothing is an error for the script, while an export stopped part way returns the
  // number of files it did write.
  if (written == 0) {
    why.format("No particle file of %s was written for the frames %d to %d.", systemName.c_str(), first, last);
    refuse(why);
  }
  return Value::number(written, true);
}

// Without a selected component it returns quietly, where the script entry throws.
Value* showExportParticlesDialog() {
  Interface* ip = GetCOREInterface();
  INode* node = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
  RendComponentMaxGUI* component = node ? getRendComponent(node) : nullptr;
  if (!component) return &ok;
  // The dialog fills itself from the target while it starts, so this must come before the dialog
  // is created.
  setTarget(component);
  KYXUtils::KyxDlgCtor dialog;
  using Ctor = KYXUtils::KyxDlgCtor;
  constexpr DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  dialog.setDialog(u"Export PRT Particles", 0, 0, 260, 206, kExportDialogStyle, 0, 0);
  dialog.addControl(Ctor::kStatic, 0xFFFF, u"Particle system", WS_CHILD | WS_VISIBLE, 7, 9, 70, 10);
  // Neither this combo nor the channel list has a sorting style: their rows are used as indices
  // into the arrays filled alongside them, and sorting would pair names with the wrong masks or
  // ids.
  dialog.addControl(Ctor::kComboBox, kSystemCombo, u"", child | WS_VSCROLL | CBS_DROPDOWNLIST, 80, 7, 173, 100);
  dialog.addControl(Ctor::kStatic, 0xFFFF, u"First frame", WS_CHILD | WS_VISIBLE, 7, 27, 50, 10);
  dialog.addControl(Ctor::kEdit, kFirstFrameEdit, u"0", child | WS_BORDER | ES_AUTOHSCROLL, 60, 25, 50, 12);
  dialog.addControl(Ctor::kButton, kFirstFromTimeline, u"Timeline", child | BS_AUTOCHECKBOX, 120, 25, 60, 12);
  dialog.addControl(Ctor::kStatic, 0xFFFF, u"Last frame", WS_CHILD | WS_VISIBLE, 7, 43, 50, 10);
  dialog.addControl(Ctor::kEdit, kLastFrameEdit, u"100", child | WS_BORDER | ES_AUTOHSCROLL, 60, 41, 50, 12);
  dialog.addControl(Ctor::kButton, kLastFromTimeline, u"Timeline", child | BS_AUTOCHECKBOX, 120, 41, 60, 12);
  dialog.addControl(Ctor::kListBox, kChannelList, u"", child | WS_BORDER | WS_VSCROLL | LBS_MULTIPLESEL, 7, 59,
                    246, 70);
  dialog.addControl(Ctor::kEdit, kPatternEdit, u"", child | WS_BORDER | ES_AUTOHSCROLL, 7, 135, 200, 12);
  dialog.addControl(Ctor::kButton, kBrowseButton, u"...", child | BS_PUSHBUTTON, 211, 135, 20, 12);
  dialog.addControl(Ctor::kButton, kHelpButton, u"?", child | BS_PUSHBUTTON, 233, 135, 20, 12);
  dialog.addControl(Ctor::kEdit, kPathPreview, u"", child | WS_BORDER | ES_AUTOHSCROLL | ES_READONLY, 7, 151,
                    246, 12);
  dialog.addControl(Ctor::kButton, kExportButton, u"Export", child | BS_PUSHBUTTON, 140, 185, 55, 14);
  dialog.addControl(Ctor::kButton, kCloseButton, u"Close", child | BS_PUSHBUTTON, 198, 185, 55, 14);
  void* block = dialog.buildTemplate();
  if (!block) return &ok;
  HMODULE module = nullptr;
  // The dialog belongs to the module that holds its procedure, which is found by address. The
  // reference count is left alone, so there is no handle to release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&exportParticlesDlgProc), &module);
  DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(block), ip->GetMAXHWnd(), exportParticlesDlgProc,
                          0);
  // The call above returns only after the dialog has closed, so the template is no longer in use
  // here.
  free(block);
  return &ok;
}

// Returns 0 throughout, which leaves the default handling to the dialog manager; for WM_INITDIALOG
// it also means that the system does not set the focus.
INT_PTR CALLBACK exportParticlesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      setUpDialog(dialog);
      return 0;
    case WM_ACTIVATE:
      // While the dialog is active the host's keyboard shortcuts are off, so that typing in its
      // fields does not trigger commands. This is repeated on each activation, as they may have
      // come back on in between.
      if (LOWORD(wParam) != WA_INACTIVE) GetCOREInterface()->DisableAccelerators();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kSystemCombo:
          // Both the channels and the path depend on the system, as each has its own mask and its
          // name can be part of the path.
          if (HIWORD(wParam) == CBN_SELCHANGE) {
            fillChannelList(dialog);
            updateExportPathPreview(dialog);
          }
          break;
        case kPatternEdit:
          // Text set by the program sends this notification too, so the preview follows a browsed
          // file as well as typing.
          if (HIWORD(wParam) == EN_CHANGE) updateExportPathPreview(dialog);
          break;
        case kFirstFrameEdit:
        case kLastFrameEdit:
          // What the person types becomes the spinner's value.
          if (HIWORD(wParam) == EN_CHANGE)
            if (ISpinnerControl* spinner = spinnerOfEdit(reinterpret_cast<HWND>(lParam))) spinner->takeEditText();
          break;
        case kFirstFromTimeline:
        case kLastFromTimeline:
          // The click has already changed the box, as it is an automatic one, so its new state can
          // be read at once.
          enableFrameFields(dialog);
          break;
        case kBrowseButton:
          browseForPattern(dialog);
          break;
        case kHelpButton:
          ShellExecuteW(nullptr, u"open", kExportHelpPage, nullptr, nullptr, SW_SHOWNORMAL);
          break;
        case kExportButton:
          runExport(dialog);
          break;
        case kCloseButton:
          // The shortcuts and the main window are restored before the dialog ends, so the host can
          // take the focus again; runExport may have disabled that window explicitly.
          GetCOREInterface()->EnableAccelerators();
          EnableWindow(GetCOREInterface()->GetMAXHWnd(), TRUE);
          EndDialog(dialog, 0);
          break;
        default:
          break;
      }
      return 0;
    case WM_CLOSE:
      // Closing by the title bar needs the same restoring steps as the Close button, so a change
      // to one belongs in both.
      GetCOREInterface()->EnableAccelerators();
      EnableWindow(GetCOREInterface()->GetMAXHWnd(), TRUE);
      EndDialog(dialog, 0);
      return 0;
    default:
      return 0;
  }
}
