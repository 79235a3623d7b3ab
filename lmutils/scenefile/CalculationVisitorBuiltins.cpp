// The built-in functions and the interpolation of animated values.
#include <algorithm>
#include <cmath>

#include "lmutils/base/Exception.h"
#include "lmutils/base/MatrixInterpolation.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/GradientNoise.h"
#include "lmutils/scenefile/ListBuffer.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {

namespace {

void expect(const PropertyValue& value, PropertyValueType type, const char* message) {
  if (value.getType() != type) throw InvalidOpException(message);
}

// Narrows to single precision, so length() and noise() work on floats while cross() keeps the
// doubles of the TracePoint.
Vector singleVector(const PropertyValue& value) {
  const TracePoint p = value.getTracePoint();
  return Vector{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

}  // namespace

void CalculationVisitor::visitBuiltinFunction(BuiltinFunctionAST& node) {
  PropertyValue first;
  PropertyValue second;
  auto one = [&](const char* message, PropertyValueType type) {
    evaluate(node.arguments[0]);
    take(first);
    expect(first, type, message);
  };
  // Both arguments are evaluated before either is checked, and the second is popped first because
  // it lies on top. When both have the wrong type, the message about the second is therefore the
  // one reported.
  auto two = [&](const char* secondMessage, const char* firstMessage, PropertyValueType type) {
    evaluate(node.arguments[0]);
    evaluate(node.arguments[1]);
    take(second);
    expect(second, type, secondMessage);
    take(first);
    expect(first, type, firstMessage);
  };
  switch (node.functionId) {
    case 1:
      push(PropertyValue(time));
      return;
    case 2:
      // Read from the node, not drawn here, so repeated evaluations that find the same
      // randomFraction give the same number.
      push(PropertyValue(static_cast<double>(node.randomFraction)));
      return;
    case 3:
      // Pi rounded to float and widened again, about 3.14159274, so sin() of it gives roughly
      // -8.7e-8 instead of a value near 1e-16.
      push(PropertyValue(static_cast<double>(3.14159265358979323846f)));
      return;
    case 4: {
      one("Function argument for sqr() expected to evaluate to a number.", pv_number);
      const double x = first.getDouble();
      push(PropertyValue(x * x));
      return;
    }
    case 5:
      one("Function argument for sqrt() expected to evaluate to a number.", pv_number);
      push(PropertyValue(std::sqrt(first.getDouble())));
      return;
    case 6:
      one("Function argument for sin() expected to evaluate to a number.", pv_number);
      push(PropertyValue(std::sin(first.getDouble())));
      return;
    case 7:
      one("Function argument for cos() expected to evaluate to a number.", pv_number);
      push(PropertyValue(std::cos(first.getDouble())));
      return;
    case 8: {
      one("Function argument for length() expected to evaluate to a vector.", pv_point);
      const Vector v = singleVector(first);
      push(PropertyValue(static_cast<double>(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z))));
      return;
    }
    case 9: {
      one("Function argument for noise() expected to evaluate to a vector.", pv_point);
      const Vector v = singleVector(first);
      GradientNoise& noise = GradientNoise::instance();
      if (noise.initialised.load(std::memory_order_acquire) == 0) {
        noise.frequency = 1.0f;
        noise.init();
        noise.initialised.store(1, std::memory_order_release);
      }
      const float x = v.x + 0.3333f;
      const float y = v.y + 0.1111f;
      const float z = v.z + 7829375.0f;
      push(PropertyValue(static_cast<double>(static_cast<float>(noise.evaluate(x, y, z)))));
      return;
    }
    case 10:
      two("Second function argument for pow() expected to evaluate to a number.",
          "First function argument for pow() expected to evaluate to a number.", pv_number);
      push(PropertyValue(std::pow(first.getDouble(), second.getDouble())));
      return;
    case 11: {
      two("Second function argument for cross() expected to evaluate to a vector.",
          "First function argument for cross() expected to evaluate to a vector.", pv_point);
      const TracePoint a = first.getTracePoint();
      const TracePoint b = second.getTracePoint();
      push(PropertyValue(TracePoint{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}));
      return;
    }
    case 12: {
      two("Second function argument for uniform() expected to evaluate to a number.",
          "First function argument for uniform() expected to evaluate to a number.", pv_number);
      const double f = static_cast<double>(node.randomFraction);
      // The fraction weights the second argument against the first: uniform(10, 20) with 0.25
      // gives 20 * 0.25 + 10 * 0.75 = 12.5.
      push(PropertyValue(second.getDouble() * f + first.getDouble() * (1.0 - f)));
      return;
    }
    default:
      throw InvalidOpException("Unknown built-in function");
  }
}

// Finds the two keys around the current time and blends their values, or evaluates just one key
// when the time is on, very near or outside them. The binary search relies on keyTimes being
// sorted by time.
void CalculationVisitor::visitInterpolate(InterpolateExpressionAST& node) {
  const int n = node.keyCount;
  const auto& table = node.keyTimes;
  if (table.count == 0) throw InvalidOpException("Interpolate expression has no keys.");
  if (table.count != n)
    throw InvalidOpException("InterpolateExpressionAST::sortKeys() wasn't called after adding/merging keys.");
  // Pushes and does not pop: the key's value stays on the stack, where it already is the result
  // for the early returns. A null key reaches evaluate() as null and throws.
  auto takeKey = [&](KeyList* key) { evaluate(key != nullptr ? key->value : nullptr); };
  if (n == 1) {
    takeKey(node.firstKey);
    return;
  }
  const double t = time;
  // Times before the first key hold its value. Together with the matching test for the last key
  // this leaves the time strictly inside the table, so lo below lies between 1 and n - 1 and lo -
  // 1 is a valid index.
  if (t < table[0].time || std::fabs(t - table[0].time) < 1e-6) {
    takeKey(table[0].key);
    return;
  }
  if (t > table[n - 1].time || std::fabs(t - table[n - 1].time) < 1e-6) {
    takeKey(table[n - 1].key);
    return;
  }
  const auto* begin = table.data;
  const int lo =
      static_cast<int>(std::lower_bound(begin, begin + n, t, InterpolateExpressionAST::keyTimeLess) - begin);
  // Has to precede the noInterpolation test: at exactly a key's time, that key is wanted and not
  // the one before it.
  if (t == table[lo].time) {
    takeKey(table[lo].key);
    return;
  }
  if (noInterpolation != 0 || std::fabs(table[lo - 1].time - t) < 1e-6) {
    takeKey(table[lo - 1].key);
    return;
  }
  if (std::fabs(table[lo].time - t) < 1e-6) {
    takeKey(table[lo].key);
    return;
  }
  // Keys at times 1 and 3 with t = 2 give s = 0.5. The divisor cannot be zero, as the time lies
  // strictly between the two keys here.
  const double s = (t - table[lo - 1].time) / (table[lo].time - table[lo - 1].time);
  PropertyValue a;
  PropertyValue b;
  takeKey(table[lo - 1].key);
  take(a);
  takeKey(table[lo].key);
  take(b);
  PropertyValue result;
  switch (a.getType()) {
    case pv_vector_list: {
      if (b.getType() != pv_vector_list)
        throw InvalidOpException("ListVector expression expected to do interpolation.");
      const PtrArray<Vector> first = a.getList<Vector>();
      const PtrArray<Vector> second = b.getList<Vector>();
      PtrArray<Vector> blended;
      // Lists of different lengths cannot be paired element by element, so the earlier key's list
      // is held; the same happens when the allocation fails.
      if (first.count != second.count || !allocateList(blended, first.count)) {
        result = a;
        break;
      }
      const float wa = static_cast<float>(1.0 - s);
      const float wb = static_cast<float>(s);
      for (int i = 0; i < first.count; ++i) {
        const Vector& p = first.data[i];
        const Vector& q = second.data[i];
        blended.data[i] = Vector{p.x * wa + q.x * wb, p.y * wa + q.y * wb, p.z * wa + q.z * wb};
      }
      result = PropertyValue(blended);
      break;
    }
    case pv_transform:
      if (b.getType() != pv_transform)
        throw InvalidOpException("Transform expression expected to do interpolation.");
      result = PropertyValue(interpolateTransform(a.getTransform(), b.getTransform(), s));
      break;
    case pv_list:
      if (b.getType() != pv_list) throw InvalidOpException("List expression expected.");
      // Generic lists are switched, not blended: the earlier one holds until the midpoint, and s =
      // 0.5 already takes the later one.
      result = s >= 0.5 ? b : a;
      break;
    default: {
      PropertyValue p;
      PropertyValue q;
      // A value that cannot be multiplied by a number falls back to the earlier key's value. Both
      // keys were evaluated before the try, so errors of their own expressions still propagate.
      try {
        evaluateBinary(p, token_multiply, PropertyValue(1.0 - s), a);
        evaluateBinary(q, token_multiply, PropertyValue(s), b);
      } catch (const InvalidOpException&) {
        result = a;
        break;
      }
      // For the numbers 10 and 20 at s = 0.25, p is 7.5, q is 5 and the sum is 12.5. A failure to
      // add is not caught.
      evaluateBinary(result, token_plus, q, p);
      break;
    }
  }
  push(result);
}

}  // namespace LmUtils
