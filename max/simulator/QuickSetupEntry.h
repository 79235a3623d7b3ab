// The quick setups come with the toolbar; the script function A_QuickSetup reaches them through this entry,
// whose runner the toolbar's folder installs.
#pragma once

#include "kyxutils/KyxString.h"

// Builds quick setup `number` quietly, as a script asks for it; the error text, empty on success.
using QuickSetupRunner = KYXUtils::KyxString (*)(int number);
void setQuickSetupRunner(QuickSetupRunner runner);

// The installed runner's answer; without one (a program without the toolbar's library) an error text.
KYXUtils::KyxString runQuickSetupFromScript(int number);
