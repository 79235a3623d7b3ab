// Bounds the nesting of one thread's evaluations. Values refer to other properties (by reference, by
// element access and through runtime values, each of which may start an evaluation of its own), so a text
// can describe an evaluation without end; every nested step holds a guard, and a step beyond the limit, or
// a property entered again while its own evaluation runs, ends the evaluation with InvalidOpException
// instead of exhausting the stack.
#pragma once

namespace LmUtils {

class PropertyAST;

class EvaluationGuard {
 public:
  // Deep enough for any written expression, shallow enough for a worker thread's stack.
  static constexpr int kMaxDepth = 1000;

  // One nested step.
  EvaluationGuard();
  // Entering the evaluation of a property's value.
  explicit EvaluationGuard(const PropertyAST* property);
  ~EvaluationGuard();
  EvaluationGuard(const EvaluationGuard&) = delete;
  EvaluationGuard& operator=(const EvaluationGuard&) = delete;

  // The current nesting of the calling thread (0 outside any evaluation).
  static int depth();

 private:
  void enter();

  const PropertyAST* property;
  EvaluationGuard* outer;
};

}  // namespace LmUtils
