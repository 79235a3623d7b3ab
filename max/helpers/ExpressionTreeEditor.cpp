/*
 * Shows a tuner's condition tree in a window, with a tree view beside an area for one item panel,
 * and restructures the tree on request. A button or menu choice calls a replace method, which
 * rewires blocks and cores through the store between beginChange and endChange, so that each
 * choice is one undo step. The holder then rebuilds the view, which gives the nodes reachable from
 * the root new item handles. These handles link items to nodes, and a zero handle marks a node
 * outside the view. Opening an item panel closes the present one, which commits its typed numbers.
 */
#include "max/helpers/ExpressionTreeEditor.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/ExpressionTreeStore.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"

namespace {

// The host draws its interface at one scale: the stand-in knows no other.
constexpr float kExprEditUiScale = 1.0f;
constexpr int kExprEditWidth = 800;
constexpr int kExprEditHeight = 500;
constexpr int kExprEditProgramIcon = 140;
constexpr COLORREF kExprEditBackground = 0x2D2D2D;
// The rollup area's width in the window's layout, before any item panel widened it.
constexpr int kExprEditRollupLayoutWidth = 230;

// The four kinds, as the tree items carry them and the text colours go.
enum ExprEditKind : int { kExprValue = 0, kExprMath = 1, kExprCompare = 2, kExprLogic = 3, kExprNone = -1 };
// Indexed by ExprEditKind. A COLORREF is laid out as 0x00BBGGRR, so 0xFF7F7F is light blue for
// values, followed by light red for math, light yellow for comparisons and light green for logic.
constexpr COLORREF kExprKindColour[] = {0xFF7F7F, 0x7F7FFF, 0x7FFFFF, 0x7FFF7F};

// Item-panel buttons and operand texts.
constexpr int kExprUpButton = 1520;
// These ids run parallel to the types and operand order below: button 1525 has index 4, so type 1
// (subtract) with the node second, which is new - (this). The context menu uses the same index.
constexpr int kExprMathButtons[] = {1521, 1522, 1523, 1524, 1525, 1526};
// The six "(this) op new" entries: math types and whether the node comes first.
constexpr int kExprMathTypes[] = {0, 2, 1, 3, 1, 3};
constexpr bool kExprNodeFirst[] = {true, true, true, true, false, false};
constexpr int kExprMathOperand1[] = {1514, 1533};
constexpr int kExprMathOperand2[] = {1515, 1534};
constexpr int kExprMathKeep1 = 1533;
constexpr int kExprMathKeep2 = 1534;
constexpr int kExprMathNewValue = 1535;
constexpr int kExprCompareOperand1 = 1122;
constexpr int kExprCompareOperand2 = 1123;
constexpr int kExprAndButton = 1548;
constexpr int kExprOrButton = 1549;
constexpr int kExprNewComparisonButton = 1553;
constexpr int kExprCompareWholeButton = 1554;
constexpr int kExprLogicOperand1[] = {1517, 1550};
constexpr int kExprLogicOperand2[] = {1518, 1551};
constexpr int kExprLogicKeep1 = 1550;
constexpr int kExprLogicKeep2 = 1551;
constexpr int kExprLogicNewComparison = 1552;
constexpr int kExprLogicWholeButton = 1559;
// The value panel's number fields and its two channel lists (one shown, by the value's mode).
constexpr int kExprValueNumber = 1500;
constexpr int kExprValueRandMin = 1409;
constexpr int kExprValueRandMax = 1411;
// 1554 is also the whole-condition button of the comparison panel. The two sit in different
// dialogs, and command() tests ids under the node's kind.
constexpr int kExprValueGridChannels = 1554;
constexpr int kExprValueParticleChannels = 1555;

// The editors share the rollup area's width: a wide item panel widens it for every later editor too.
int exprEditRememberedWidth = 0;

// The kind follows from what a node yields and takes: a number from no operands is a value, a
// number from operands is math, a bool from numbers is a comparison, and the rest is logic. A null
// node gives -1, which must not index the kind tables.
ExprEditKind exprKindOf(ExpressionItemInterface* node) {
  if (!node) return kExprNone;
  const int operands = node->getOperandKind();
  if (node->getResultKind() == ExpressionItemInterface::kNumber)
    return operands == ExpressionItemInterface::kLeaf ? kExprValue : kExprMath;
  return operands == ExpressionItemInterface::kNumber ? kExprCompare : kExprLogic;
}

// Null for a null node and for a core without operands, so callers use the result as the test for
// children.
ExpressionOperands* exprOperandsOf(ExpressionItemInterface* node) {
  return dynamic_cast<ExpressionOperands*>(node);
}

Object* exprObjectOfNode(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  return object && object->GetInterface(KestrixIds::kExpression) ? object : nullptr;
}

IParamBlock2* exprBlockOfNode(INode* node) {
  Object* object = exprObjectOfNode(node);
  return object ? object->GetParamBlock(0) : nullptr;
}

std::u16string exprWide(KYXUtils::KyxString& text) {
  const WCHAR* wide = text.getWide();
  return wide ? std::u16string(wide) : std::u16string();
}

// The tree item's text: a collapsed node its whole subtree, an expanded one its own word in braces.
std::u16string exprItemText(ExpressionItemInterface* node) {
  KYXUtils::KyxString text;
  if (exprKindOf(node) == kExprValue) {
    node->getText(text, false);
    return exprWide(text);
  }
  if (!node->expanded) {
    node->getFullText(text, false);
    return exprWide(text);
  }
  node->getText(text, false);
  return u"{" + exprWide(text) + u"}";
}

std::u16string exprShortFull(ExpressionItemInterface* node) {
  if (!node) return u"[X]";
  KYXUtils::KyxString text;
  node->getFullText(text, true);
  return exprWide(text);
}

// A number typed into an edit field, when it is one.
bool exprFieldNumber(HWND dialog, int id, float& out) {
  WCHAR buffer[64] = {};
  if (GetDlgItemTextW(dialog, id, buffer, 64) <= 0) return false;
  const std::string narrow(buffer, buffer + std::char_traits<char16_t>::length(buffer));
  char* end = nullptr;
  const float v = std::strtof(narrow.c_str(), &end);
  if (end == narrow.c_str()) return false;
  while (*end == ' ') ++end;
  // Only blanks may follow the number: "2.5 " is read as 2.5, while "2.5x" is refused and leaves
  // out untouched.
  if (*end != 0) return false;
  out = v;
  return true;
}

RolloutControl exprButton(int id, const MCHAR* text) {
  return {id, WC_BUTTONW, text, BS_PUSHBUTTON};
}

// An operand's text, which shows that operand's panel when clicked.
RolloutControl exprStaticText(int id) {
  return {id, WC_BUTTONW, u"", BS_PUSHBUTTON};
}

// The window's and the item panels' control lists, registered once.
void exprRegisterLayouts() {
  static const bool registered = [] {
    RegisterRolloutLayout(kExprEditDialog,
                          {{kExprEditTree, WC_TREEVIEWW, u"", TVS_HASBUTTONS | TVS_LINESATROOT},
                           {kExprEditRollup, ROLLUPWINDOW_CLASS, u"", 0}});
    // Shared by the value and math panels, whose nodes both yield numbers. The ids must match
    // kExprMathButtons, and each label the type and operand order at the same index.
    std::vector<RolloutControl> wraps = {
        exprButton(1521, u"(this) + new"), exprButton(1522, u"(this) * new"),
        exprButton(1523, u"(this) - new"), exprButton(1524, u"(this) / new"),
        exprButton(1525, u"new - (this)"), exprButton(1526, u"new / (this)")};
    std::vector<RolloutControl> value = wraps;
    value.push_back(exprButton(kExprUpButton, u"Up"));
    value.push_back({kExprValueNumber, WC_EDITW, u"", ES_AUTOHSCROLL});
    value.push_back({kExprValueRandMin, WC_EDITW, u"", ES_AUTOHSCROLL});
    value.push_back({kExprValueRandMax, WC_EDITW, u"", ES_AUTOHSCROLL});
    RegisterRolloutLayout(kExprValuePanelDialog, value);
    std::vector<RolloutControl> math = wraps;
    math.push_back(exprButton(kExprUpButton, u"Up"));
    math.push_back(exprStaticText(1514));
    math.push_back(exprStaticText(1515));
    math.push_back(exprButton(kExprMathKeep1, u"Keep"));
    math.push_back(exprButton(kExprMathKeep2, u"Keep"));
    math.push_back(exprButton(kExprMathNewValue, u"New value"));
    RegisterRolloutLayout(kExprMathPanelDialog, math);
    RegisterRolloutLayout(
        kExprComparePanelDialog,
        {exprButton(kExprUpButton, u"Up"), exprStaticText(kExprCompareOperand1),
         exprStaticText(kExprCompareOperand2), exprButton(kExprAndButton, u"(this) AND new"),
         exprButton(kExprOrButton, u"(this) OR new"), exprButton(kExprNewComparisonButton, u"New comparison"),
         exprButton(kExprCompareWholeButton, u"Whole condition")});
    RegisterRolloutLayout(
        kExprLogicPanelDialog,
        {exprButton(kExprUpButton, u"Up"), exprStaticText(1517), exprStaticText(1518),
         exprButton(kExprAndButton, u"(this) AND new"), exprButton(kExprOrButton, u"(this) OR new"),
         exprButton(kExprLogicKeep1, u"Keep"), exprButton(kExprLogicKeep2, u"Keep"),
         exprButton(kExprLogicNewComparison, u"New comparison"),
         exprButton(kExprLogicWholeButton, u"Whole condition")});
    return true;
  }();
  (void)registered;
}

// One item panel: the node's block in the rollup area, its buttons restructuring the tree.
class ExprItemPanel : public ParamMap2UserDlgProc {
 public:
  ExprItemPanel(ExprTreeEditPanel* editor, ExpressionItemInterface* node, IParamBlock2* tunerBlock,
                IParamBlock2* own)
      : editor(editor),
        node(node),
        tunerBlock(tunerBlock),
        own(own),
        isValue(exprKindOf(node) == kExprValue) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

