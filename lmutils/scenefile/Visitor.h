// The walkers of lmscene expression trees: one operation per node class, called by the node's accept.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"

namespace LmUtils {

// Forward declarations are enough here because the operations take their nodes by reference. A
// walker that looks inside a node must include that node's own header.
class BinaryExpressionAST;
class NumberExpressionAST;
class BuiltinFunctionAST;
class ListExpressionAST;
class PropertyReferenceAST;
class ArrayExpressionAST;
class InterpolateExpressionAST;
class NegatedExpressionAST;
class VectorExpressionAST;
class MatrixExpressionAST;
class AColorExpressionAST;
class TransformExpressionAST;
class TransformHexExpressionAST;
class StringExpressionAST;
class ObjectReferenceAST;
class RuntimeValueAST;
class ObjectIDExpressionAST;
template <typename T>
class ListTypeExpressionAST;

// The operation order is fixed: walkers built elsewhere against it rely on it.
class Visitor {
 public:
  // Every operation is pure, so a new one must be implemented by each concrete walker. Inserting
  // or moving one shifts the virtual table slots after it, and a walker built against the old
  // order would then be entered at the wrong operation. Nothing is returned: a walker keeps its
  // results in its own members.
  virtual void visitBinary(BinaryExpressionAST& node) = 0;
  virtual void visitNumber(NumberExpressionAST& node) = 0;
  virtual void visitBuiltinFunction(BuiltinFunctionAST& node) = 0;
  virtual void visitList(ListExpressionAST& node) = 0;
  virtual void visitPropertyReference(PropertyReferenceAST& node) = 0;
  virtual void visitArray(ArrayExpressionAST& node) = 0;
  virtual void visitInterpolate(InterpolateExpressionAST& node) = 0;
  virtual void visitNegated(NegatedExpressionAST& node) = 0;
  virtual void visitVector(VectorExpressionAST& node) = 0;
  virtual void visitMatrix(MatrixExpressionAST& node) = 0;
  virtual void visitAColor(AColorExpressionAST& node) = 0;
  virtual void visitTransform(TransformExpressionAST& node) = 0;
  virtual void visitTransformHex(TransformHexExpressionAST& node) = 0;
  virtual void visitString(StringExpressionAST& node) = 0;
  virtual void visitObjectReference(ObjectReferenceAST& node) = 0;
  // Typed lists have one operation per element type, since a virtual function cannot be a
  // template. A list of another element type needs an operation of its own.
  virtual void visitListVector(ListTypeExpressionAST<Vector>& node) = 0;
  virtual void visitListInt(ListTypeExpressionAST<int>& node) = 0;
  virtual void visitListColor(ListTypeExpressionAST<Color>& node) = 0;
  virtual void visitListFloat(ListTypeExpressionAST<float>& node) = 0;
  virtual void visitListDouble(ListTypeExpressionAST<double>& node) = 0;
  virtual void visitListTransform(ListTypeExpressionAST<TraceTransform>& node) = 0;
  virtual void visitListString(ListTypeExpressionAST<CharString>& node) = 0;
  virtual void visitRuntimeValue(RuntimeValueAST& node) = 0;
  virtual void visitObjectID(ObjectIDExpressionAST& node) = 0;

 protected:
  // Protected and not virtual: a walker cannot be deleted through a Visitor pointer, so whoever
  // creates it destroys it by its own type.
  ~Visitor() = default;
};

}  // namespace LmUtils
