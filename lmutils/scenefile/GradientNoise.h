// The gradient noise behind the noise() built-in: one process-wide object, made empty as the library loads,
// whose pair of tables is filled on first use.
#pragma once

#include <atomic>
#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

class GradientNoise {
 public:
  // The one instance; its tables are filled by the first noise() of the process.
  static GradientNoise& instance();

  // Fills the tables once; callers that find them full leave them.
  void init();
  Vector gradient(int i, int j, int k) const;
  double evaluate(double x, double y, double z) const;

  Table<int32_t, 256> permutation;
  Table<Vector, 256> gradients;
  SpinCriticalSection lock;
  float frequency = 1.0f;
  std::atomic<int> initialised{0};
};

}  // namespace LmUtils