 private:
  void opened(TimeValue t, HWND hWnd);
  void command(int id);
  void commitNumbers(HWND hWnd);
  void showOperand(ExpressionItemInterface* operand);

  ExprTreeEditPanel* editor;
  ExpressionItemInterface* node;
  [[maybe_unused]] IParamBlock2* tunerBlock;
  IParamBlock2* own;
  // Known at opening: a restructuring may delete the node before the panel closes.
  bool isValue;
  int type = 0;
};

// Serves the parent as well as the operands; a node without a tree item is ignored. showItemPanel
// closes the present panel, so callers must not use its members afterwards.
void ExprItemPanel::showOperand(ExpressionItemInterface* operand) {
  if (operand && operand->treeItem) editor->showItemPanel(reinterpret_cast<HTREEITEM>(operand->treeItem));
}

void ExprItemPanel::opened(TimeValue t, HWND hWnd) {
  RECT r{};
  GetWindowRect(hWnd, &r);
  editor->fitItemPanel(r.right - r.left);
  if (own) type = own->GetInt(ParamID(exprKindOf(node) == kExprValue ? ev_val_type : 0), t);
  EnableWindow(GetDlgItem(hWnd, kExprUpButton), editor->parentOf(node) != nullptr);
  if (ExpressionOperands* operands = exprOperandsOf(node)) {
    const int kind = exprKindOf(node);
    const int first = kind == kExprMath ? 1514 : kind == kExprCompare ? kExprCompareOperand1 : 1517;
    const int second = kind == kExprMath ? 1515 : kind == kExprCompare ? kExprCompareOperand2 : 1518;
    SetDlgItemTextW(hWnd, first, exprShortFull(operands->operand1).c_str());
    SetDlgItemTextW(hWnd, second, exprShortFull(operands->operand2).c_str());
  }
  if (exprKindOf(node) == kExprValue && own) {
    // Only the channel list of the value's mode.
    const bool particles = own->GetInt(ev_val_mode, t) != 0;
    ShowWindow(GetDlgItem(hWnd, kExprValueGridChannels), particles ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(hWnd, kExprValueParticleChannels), particles ? SW_SHOW : SW_HIDE);
    // These number fields are plain edit controls that no parameter is bound to, so they are
    // filled here and read back by commitNumbers.
    auto show = [&](int id, ParamID param) {
      KYXUtils::KyxString text;
      text.format("%g", double(own->GetFloat(param, t)));
      SetDlgItemTextW(hWnd, id, text.getWide());
    };
    show(kExprValueNumber, ev_val_number);
    show(kExprValueRandMin, ev_val_rand_min);
    show(kExprValueRandMax, ev_val_rand_max);
  }
  // Keeps typed keys from acting as the host's shortcuts until the panel's WM_DESTROY enables them
  // again.
  GetCOREInterface()->DisableAccelerators();
}

// Reads the fields back as the panel is destroyed. Text that is no number, or equals the stored
// value, writes nothing, and a single refresh follows however many fields changed.
void ExprItemPanel::commitNumbers(HWND hWnd) {
  if (!isValue || !own) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  bool changed = false;
  const std::pair<int, ParamID> fields[] = {{kExprValueNumber, ev_val_number},
                                            {kExprValueRandMin, ev_val_rand_min},
                                            {kExprValueRandMax, ev_val_rand_max}};
  for (const auto& [id, param] : fields) {
    float v = 0.0f;
    if (!exprFieldNumber(hWnd, id, v) || v == own->GetFloat(param, t)) continue;
    own->SetValue(param, t, v);
    changed = true;
  }
  if (changed && editor->holder) editor->holder->refresh(t);
}

// The calls into the editor can close this panel and so have it deleted, which is why each branch
// returns right after its call and touches no member again. Ids are tested under the node's kind
// because panels share some of them.
void ExprItemPanel::command(int id) {
  ExpressionOperands* operands = exprOperandsOf(node);
  const int kind = exprKindOf(node);
  if (id == kExprUpButton) {
    showOperand(editor->parentOf(node));
    return;
  }
  if (kind == kExprValue || kind == kExprMath) {
    for (int i = 0; i < 6; ++i)
      if (id == kExprMathButtons[i])
        return editor->replaceNumberWithMath(node, kExprMathTypes[i], kExprNodeFirst[i]);
  }
  if (kind == kExprMath && operands) {
    if (id == 1514) return showOperand(operands->operand1);
    if (id == 1515) return showOperand(operands->operand2);
    if (id == kExprMathKeep1) return editor->replaceMathWithNumber(node, 1);
    if (id == kExprMathKeep2) return editor->replaceMathWithNumber(node, 2);
    if (id == kExprMathNewValue) return editor->replaceMathWithNumber(node, 0);
  }
  // The node becomes the first operand of the new logic node; type 0 is AND and 1 is OR.
  if (kind == kExprCompare || kind == kExprLogic) {
    if (id == kExprAndButton) return editor->replaceBoolWithLogic(node, 0, true);
    if (id == kExprOrButton) return editor->replaceBoolWithLogic(node, 1, true);
  }
  // A comparison offers no operand to keep: its operands are numbers, while its place in the tree
  // needs a bool. It can only give way to a fresh comparison.
  if (kind == kExprCompare && operands) {
    if (id == kExprCompareOperand1) return showOperand(operands->operand1);
    if (id == kExprCompareOperand2) return showOperand(operands->operand2);
    if (id == kExprNewComparisonButton) return editor->replaceCompareWithCompare(node);
    if (id == kExprCompareWholeButton) return editor->replaceExpressionWithBool(node);
  }
  if (kind == kExprLogic && operands) {
    if (id == 1517) return showOperand(operands->operand1);
    if (id == 1518) return showOperand(operands->operand2);
    if (id == kExprLogicKeep1) return editor->replaceLogicWithBool(node, 1);
    if (id == kExprLogicKeep2) return editor->replaceLogicWithBool(node, 2);
    if (id == kExprLogicNewComparison) return editor->replaceLogicWithBool(node, 0);
    if (id == kExprLogicWholeButton) return editor->replaceExpressionWithBool(node);
  }
}

INT_PTR ExprItemPanel::DlgProc(TimeValue t, IParamMap2*, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      opened(t, hWnd);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) command(LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      // Child windows still exist during their parent's WM_DESTROY, so the fields' text can be
      // read here.
      commitNumbers(hWnd);
      GetCOREInterface()->EnableAccelerators();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int exprEditRollupWidth() {
  return exprEditRememberedWidth;
}

// ---- the GUI holder

void ExpressionTreeGUIHolderBase::rebuild(TimeValue t) {
  // Off between beginChange and endChange, while the tree is half rewired.
  if (!enabled) return;
  ExprTreeEditWindow& window = editWindow();
  IParamBlock2* pb = conditionBlock();
  ExpressionTreeStore& store = treeStore();
  store.refreshItems(t, pb);
  store.root = store.rootOf(pb);
  if (HWND tree = window.treeView()) {
    (void)TreeView_DeleteItem(tree, TVI_ROOT);
    // Deleting the items makes the old handles stale, so they are cleared in all four tables.
    // insertTree gives new ones to the nodes reachable from the root; the rest stay at 0 and are
    // skipped by setItemTexts and showOperand.
    for (ParamID table : {store.valuesParam, store.mathsParam, store.comparesParam, store.logicsParam})
      for (int i = 0; pb && i < pb->Count(table); ++i)
        if (ExpressionItemInterface* node = expressionOfNode(pb->GetINode(table, 0, i))) node->treeItem = 0;
    window.panel->insertTree(store.root);
    window.panel->setItemTexts();
    window.map->Invalidate();
  }
  showConditionText();
}

// For changes of values only: the texts are renewed, but no item is added or removed, so a change
// of structure needs rebuild.
void ExpressionTreeGUIHolderBase::refresh(TimeValue t) {
  if (!enabled) return;
  ExprTreeEditWindow& window = editWindow();
  treeStore().refreshItems(t, conditionBlock());
  if (window.treeView()) {
    window.panel->setItemTexts();
    window.map->Invalidate();
  }
  showConditionText();
}

void ExpressionTreeGUIHolderBase::showConditionText() {
  IParamMap2* rollout = rolloutMap();
  ExpressionItemInterface* root = treeStore().rootOf(conditionBlock());
  if (!rollout || !root) return;
  KYXUtils::KyxString text;
  root->getFullText(text, true);
  SetDlgItemTextW(rollout->GetHWnd(), kTunerConditionText, exprWide(text).c_str());
  InvalidateRect(rollout->GetHWnd(), nullptr, TRUE);
}

// ---- the window

ExprTreeEditWindow::ExprTreeEditWindow(const MCHAR* title) : title(title ? title : u"") {
  RECT main{};
  GetWindowRect(GetCOREInterface()->GetMAXHWnd(), &main);
  // The first position lies a third into the host's main window: for one spanning 0,0 to 1920,1080
  // it is 640,360. close() replaces it with the place where the window last stood.
  left = main.left + (main.right - main.left) / 3;
  top = main.top + (main.bottom - main.top) / 3;
  width = int(kExprEditWidth * kExprEditUiScale);
  height = int(kExprEditHeight * kExprEditUiScale);
}

ExprTreeEditWindow::~ExprTreeEditWindow() {
  close();
}

// Null until open() has stored the map, and again once close() drops it, so work done during
// creation or destruction leaves the tree alone.
HWND ExprTreeEditWindow::treeView() const {
  return map && panel ? panel->tree : nullptr;
}

void ExprTreeEditWindow::open(int dialogId, ExpressionTreeStore* store, IParamBlock2* block,
                              IParamMap2* owner, ExpressionTreeGUIHolderBase* holder) {
  if (map) return;
  exprRegisterLayouts();
  panel = new ExprTreeEditPanel(this, store, block, holder);
  Interface* ip = GetCOREInterface();
  // The panel's initialisation fills the tree: it asks for the map through this window.
  ExprTreeEditPanel* made = panel;
  map = CreateModelessParamMap2(block, ip->GetTime(), nullptr, MAKEINTRESOURCEW(dialogId), ip->GetMAXHWnd(),
                                made);
  if (!map) {
    // No map exists to take the panel over, so it is deleted here.
    delete made;
    panel = nullptr;
    return;
  }
  // close() leaves this set while WM_CLOSE clears it, which tells a window that closed with its
  // rollout from one the person closed.
  isOpen = true;
  SetWindowPos(map->GetHWnd(), nullptr, left, top, width, height, SWP_NOZORDER);
  ShowWindow(map->GetHWnd(), SW_SHOW);
  // Has to follow the storing of map: before that treeView() is null and rebuild would skip the
  // tree.
  if (holder) holder->rebuild(ip->GetTime());
  ownerMap = owner;
  if (ownerMap) EnableWindow(GetDlgItem(ownerMap->GetHWnd(), buttonId), FALSE);
}

void ExprTreeEditWindow::close() {
  // The flag and the cleared map stop a second close while the first is still destroying the
  // window.
  if (!map || closing) return;
  closing = true;
  RECT r{};
  GetWindowRect(map->GetHWnd(), &r);
  left = r.left;
  top = r.top;
  width = r.right - r.left;
  height = r.bottom - r.top;
  // Cleared before the destruction: the item panel commits its numbers while the dialog goes, and
  // the refresh this causes then finds treeView() null and skips the tree.
  panel = nullptr;
  IParamMap2* gone = map;
  map = nullptr;
  DestroyModelessParamMap2(gone);
  if (ownerMap) EnableWindow(GetDlgItem(ownerMap->GetHWnd(), buttonId), TRUE);
  closing = false;
}

// ---- the panel

ExpressionItemInterface* ExprTreeEditPanel::nodeOfItem(HTREEITEM item) {
  // A selection change can carry a null item. Any other handle is searched for in the four tables,
  // since the item itself stores only the node's kind.
  if (!item) return nullptr;
  for (ParamID table : {store->valuesParam, store->mathsParam, store->comparesParam, store->logicsParam})
    if (INode* node = store->findByTreeItem(reinterpret_cast<intptr_t>(item), block, table))
      return expressionOfNode(node);
  return nullptr;
}

// Finds the parent by searching the operands of math, comparison and logic nodes; values have none
// and are left out. It compares core pointers, so the cores must be in step with the blocks. The
// root and a detached node give null.
ExpressionItemInterface* ExprTreeEditPanel::parentOf(ExpressionItemInterface* node) {
  if (!node || !block) return nullptr;
  for (ParamID table : {store->mathsParam, store->comparesParam, store->logicsParam})
    for (int i = 0; i < block->Count(table); ++i) {
      ExpressionItemInterface* candidate = expressionOfNode(block->GetINode(table, 0, i));
      ExpressionOperands* operands = exprOperandsOf(candidate);
      if (operands && (operands->operand1 == node || operands->operand2 == node)) return candidate;
    }
  return nullptr;
}

// Inserts a node and then, recursively, its operands below it. TVI_LAST keeps the first operand
// above the second, and a null operand adds no item.
void ExprTreeEditPanel::insertTreeItem(ExpressionItemInterface* node, HTREEITEM parent) {
  if (!node || !tree) return;
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent ? parent : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
  const std::u16string text = exprItemText(node);
  ins.item.pszText = const_cast<LPWSTR>(text.c_str());
  // Kept with the item so that custom drawing can pick the colour without looking up the node.
  ins.item.lParam = exprKindOf(node);
  ins.item.state = node->expanded ? TVIS_EXPANDED : 0;
  ins.item.stateMask = TVIS_EXPANDED;
  HTREEITEM item = TreeView_InsertItem(tree, &ins);
  node->treeItem = reinterpret_cast<intptr_t>(item);
  if (ExpressionOperands* operands = exprOperandsOf(node)) {
    insertTreeItem(operands->operand1, item);
    insertTreeItem(operands->operand2, item);
  }
}

void ExprTreeEditPanel::insertTree(ExpressionItemInterface* root) {
  insertTreeItem(root, nullptr);
}

// All texts are renewed, not just one, because a collapsed ancestor shows its whole subtree and so
// changes with the nodes below it.
void ExprTreeEditPanel::setItemTexts() {
  if (!tree || !block) return;
  for (ParamID table : {store->valuesParam, store->mathsParam, store->comparesParam, store->logicsParam})
    for (int i = 0; i < block->Count(table); ++i) {
      ExpressionItemInterface* node = expressionOfNode(block->GetINode(table, 0, i));
      if (!node || !node->treeItem) continue;
      const std::u16string text = exprItemText(node);
      TVITEMW item{};
      item.mask = TVIF_TEXT | TVIF_HANDLE;
      item.hItem = reinterpret_cast<HTREEITEM>(node->treeItem);
      item.pszText = const_cast<LPWSTR>(text.c_str());
      (void)TreeView_SetItem(tree, &item);
    }
}

// The tree goes left and the rollup area right. In a 700 by 400 client with r at 230, the tree
// spans x 2 to 467, the rollup area starts at 470, and both are 394 high.
void ExprTreeEditPanel::layout(int w, int h) {
  const int s = int(kExprEditUiScale);
  RECT area{};
  if (rollupArea) GetWindowRect(rollupArea, &area);
  // The larger of the two widths, so the area does not shrink when the window is resized.
  const int r = std::max(exprEditRememberedWidth, int(area.right - area.left));
  if (tree) MoveWindow(tree, 2 * s, s, w - r - 5 * s, h - s - 5 * s, TRUE);
  if (rollupArea) MoveWindow(rollupArea, w - r, s, r, h - s - 5 * s, TRUE);
  if (rollup) rollup->UpdateLayout();
}

// Adds a margin of 10 and only grows: a panel 250 wide makes the remembered width 260, after which
// one of 240 changes nothing.
void ExprTreeEditPanel::fitItemPanel(int panelWidth) {
  if (panelWidth + 10 <= exprEditRememberedWidth) return;
  exprEditRememberedWidth = panelWidth + 10;
  RECT client{};
  if (hWnd && GetClientRect(hWnd, &client)) layout(client.right, client.bottom);
}

// Nothing is closed until the node, the rollup and the block are known, so a failed lookup leaves
// the present panel open.
void ExprTreeEditPanel::showItemPanel(HTREEITEM item) {
  ExpressionItemInterface* node = nodeOfItem(item);
  if (!node || !rollup) return;
  // The tree view leads to a core, but the panel edits a block, which belongs to the object of the
  // scene node carrying that core. The store has separate searches for number and bool carriers.
  INode* carrier = exprKindOf(node) == kExprValue || exprKindOf(node) == kExprMath
                       ? store->findNumberNode(node, block)
                       : store->findBoolNode(node, block);
  IParamBlock2* own = exprBlockOfNode(carrier);
  if (!own) return;
  static const int kDialogs[] = {kExprValuePanelDialog, kExprMathPanelDialog, kExprComparePanelDialog,
                                 kExprLogicPanelDialog};
  static const MCHAR* const kTitles[] = {u"Edit Value", u"Edit Math Operation", u"Edit Comparison",
                                         u"Edit Logic Operation"};
  const int kind = exprKindOf(node);
  closeItemPanel();
  // Set after closeItemPanel, which clears it. onNodeDeleting compares against it to recognise the
  // node whose block is on show.
  shownCarrier = carrier;
  itemMap = CreateRParamMap2(own, rollup, nullptr, MAKEINTRESOURCEW(kDialogs[kind]), kTitles[kind], 0,
                             new ExprItemPanel(this, node, block, own));
  InvalidateRect(rollupArea, nullptr, TRUE);
  // Needed when a panel is opened from a button rather than by a click in the tree. Selecting the
  // item sends TVN_SELCHANGED, which calls this method again; by then the selection equals item,
  // so the calls end there.
  if (itemMap && tree && TreeView_GetSelection(tree) != item) (void)TreeView_SelectItem(tree, item);
}

// Destroying the map sends WM_DESTROY to the panel, which commits its numbers. itemMap is cleared
// beforehand, so a nested call returns at once.
void ExprTreeEditPanel::closeItemPanel() {
  shownCarrier = nullptr;
  if (!itemMap) return;
  IParamMap2* gone = itemMap;
  itemMap = nullptr;
  DestroyRParamMap2(gone);
}

// The host calls this before it deletes a scene node. If that node carries the shown block, the
// panel is closed while the block still exists; otherwise its map would be left on a deleted
// block.
void ExprTreeEditPanel::onNodeDeleting(void* param, NotifyInfo* info) {
  auto* panel = static_cast<ExprTreeEditPanel*>(param);
  INode* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (panel && node && node == panel->shownCarrier) panel->closeItemPanel();
}

// Opens the undo step that endChange accepts, so a true result must be followed by endChange.
// Callers test it last, after their own lookups, so a refused change leaves no step open.
bool ExprTreeEditPanel::beginChange() {
  if (!block) return false;
  // The shown panel goes first, its typed numbers committed, while its node still exists.
  closeItemPanel();
  theHold.Begin();
  // With the holder off, block changes made during the rewiring cannot rebuild the view from a
  // half-built tree.
  if (holder) holder->enabled = false;
  return true;
}

// The order matters: the holder is enabled so that rebuild works, rebuild gives shown its new tree
// item, and only then can its panel be opened. The undo step is accepted last, under the given
// label.
void ExprTreeEditPanel::endChange(ExpressionItemInterface* shown, const MCHAR* label) {
  const TimeValue t = GetCOREInterface()->GetTime();
  if (holder) {
    holder->enabled = true;
    holder->rebuild(t);
  }
  if (shown && shown->treeItem) showItemPanel(reinterpret_cast<HTREEITEM>(shown->treeItem));
  theHold.Accept(label);
}

INode* ExprTreeEditPanel::newComparison() {
  return store->findBoolNode(store->createDefaultCondition(block), block);
}

INode* ExprTreeEditPanel::newNumber() {
  INode* node = store->createValueNode(block);
  if (IParamBlock2* own = exprBlockOfNode(node)) {
    // Type 0 is the plain number, and 2 replaces the block's default of 1.
    own->SetValue(ev_val_type, 0, 0);
    own->SetValue(ev_val_number, 0, 2.0f);
  }
  return node;
}

// Wraps a condition in a new logic node: AND on A in (A OR B) gives ((A AND new) OR B). The new
// comparison is shown afterwards, ready for editing.
void ExprTreeEditPanel::replaceBoolWithLogic(ExpressionItemInterface* node, int logicType, bool nodeFirst) {
  INode* nodeCarrier = store->findBoolNode(node, block);
  if (!nodeCarrier || !beginChange()) return;
  const bool wasRoot = store->rootOf(block) == node;
  INode* logic = store->createLogicNode(block);
  store->refreshItems(GetCOREInterface()->GetTime(), block);
  // The parent's slot is redirected before the node becomes an operand of the new logic node.
  // Afterwards a search for the node's parent could meet that new node and make it its own
  // operand.
  store->replaceInLogicParent(node, expressionOfNode(logic), block);
  INode* comparison = newComparison();
  if (IParamBlock2* own = exprBlockOfNode(logic)) {
    own->SetValue(el_logic_type, 0, logicType);
    own->SetValue(el_logic_bool1, 0, nodeFirst ? nodeCarrier : comparison);
    own->SetValue(el_logic_bool2, 0, nodeFirst ? comparison : nodeCarrier);
  }
  // A root has no parent slot to redirect, so the tuner's block must name its replacement.
  if (wasRoot) block->SetValue(store->rootParam, 0, logic);
  endChange(expressionOfNode(comparison), u"Tavix Kestrix: Replace Bool with Logic");
}

void ExprTreeEditPanel::replaceCompareWithCompare(ExpressionItemInterface* node) {
  if (!store->findBoolNode(node, block) || !beginChange()) return;
  const bool wasRoot = store->rootOf(block) == node;
  INode* comparison = newComparison();
  store->refreshItems(GetCOREInterface()->GetTime(), block);
  // The new comparison takes the old one's place before the old one is deleted, so no parent keeps
  // a deleted operand. node must not be used after deleteTree.
  store->replaceInLogicParent(node, expressionOfNode(comparison), block);
  if (wasRoot) block->SetValue(store->rootParam, 0, comparison);
  store->deleteTree(node, block);
  endChange(expressionOfNode(comparison), u"Tavix Kestrix: Replace Compare with Compare");
}

// keep is 1 or 2 for an operand and 0 for a new comparison. With (A AND B) and keep 2, B moves up
// into the logic node's place and A is deleted with that node.
void ExprTreeEditPanel::replaceLogicWithBool(ExpressionItemInterface* node, int keep) {
  INode* logicCarrier = store->findBoolNode(node, block);
  ExpressionOperands* operands = exprOperandsOf(node);
  if (!logicCarrier || !operands || !beginChange()) return;
  const bool wasRoot = store->rootOf(block) == node;
  IParamBlock2* own = exprBlockOfNode(logicCarrier);
  INode* kept = nullptr;
  if (keep == 1 || keep == 2) {
    const ParamID slot = keep == 1 ? el_logic_bool1 : el_logic_bool2;
    kept = own ? own->GetINode(slot, 0) : nullptr;
    // The kept operand is taken out of both the block and the core, so that deleting the logic
    // node does not reach it.
    if (own) own->SetValue(slot, 0, static_cast<INode*>(nullptr));
    (keep == 1 ? operands->operand1 : operands->operand2) = nullptr;
  }
  // Reached with keep 0, but also when the chosen slot was empty, so the place is filled either
  // way.
  if (!kept) kept = newComparison();
  store->refreshItems(GetCOREInterface()->GetTime(), block);
  store->replaceInLogicParent(node, expressionOfNode(kept), block);
  if (wasRoot) block->SetValue(store->rootParam, 0, kept);
  store->deleteTree(node, block);
  endChange(expressionOfNode(kept), u"Tavix Kestrix: Replace Logic with Bool");
}

// The same exchange for numbers. It has no root case, since the root is a condition and numbers
// sit below a comparison or another math node.
void ExprTreeEditPanel::replaceMathWithNumber(ExpressionItemInterface* node, int keep) {
  INode* mathCarrier = store->findNumberNode(node, block);
  ExpressionOperands* operands = exprOperandsOf(node);
  if (!mathCarrier || !operands || !beginChange()) return;
  IParamBlock2* own = exprBlockOfNode(mathCarrier);
  INode* kept = nullptr;
  if (keep == 1 || keep == 2) {
    const ParamID slot = keep == 1 ? em_math_num1 : em_math_num2;
    kept = own ? own->GetINode(slot, 0) : nullptr;
    if (own) own->SetValue(slot, 0, static_cast<INode*>(nullptr));
    (keep == 1 ? operands->operand1 : operands->operand2) = nullptr;
  }
  if (!kept) kept = newNumber();
  store->refreshItems(GetCOREInterface()->GetTime(), block);
  store->replaceInNumberParent(node, expressionOfNode(kept), block);
  store->deleteTree(node, block);
  endChange(expressionOfNode(kept), u"Tavix Kestrix: Replace Math with Number");
}

// Wraps a number: for x, type 3 with nodeFirst false gives 2 / x, as newNumber starts at 2. Here
// too the parent's slot is redirected before the node becomes an operand.
void ExprTreeEditPanel::replaceNumberWithMath(ExpressionItemInterface* node, int mathType, bool nodeFirst) {
  INode* numberCarrier = store->findNumberNode(node, block);
  if (!numberCarrier || !beginChange()) return;
  INode* math = store->createMathNode(block);
  store->refreshItems(GetCOREInterface()->GetTime(), block);
  store->replaceInNumberParent(node, expressionOfNode(math), block);
  INode* value = newNumber();
  if (IParamBlock2* own = exprBlockOfNode(math)) {
    own->SetValue(em_math_type, 0, mathType);
    own->SetValue(em_math_num1, 0, nodeFirst ? numberCarrier : value);
    own->SetValue(em_math_num2, 0, nodeFirst ? value : numberCarrier);
  }
  endChange(expressionOfNode(value), u"Tavix Kestrix: Replace Number with Math");
}

// Makes a condition inside the tree the whole tree: choosing B in ((A AND B) OR C) leaves B alone.
// For the root itself nothing is done.
void ExprTreeEditPanel::replaceExpressionWithBool(ExpressionItemInterface* node) {
  INode* carrier = store->findBoolNode(node, block);
  ExpressionItemInterface* oldRoot = store->rootOf(block);
  if (!carrier || oldRoot == node || !beginChange()) return;
  // Detached first, so that deleting the old tree leaves the node.
  ExpressionItemInterface* parent = parentOf(node);
  if (INode* parentCarrier = parent ? store->findBoolNode(parent, block) : nullptr) {
    if (IParamBlock2* own = exprBlockOfNode(parentCarrier))
      for (ParamID slot : {ParamID(1), ParamID(2)})
        if (own->GetINode(slot, 0) == carrier) own->SetValue(slot, 0, static_cast<INode*>(nullptr));
    // The core's pointers are cleared along with the block's, so neither still leads from the old
    // tree to the node.
    if (ExpressionOperands* operands = exprOperandsOf(parent)) {
      if (operands->operand1 == node) operands->operand1 = nullptr;
      if (operands->operand2 == node) operands->operand2 = nullptr;
    }
  }
  store->deleteTree(oldRoot, block);
  block->SetValue(store->rootParam, 0, carrier);
  endChange(node, u"Tavix Kestrix: Replace Expression with Bool");
}

void ExprTreeEditPanel::showContextMenu(HTREEITEM item, POINT screen) {
  ExpressionItemInterface* node = nodeOfItem(item);
  if (!node) return;
  const int kind = exprKindOf(node);
  ExpressionOperands* operands = exprOperandsOf(node);
  HMENU menu = CreatePopupMenu();
  auto add = [&](UINT id, const std::u16string& text) { AppendMenuW(menu, MF_STRING, id, text.c_str()); };
  if (kind == kExprValue || kind == kExprMath) {
    const std::u16string self = kind == kExprValue ? exprShortFull(node) : u"(this)";
    // The offset from kExprMenuMath is the index into the math tables, so these six entries must
    // keep the order of kExprMathButtons.
    add(kExprMenuMath + 0, u"Replace with: " + self + u" + [New Value]");
    add(kExprMenuMath + 1, u"Replace with: " + self + u" * [New Value]");
    add(kExprMenuMath + 2, u"Replace with: " + self + u" - [New Value]");
    add(kExprMenuMath + 3, u"Replace with: " + self + u" / [New Value]");
    add(kExprMenuMath + 4, u"Replace with: [New Value] - " + self);
    add(kExprMenuMath + 5, u"Replace with: [New Value] / " + self);
    if (kind == kExprMath && operands) {
      add(kExprMenuKeep1, u"Replace with: " + exprShortFull(operands->operand1));
      add(kExprMenuKeep2, u"Replace with: " + exprShortFull(operands->operand2));
      add(kExprMenuNew, u"Replace with: [New Value]");
    }
  } else {
    add(kExprMenuAnd, u"Replace with: (this) AND [New Comparison]");
    add(kExprMenuOr, u"Replace with: (this) OR [New Comparison]");
    if (kind == kExprLogic && operands) {
      add(kExprMenuKeep1, u"Replace with: " + exprShortFull(operands->operand1));
      add(kExprMenuKeep2, u"Replace with: " + exprShortFull(operands->operand2));
    }
    add(kExprMenuNew, u"Replace with: [New Comparison]");
    add(kExprMenuWhole, u"Replace entire expression with (this)");
  }
  // TPM_RETURNCMD makes the call wait and return the chosen id, or 0 when the menu is dismissed;
  // TPM_NONOTIFY keeps the dialog from being notified as well.
  const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_RETURNCMD | TPM_NONOTIFY, screen.x,
                                          screen.y, 0, hWnd, nullptr));
  DestroyMenu(menu);
  if (chosen >= kExprMenuMath && chosen < kExprMenuMath + 6) {
    const int i = int(chosen - kExprMenuMath);
    replaceNumberWithMath(node, kExprMathTypes[i], kExprNodeFirst[i]);
  } else if (chosen == kExprMenuAnd || chosen == kExprMenuOr) {
    replaceBoolWithLogic(node, chosen == kExprMenuAnd ? 0 : 1, true);
  } else if (chosen == kExprMenuKeep1 || chosen == kExprMenuKeep2 || chosen == kExprMenuNew) {
    // Of these three entries a comparison offers only the new one, so it goes to
    // replaceCompareWithCompare and keep plays no part.
    const int keep = chosen == kExprMenuKeep1 ? 1 : chosen == kExprMenuKeep2 ? 2 : 0;
    if (kind == kExprMath)
      replaceMathWithNumber(node, keep);
    else if (kind == kExprLogic)
      replaceLogicWithBool(node, keep);
    else if (kind == kExprCompare)
      replaceCompareWithCompare(node);
  } else if (chosen == kExprMenuWhole) {
    replaceExpressionWithBool(node);
  }
}

