// Built-in functions and interpolation are evaluated by the parser's own module; until it is linked in,
// an expression that uses them fails like any other invalid operation.
#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/CalculationVisitor.h"

namespace LmUtils {

void CalculationVisitor::visitBuiltinFunction(BuiltinFunctionAST&) {
  throw InvalidOpException("Built-in functions cannot be evaluated here");
}

void CalculationVisitor::visitInterpolate(InterpolateExpressionAST&) {
  throw InvalidOpException("Animated values cannot be evaluated here");
}

}  // namespace LmUtils
