// Test hooks of the property lister's window, where a test cannot steer the window through its own
// toolkit: the next presented frame saved as an RGBA PNG, the frames presented so far, the close a person asks
// for with the window's close button, and the window's style. Not for product code.
#pragma once

#include <string>

#include "max/toolbar/KyxPropertyLister.h"

namespace PropertyListerTest {
void captureNextFrame(const std::string& pngPath);
int framesPresented();
void requestClose();
// The factor of the style's alpha at which the window draws a disabled cell.
float disabledAlphaFactor();
}  // namespace PropertyListerTest