INT_PTR ExprTreeEditPanel::DlgProc(TimeValue, IParamMap2*, HWND dialog, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      hWnd = dialog;
      SetWindowTextW(dialog, window->title.c_str());
      HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kExprEditProgramIcon));
      SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      tree = GetDlgItem(dialog, kExprEditTree);
      rollupArea = GetDlgItem(dialog, kExprEditRollup);
      if (tree) (void)TreeView_SetBkColor(tree, kExprEditBackground);
      rollup = GetIRollup(rollupArea);
      // Gives the area its starting width, which layout() reads back from the window and keeps
      // unless a wider panel has been remembered.
      if (rollupArea)
        MoveWindow(rollupArea, 0, 0, int(kExprEditRollupLayoutWidth * kExprEditUiScale), 0, FALSE);
      RECT client{};
      GetClientRect(dialog, &client);
      layout(client.right, client.bottom);
      // A tuner without a condition gets the default one, so that there is a root to show.
      if (block && !store->rootOf(block)) store->resetToDefault(block);
      // The host keeps this pointer, so WM_DESTROY has to unregister the same function and pointer
      // before the panel goes.
      RegisterNotification(&ExprTreeEditPanel::onNodeDeleting, this, NOTIFY_SCENE_PRE_DELETED_NODE);
      return TRUE;
    }
    case WM_SIZE:
      layout(LOWORD(lParam), HIWORD(lParam));
      return TRUE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header || header->hwndFrom != tree) return FALSE;
      if (header->code == NM_CUSTOMDRAW) {
        auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(lParam);
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
          const LPARAM kind = draw->nmcd.lItemlParam;
          // The kind is the lParam stored at insertion. The range test guards the colour table,
          // and a selected item keeps its highlight colours.
          if (!(draw->nmcd.uItemState & CDIS_SELECTED) && kind >= 0 && kind < 4) {
            draw->clrText = kExprKindColour[kind];
            draw->clrTextBk = kExprEditBackground;
          }
          return CDRF_NEWFONT;
        }
        return CDRF_DODEFAULT;
      }
      if (header->code == TVN_ITEMEXPANDED) {
        auto* change = reinterpret_cast<NMTREEVIEWW*>(lParam);
        if (ExpressionItemInterface* node = nodeOfItem(change->itemNew.hItem)) {
          // Stored on the node, so a rebuild restores it. The texts are renewed because an
          // expanded item shows only its own word.
          node->expanded = change->action != TVE_COLLAPSE;
          setItemTexts();
        }
        return TRUE;
      }
      if (header->code == TVN_SELCHANGED) {
        showItemPanel(reinterpret_cast<NMTREEVIEWW*>(lParam)->itemNew.hItem);
        return TRUE;
      }
      if (header->code == NM_RCLICK) {
        // The hit test needs the tree's client coordinates and the menu screen coordinates, so
        // both are kept. The menu serves the item under the cursor, which need not be the selected
        // one.
        POINT screen{};
        GetCursorPos(&screen);
        TVHITTESTINFO hit{};
        hit.pt = screen;
        ScreenToClient(tree, &hit.pt);
        if (HTREEITEM item = TreeView_HitTest(tree, &hit)) showContextMenu(item, screen);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      // The person closed the window: it stays closed when the rollout opens again.
      window->isOpen = false;
      // Destroys this dialog, with its WM_DESTROY handled inside the call, so no member is used
      // afterwards.
      window->close();
      return TRUE;
    case WM_DESTROY:
      UnRegisterNotification(&ExprTreeEditPanel::onNodeDeleting, this);
      // Comes before the release of the rollup, because the item panel lives in it and still has
      // its numbers to commit.
      closeItemPanel();
      ReleaseIRollup(rollup);
      rollup = nullptr;
      tree = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}
