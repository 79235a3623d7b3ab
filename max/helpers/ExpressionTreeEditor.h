// The floating window in which a person edits a tuner's condition: the tree of expression nodes on the left,
// the selected node's parameters and the buttons that restructure the tree on the right, the same
// restructuring in a right-click menu. Every restructuring is one undo step. The window belongs to the
// tuner's rollout: it closes with the rollout and reopens with it at the place the person left it.
#pragma once

#include <string>

#include "platform/host/IParamMap2.h"
#include "platform/host/Notify.h"
#include "platform/host/RollupWindow.h"
#include "platform/win32/CommonControls.h"

class ExpressionItemInterface;
class ExpressionTreeStore;
class ExprTreeEditPanel;
class ExprTreeEditWindow;

// Controls of the editor window and of the tuners' rollouts.
constexpr int kExprEditDialog = 1509;
constexpr int kExprEditTree = 1508;
constexpr int kExprEditRollup = 1546;
constexpr int kTunerEditConditionButton = 1545;
constexpr int kTunerConditionText = 1547;
// The item panels' dialogs.
constexpr int kExprValuePanelDialog = 1298;
constexpr int kExprMathPanelDialog = 1299;
constexpr int kExprComparePanelDialog = 1300;
constexpr int kExprLogicPanelDialog = 1506;

// The context menus' entry ids: the six math wraps (+ i, in menu order), keep operand 1 or 2, a new value or
// comparison, and for truth nodes the two logic wraps and the whole condition.
enum ExprMenuId : UINT {
  kExprMenuMath = 100,
  kExprMenuKeep1 = 110,
  kExprMenuKeep2 = 111,
  kExprMenuNew = 112,
  kExprMenuAnd = 120,
  kExprMenuOr = 121,
  kExprMenuWhole = 122,
};

// Keeps the editor's tree view and the rollout's condition text in step with the tuner's blocks.
class ExpressionTreeGUIHolderBase {
 public:
  virtual ~ExpressionTreeGUIHolderBase() = default;
  // The tree view filled anew from the root, then the texts as refresh shows them.
  virtual void rebuild(TimeValue t);
  // The texts of the existing items and the rollout's condition text.
  virtual void refresh(TimeValue t);

  // The tuner's side: its condition block, store, editor window and rollout map (null while closed).
  virtual IParamBlock2* conditionBlock() = 0;
  virtual ExpressionTreeStore& treeStore() = 0;
  virtual ExprTreeEditWindow& editWindow() = 0;
  virtual IParamMap2* rolloutMap() = 0;

  // Off while a restructuring changes the tables, so that each change does not redo the tree.
  bool enabled = true;

 private:
  void showConditionText();
};

class ExprTreeEditWindow {
 public:
  explicit ExprTreeEditWindow(const MCHAR* title);
  ExprTreeEditWindow(const ExprTreeEditWindow&) = delete;
  ExprTreeEditWindow& operator=(const ExprTreeEditWindow&) = delete;
  ~ExprTreeEditWindow();

  // Opens the window over the tuner's block 0 unless it is open; the owner's edit button is disabled while
  // it is.
  void open(int dialogId, ExpressionTreeStore* store, IParamBlock2* block, IParamMap2* owner,
            ExpressionTreeGUIHolderBase* holder);
  // Keeps the place and size; isOpen is left as it was, so that a closed rollout reopens the window.
  void close();
  // The tree view while open, else null.
  HWND treeView() const;
  HWND window() const { return map ? map->GetHWnd() : nullptr; }

  int buttonId = kTunerEditConditionButton;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  IParamMap2* ownerMap = nullptr;
  ExprTreeEditPanel* panel = nullptr;
  IParamMap2* map = nullptr;
  std::u16string title;
  bool isOpen = false;

 private:
  bool closing = false;
};

// The window's dialog procedure: the tree view, the item panel in the rollup area, the restructuring.
class ExprTreeEditPanel : public ParamMap2UserDlgProc {
 public:
  ExprTreeEditPanel(ExprTreeEditWindow* window, ExpressionTreeStore* store, IParamBlock2* block,
                    ExpressionTreeGUIHolderBase* holder)
      : window(window), store(store), block(block), holder(holder) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // The item's node shown in the rollup area, and the item selected.
  void showItemPanel(HTREEITEM item);
  void layout(int w, int h);
  // Widens the rollup area, for this and every later editor, when the item panel needs more room.
  void fitItemPanel(int panelWidth);
  // The items inserted from the root down, then their texts.
  void insertTree(ExpressionItemInterface* root);
  void setItemTexts();

  // The restructuring, each one undo step. Math and logic types as the nodes number them.
  void replaceBoolWithLogic(ExpressionItemInterface* node, int logicType, bool nodeFirst);
  void replaceCompareWithCompare(ExpressionItemInterface* node);
  void replaceLogicWithBool(ExpressionItemInterface* node, int keep);
  void replaceMathWithNumber(ExpressionItemInterface* node, int keep);
  void replaceNumberWithMath(ExpressionItemInterface* node, int mathType, bool nodeFirst);
  void replaceExpressionWithBool(ExpressionItemInterface* node);

  // The node shown in a tree item, and its parent in the tree (null for the root).
  ExpressionItemInterface* nodeOfItem(HTREEITEM item);
  ExpressionItemInterface* parentOf(ExpressionItemInterface* node);

  IParamMap2* itemMap = nullptr;
  // The node whose parameters itemMap shows.
  INode* shownCarrier = nullptr;
  ExprTreeEditWindow* window;
  ExpressionTreeStore* store;
  IParamBlock2* block;
  ExpressionTreeGUIHolderBase* holder;
  HWND hWnd = nullptr;
  HWND tree = nullptr;
  HWND rollupArea = nullptr;
  IRollupWindow* rollup = nullptr;

 private:
  void insertTreeItem(ExpressionItemInterface* node, HTREEITEM parent);
  // Closes the item panel, its typed numbers kept, before the node it shows is deleted (an undo or a script
  // may delete it while the panel is open).
  static void onNodeDeleting(void* param, NotifyInfo* info);
  void closeItemPanel();
  void showContextMenu(HTREEITEM item, POINT screen);
  // Begins the undo step; ends it with the GUI rebuilt and the shown node's panel open.
  bool beginChange();
  void endChange(ExpressionItemInterface* shown, const MCHAR* label);
  INode* newComparison();
  INode* newNumber();
};

// The process-wide width of the editors' rollup area (it only grows).
int exprEditRollupWidth();
