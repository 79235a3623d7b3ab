// Undo recording. Restore objects put while holding are bundled into one undo step at Accept; Undo and Redo
// run a step with the restoring (or redoing) flag set, so that code reacting to the replayed changes adds no
// step of its own. The stand-in keeps the steps in memory without a size limit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/MaxTypes.h"

class RestoreObj {
 public:
  virtual ~RestoreObj() = default;
  virtual void Restore(int isUndo) = 0;
  virtual void Redo() = 0;
};

class Hold {
 public:
  Hold();
  ~Hold();
  void Begin();
  // Records r while holding (taking ownership); without a Begin it is deleted at once.
  void Put(RestoreObj* r);
  void Accept(const MCHAR* name = nullptr);
  void Cancel();
  BOOL Holding() const { return depth > 0; }
  BOOL Restoring() const { return restoring; }
  BOOL Redoing() const { return redoing; }
  BOOL RestoreOrRedoing() const { return restoring || redoing; }
  // Undoes or redoes the last step; false when there is none.
  bool Undo();
  bool Redo();
  int NumUndoSteps() const { return static_cast<int>(undoSteps.size()); }
  // The name each undo step was accepted with, oldest first (the host's Undo menu shows the last).
  std::vector<std::u16string> UndoStepNames() const;

 private:
  struct Step {
    std::vector<std::unique_ptr<RestoreObj>> objects;
    std::u16string name;
  };
  int depth = 0;
  bool restoring = false;
  bool redoing = false;
  Step current;
  std::vector<Step> undoSteps;
  std::vector<Step> redoSteps;
};

extern Hold theHold;
