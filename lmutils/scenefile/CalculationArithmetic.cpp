// The four operators of value expressions, by the kinds of their operands.
#include <cstring>

#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/EvaluationGuard.h"
#include "lmutils/scenefile/ListBuffer.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {

namespace {

Vector scaled(const Vector& v, float s) { return Vector{v.x * s, v.y * s, v.z * s}; }
Vector added(const Vector& a, const Vector& b) { return Vector{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector subtracted(const Vector& a, const Vector& b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z}; }

// M·v in single precision.
Vector apply(const Matrix& m, const Vector& v) {
  return added(added(scaled(m.col[0], v.x), scaled(m.col[1], v.y)), scaled(m.col[2], v.z));
}

// M·v with the matrix widened to double.
TracePoint apply(const Matrix& m, const TracePoint& v) {
  const Vector* c = m.col;
  return TracePoint{v.x * double(c[0].x) + v.y * double(c[1].x) + v.z * double(c[2].x),
                    v.x * double(c[0].y) + v.y * double(c[1].y) + v.z * double(c[2].y),
                    v.x * double(c[0].z) + v.y * double(c[1].z) + v.z * double(c[2].z)};
}

// One component of a row vector times a matrix. multiply calls it once per column where the point
// stands on the left.
double dot(const TracePoint& v, const Vector& c) {
  return v.x * double(c.x) + v.y * double(c.y) + v.z * double(c.z);
}

// Applies f column by column; sum passes added and subtract passes subtracted, so both share this
// loop.
Matrix combine(const Matrix& a, const Matrix& b, Vector (*f)(const Vector&, const Vector&)) {
  Matrix m;
  for (int i = 0; i < 3; ++i) m.col[i] = f(a.col[i], b.col[i]);
  return m;
}

Matrix scaled(const Matrix& a, float s) {
  Matrix m;
  for (int i = 0; i < 3; ++i) m.col[i] = scaled(a.col[i], s);
  return m;
}

// Each column of the product is a applied to the matching column of b. The operands therefore
// cannot be swapped: b acts first on a vector, then a.
Matrix product(const Matrix& a, const Matrix& b) {
  Matrix m;
  for (int i = 0; i < 3; ++i) m.col[i] = apply(a, b.col[i]);
  return m;
}

TraceTransform transformOf(const Matrix& m, const TracePoint& o) {
  TraceTransform t;
  t.matrix = m;
  t.offset[0] = o.x;
  t.offset[1] = o.y;
  t.offset[2] = o.z;
  return t;
}

TracePoint offsetOf(const TraceTransform& t) { return TracePoint{t.offset[0], t.offset[1], t.offset[2]}; }

// The left list's elements followed by the right list's.
template <typename T>
void concatenate(PropertyValue& result, const PropertyValue& left, const PropertyValue& right) {
  const PtrArray<T> a = left.getList<T>();
  const PtrArray<T> b = right.getList<T>();
  PtrArray<T> joined;
  if (!allocateList(joined, a.count + b.count)) throw InvalidOpException("Out of memory for the list's values");
  for (int i = 0; i < a.count; ++i) joined.data[i] = a.data[i];
  for (int i = 0; i < b.count; ++i) joined.data[a.count + i] = b.data[i];
  result = PropertyValue(joined);
}

// The order counts: a belongs to the left operand and b to the right one. Mixed pairs need a test
// of their own.
bool both(const PropertyValue& l, const PropertyValue& r, PropertyValueType a, PropertyValueType b) {
  return l.getType() == a && r.getType() == b;
}

}  // namespace

// Replaces a reference to another object's output with that property's value, taken at this
// visitor's time and interpolation setting. A missing object, an unknown property and a failed
// evaluation all end in the same exception. The new value can again be a runtime value;
// evaluateBinary deals with that.
void CalculationVisitor::resolveRuntimeValue(PropertyValue& value) const {
  const ObjectOutput output = value.getRuntimeValue();
  Property* property = output.object != nullptr ? output.object->findProperty(output.outputName.ptr()) : nullptr;
  PropertyValue resolved;
  if (property == nullptr || property->getValue(resolved, time, noInterpolation) != 1) {
    CharString message("Unable to resolve runtime value '");
    message.append(output.outputName);
    message.append("'");
    throw InvalidOpException(message);
  }
  value = resolved;
}

void CalculationVisitor::evaluateBinary(PropertyValue& result, int op, const PropertyValue& left,
                                        const PropertyValue& right) {
  if (left.getType() == pv_object_output || right.getType() == pv_object_output) {
    // A property may itself be a runtime value; every resolution is one nested step that lasts until the
    // operation is done, so a ring of them ends at the depth limit.
    EvaluationGuard step;
    // The operands are const, so the resolution works on copies.
    PropertyValue l(left);
    PropertyValue r(right);
    // One operand is resolved per step, the left one first. With references on both sides, the
    // first step resolves the left, the second the right, and the third call computes, provided
    // neither resolves to another reference.
    if (l.getType() == pv_object_output)
      resolveRuntimeValue(l);
    else
      resolveRuntimeValue(r);
    // Calls itself instead of going on to the switch, because a resolved value may be a reference
    // once more and the other operand may still be one.
    evaluateBinary(result, op, l, r);
    return;
  }
  switch (op) {
    case token_plus:
      sum(result, left, right);
      break;
    case token_minus:
      subtract(result, left, right);
      break;
    case token_divide:
      divide(result, left, right);
      break;
    case token_multiply:
      multiply(result, left, right);
      break;
    default:
      // An unknown operator gives a default value, whereas a known operator with unsuitable
      // operands throws.
      result = PropertyValue();
      break;
  }
}

// Adds component by component for two operands of the same kind, and joins lists. The order of the
// branches matters for pv_list, as two lists have to be matched before a list and something else.
void CalculationVisitor::sum(PropertyValue& result, const PropertyValue& left, const PropertyValue& right) {
  if (both(left, right, pv_number, pv_number)) {
    result = PropertyValue(left.getDouble() + right.getDouble());
  } else if (both(left, right, pv_matrix, pv_matrix)) {
    result = PropertyValue(combine(left.getMatrix(), right.getMatrix(), added));
  } else if (both(left, right, pv_point, pv_point)) {
    const TracePoint a = left.getTracePoint(), b = right.getTracePoint();
    result = PropertyValue(TracePoint{a.x + b.x, a.y + b.y, a.z + b.z});
  } else if (both(left, right, pv_transform, pv_transform)) {
    const TraceTransform a = left.getTransform(), b = right.getTransform();
    const TracePoint oa = offsetOf(a), ob = offsetOf(b);
    // The matrix is summed in single precision and the offset in double, each as it is stored.
    // This adds the parts and does not chain the transforms; that is what multiply does.
    result = PropertyValue(
        transformOf(combine(a.matrix, b.matrix, added), TracePoint{oa.x + ob.x, oa.y + ob.y, oa.z + ob.z}));
  } else if (both(left, right, pv_color, pv_color)) {
    const Color a = left.getColor(), b = right.getColor();
    result = PropertyValue(Color{a.r + b.r, a.g + b.g, a.b + b.b});
  } else if (both(left, right, pv_acolor, pv_acolor)) {
    const AColor a = left.getAColor(), b = right.getAColor();
    result = PropertyValue(AColor{a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a});
  } else if (both(left, right, pv_list, pv_list)) {
    // Two lists are joined flat: 2 and 3 elements give 5, not a list inside a list.
    concatenate<PropertyValue>(result, left, right);
  } else if (left.getType() == pv_list) {
    const PtrArray<PropertyValue> a = left.getList<PropertyValue>();
    PtrArray<PropertyValue> joined;
    if (!allocateList(joined, a.count + 1)) throw InvalidOpException("Out of memory for the list's values");
    for (int i = 0; i < a.count; ++i) joined.data[i] = a.data[i];
    joined.data[a.count] = right;
    result = PropertyValue(joined);
  } else if (both(left, right, pv_int_list, pv_int_list)) {
    concatenate<int>(result, left, right);
  } else if (both(left, right, pv_float_list, pv_float_list)) {
    concatenate<float>(result, left, right);
  } else if (both(left, right, pv_vector_list, pv_vector_list)) {
    concatenate<Vector>(result, left, right);
  } else if (both(left, right, pv_color_list, pv_color_list)) {
    concatenate<Color>(result, left, right);
  } else {
    throw InvalidOpException("Unable to sum.");
  }
}

// Covers fewer kinds than sum: colors and lists have no difference here and throw.
void CalculationVisitor::subtract(PropertyValue& result, const PropertyValue& left, const PropertyValue& right) {
  if (both(left, right, pv_number, pv_number)) {
    result = PropertyValue(left.getDouble() - right.getDouble());
  } else if (both(left, right, pv_matrix, pv_matrix)) {
    result = PropertyValue(combine(left.getMatrix(), right.getMatrix(), subtracted));
  } else if (both(left, right, pv_point, pv_point)) {
    const TracePoint a = left.getTracePoint(), b = right.getTracePoint();
    result = PropertyValue(TracePoint{a.x - b.x, a.y - b.y, a.z - b.z});
  } else if (both(left, right, pv_transform, pv_transform)) {
    const TraceTransform a = left.getTransform(), b = right.getTransform();
    const TracePoint oa = offsetOf(a), ob = offsetOf(b);
    result = PropertyValue(transformOf(combine(a.matrix, b.matrix, subtracted),
                                       TracePoint{oa.x - ob.x, oa.y - ob.y, oa.z - ob.z}));
  } else {
    throw InvalidOpException("Unable to subtract.");
  }
}

// Chooses by the pair of types. Scaling by a number works from either side; products that involve
// a matrix or transform depend on the order.
void CalculationVisitor::multiply(PropertyValue& result, const PropertyValue& left, const PropertyValue& right) {
  const PropertyValueType l = left.getType(), r = right.getType();
  if (l == pv_number && r == pv_number) {
    result = PropertyValue(left.getDouble() * right.getDouble());
  } else if ((l == pv_number && r == pv_point) || (l == pv_point && r == pv_number)) {
    // The factor stays double for points, while matrices and colors below narrow it to float, the
    // precision of their components.
    const double s = l == pv_number ? left.getDouble() : right.getDouble();
    const TracePoint v = l == pv_point ? left.getTracePoint() : right.getTracePoint();
    result = PropertyValue(TracePoint{v.x * s, v.y * s, v.z * s});
  } else if (l == pv_point && r == pv_point) {
    // Two points give a number, their dot product: (1, 2, 3) and (4, 5, 6) give 32. The components
    // are read in single precision, but multiplied and summed in double.
    const Vector a = left.getVector(), b = right.getVector();
    result = PropertyValue(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
  } else if (l == pv_matrix && r == pv_matrix) {
    result = PropertyValue(product(left.getMatrix(), right.getMatrix()));
  } else if (l == pv_point && r == pv_matrix) {
    // The point is a row vector here, so each component is its dot product with one column. A
    // matrix on the left of a point has no branch and throws.
    const TracePoint v = left.getTracePoint();
    const Matrix m = right.getMatrix();
    result = PropertyValue(TracePoint{dot(v, m.col[0]), dot(v, m.col[1]), dot(v, m.col[2])});
  } else if ((l == pv_matrix && r == pv_number) || (l == pv_number && r == pv_matrix)) {
    const float s = float(l == pv_number ? left.getDouble() : right.getDouble());
    result = PropertyValue(scaled(l == pv_matrix ? left.getMatrix() : right.getMatrix(), s));
  } else if ((l == pv_color && r == pv_number) || (l == pv_number && r == pv_color)) {
    const float s = float(l == pv_number ? left.getDouble() : right.getDouble());
    const Color c = l == pv_color ? left.getColor() : right.getColor();
    result = PropertyValue(Color{c.r * s, c.g * s, c.b * s});
  } else if (l == pv_color && r == pv_color) {
    const Color a = left.getColor(), b = right.getColor();
    result = PropertyValue(Color{a.r * b.r, a.g * b.g, a.b * b.b});
  } else if (l == pv_acolor && r == pv_acolor) {
    const AColor a = left.getAColor(), b = right.getAColor();
    result = PropertyValue(AColor{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a});
  } else if ((l == pv_transform && r == pv_number) || (l == pv_number && r == pv_transform)) {
    const float s = float(l == pv_number ? left.getDouble() : right.getDouble());
    const TraceTransform t = l == pv_transform ? left.getTransform() : right.getTransform();
    const TracePoint o = offsetOf(t);
    // The double offset is multiplied by the factor already rounded to float, so a factor such as
    // 0.1 carries its single-precision error into the offset.
    result = PropertyValue(transformOf(scaled(t.matrix, s), TracePoint{o.x * s, o.y * s, o.z * s}));
  } else if (l == pv_transform && r == pv_transform) {
    const TraceTransform a = left.getTransform(), b = right.getTransform();
    // Chaining applies the right transform first: its offset goes through the left matrix, then
    // the left offset is added. With a left scale of 2 and offset (1, 0, 0), a right offset of (3,
    // 0, 0) becomes (7, 0, 0).
    const TracePoint moved = apply(a.matrix, offsetOf(b));
    const TracePoint oa = offsetOf(a);
    result = PropertyValue(transformOf(product(a.matrix, b.matrix),
                                       TracePoint{moved.x + oa.x, moved.y + oa.y, moved.z + oa.z}));
  } else if (l == pv_transform && r == pv_point) {
    const TraceTransform t = left.getTransform();
    const TracePoint moved = apply(t.matrix, right.getTracePoint());
    result = PropertyValue(TracePoint{moved.x + t.offset[0], moved.y + t.offset[1], moved.z + t.offset[2]});
  } else if (l == pv_point && r == pv_transform) {
    const TracePoint v = left.getTracePoint();
    const TraceTransform t = right.getTransform();
    // With the point on the left the offset is added before the matrix acts, the reverse of
    // transform times point. For a scale of 2 and offset (1, 0, 0), the point (3, 0, 0) gives (8,
    // 0, 0) here, but (7, 0, 0) with the transform on the left.
    const TracePoint w{v.x + t.offset[0], v.y + t.offset[1], v.z + t.offset[2]};
    const Vector* c = t.matrix.col;
    result = PropertyValue(TracePoint{dot(w, c[0]), dot(w, c[1]), dot(w, c[2])});
  } else {
    throw InvalidOpException("Unable to multiply.");
  }
}

void CalculationVisitor::divide(PropertyValue& result, const PropertyValue& left, const PropertyValue& right) {
  // Only a number can divide; the kind of the left operand is sorted out in the switch.
  if (right.getType() != pv_number) throw InvalidOpException("Unable to divide.");
  const double d = right.getDouble();
  // Serves the kinds with float components; numbers and points form their own reciprocal in
  // double. Division by zero raises no exception here: under IEEE arithmetic the components become
  // infinite or NaN.
  const float inverse = 1.0f / float(d);
  switch (left.getType()) {
    case pv_number:
      // Multiplying by the reciprocal rounds twice, so the last digit can differ from a direct
      // quotient: 49 divided by 49 comes out just below 1.
      result = PropertyValue(left.getDouble() * (1.0 / d));
      break;
    case pv_matrix:
      result = PropertyValue(scaled(left.getMatrix(), inverse));
      break;
    case pv_point: {
      const TracePoint v = left.getTracePoint();
      const double s = 1.0 / d;
      result = PropertyValue(TracePoint{v.x * s, v.y * s, v.z * s});
      break;
    }
    case pv_color: {
      const Color c = left.getColor();
      result = PropertyValue(Color{c.r * inverse, c.g * inverse, c.b * inverse});
      break;
    }
    case pv_acolor: {
      const AColor c = left.getAColor();
      result = PropertyValue(AColor{c.r * inverse, c.g * inverse, c.b * inverse, c.a * inverse});
      break;
    }
    // Transforms and lists end here, although a transform can be multiplied by a number.
    default:
      throw InvalidOpException("Unable to divide.");
  }
}

}  // namespace LmUtils
