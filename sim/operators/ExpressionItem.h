// The evaluable cores of a tuner's condition tree. The solver evaluates the root once per cell or particle on
// all its threads at once, so a core reads only its own copied settings, its operands and the context: no
// locks, no parameter blocks. The host objects that carry the cores copy their blocks into them on the main
// thread.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"

class FluidCoreBase;

// What a condition is evaluated with: one cell or one particle of one step.
struct ExpressionContext {
  // Host ticks of the step.
  int time;
  // The cell's channel values (one float each) or the particle's channel slots (stride floats each).
  const float* values;
  int stride;
  // A cell's integer coordinates as floats, or a particle's position.
  const LmUtils::Vector* position;
  FluidCoreBase* core;
};

class ExpressionItemInterface {
 public:
  // Kinds of getOperandKind and getResultKind.
  static constexpr int kLeaf = 0;
  static constexpr int kNumber = 1;
  static constexpr int kTruth = 2;

  virtual int getOperandKind() const = 0;
  virtual int getResultKind() const = 0;
  // The node's own text: its operator, or the leaf's text.
  virtual void getText(KYXUtils::KyxString& text, bool shortForm) = 0;
  // The text of the subtree below and including the node.
  virtual void getFullText(KYXUtils::KyxString& text, bool shortForm);
  virtual ~ExpressionItemInterface() = default;

  // The editor's tree item of the node (0 when none) and whether the editor shows it expanded.
  intptr_t treeItem = 0;
  bool expanded = true;
};

class ExpressionNumber : public ExpressionItemInterface {
 public:
  int getResultKind() const override { return kNumber; }
  virtual float evaluate(const ExpressionContext& context) const = 0;
};

class ExpressionBool : public ExpressionItemInterface {
 public:
  int getResultKind() const override { return kTruth; }
  virtual bool evaluate(const ExpressionContext& context) const = 0;
};

// The operand fields of the math, compare and logic nodes, with the texts they share.
struct ExpressionOperands {
  int type = 0;
  ExpressionItemInterface* operand1 = nullptr;
  ExpressionItemInterface* operand2 = nullptr;
};

class ExpressionMath : public ExpressionNumber, public ExpressionOperands {
 public:
  static constexpr float kSmallestDivisor = 0.001f;
  int getOperandKind() const override { return kNumber; }
  void getText(KYXUtils::KyxString& text, bool shortForm) override;
  void getFullText(KYXUtils::KyxString& text, bool shortForm) override;
  // A missing operand counts as 0; a divisor of magnitude up to kSmallestDivisor gives 0.
  float evaluate(const ExpressionContext& context) const override;
};

class ExpressionCompare : public ExpressionBool, public ExpressionOperands {
 public:
  int getOperandKind() const override { return kNumber; }
  void getText(KYXUtils::KyxString& text, bool shortForm) override;
  void getFullText(KYXUtils::KyxString& text, bool shortForm) override;
  // Exact float comparisons; a missing operand counts as 0.
  bool evaluate(const ExpressionContext& context) const override;
};

class ExpressionLogic : public ExpressionBool, public ExpressionOperands {
 public:
  int getOperandKind() const override { return kTruth; }
  void getText(KYXUtils::KyxString& text, bool shortForm) override;
  void getFullText(KYXUtils::KyxString& text, bool shortForm) override;
  // Short-circuits on the first operand; a missing operand counts as false.
  bool evaluate(const ExpressionContext& context) const override;
};

// The number a node gives (0 when it is missing or no number node) and the truth it gives (false likewise).
float evaluateNumber(const ExpressionItemInterface* item, const ExpressionContext& context);
bool evaluateTruth(const ExpressionItemInterface* item, const ExpressionContext& context);
