/*
 * Evaluates and prints a condition tree by recursion from a node into its two operands. Evaluation
 * goes through evaluateNumber and evaluateTruth, which replace a missing or wrong-kind operand by
 * 0 or false, so a half-built tree still gives a result. Printing goes through getFullText, which
 * joins the operands' texts around the node's own symbol. In the operation nodes an unknown type
 * gives an empty operator text and evaluates to 0 or false.
 */
#include "sim/operators/ExpressionItem.h"

#include <cmath>

using KYXUtils::KyxString;

// Default for nodes without operands; the operation nodes override it to add theirs.
void ExpressionItemInterface::getFullText(KyxString& text, bool shortForm) {
  getText(text, shortForm);
}

float evaluateNumber(const ExpressionItemInterface* item, const ExpressionContext& context) {
  // The kind check is what makes the static_cast valid: a class that reports kNumber must derive
  // from ExpressionNumber.
  if (!item || item->getResultKind() != ExpressionItemInterface::kNumber) return 0.0f;
  return static_cast<const ExpressionNumber*>(item)->evaluate(context);
}

bool evaluateTruth(const ExpressionItemInterface* item, const ExpressionContext& context) {
  if (!item || item->getResultKind() != ExpressionItemInterface::kTruth) return false;
  return static_cast<const ExpressionBool*>(item)->evaluate(context);
}

namespace {

// An operand's full short text, in parentheses when it has operands of its own, "[X]" when it is missing.
KyxString expressionOperandText(ExpressionItemInterface* operand) {
  if (!operand) return KyxString("[X]");
  KyxString inner;
  operand->getFullText(inner, true);
  // Parentheses show the tree's grouping without any precedence rules: a sum as first operand of a
  // product prints as (a + b) * c, or (a + b) * [X] while c is missing.
  if (operand->getOperandKind() == ExpressionItemInterface::kLeaf) return inner;
  return "(" + inner + ")";
}

void expressionOperationText(ExpressionItemInterface& node, const ExpressionOperands& operands,
                             KyxString& text) {
  KyxString own;
  node.getText(own, true);
  text = expressionOperandText(operands.operand1) + " " + own + " " + expressionOperandText(operands.operand2);
}

// The operator's symbol (short) or word, or empty for an unknown type.
void expressionOperatorText(KyxString& text, int type, bool shortForm, const char* const* symbols,
                            const char* const* words, int count) {
  // count is the only bound on type, so it must not exceed the length of either array.
  text = type >= 0 && type < count ? (shortForm ? symbols[type] : words[type]) : "";
}

}  // namespace

void ExpressionMath::getText(KyxString& text, bool shortForm) {
  static const char* const kSymbols[] = {"+", "-", "*", "/"};
  static const char* const kWords[] = {"plus", "minus", "multiplied by", "divided by"};
  expressionOperatorText(text, type, shortForm, kSymbols, kWords, 4);
}

void ExpressionMath::getFullText(KyxString& text, bool) {
  // The node is passed twice because its text and its operands come from two separate base
  // classes.
  expressionOperationText(*this, *this, text);
}

float ExpressionMath::evaluate(const ExpressionContext& context) const {
  const float a = evaluateNumber(operand1, context);
  const float b = evaluateNumber(operand2, context);
  switch (type) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    case 2:
      return a * b;
    case 3:
      // A NaN divisor fails this test too and gives 0.
      return std::fabs(b) > kSmallestDivisor ? a / b : 0.0f;
    default:
      return 0.0f;
  }
}

void ExpressionCompare::getText(KyxString& text, bool shortForm) {
  static const char* const kSymbols[] = {">", "<", "="};
  static const char* const kWords[] = {"greater than", "less than", "equal to"};
  expressionOperatorText(text, type, shortForm, kSymbols, kWords, 3);
}

void ExpressionCompare::getFullText(KyxString& text, bool) {
  expressionOperationText(*this, *this, text);
}

bool ExpressionCompare::evaluate(const ExpressionContext& context) const {
  const float a = evaluateNumber(operand1, context);
  const float b = evaluateNumber(operand2, context);
  // A NaN operand makes all three comparisons false.
  switch (type) {
    case 0:
      return a > b;
    case 1:
      return a < b;
    case 2:
      return a == b;
    default:
      return false;
  }
}

void ExpressionLogic::getText(KyxString& text, bool shortForm) {
  static const char* const kWords[] = {"and", "or"};
  expressionOperatorText(text, type, shortForm, kWords, kWords, 2);
}

void ExpressionLogic::getFullText(KyxString& text, bool) {
  expressionOperationText(*this, *this, text);
}

bool ExpressionLogic::evaluate(const ExpressionContext& context) const {
  // With one operand missing, type 0 gives false, while type 1 gives the truth of the other
  // operand.
  switch (type) {
    case 0:
      return evaluateTruth(operand1, context) && evaluateTruth(operand2, context);
    case 1:
      return evaluateTruth(operand1, context) || evaluateTruth(operand2, context);
    default:
      return false;
  }
}
