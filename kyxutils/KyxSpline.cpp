/*
 * Turns knot values into cubic segments, evaluates and inverts the curve, and saves and loads it.
 * The editing calls set the knot values, and computeCoefficients derives a, b and c from them
 * through getTangent. The evaluating calls use those coefficients as they stand, so edits made
 * with recompute false, or a change of the periodic or monotone flag, need a computeCoefficients
 * call first. read instead installs the coefficients found in the file.
 */
#include "kyxutils/KyxSpline.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyxutils/KyxAlloc.h"

namespace KYXUtils {

static_assert(std::endian::native == std::endian::little,
              "the stored form is written as the memory holds it");

namespace {

// Segments read per step: a count that the file does not back fails after at most this much memory.
constexpr int32_t kReadChunk = 65536;

}  // namespace

KyxSpline::KyxSpline() : segments(nullptr), count(0), capacity(0), flags(0) {}

KyxSpline::~KyxSpline() {
  freeMem();
}

void KyxSpline::freeMem() {
  // Borrowed storage (negative capacity) is only forgotten. The flags survive, so a refilled
  // spline keeps its mode.
  if (capacity >= 0) free(segments);
  segments = nullptr;
  count = 0;
  capacity = 0;
}

void KyxSpline::setNumPoints(int n) {
  freeMem();
  if (n <= 0) return;
  segments = static_cast<Segment*>(callocNoThrow(size_t(n) * sizeof(Segment)));
  if (segments == nullptr) return;
  count = n;
  capacity = n;
}

bool KyxSpline::reserveOne() {
  if (count == INT32_MAX) return false;
  if (capacity < 0 || count == capacity) {
    int32_t room;
    if (capacity < 0) {
      // Borrowed storage has no known room beyond count, so the new size comes from count: 3
      // segments get room for 8, 10 get room for 20.
      room = count < 4 ? 8 : (count > INT32_MAX / 2 ? INT32_MAX : count * 2);
    } else {
      room = capacity < 8 ? 8 : (capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2);
    }
    Segment* grown = static_cast<Segment*>(allocNoThrow(size_t(room) * sizeof(Segment)));
    if (grown == nullptr) return false;
    if (count > 0) memcpy(grown, segments, size_t(count) * sizeof(Segment));
    if (capacity >= 0) free(segments);
    segments = grown;
    capacity = room;
  }
  segments[count] = Segment{0.0f, 0.0f, 0.0f, 0.0f};
  ++count;
  return true;
}

void KyxSpline::addPoint(float value, bool recompute) {
  if (!reserveOne()) return;
  segments[count - 1].d = value;
  if (recompute) computeCoefficients();
}

void KyxSpline::insertPoint(int index, float value, bool recompute) {
  if (index < 0 || index > count) return;
  if (!reserveOne()) return;
  // count already includes the new slot, so inserting at 2 into 5 knots moves 3 segments. Source
  // and target overlap, hence memmove.
  memmove(segments + index + 1, segments + index, size_t(count - 1 - index) * sizeof(Segment));
  segments[index] = Segment{0.0f, 0.0f, 0.0f, value};
  if (recompute) computeCoefficients();
}

void KyxSpline::removePoint(int index, bool recompute) {
  if (index < 0 || index >= count) return;
  // Only d moves down; a, b and c stay in place and no longer fit the values until a recompute.
  for (int i = index; i + 1 < count; ++i) segments[i].d = segments[i + 1].d;
  --count;
  if (count == 1) segments[0].a = segments[0].b = segments[0].c = 0.0f;
  if (recompute) computeCoefficients();
}

// Reads only the d values, which lets computeCoefficients overwrite a, b and c while it still asks
// for tangents.
float KyxSpline::getTangent(int i) const {
  const int n = count;
  if (n <= 0 || i < 0 || i >= n) return 0.0f;
  if (n == 1) return 1.0f;
  const bool periodic = (flags & kPeriodic) != 0;
  if ((flags & kMonotone) == 0) {
    if (periodic) return (value((i + 1) % n) - value((i + n - 1) % n)) * 0.5f;
    if (i == 0) return value(1) - value(0);
    if (i == n - 1) return value(n - 1) - value(n - 2);
    return (value(i + 1) - value(i - 1)) * 0.5f;
  }
  float backward, forward;
  if (periodic) {
    backward = value(i) - value((i + n - 1) % n);
    forward = value((i + 1) % n) - value(i);
  } else if (i == 0) {
    return value(1) - value(0);
  } else if (i == n - 1) {
    return value(n - 1) - value(n - 2);
  } else {
    backward = value(i) - value(i - 1);
    forward = value(i + 1) - value(i);
  }
  // The monotone tangent is the gentler of the two steps: 2 and 5 give 2, -2 and -5 give -2. Steps
  // of opposite sign, such as 3 and -1, give 0, so the curve is level at a peak.
  if ((backward > 0.0f) != (forward > 0.0f)) return 0.0f;
  if (backward > 0.0f) return backward < forward ? backward : forward;
  return backward > forward ? backward : forward;
}

void KyxSpline::computeCoefficients() {
  const int n = count;
  if (n <= 0) return;
  if (n == 1) {
    segments[0].a = segments[0].b = segments[0].c = 0.0f;
    return;
  }
  const bool periodic = (flags & kPeriodic) != 0;
  for (int i = 0; i < n; ++i) {
    const float m0 = getTangent(i);
    float m1, g;
    if (periodic || i + 1 < n) {
      m1 = getTangent((i + 1) % n);
      g = value((i + 1) % n) - value(i);
    } else {
      // Past the last knot the curve keeps the last step's rise with the last knot's tangent at both ends.
      m1 = m0;
      // Here g equals the end tangent, so a is 0 and b is 0 up to rounding: this segment is
      // practically straight.
      g = value(n - 1) - value(n - 2);
    }
    Segment& s = segments[i];
    s.c = m0;
    // The cubic must rise by g and arrive with slope m1 at t = 1, so a + b + c = g and 3a + 2b + c
    // = m1. Values 0, 1, 4 without flags give segment 0 m0 = 1, m1 = 2, g = 1, hence c = 1, b =
    // -1, a = 1.
    s.b = 3.0f * g - 2.0f * m0 - m1;
    s.a = m0 + m1 - 2.0f * g;
  }
}

float KyxSpline::eval(float x) const {
  const int n = count;
  if (n < 1) return 0.0f;
  if ((flags & kPeriodic) != 0) {
    x = std::fmod(x, float(n));
    if (x < 0.0f) x += float(n);
    // A remainder just below 0 rounds up to n when moved into the range.
    if (x >= float(n)) x = 0.0f;
  } else if ((flags & kClamp) != 0) {
    if (x < 0.0f) x = 0.0f;
    if (x > float(n - 1)) x = float(n - 1);
  }
  // The negated comparison also catches NaN, which must not reach the conversion to a segment
  // index below.
  if (!(x >= 0.0f)) return segments[0].d + segments[0].c * x;
  // The last segment covers n - 1 to n; from n on the curve runs straight with the value and slope
  // reached at t = 1.
  if (x >= float(n)) {
    const Segment& s = segments[n - 1];
    return (s.a + s.b + s.c + s.d) + (3.0f * s.a + 2.0f * s.b + s.c) * (x - float(n));
  }
  const float whole = std::floor(x);
  const Segment& s = segments[int(whole)];
  const float t = x - whole;
  return ((s.a * t + s.b) * t + s.c) * t + s.d;
}

float KyxSpline::evalDerivative(float x) const {
  const int n = count;
  if (n < 1) return 0.0f;
  if ((flags & kPeriodic) != 0) {
    x = std::fmod(x, float(n));
    if (x < 0.0f) x += float(n);
    if (x >= float(n)) x = 0.0f;
  } else if ((flags & kClamp) != 0) {
    if (x < 0.0f || x > float(n - 1)) return 0.0f;
  }
  if (!(x >= 0.0f)) return segments[0].c;
  if (x >= float(n)) {
    const Segment& s = segments[n - 1];
    return 3.0f * s.a + 2.0f * s.b + s.c;
  }
  const float whole = std::floor(x);
  const Segment& s = segments[int(whole)];
  const float t = x - whole;
  return (3.0f * s.a * t + 2.0f * s.b) * t + s.c;
}

float KyxSpline::findParameter(float y) const {
  const int n = count;
  if (n < 1) return 0.0f;
  const float first = value(0);
  if (n == 1) {
    if (y < first) return -kOutsideStep;
    if (y > first) return kOutsideStep;
    return 0.0f;
  }
  const float last = value(n - 1);
  // The direction comes from the end values alone. Where the curve crosses y several times, the
  // bisection settles on one of the crossings.
  const bool rising = first <= last;
  const bool beforeFirst = rising ? y < first : y > first;
  const bool afterLast = rising ? y > last : y < last;
  if (beforeFirst) {
    if ((flags & kClampInverse) != 0) return -kOutsideStep;
    return (y - first) / getTangent(0);
  }
  if (afterLast) {
    if ((flags & kClampInverse) != 0) return float(n - 1) + kOutsideStep;
    return (y - last) / getTangent(n - 1) + float(n - 1);
  }
  float low = 0.0f, high = float(n - 1), middle = 0.0f;
  // 24 halvings narrow the interval to (n - 1) / 2^24, about 2.4e-7 for 5 knots.
  for (int step = 0; step < 24; ++step) {
    middle = (low + high) * 0.5f;
    const float v = eval(middle);
    if (v == y) break;
    if (rising ? y > v : y < v) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return middle;
}

bool KyxSpline::write(FILE* file) const {
  if (file == nullptr) return false;
  const int32_t header[2] = {count, flags};
  if (fwrite(header, sizeof(header), 1, file) != 1) return false;
  return count == 0 || fwrite(segments, sizeof(Segment), size_t(count), file) == size_t(count);
}

bool KyxSpline::read(FILE* file) {
  if (file == nullptr) return false;
  int32_t header[2];
  if (fread(header, sizeof(header), 1, file) != 1) return false;
  const int32_t n = header[0];
  if (n < 0) return false;
  // Read in steps into growing storage, so that a count the file does not back costs no more memory than the
  // file itself.
  Segment* loaded = nullptr;
  int32_t done = 0;
  while (done < n) {
    const int32_t step = n - done < kReadChunk ? n - done : kReadChunk;
    Segment* grown = static_cast<Segment*>(realloc(loaded, (size_t(done) + size_t(step)) * sizeof(Segment)));
    if (grown == nullptr) {
      // A failed realloc leaves the earlier block allocated, so it is freed here.
      free(loaded);
      return false;
    }
    loaded = grown;
    if (fread(loaded + done, sizeof(Segment), size_t(step), file) != size_t(step)) {
      free(loaded);
      return false;
    }
    done += step;
  }
  // The old contents go only now that every segment has arrived, so the failures above change
  // nothing.
  freeMem();
  segments = loaded;
  count = n;
  capacity = n;
  flags = header[1];
  return true;
}

}  // namespace KYXUtils
