// The host's display units: how a length of the scene reads in the units the person chose. One unit of the
// scene is one inch. Generic units show the number alone ("25.4"), metric units a suffix ("64.52cm"), US
// units feet and inches ("2'1.4\""). The headless host starts with generic units.
// Left out: custom units, fractional inches, and the system-unit setting.
#pragma once

#include "platform/host/MaxTypes.h"

constexpr int UNITDISP_GENERIC = 0;
constexpr int UNITDISP_METRIC = 1;
constexpr int UNITDISP_US = 2;

constexpr int UNIT_METRIC_DISP_MM = 0;
constexpr int UNIT_METRIC_DISP_CM = 1;
constexpr int UNIT_METRIC_DISP_M = 2;
constexpr int UNIT_METRIC_DISP_KM = 3;

int GetUnitDisplayType();
void SetUnitDisplayType(int type);
int GetMetricDisp();
void SetMetricDisp(int type);
// The text of a length of the scene in the display units. The text lives until the next call on the same
// thread.
const MCHAR* FormatUniverseValue(float value);
