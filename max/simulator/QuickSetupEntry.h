// The quick setups come with the toolbar; the script function A_QuickSetup reaches them through this entry,
// which the toolbar's folder defines.
#pragma once

#include "kyxutils/KyxString.h"

// Builds quick setup `number` quietly, as a script asks for it; the error text, empty on success.
KYXUtils::KyxString runQuickSetupFromScript(int number);
