/*
 * Turns expression nodes into values through the shared stack. Leaf nodes push what they hold;
 * composite nodes call evaluate() on a child, which dispatches back into the matching visit
 * method, then take() the value it left before pushing their own. Children are popped before the
 * parent pushes, so a visit that returns has raised the stack by exactly one. Type checks sit
 * where a child's value is used, so the node that needs a certain type reports the mismatch.
 */
#include "lmutils/scenefile/CalculationVisitor.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/EvaluationGuard.h"
#include "lmutils/scenefile/ListBuffer.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"

namespace LmUtils {

void CalculationVisitor::getResult(PropertyValue& out) const {
  if (valueStack.empty())
    out = PropertyValue();
  else
    out = valueStack.back();
}

// Needs a non-empty stack, since back() and pop_back() on an empty deque are undefined. Callers
// meet this by calling evaluate() first, which either leaves a value or throws.
void CalculationVisitor::take(PropertyValue& out) {
  out = valueStack.back();
  valueStack.pop_back();
}

void CalculationVisitor::evaluate(ExpressionAST* node) {
  // Visit methods pass child pointers on unchecked and rely on this test for a missing operand or
  // component.
  if (node == nullptr) throw InvalidOpException("Expression expected");
  EvaluationGuard step;
  node->accept(*this);
}

void CalculationVisitor::visitNumber(NumberExpressionAST& node) { push(PropertyValue(node.value)); }

void CalculationVisitor::visitString(StringExpressionAST& node) {
  PropertyValue value(node.getText());
  value.assignString(node.directory);
  push(value);
}

void CalculationVisitor::visitVector(VectorExpressionAST& node) {
  const bool color = node.kind == VectorExpressionAST::kColor;
  ExpressionAST* parts[3] = {node.x, node.y, node.z};
  double components[3];
  for (int i = 0; i < 3; ++i) {
    evaluate(parts[i]);
    PropertyValue part;
    take(part);
    if (part.getType() != pv_number)
      throw InvalidOpException(color ? "Color expected to contain numbers only"
                                     : "Vector expected to contain numbers only");
    components[i] = part.getDouble();
  }
  if (color)
    push(PropertyValue(Color{float(components[0]), float(components[1]), float(components[2])}));
  else
    push(PropertyValue(TracePoint{components[0], components[1], components[2]}));
}

void CalculationVisitor::visitAColor(AColorExpressionAST& node) {
  ExpressionAST* parts[4] = {node.r, node.g, node.b, node.a};
  float components[4];
  for (int i = 0; i < 4; ++i) {
    evaluate(parts[i]);
    PropertyValue part;
    take(part);
    if (part.getType() != pv_number) throw InvalidOpException("AColor expected to contain numbers only");
    components[i] = float(part.getDouble());
  }
  push(PropertyValue(AColor{components[0], components[1], components[2], components[3]}));
}

void CalculationVisitor::visitMatrix(MatrixExpressionAST& node) {
  Matrix matrix;
  for (int i = 0; i < 3; ++i) {
    evaluate(node.vectors[i]);
    PropertyValue part;
    take(part);
    if (part.getType() != pv_point) throw InvalidOpException("Matrix expected to contain vectors only");
    // The i-th vector of the node becomes column i, not row i.
    matrix.col[i] = part.getVector();
  }
  push(PropertyValue(matrix));
}

void CalculationVisitor::visitTransform(TransformExpressionAST& node) {
  evaluate(node.matrix);
  // evaluate() has just left a value, so back() is valid. The matrix is popped before the offset
  // is evaluated, so the second check below sees the offset on top.
  if (valueStack.back().getType() != pv_matrix)
    throw InvalidOpException("First element of transformation expected to be Matrix");
  PropertyValue matrix;
  take(matrix);
  evaluate(node.offset);
  if (valueStack.back().getType() != pv_point)
    throw InvalidOpException("Transformation's offset expected to be Vector");
  PropertyValue offset;
  take(offset);
  TraceTransform transform;
  transform.matrix = matrix.getMatrix();
  const TracePoint o = offset.getTracePoint();
  transform.offset[0] = o.x;
  transform.offset[1] = o.y;
  transform.offset[2] = o.z;
  push(PropertyValue(transform));
}

void CalculationVisitor::visitTransformHex(TransformHexExpressionAST& node) {
  push(PropertyValue(node.getTransform()));
}

void CalculationVisitor::visitList(ListExpressionAST& node) {
  PtrArray<PropertyValue> items;
  if (!allocateList(items, node.itemCount)) throw InvalidOpException("Out of memory for the list's values");
  int i = 0;
  // Bounded by the chain and by the allocated count, so a chain longer than itemCount cannot write
  // past the buffer.
  for (ListExpressionAST::Item* item = node.firstItem; item != nullptr && i < items.count; item = item->next) {
    evaluate(item->expression);
    take(items.data[i++]);
  }
  push(PropertyValue(items));
}

template <typename T>
void CalculationVisitor::pushList(ListTypeExpressionAST<T>& node) {
  PropertyValue value(node.valuesFlag != 0 ? node.values : node.getValues());
  if constexpr (std::is_same_v<T, CharString>) value.assignString(node.directory);
  push(value);
}

void CalculationVisitor::visitListVector(ListTypeExpressionAST<Vector>& node) { pushList(node); }
void CalculationVisitor::visitListInt(ListTypeExpressionAST<int>& node) { pushList(node); }
void CalculationVisitor::visitListColor(ListTypeExpressionAST<Color>& node) { pushList(node); }
void CalculationVisitor::visitListFloat(ListTypeExpressionAST<float>& node) { pushList(node); }
void CalculationVisitor::visitListDouble(ListTypeExpressionAST<double>& node) { pushList(node); }
void CalculationVisitor::visitListTransform(ListTypeExpressionAST<TraceTransform>& node) { pushList(node); }
void CalculationVisitor::visitListString(ListTypeExpressionAST<CharString>& node) { pushList(node); }

void CalculationVisitor::visitBinary(BinaryExpressionAST& node) {
  // "a + b + c ..." nests to the left as deep as it is long: the operators along the left edge are
  // gathered first and applied from the innermost out, so the length of a chain costs no stack.
  std::vector<BinaryExpressionAST*> chain;
  BinaryExpressionAST* innermost = &node;
  chain.push_back(innermost);
  while (auto* inner = dynamic_cast<BinaryExpressionAST*>(innermost->left)) {
    innermost = inner;
    chain.push_back(innermost);
  }
  evaluate(innermost->left);
  // For 10 - 4 - 3 the chain holds the outer operator first and 10 - 4 last. Counting down
  // computes 10 - 4 = 6, then 6 - 3 = 3. The decrement inside the test lets the unsigned index
  // stop after 0.
  for (size_t i = chain.size(); i-- > 0;) {
    BinaryExpressionAST* op = chain[i];
    evaluate(op->right);
    PropertyValue right;
    PropertyValue left;
    // The right operand was evaluated last and lies on top; swapping these two calls would turn 10
    // - 4 into 4 - 10.
    take(right);
    take(left);
    PropertyValue result;
    evaluateBinary(result, op->op, left, right);
    push(result);
  }
}

void CalculationVisitor::visitNegated(NegatedExpressionAST& node) {
  evaluate(node.operand);
  negate();
}

// Needs a value on the stack, which visitNegated() puts there first. The setters work through a
// reference to the stacked value itself, so no pop or push follows.
void CalculationVisitor::negate() {
  PropertyValue& top = valueStack.back();
  switch (top.getType()) {
    case pv_number:
      top.setDouble(-top.getDouble());
      break;
    case pv_point: {
      const TracePoint p = top.getTracePoint();
      top.setTracePoint(TracePoint{-p.x, -p.y, -p.z});
      break;
    }
    case pv_color: {
      const Color c = top.getColor();
      top.setColor(Color{-c.r, -c.g, -c.b});
      break;
    }
    case pv_matrix: {
      Matrix m = top.getMatrix();
      for (Vector& v : m.col) v = Vector{-v.x, -v.y, -v.z};
      top.setMatrix(m);
      break;
    }
    case pv_transform: {
      TraceTransform t = top.getTransform();
      for (Vector& v : t.matrix.col) v = Vector{-v.x, -v.y, -v.z};
      for (double& o : t.offset) o = -o;
      top.setTransform(t);
      break;
    }
    default:
      break;
  }
}

// Each index steps one level down: base[1][2] asks the base for element 1 and that element for its
// element 2. With no indices the base itself is evaluated.
void CalculationVisitor::visitArray(ArrayExpressionAST& node) {
  // Selection happens on the tree: only the selected element is evaluated.
  ExpressionAST* current = node.base;
  for (int i = 0; i < node.indices.count; ++i) {
    evaluate(node.indices[i]);
    PropertyValue indexValue;
    take(indexValue);
    if (indexValue.getType() != pv_number)
      throw InvalidOpException("Array indexer expected to evaluate to a number.");
    // Truncation goes toward zero, so 1.9 selects element 1 and -0.5 selects element 0.
    const double number = std::trunc(indexValue.getDouble());
    if (current == nullptr) throw InvalidOpException("Expression expected");
    ExpressionAST* selected = nullptr;
    // Not a number and numbers beyond an int select nothing.
    if (number >= -2147483648.0 && number <= 2147483647.0) selected = current->getElement(static_cast<int>(number));
    if (selected == nullptr) {
      char message[96];
      snprintf(message, sizeof message, "Array index %.17g is out of range.", indexValue.getDouble());
      throw InvalidOpException(message);
    }
    current = selected;
  }
  evaluate(current);
}

void CalculationVisitor::visitPropertyReference(PropertyReferenceAST& node) {
  if (node.property == nullptr) {
    CharString message("Unresolved reference to property ");
    message.append(node.propertyName);
    message.append(" of object ");
    message.append(node.objectName);
    throw BadRefException(message);
  }
  PropertyAST* property = node.property;
  // A property without a value still has to leave one entry, because callers take()
  // unconditionally.
  if (property->value == nullptr) {
    push(PropertyValue());
    return;
  }
  // Lives for the whole walk of the property's value. accept() is called directly, so this guard,
  // which is given the property, stands in place of the plain one evaluate() would create.
  EvaluationGuard entered(property);
  property->value->accept(*this);
}

void CalculationVisitor::visitObjectReference(ObjectReferenceAST& node) {
  Object* object = node.parser != nullptr ? node.parser->findObject(node.name.ptr()) : nullptr;
  // An unknown name is not an error: with no parser or no match, the name itself becomes the
  // value.
  if (object != nullptr)
    push(PropertyValue(object));
  else
    push(PropertyValue::makeObjectName(node.name));
}

// Pairs the object with the name of its output and reads nothing yet; evaluateBinary() resolves
// the pair when it is used as an operand. An object that is not found is stored as null instead of
// throwing here.
void CalculationVisitor::visitRuntimeValue(RuntimeValueAST& node) {
  Object* object = node.parser != nullptr ? node.parser->findObject(node.objectName.ptr()) : nullptr;
  push(PropertyValue(ObjectOutput{object, node.valueName}));
}

void CalculationVisitor::visitObjectID(ObjectIDExpressionAST& node) {
  push(PropertyValue::makeObjectID(node.identifier));
}

}  // namespace LmUtils
