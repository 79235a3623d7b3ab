// Whether two transforms are the same for the plug-in's caches and logs, allowing for rounding.
#pragma once

#include "platform/host/MaxMath.h"

// The squared distance of the translation rows plus, for each axis row, the squared distance of the rows
// divided by the sum of both rows' squared lengths (nothing when both are zero); equal when that total is
// below tolerance squared.
bool matrix3AlmostEqual(const Matrix3& a, const Matrix3& b, float tolerance);
