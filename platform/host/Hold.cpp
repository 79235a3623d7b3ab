#include "platform/host/Hold.h"

Hold theHold;

Hold::Hold() = default;
Hold::~Hold() = default;

void Hold::Begin() {
  ++depth;
}

void Hold::Put(RestoreObj* r) {
  std::unique_ptr<RestoreObj> owned(r);
  if (depth > 0 && owned) current.push_back(std::move(owned));
}

void Hold::Accept(const MCHAR*) {
  if (depth == 0) return;
  if (--depth > 0) return;
  if (!current.empty()) {
    undoSteps.push_back(std::move(current));
    redoSteps.clear();
  }
  current.clear();
}

void Hold::Cancel() {
  if (depth == 0) return;
  if (--depth == 0) current.clear();
}

bool Hold::Undo() {
  if (undoSteps.empty()) return false;
  Step step = std::move(undoSteps.back());
  undoSteps.pop_back();
  restoring = true;
  for (auto it = step.rbegin(); it != step.rend(); ++it) (*it)->Restore(TRUE);
  restoring = false;
  redoSteps.push_back(std::move(step));
  return true;
}

bool Hold::Redo() {
  if (redoSteps.empty()) return false;
  Step step = std::move(redoSteps.back());
  redoSteps.pop_back();
  redoing = true;
  for (auto& r : step) r->Redo();
  redoing = false;
  undoSteps.push_back(std::move(step));
  return true;
}
