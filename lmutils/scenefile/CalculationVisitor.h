// Evaluates an lmscene value expression into one PropertyValue at a time. The walk is depth first; every
// node leaves exactly one value on the value stack, and composite nodes combine their children's values.
// Every failure throws InvalidOpException with its message (element access on a value without elements
// throws NotIndexableException, an unresolved property reference BadRefException).
//
// One visitor serves one evaluation on one thread. Evaluations on other threads use visitors of their own;
// they share the tree, which they only read (a kept string is loaded once, under its source's lock).
#pragma once

#include <cstdint>
#include <deque>

#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/Visitor.h"

namespace LmUtils {

class CalculationVisitor : public Visitor {
 public:
  CalculationVisitor() = default;

  void visitBinary(BinaryExpressionAST& node) override;
  void visitNumber(NumberExpressionAST& node) override;
  void visitBuiltinFunction(BuiltinFunctionAST& node) override;
  void visitList(ListExpressionAST& node) override;
  void visitPropertyReference(PropertyReferenceAST& node) override;
  void visitArray(ArrayExpressionAST& node) override;
  void visitInterpolate(InterpolateExpressionAST& node) override;
  void visitNegated(NegatedExpressionAST& node) override;
  void visitVector(VectorExpressionAST& node) override;
  void visitMatrix(MatrixExpressionAST& node) override;
  void visitAColor(AColorExpressionAST& node) override;
  void visitTransform(TransformExpressionAST& node) override;
  void visitTransformHex(TransformHexExpressionAST& node) override;
  void visitString(StringExpressionAST& node) override;
  void visitObjectReference(ObjectReferenceAST& node) override;
  void visitListVector(ListTypeExpressionAST<Vector>& node) override;
  void visitListInt(ListTypeExpressionAST<int>& node) override;
  void visitListColor(ListTypeExpressionAST<Color>& node) override;
  void visitListFloat(ListTypeExpressionAST<float>& node) override;
  void visitListDouble(ListTypeExpressionAST<double>& node) override;
  void visitListTransform(ListTypeExpressionAST<TraceTransform>& node) override;
  void visitListString(ListTypeExpressionAST<CharString>& node) override;
  void visitRuntimeValue(RuntimeValueAST& node) override;
  void visitObjectID(ObjectIDExpressionAST& node) override;
  virtual ~CalculationVisitor() = default;

  void setTime(double value) { time = value; }
  void setNoInterpolation(int flag) { noInterpolation = flag; }
  double getTime() const { return time; }
  int getNoInterpolation() const { return noInterpolation; }

  // Copies the top value without popping it.
  void getResult(PropertyValue& out) const;

  // Evaluates a sub-expression, leaving its value on the stack: one nested step of the evaluation.
  void evaluate(ExpressionAST* node);

  // Applies an operator (a token kind: 13 +, 14 -, 15 /, 16 *) after resolving runtime values among the
  // operands through their objects' properties, at this visitor's time and flag.
  void evaluateBinary(PropertyValue& result, int op, const PropertyValue& left, const PropertyValue& right);

  static void sum(PropertyValue& result, const PropertyValue& left, const PropertyValue& right);
  static void subtract(PropertyValue& result, const PropertyValue& left, const PropertyValue& right);
  static void multiply(PropertyValue& result, const PropertyValue& left, const PropertyValue& right);
  static void divide(PropertyValue& result, const PropertyValue& left, const PropertyValue& right);

  // Negates the top value in place: numbers, vectors, colours, matrices and transforms; others stay.
  void negate();

  double time = 0.0;
  int32_t noInterpolation = 0;
  std::deque<PropertyValue> valueStack;

 private:
  void push(const PropertyValue& value) { valueStack.push_back(value); }
  // Copies the top value out and pops it.
  void take(PropertyValue& out);
  // The value of a runtime value's property; throws when it cannot be had.
  void resolveRuntimeValue(PropertyValue& value) const;
  template <typename T>
  void pushList(ListTypeExpressionAST<T>& node);
};

}  // namespace LmUtils
