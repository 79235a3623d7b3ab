// The dialog procedure of the three rollouts that show cache paths (Input, Output, Resimulation): their path
// buttons lead to the cache-path menu, the Input rollout's playback controls and the Output rollout's
// particle export controls follow their rules, and up to four small windows show the concrete file of the
// current frame. Also the open and save dialog for a cache file.
#pragma once

#include "gui/win32/CIWnd.h"
#include "kyxutils/KyxString.h"
#include "platform/host/IParamMap2.h"

class INode;
class KestrixFrameDataInterface;

// A small tool window with a label and a read-only line that shows the cache file of the current frame.
class ViewPathDialog : public KYXUtils::CIWnd {
 public:
  ViewPathDialog(HWND parent, const char* label);
  ~ViewPathDialog() override;

  // flags bit 0 an input path, bit 1 a resimulation path. Nothing while hidden or without an interface.
  void updatePathView(KestrixFrameDataInterface* frameData, TimeValue t, int flags);

  int wantsCanvas() override { return 0; }
  HBRUSH onCtlColorStatic(HWND control, HDC dc) override;
  void onCommand(int id) override;
  void onKeyDown(WPARAM wParam, LPARAM lParam) override;
  int onPreFilter(UINT* message, WPARAM* wParam, LPARAM* lParam) override;

  HBRUSH brush = nullptr;
  HWND labelControl = nullptr;
  HWND pathControl = nullptr;
  HFONT font = nullptr;
};

class PathPanel : public ParamMap2UserDlgProc {
 public:
  // Map ids of the rollouts it serves.
  static constexpr MapID kInputMap = 4;
  static constexpr MapID kOutputMap = 16;
  static constexpr MapID kResimMap = 7;

  explicit PathPanel(bool fireSmoke);
  ~PathPanel() override;

  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // The window of a path kind, made on first use; owned by the panel.
  ViewPathDialog* pathView(int kind, HWND parent);

  ViewPathDialog* pathViews[4] = {};
  uint8_t resimIsInput = 0;
  uint8_t fireSmoke;
};

// Commands of the path menu.
namespace CachePathMenu {
enum : unsigned { kBrowse = 1, kDelete, kReset, kShowNames, kChannelMapping, kHelp };
}

// The path menu of a rollout's path button: browse, delete the cache, reset, show the file names, the channel
// mapping of a foreign input, help. Any other control does nothing.
void showCachePathMenu(PathPanel* panel, IParamMap2* map, HWND window, int buttonId, bool isInput,
                       bool isResim);

// The open (input kinds) or save dialog of a cache file, starting in the folder of the node's expanded path
// when that exists. formats in: the formats to offer (bits 1, 2, 4); out: the chosen filter's format when the
// chosen name has no extension. True when a file was chosen; chosen is empty otherwise.
bool browseCacheFile(INode* node, bool isInput, bool isResim, KYXUtils::KyxString& chosen, int& formats,
                     HWND owner);

// The file of the path template (kind = flags & 3) for the frame that t plays; a note when no frame does.
KYXUtils::KyxString getCacheFileNameForTime(KestrixFrameDataInterface* frameData, TimeValue t, int flags);
