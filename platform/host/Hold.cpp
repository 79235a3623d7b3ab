/*
 * Nested Begin and Accept calls share one pending step: a depth counter rises and falls, and the
 * Accept that brings it to zero moves the pending objects to the undo list. Undo and Redo then
 * pass whole steps between the two lists.
 */
#include "platform/host/Hold.h"

Hold theHold;

Hold::Hold() = default;
Hold::~Hold() = default;

void Hold::Begin() {
  ++depth;
}

void Hold::Put(RestoreObj* r) {
  std::unique_ptr<RestoreObj> owned(r);
  if (depth > 0 && owned) current.objects.push_back(std::move(owned));
}

void Hold::Accept(const MCHAR* name) {
  if (depth == 0) return;
  if (--depth > 0) return;
  if (!current.objects.empty()) {
    current.name = name ? name : u"";
    undoSteps.push_back(std::move(current));
    // Undone steps no longer fit once something new is recorded; a hold that recorded nothing
    // leaves them alone.
    redoSteps.clear();
  }
  current = Step{};
}

void Hold::Cancel() {
  if (depth == 0) return;
  if (--depth == 0) current = Step{};
}

std::vector<std::u16string> Hold::UndoStepNames() const {
  std::vector<std::u16string> names;
  for (const Step& step : undoSteps) names.push_back(step.name);
  return names;
}

bool Hold::Undo() {
  if (undoSteps.empty()) return false;
  Step step = std::move(undoSteps.back());
  undoSteps.pop_back();
  restoring = true;
  // Newest change first, so later changes are reverted before the ones they built on.
  for (auto it = step.objects.rbegin(); it != step.objects.rend(); ++it) (*it)->Restore(TRUE);
  restoring = false;
  redoSteps.push_back(std::move(step));
  return true;
}

bool Hold::Redo() {
  if (redoSteps.empty()) return false;
  Step step = std::move(redoSteps.back());
  redoSteps.pop_back();
  redoing = true;
  for (auto& r : step.objects) r->Redo();
  redoing = false;
  undoSteps.push_back(std::move(step));
  return true;
}
