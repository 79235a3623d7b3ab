// Quick setups: ready-made scenes of sources and simulators applied to the selected nodes. The setups
// themselves are not built yet; asking for one answers that as its error text.
#pragma once

#include "kyxutils/KyxString.h"

class QuickSetupsMax {
 public:
  // Applies setup number `setup` to the selected nodes (option 1: as a script asks for it); answers the error
  // text, empty on success.
  static KYXUtils::KyxString doQuickSetup(int setup, int option);
};
