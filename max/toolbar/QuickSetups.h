// The quick setups: a whole ready-to-simulate scene built around the selected geometry in one undo step.
#pragma once

#include "kyxutils/KyxString.h"

class QuickSetups {
 public:
  virtual ~QuickSetups() = default;
  // Runs setup `number` on the selection (quiet: no questions or warnings shown); the message that arose
  // (a refused selection, a skipped node, an invalid number), empty when none did.
  virtual KYXUtils::KyxString doQuickSetup(int number, bool quiet) = 0;
};
