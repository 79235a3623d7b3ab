/*
 * Turns a length in inches into text in the chosen display units. The two settings are
 * process-wide atomics that FormatUniverseValue reads on each call, while the text buffer is
 * separate per thread.
 */
#include "platform/host/Units.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/host/WideFormat.h"

namespace {

std::atomic<int> displayType{UNITDISP_GENERIC};
std::atomic<int> metricType{UNIT_METRIC_DISP_CM};

struct MetricUnit {
  double inchesPerUnit;
  const char* suffix;
};
// Indexed by the UNIT_METRIC_DISP codes, so the order must match them.
constexpr MetricUnit kMetric[] = {
    {1.0 / 25.4, "mm"}, {1.0 / 2.54, "cm"}, {100.0 / 2.54, "m"}, {100000.0 / 2.54, "km"}};

}  // namespace

int GetUnitDisplayType() {
  return displayType.load();
}
void SetUnitDisplayType(int type) {
  displayType.store(type);
}
int GetMetricDisp() {
  return metricType.load();
}
void SetMetricDisp(int type) {
  metricType.store(type);
}

const MCHAR* FormatUniverseValue(float value) {
  thread_local std::u16string shown;
  char text[64];
  const int type = displayType.load();
  if (type == UNITDISP_METRIC) {
    const int m = metricType.load();
    // A metric code outside 0 to 3 is shown in centimetres.
    const MetricUnit& unit = kMetric[m >= 0 && m <= 3 ? m : UNIT_METRIC_DISP_CM];
    std::snprintf(text, sizeof(text), "%.2f%s", double(value) / unit.inchesPerUnit, unit.suffix);
  } else if (type == UNITDISP_US) {
    // The sign is removed before rounding down, since floor would take -30.5 inches to -3 feet.
    // This way it gives 2 feet and 6.5 inches, shown as -2'6.5".
    const double inches = std::fabs(double(value));
    const double feet = std::floor(inches / 12.0);
    std::snprintf(text, sizeof(text), "%s%.0f'%.1f\"", value < 0 ? "-" : "", feet, inches - feet * 12.0);
  } else {
    std::snprintf(text, sizeof(text), "%.1f", double(value));
  }
  shown = HostText::fromUtf8(text);
  return shown.c_str();
}
