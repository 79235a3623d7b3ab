// The quick setups on the host. Stateless: callers make one for each call.
#pragma once

#include "max/toolbar/QuickSetups.h"

class QuickSetupsMax : public QuickSetups {
 public:
  // Numbers 0 to 19 and 21 build their scene, 20 builds nothing; any other number is refused once the
  // selection has been checked.
  KYXUtils::KyxString doQuickSetup(int number, bool quiet) override;
};

// Quick setup `number` built quietly, as the script function asks for it; the error text, empty on success.
KYXUtils::KyxString quickSetupFromScript(int number);
