/*
 * Holds the host-independent logic of the property table: which nodes are listed, which are
 * selected and how an edit spreads. allNodes owns the full list and shownNodes is the filtered
 * part of it that rows refer to, so a change to allNodes or to the filter calls for
 * rebuildShownList. Selection is kept twice, as a flag on each node and as a set of raw pointers,
 * and setSelected changes both together. The apply methods write to the edited node first and then
 * go through a copy of the selection.
 */
#include "max/toolbar/KyxPropertyLister.h"

#include <cmath>
#include <string>

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

// Only the letters A to Z change; other bytes, such as accented letters, are compared as they are.
// Null gives an empty string.
std::string listerLowerCase(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

KyxPropertyLister::KyxPropertyLister() {
  selectedNodes.init(kSelectionInitialSize, kSelectionMaxLoad, kSelectionMinLoad);
  filter.reserve(50);
}

// Empties only the pointer set. The nodes' own flags stay as they are, so a caller that keeps the
// nodes must clear these too, as selectNone does.
void KyxPropertyLister::resetSelection() {
  selectedNodes.init(kSelectionInitialSize, kSelectionMaxLoad, kSelectionMinLoad);
}

void KyxPropertyLister::setSelected(NodeRepresentation* node, bool on) {
  node->selected = on;
  if (on)
    selectedNodes.insert(node);
  else
    selectedNodes.erase(node);
}

// The pointers do not own their nodes and are good only while allNodes or shownNodes still holds
// them.
KyxArray<KyxPropertyLister::NodeRepresentation*> KyxPropertyLister::selection() const {
  KyxArray<NodeRepresentation*> nodes;
  for (uint32_t slot : selectedNodes.slots())
    nodes.append(static_cast<NodeRepresentation*>(const_cast<void*>(selectedNodes.getKey(slot))));
  return nodes;
}

bool KyxPropertyLister::removeInvalidNodes() {
  bool removed = false;
  // Going backwards keeps the removal from skipping entries: if 1 and 2 of four are invalid,
  // removing 2 moves the old 3 into its place, and 1 is still to come.
  for (int i = allNodes.count - 1; i >= 0; --i) {
    NodeRepresentation* n = allNodes[i].get();
    if (!n->isInvalid()) continue;
    // The set holds raw pointers, so the node must leave it before its last owner lets go.
    if (n->selected) selectedNodes.erase(n);
    for (int j = i; j + 1 < allNodes.count; ++j) allNodes[j] = static_cast<NodePtr&&>(allNodes[j + 1]);
    allNodes.setSize(allNodes.count - 1);
    removed = true;
  }
  if (removed) rebuildShownList();
  return removed;
}

// Selection is left alone here: a selected node that the filter hides stays selected and still
// receives edits made in other rows.
void KyxPropertyLister::rebuildShownList() {
  shownNodes.setSize(0);
  // Row numbers change with the list, so an old anchor would point at a different node.
  anchorRow = -1;
  // A representation the rebuild may have released could come back at the same address as another node.
  pendingNodes.setSize(0);
  const std::string wanted = listerLowerCase(filter.c_str());
  for (int i = 0; i < allNodes.count; ++i) {
    NodeRepresentation* n = allNodes[i].get();
    if (n->isActiveBody()) continue;
    if (!n->hasProperties() && !showWithoutProperties) continue;
    if (!wanted.empty()) {
      KyxString name;
      n->getName(name);
      if (listerLowerCase(name.c_str()).find(wanted) == std::string::npos) continue;
    }
    shownNodes.append(allNodes[i]);
  }
}

void KyxPropertyLister::selectNone() {
  resetSelection();
  for (int i = 0; i < allNodes.count; ++i) allNodes[i]->selected = false;
}

void KyxPropertyLister::selectAll() {
  for (int i = 0; i < shownNodes.count; ++i) setSelected(shownNodes[i].get(), true);
}

// The node's flag has already been changed when this is called; passing it to setSelected brings
// the set into line. With the anchor at row 2 and a Shift-click that turns row 5 on, rows 2 to 5
// are turned on. The clicked row becomes the next anchor either way.
void KyxPropertyLister::rowClicked(int k, bool shift) {
  if (k < 0 || k >= shownNodes.count) return;
  NodeRepresentation* n = shownNodes[k].get();
  if (anchorRow != -1 && shift) {
    const int from = anchorRow < k ? anchorRow : k;
    const int to = anchorRow < k ? k : anchorRow;
    for (int r = from; r <= to && r < shownNodes.count; ++r) setSelected(shownNodes[r].get(), n->selected);
  } else {
    setSelected(n, n->selected);
  }
  anchorRow = k;
}

void KyxPropertyLister::enforceSolidRules(NodeRepresentation* node) {
  auto rules = [this](NodeRepresentation* n) {
    int fill = 0, solid = 0;
    n->getInt(kInitialFill, fill, frame);
    // The order matters: solid is read again after this write, so the change carries through. Fill
    // 1, solid 1, wetting 1 ends as 1, 0, 0.
    if (fill != 0) n->setInt(kSolid, 0, frame);
    n->getInt(kSolid, solid, frame);
    if (solid == 0) n->setInt(kWetting, 0, frame);
  };
  rules(node);
  KyxArray<NodeRepresentation*> selected = selection();
  for (int i = 0; i < selected.count; ++i) rules(selected[i]);
}

void KyxPropertyLister::applyInt(NodeRepresentation* node, int id, int value) {
  node->setInt(id, value, frame);
  KyxArray<NodeRepresentation*> selected = selection();
  for (int i = 0; i < selected.count; ++i)
    if (selected[i]->hasProperties()) selected[i]->setInt(id, value, frame);
}

void KyxPropertyLister::applyFloat(NodeRepresentation* node, int id, float value) {
  node->setFloat(id, value, frame);
  KyxArray<NodeRepresentation*> selected = selection();
  for (int i = 0; i < selected.count; ++i)
    if (selected[i]->hasProperties()) selected[i]->setFloat(id, value, frame);
}

void KyxPropertyLister::applyString(NodeRepresentation* node, int id, const KyxString& value) {
  node->setString(id, value, frame);
  KyxArray<NodeRepresentation*> selected = selection();
  for (int i = 0; i < selected.count; ++i)
    if (selected[i]->hasProperties()) selected[i]->setString(id, value, frame);
}

void KyxPropertyLister::applyKey(NodeRepresentation* node, int id, bool create) {
  node->setKey(frame, id, create);
  KyxArray<NodeRepresentation*> selected = selection();
  for (int i = 0; i < selected.count; ++i)
    if (selected[i]->hasProperties()) selected[i]->setKey(frame, id, create);
}

// Needs the presets in ascending density, because it stops at the first one above x and compares
// it with the one before. Between neighbours at 1.0 and 2.0, an x of 1.5 is equally far from both
// and gives 1.0. Values outside the table give its first or last preset.
MaterialDensityPreset KyxPropertyLister::nearestDensity(float x) {
  int i = 0;
  while (i < kMaterialDensityPresetCount && !(kMaterialDensityPresets[i].density > x)) ++i;
  if (i == 0) return kMaterialDensityPresets[0];
  if (i == kMaterialDensityPresetCount) return kMaterialDensityPresets[kMaterialDensityPresetCount - 1];
  const MaterialDensityPreset& above = kMaterialDensityPresets[i];
  const MaterialDensityPreset& below = kMaterialDensityPresets[i - 1];
  return std::fabs(above.density - x) >= std::fabs(below.density - x) ? below : above;
}
