// The walk that follows the parse of a text: it binds every property reference to the property it names
// within that text, notes in the named property who refers to it, gives object references and runtime values
// the parser through which they find their object when evaluated, and puts interpolation keys in time order.
#pragma once

#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/Visitor.h"

namespace LmUtils {

class Parser;

class DecorationVisitor : public Visitor {
 public:
  DecorationVisitor() = default;

  void setProgram(ProgramAST* value) { program = value; }
  void setParser(Parser* value) { parser = value; }
  void setObject(ObjectAST* value) { object = value; }
  void setProperty(PropertyAST* value) { property = value; }

  // Throw BadRefException for a property reference that names no object or property of the program.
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

  ProgramAST* program = nullptr;
  Parser* parser = nullptr;
  ObjectAST* object = nullptr;
  PropertyAST* property = nullptr;

 protected:
  // Walks the keys of an interpolation without ordering them.
  void visitKeys(InterpolateExpressionAST& node);
  static void visitChild(ExpressionAST* child, Visitor& visitor) {
    if (child != nullptr) child->accept(visitor);
  }
};

}  // namespace LmUtils
